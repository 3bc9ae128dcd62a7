// Whether the running application sits where an update can replace it.
#pragma once

#include <filesystem>

#include "desktop/result.h"

namespace update_support {

// The executable's enclosing ".app" must exist, lie outside "/Volumes" (a disk image or an
// external volume) and not be a translocated copy; else "UPDATE_FROM_DMG".
desktop::Status check_install_location(const desktop::Result<std::filesystem::path>& executable);

// check_install_location for the executable path recorded at start, which the install
// replaces and the restart runs (the live path may already name a replaced file); the
// running executable's path when none was recorded.
desktop::Status ensure_mac_app_is_installed(const std::filesystem::path& recorded_executable);

}  // namespace update_support
