// The packaged-resource and plug-in operations on the application handle of the desktop
// layer: its resource folder, its version and the executable path it recorded at start.
#include "desktop/app.h"
#include "plot_service/cad_plugin.h"
#include "plot_service/check_verdicts.h"
#include "plot_service/install_locator.h"
#include "plot_service/packaged_resource_check.h"
#include "plot_service/plugin_repair_flight.h"

namespace plot_service {

PackagedApp packaged_app(desktop::App& app) {
  desktop::App handle = app;
  PackagedApp packaged;
  packaged.resource_dir = [handle] { return handle.resource_dir(); };
  packaged.shell_version = app.package_info().version;
  packaged.executable_path = [handle]() -> desktop::Result<std::filesystem::path> { return handle.executable_path(); };
  return packaged;
}

// Through the application's remembered verdicts when it keeps them.
desktop::Status verify_packaged_plot_resources(desktop::App& app) {
  if (auto* verdicts = app.try_state<CheckVerdicts>()) return verdicts->verify_packaged_plot_resources(packaged_app(app));
  return verify_packaged_plot_resources(packaged_app(app));
}

std::string cad_plugin_status(desktop::App& app) {
  // A repair under way in this process shows a half-replaced bundle; its end is the answer.
  if (auto* flight = app.try_state<PluginRepairFlight>()) flight->wait_until_idle();
  if (auto* verdicts = app.try_state<CheckVerdicts>()) return verdicts->cad_plugin_status(packaged_app(app));
  return cad_plugin_status(packaged_app(app));
}

// One run at a time in this process: a caller during a run shares its answer.
desktop::Result<std::string> install_or_repair_cad_plugin(desktop::App& app) {
  const PackagedApp packaged = packaged_app(app);
  const auto repair = [packaged] { return install_or_repair_cad_plugin(packaged); };
  if (auto* flight = app.try_state<PluginRepairFlight>()) return flight->run(repair);
  return repair();
}

desktop::Status uninstall_cad_plugin(desktop::App& app) { return uninstall_cad_plugin(packaged_app(app)); }

desktop::Status write_install_locator(desktop::App& app) { return write_install_locator(packaged_app(app)); }

}  // namespace plot_service
