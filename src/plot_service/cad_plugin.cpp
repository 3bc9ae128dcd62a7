#include "plot_service/cad_plugin.h"

#include <sys/stat.h>
#include <unistd.h>

#include "mac_cad_install/files.h"
#include "mac_cad_install/package_layout.h"
#include "mac_cad_install/tool_process.h"
#include "macos/paths.h"
#include "plot_service/install_locator.h"
#include "plot_service/packaged_resource_check.h"

namespace plot_service {
namespace {

using desktop::fail;
using mac_cad_install::InstallPaths;

std::optional<std::string> read_or_none(const std::filesystem::path& p) {
  auto bytes = mac_cad_install::read_whole_file(p);
  if (!bytes) return std::nullopt;
  return std::move(bytes).value();
}

}  // namespace

desktop::Result<InstallPaths> mac_plugin_paths(const PackagedApp& app) {
  auto resource_dir = app.resource_dir();
  if (!resource_dir) return fail(resource_dir.error());
  auto support = macos::application_support_dir();
  if (!support) return fail(support.error().message);
  return InstallPaths::make(resource_dir.value() / "CadClient", support.value());
}

std::string cad_plugin_status(const PackagedApp& app) {
  auto paths = mac_plugin_paths(app);
  if (!paths) return "unavailable";
  const InstallPaths& p = paths.value();
  const auto packaged = read_or_none(p.source_manifest);
  const auto installed = read_or_none(p.installed_manifest);
  const bool pending = p.has_pending_state();

  std::error_code ec;
  if (std::filesystem::is_directory(p.installed_bundle, ec) && packaged && installed && !pending &&
      *packaged == *installed && verify_cad_bundle(p.installed_bundle, *packaged, app.shell_version) &&
      mac_cad_install::verify_package_layout(p.installed_bundle, app.shell_version)) {
    return "installed";
  }
  if (!mac_cad_install::path_exists(p.installed_bundle) && !pending) return "not-installed";
  return "update-required";
}

bool auto_cad_is_running() {
  // Only this user's CAD program counts: another user's session must not block installs.
  auto run = mac_cad_install::run_tool_quietly(macos::Tool::pgrep,
                                               {"-x", "-u", std::to_string(::geteuid()), "AutoCAD"});
  return !(run && run.value().exited && run.value().exit_code == 1);
}

desktop::Result<std::string> install_or_repair_cad_plugin(const PackagedApp& app) {
  auto paths = mac_plugin_paths(app);
  if (!paths) return fail(paths.error());
  const InstallPaths& p = paths.value();
  auto manifest = mac_cad_install::read_whole_file(p.source_manifest);
  if (!manifest) return fail("Bundled CAD client manifest is unavailable: " + manifest.error());
  const std::string& version = app.shell_version;
  if (auto ok = verify_cad_bundle(p.source_bundle, manifest.value(), version); !ok) return fail(ok.error());
  if (auto ok = mac_cad_install::verify_package_layout(p.source_bundle, version); !ok) return fail(ok.error());

  auto outcome = mac_cad_install::install(p, manifest.value(), version, auto_cad_is_running, verify_cad_bundle);
  if (!outcome) return fail(outcome.error());
  if (outcome.value() == mac_cad_install::InstallOutcome::Deferred) return std::string(kPluginUpdatePending);

  if (auto ok = mac_cad_install::verify_package_layout(p.installed_bundle, version); !ok) return fail(ok.error());
  if (auto ok = write_install_locator(app); !ok) return fail(ok.error());
  return std::string(kPluginInstalled);
}

desktop::Status uninstall_cad_plugin(const PackagedApp& app) {
  if (auto_cad_is_running()) return fail("Close AutoCAD before uninstalling the CAD plugin");
  auto paths = mac_plugin_paths(app);
  if (!paths) return fail(paths.error());
  return mac_cad_install::uninstall(paths.value());
}

}  // namespace plot_service
