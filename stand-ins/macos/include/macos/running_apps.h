// Running applications with their bundle identity, read from /proc and each bundle's
// Contents/Info.plist.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "macos/result.h"

namespace macos {

struct RunningApplication {
  pid_t pid = 0;
  std::filesystem::path executable;
  std::filesystem::path bundle;
  std::optional<std::string> bundle_identifier;  // CFBundleIdentifier, when a usable string
  std::string localized_name;  // CFBundleDisplayName, CFBundleName, or the folder name
};

// Processes of the caller's effective user whose executable lies inside a ".app" folder,
// in ascending pid order. Zombies, other users' processes and plain programs never appear.
// Fails only when /proc cannot be read.
Result<std::vector<RunningApplication>> running_applications();

// One process by pid; none on any failure.
std::optional<RunningApplication> running_application(pid_t pid);

// Describes a process from a given executable path; none outside any ".app" folder.
std::optional<RunningApplication> describe_application(pid_t pid,
                                                       const std::filesystem::path& executable);

}  // namespace macos
