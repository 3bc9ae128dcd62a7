// A shell's application folder with the fixture plug-in package in its CadClient folder,
// and a scripted pgrep, for the plug-in status, repair and removal tests.
#pragma once

#include <optional>
#include <string>

#include "macos/testing.h"
#include "plot_service/cad_plugin.h"
#include "plot_service/install_locator.h"
#include "plot_service/packaged_resource_check.h"
#include "tests/test_support.h"

namespace installer_test {

using plot_service::PackagedApp;
using mac_cad_install::InstallPaths;

// pgrep answers for the CAD program: 0 a match, 1 none.
inline fs::path pgrep_exiting(int status) { return fake_tool("pgrep-" + std::to_string(status), "exit " + std::to_string(status)); }

struct Shell {
  fs::path resources = test_root() / "Draftory Pelvar.app" / "Contents" / "Resources";
  PackagedApp app;
  InstallPaths paths;
  std::optional<macos::testing::ScopedToolOverride> pgrep;

  Shell() {
    copy_fixture_package(resources / "CadClient" / "vaskorcadbridgemac.bundle");
    write_manifest();
    app.resource_dir = [r = resources] { return desktop::Result<fs::path>(r); };
    app.shell_version = kFixtureVersion;
    app.executable_path = [r = resources] {
      return desktop::Result<fs::path>(r.parent_path() / "MacOS" / "vaskor-pelvar-shell");
    };
    paths = plot_service::mac_plugin_paths(app).value();
    cad_running(false);
  }
  void write_manifest() const {
    const fs::path bundle = resources / "CadClient" / "vaskorcadbridgemac.bundle";
    write_file(resources / "CadClient" / "bundle-manifest.json", plot_service::render_cad_bundle_manifest(bundle, kFixtureVersion).value());
  }
  void cad_running(bool running) {
    pgrep.reset();
    pgrep.emplace(macos::Tool::pgrep, pgrep_exiting(running ? 0 : 1));
  }
  std::string locator() const { return read_file(app_support() / "VaskorPelvar" / "install.json"); }
  std::string expected_locator() const {
    return plot_service::render_install_locator((resources.parent_path() / "MacOS" / "vaskor-pelvar-shell").string(), kFixtureVersion)
        .value();
  }
  // A shell of the next version: its package differs, so the installed copy is stale.
  void upgrade_package() const {
    const fs::path lsp = resources / "CadClient" / "vaskorcadbridgemac.bundle" / "Contents" / "Mac" / "2026" /
                         "vaskor-mac-2026.lsp";
    write_file(lsp, read_file(lsp) + ";; next build\n");
    write_manifest();
  }
};

}  // namespace installer_test
