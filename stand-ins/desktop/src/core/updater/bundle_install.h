// Replaces an application folder with the one packed in an update, in one step: the old
// folder stays whole until the new one is complete, and comes back if anything fails.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "desktop/result.h"

namespace desktop::detail {

// The points between the install's steps, in order.
enum class InstallStep { Staged, Extracted, Checked, Synced, Swapped };

// Called after each step; a failure it returns is handled like the step's own failure.
// Lets the tests end the process or fail at every point of the transaction.
using InstallObserver = std::function<Status(InstallStep)>;

struct InstallTarget {
  std::filesystem::path executable;  // the running program, inside the folder to replace
  std::string package_top;           // the one top folder of the package: "<Product>.app"
};

// Errors are complete facility texts ("Unable to install the update: ...").
Status install_bundle(std::span<const std::uint8_t> package, const InstallTarget& target,
                      const InstallObserver& observer = {});

}  // namespace desktop::detail
