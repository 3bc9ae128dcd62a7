/*
 * Judges whether an update may replace the running application, working from the executable's path
 * to its enclosing bundle and then to the bundle's place on disk.
 */
#include "update_support/install_location.h"

#include "macos/process.h"

namespace update_support {

desktop::Status check_install_location(const desktop::Result<std::filesystem::path>& executable) {
  if (!executable) return desktop::fail("Unable to locate the running app: " + executable.error());
  const auto bundle = macos::enclosing_app_bundle(executable.value());
  if (!bundle) return desktop::fail("UPDATE_FROM_DMG");
  auto first = bundle->begin();
  // Whole path parts are compared: "/Volumes/Disk/A.app" is refused, while "/VolumesOld/A.app" and
  // "/Users/Volumes/A.app" pass. Each iterator is tested against end() before it is read.
  if (first != bundle->end() && *first == "/" && std::next(first) != bundle->end() && *std::next(first) == "Volumes") {
    return desktop::fail("UPDATE_FROM_DMG");
  }
  if (bundle->string().find("/AppTranslocation/") != std::string::npos) return desktop::fail("UPDATE_FROM_DMG");
  return {};
}

desktop::Status ensure_mac_app_is_installed(const std::filesystem::path& recorded_executable) {
  if (recorded_executable.empty()) {
    auto path = macos::current_executable_path();
    // A failed lookup goes through the same check, so it gets the same error prefix.
    if (!path) return check_install_location(desktop::fail(path.error().message));
    return check_install_location(path.value());
  }
  return check_install_location(recorded_executable);
}

}  // namespace update_support
