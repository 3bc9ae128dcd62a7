// Replaces an application folder with the one packed in an update, in one step: the old
// folder stays whole until the new one is complete, and comes back if anything fails. Where
// the file system cannot swap two folders in one step, the old folder is moved aside before
// the new one moves in; a crash in between is repaired by the next install, which puts the
// old folder back, and what a crash at any other point left goes at the next start.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "desktop/result.h"

namespace desktop::detail {

// The points between the install's steps, in order. MovedAside comes only where the folders
// are swapped by two renames: the old folder is beside the staging, the new one not yet in.
enum class InstallStep { Staged, Extracted, Checked, Synced, MovedAside, Swapped };

// How the new folder takes the old one's place: swapped in one step where the file system
// can (else by two renames), or always by two renames, for file systems whose one-step swap
// is known to be missing or unreliable.
enum class FolderSwap { OneStepWherePossible, TwoRenames };

// Called after each step; a failure it returns is handled like the step's own failure.
// Lets the tests end the process or fail at every point of the transaction.
using InstallObserver = std::function<Status(InstallStep)>;

struct InstallTarget {
  std::filesystem::path executable;  // the running program, inside the folder to replace
  std::string package_top;           // the one top folder of the package: "<Product>.app"
  FolderSwap swap = FolderSwap::OneStepWherePossible;
};

// The running application's folder as an update replaces it: "<Product>.app" around `executable`.
inline InstallTarget application_target(const std::filesystem::path& executable, const std::string& product_name) {
  return {executable, product_name + ".app"};
}

// Errors are complete facility texts ("Unable to install the update: ...").
Status install_bundle(std::span<const std::uint8_t> package, const InstallTarget& target,
                      const InstallObserver& observer = {});

// Repairs what killed installs left beside the application: where its folder is missing
// while an earlier install had moved it aside, it is put back; staging folders of installs
// whose process is gone are removed. The application does this when it starts with the
// updater, and install_bundle does it first.
void recover_interrupted_installs(const InstallTarget& target);

}  // namespace desktop::detail
