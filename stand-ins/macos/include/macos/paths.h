// Where macOS keeps per-user application data.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "macos/result.h"

namespace macos {

// HOME + "/Library/Application Support". The folder is neither checked nor created.
// HOME unset or empty fails with errc::home_not_set and the text
// "Unable to resolve the current user's application-data directory".
Result<std::filesystem::path> application_support_dir();

// The same rule applied to a given HOME value (none = unset).
Result<std::filesystem::path> application_support_dir_for(std::optional<std::string_view> home);

}  // namespace macos
