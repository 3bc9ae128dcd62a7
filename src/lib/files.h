// Whole-file reads with the system's error text on failure.
#pragma once

#include <filesystem>
#include <string>

#include "desktop/result.h"

namespace shell {

// The file's bytes, or the system's text ("No such file or directory", "Is a directory").
desktop::Result<std::string> read_file(const std::filesystem::path& path);
// The rest of the bytes of a file already open (the caller keeps and closes `fd`).
desktop::Result<std::string> read_open_file(int fd);

}  // namespace shell
