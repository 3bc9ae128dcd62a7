// Force-closing AutoCAD before an install: only processes proven to be Autodesk AutoCAD
// applications by their bundle identifier are ever signalled.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "macos/running_apps.h"
#include "update_support/process_ids.h"

namespace update_support {

// The ids of `pids` whose running application's bundle identifier begins with
// "com.autodesk.AutoCAD" (at least 20 bytes), ascending, without duplicates.
PidList verified_auto_cad_pids(const PidList& pids, const std::vector<macos::RunningApplication>& apps);

// What force-closing uses of the system; tests pass their own.
struct ForceCloseTools {
  PidLister list_pids;
  std::function<desktop::Result<std::vector<macos::RunningApplication>>()> running_applications;
  // Runs `/bin/kill -KILL <pid>`: true when it ended with success; an error when it could
  // not be started.
  std::function<desktop::Result<bool>(std::int32_t pid)> kill;
};

ForceCloseTools system_force_close_tools();

desktop::Status force_close_auto_cad(const ForceCloseTools& tools);

// force_close_auto_cad with the system's tools.
desktop::Status force_close_auto_cad_macos();

}  // namespace update_support
