// What this build lays into the application folder passes the checks the shell runs on
// it: the Plot service folder against the generated manifest, and the plug-in package.
#include <gtest/gtest.h>

#include "mac_cad_install/files.h"
#include "mac_cad_install/package_layout.h"
#include "plot_service/packaged_resource_check.h"
#include "tests/test_support.h"

namespace plot_service {
namespace {

TEST(PackagedBuild, PlotResourcesMatchTheirManifest) {
  PackagedApp app;
  app.resource_dir = [] { return desktop::Result<std::filesystem::path>(installer_test::app_resources()); };
  app.shell_version = PELVAR_SHELL_VERSION;
  auto verified = verify_packaged_plot_resources(app);
  EXPECT_TRUE(verified.ok()) << verified.error();
}

#ifdef PELVAR_HAVE_PLUGIN_PACKAGE
TEST(PackagedBuild, PluginPackageMatchesItsManifestAndDescription) {
  const std::filesystem::path source = installer_test::app_cadclient();
  auto manifest = mac_cad_install::read_whole_file(source / "bundle-manifest.json");
  ASSERT_TRUE(manifest.ok()) << manifest.error();
  auto bundle = verify_cad_bundle(source / "vaskorcadbridgemac.bundle", manifest.value(), PELVAR_SHELL_VERSION);
  EXPECT_TRUE(bundle.ok()) << bundle.error();
  auto layout = mac_cad_install::verify_package_layout(source / "vaskorcadbridgemac.bundle", PELVAR_SHELL_VERSION);
  EXPECT_TRUE(layout.ok()) << layout.error();
}
#endif

}  // namespace
}  // namespace plot_service
