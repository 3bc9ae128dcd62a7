// Starting, identifying and stopping the Plot service's process.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "desktop/result.h"
#include "plot_service/descriptor.h"

namespace plot_service {

// A started service. A reaper thread collects its exit status, so it never lingers as a
// zombie; signals are only sent while it has not been reaped, so a recycled pid is never hit.
class ChildProcess {
 public:
  pid_t pid() const { return pid_; }
  bool exited() const;
  // SIGTERM, then SIGKILL when it has not ended after `grace`; waits until it is reaped.
  void stop(std::chrono::milliseconds grace);

  static desktop::Result<std::shared_ptr<ChildProcess>> spawn(const std::filesystem::path& executable);

 private:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  void reap();
  pid_t pid_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool exited_ = false;
};

// resource dir + "WebServer/Vaskor.Pelvar.Plot", which must be a regular file.
desktop::Result<std::filesystem::path> web_server_executable(
    const desktop::Result<std::filesystem::path>& resource_dir);

// Same version, and the process runs the packaged executable (canonical paths compared).
desktop::Result<bool> running_plot_matches_package(const PlotRuntimeDescriptor&,
                                                   const std::string& version,
                                                   const std::filesystem::path& packaged);

// kill -KILL <pid> through the tool table, only when that process runs `packaged`.
desktop::Status force_stop_verified_pid(pid_t pid, const std::filesystem::path& packaged);

}  // namespace plot_service
