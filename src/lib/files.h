// Whole-file reads with the system's error text on failure.
#pragma once

#include <filesystem>
#include <string>

#include "desktop/result.h"

namespace shell {

// The file's bytes, or the system's text ("No such file or directory", "Is a directory").
desktop::Result<std::string> read_file(const std::filesystem::path& path);

}  // namespace shell
