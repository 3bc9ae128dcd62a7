// Showing an output folder in the file manager. The path may come from a publish-history
// record, which any local process can write, so only a real folder is ever handed over,
// and never an application bundle the opener could start.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "desktop/result.h"

namespace native_shell {

inline constexpr std::string_view kNotAbsolute = "Output directory must be an absolute path.";
inline constexpr std::string_view kMissing = "Output directory does not exist.";
inline constexpr std::string_view kNotADirectory = "Output path is not a directory.";
inline constexpr std::string_view kUnresolved = "Unable to resolve output directory: ";
inline constexpr std::string_view kBundle = "Output directory is an application bundle and cannot be opened.";
inline constexpr std::string_view kOpenFailed = "Unable to open output directory: ";

// Receives the canonical folder; the desktop opener's open_folder in the application.
using FolderOpener = std::function<desktop::Status(const std::filesystem::path& folder)>;

// Trims, checks (absolute, exists, a folder, resolvable, not a bundle) and opens; the
// first failing check's text otherwise.
desktop::Status open_output_directory(std::string_view path, const FolderOpener& open_folder);

}  // namespace native_shell
