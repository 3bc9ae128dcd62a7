// What the packaged-resource, plug-in and install-locator operations need from the
// application: its resource folder as the framework resolves it, its version in canonical
// text form, and the running executable's path.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "desktop/result.h"

namespace plot_service {

struct PackagedApp {
  std::function<desktop::Result<std::filesystem::path>()> resource_dir;
  std::string shell_version;
  // The current executable as the operating system reports it; when empty, the process's
  // own /proc entry is asked.
  std::function<desktop::Result<std::filesystem::path>()> executable_path;
};

}  // namespace plot_service
