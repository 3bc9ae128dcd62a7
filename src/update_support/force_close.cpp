/*
 * Kills AutoCAD by process id, but only after matching the listed ids with the system's running
 * applications. The decision is all or nothing: one id that can't be verified stops the run before
 * the first kill. The system is reached through ForceCloseTools, so the same logic runs with real
 * or substituted tools.
 */
#include "update_support/force_close.h"

#include <algorithm>

#include "update_support/tool_run.h"

namespace update_support {

PidList verified_auto_cad_pids(const PidList& pids, const std::vector<macos::RunningApplication>& apps) {
  constexpr std::string_view kPrefix = "com.autodesk.AutoCAD";
  PidList verified;
  for (const auto& app : apps) {
    if (std::find(pids.begin(), pids.end(), static_cast<std::int32_t>(app.pid)) == pids.end()) continue;
    if (!app.bundle_identifier) continue;
    const std::string& id = *app.bundle_identifier;
    // The prefix is itself 20 bytes long, so the bare identifier passes, and so does a longer one
    // such as "com.autodesk.AutoCAD2025". The comparison is case-sensitive.
    if (id.size() >= 20 && id.starts_with(kPrefix)) verified.push_back(static_cast<std::int32_t>(app.pid));
  }
  // std::unique removes only neighbouring duplicates, so the sort has to come first.
  std::sort(verified.begin(), verified.end());
  verified.erase(std::unique(verified.begin(), verified.end()), verified.end());
  return verified;
}

ForceCloseTools system_force_close_tools() {
  ForceCloseTools tools;
  tools.list_pids = auto_cad_pids;
  tools.running_applications = []() -> desktop::Result<std::vector<macos::RunningApplication>> {
    auto apps = macos::running_applications();
    if (!apps) return desktop::fail("Unable to access macOS running applications");
    return std::move(apps).value();
  };
  tools.kill = [](std::int32_t pid) -> desktop::Result<bool> {
    auto run = run_silent(macos::tool_command(macos::Tool::kill, macos::Lookup::absolute),
                          {"-KILL", std::to_string(pid)});
    if (!run) return desktop::fail(run.error());
    // A kill that ran but was refused is false, not an error; the caller then looks whether the
    // process still exists.
    return run.value().exited && run.value().exit_code == 0;
  };
  return tools;
}

desktop::Status force_close_auto_cad(const ForceCloseTools& tools) {
  auto listed = tools.list_pids();
  if (!listed) return desktop::fail(listed.error());
  const PidList& pids = listed.value();
  // With nothing running the answer is success, and the running applications are not asked for.
  if (pids.empty()) return {};

  auto apps = tools.running_applications();
  if (!apps) return desktop::fail(apps.error());
  const PidList verified = verified_auto_cad_pids(pids, apps.value());
  // pgrep may list one id twice; compare against the distinct ids.
  PidList distinct = pids;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  // The verified ids are a subset of the distinct ones, so equal sizes mean equal sets. For {812,
  // 812, 840} with only 812 verified, 1 differs from 2 and nothing is killed.
  if (verified.size() != distinct.size()) {
    return desktop::fail("AutoCAD is running but not every process could be verified as an Autodesk AutoCAD application");
  }
  for (std::int32_t pid : verified) {
    auto killed = tools.kill(pid);
    // Returning here leaves the ids before this one already killed; there is no way to undo them.
    if (!killed) return desktop::fail("Unable to force-close AutoCAD PID " + std::to_string(pid) + ": " + killed.error());
    if (killed.value()) continue;
    // kill fails for a process that has just ended; only one still listed is a failure.
    auto again = tools.list_pids();
    if (!again) return desktop::fail(again.error());
    if (std::find(again.value().begin(), again.value().end(), pid) != again.value().end()) {
      return desktop::fail("Unable to force-close AutoCAD PID " + std::to_string(pid) +
                           "; check macOS process permissions");
    }
  }
  return {};
}

desktop::Status force_close_auto_cad_macos() { return force_close_auto_cad(system_force_close_tools()); }

}  // namespace update_support
