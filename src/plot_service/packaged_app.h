// What the packaged-resource, plug-in and install-locator operations need from the
// application: its resource folder as the framework resolves it, its version in canonical
// text form, and the running executable's path.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "desktop/result.h"

namespace desktop {
class App;
}

namespace plot_service {

struct PackagedApp {
  std::function<desktop::Result<std::filesystem::path>()> resource_dir;
  std::string shell_version;
  // The current executable as the operating system reports it; when empty, the process's
  // own /proc entry is asked.
  std::function<desktop::Result<std::filesystem::path>()> executable_path;
};

// The same operations on the desktop layer's application handle (packaged_app_desktop.cpp,
// target pelvar_mac_cad_install_desktop): resource folder, package version and the
// executable path the layer recorded at start.
PackagedApp packaged_app(desktop::App& app);
desktop::Status verify_packaged_plot_resources(desktop::App& app);
std::string cad_plugin_status(desktop::App& app);
desktop::Result<std::string> install_or_repair_cad_plugin(desktop::App& app);
desktop::Status uninstall_cad_plugin(desktop::App& app);
desktop::Status write_install_locator(desktop::App& app);

}  // namespace plot_service
