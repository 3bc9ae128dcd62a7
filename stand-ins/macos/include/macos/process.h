// Executable paths of processes and the application bundles that hold them.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>

#include "macos/result.h"

namespace macos {

// The absolute path of the executable a process runs, links resolved.
//  - pid <= 0, no such process, a zombie or a kernel thread: ESRCH "No such process";
//  - another user's process: the system's error (EACCES);
//  - a path longer than the 4096-byte buffer: ENAMETOOLONG;
//  - an executable deleted or replaced since the process started: ENOENT, so a stale
//    binary is never reported under its replacement's path.
Result<std::filesystem::path> process_executable_path(pid_t pid);

// process_executable_path for the calling process.
Result<std::filesystem::path> current_executable_path();

// Lexical: `p` itself or its nearest parent whose last component ends in ".app"
// (case-sensitive) and is longer than four characters. ".app" and "X.APP" do not count.
std::optional<std::filesystem::path> enclosing_app_bundle(const std::filesystem::path& p);

// The bundle around the calling process's executable; none when it runs outside a bundle.
Result<std::optional<std::filesystem::path>> current_application_bundle();

}  // namespace macos
