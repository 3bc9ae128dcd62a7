// One plug-in install-or-repair at a time in this process. Start-up runs the check on a
// thread of its own so the window never waits for the installer's tool runs; a caller that
// arrives while a run is under way (the Plot start, the repair command) shares its answer
// instead of meeting the installer's lock and being told the update is pending.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "desktop/result.h"

namespace plot_service {

class PluginRepairFlight {
 public:
  using Answer = desktop::Result<std::string>;

  PluginRepairFlight() = default;
  PluginRepairFlight(const PluginRepairFlight&) = delete;
  PluginRepairFlight& operator=(const PluginRepairFlight&) = delete;
  ~PluginRepairFlight();

  // Runs `repair`, or waits for the run under way and answers what it answered.
  Answer run(const std::function<Answer()>& repair);

  // Runs `repair` as run() would, on a background thread, and hands the answer to `done`
  // there before the run counts as over. One background run at a time; a later start is
  // ignored. The thread, and the threads and tools it starts, run at a lower scheduling
  // priority, so on a busy machine the check takes only what the window's start leaves over.
  void start_in_background(std::function<Answer()> repair, std::function<void(const Answer&)> done);

  // Returns once no run is under way.
  void wait_until_idle();

 private:
  struct Flight {
    bool finished = false;
    std::optional<Answer> answer;
  };

  // Runs `repair` for `mine`, which the caller made current, and lands it.
  Answer fly(const std::shared_ptr<Flight>& mine, const std::function<Answer()>& repair);
  // Waits under `lock` until `flight` has landed; its answer.
  Answer landed(std::unique_lock<std::mutex>& lock, std::shared_ptr<Flight> flight);

  std::mutex mutex_;
  std::condition_variable landed_;
  std::shared_ptr<Flight> current_;
  std::thread background_;
};

}  // namespace plot_service
