// Where the host keeps per-user files: under the user's Application Support folder.
#pragma once

#include <filesystem>

namespace cadhost {

// The user's Application Support folder as the macOS facilities answer it; with HOME unset
// the host still starts and uses "./Library/Application Support".
std::filesystem::path application_support();

// The add-in folder the auto-loader reads when no other is given.
std::filesystem::path default_addins_dir();

}  // namespace cadhost
