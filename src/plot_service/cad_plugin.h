// The CAD plug-in as the rest of the shell sees it: its status word, its installation or
// repair, its removal, and the probe whether the CAD program runs.
#pragma once

#include <string>

#include "desktop/result.h"
#include "mac_cad_install/installer.h"
#include "plot_service/packaged_app.h"

namespace plot_service {

// Answers of install_or_repair_cad_plugin besides errors.
inline constexpr const char* kPluginInstalled = "installed";
inline constexpr const char* kPluginUpdatePending = "update-pending";

// The installer's locations from the packaged CadClient folder and Application Support.
desktop::Result<mac_cad_install::InstallPaths> mac_plugin_paths(const PackagedApp& app);

// "installed", "not-installed", "update-required" or "unavailable"; never fails.
std::string cad_plugin_status(const PackagedApp& app);

// True when the CAD program runs for this user, or when that cannot be determined.
bool auto_cad_is_running();

// "installed" or "update-pending", or an error text.
desktop::Result<std::string> install_or_repair_cad_plugin(const PackagedApp& app);

desktop::Status uninstall_cad_plugin(const PackagedApp& app);

}  // namespace plot_service
