// Whether the running application sits where an update can replace it.
#pragma once

#include <filesystem>

#include "desktop/result.h"

namespace update_support {

// The executable's enclosing ".app" must exist, lie outside "/Volumes" (a disk image or an
// external volume) and not be a translocated copy; else "UPDATE_FROM_DMG".
desktop::Status check_install_location(const desktop::Result<std::filesystem::path>& executable);

// check_install_location for the running executable.
desktop::Status ensure_mac_app_is_installed();

}  // namespace update_support
