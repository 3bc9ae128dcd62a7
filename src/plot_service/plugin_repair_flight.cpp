#include "plot_service/plugin_repair_flight.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>

namespace plot_service {

namespace {

// How much nicer than the window a background job runs: a busy core gives it about a third
// of what it gives the window's own processes, while an idle one runs it at full speed. It is
// relative, so a shell started under nice (a launcher, a build machine) still yields.
constexpr int kBackgroundNicenessStep = 5;
constexpr int kLowestPriority = 19;

// Threads and processes started from here inherit it. Raising one's own niceness needs no
// privilege; should it fail all the same, the check only runs at the usual priority.
void lower_this_thread_priority() {
  const auto self = static_cast<id_t>(gettid());
  errno = 0;
  const int now = getpriority(PRIO_PROCESS, self);
  if (errno != 0 || now >= kLowestPriority) return;
  (void)setpriority(PRIO_PROCESS, self, std::min(now + kBackgroundNicenessStep, kLowestPriority));
}

}  // namespace

PluginRepairFlight::~PluginRepairFlight() {
  if (background_.joinable()) background_.join();
}

PluginRepairFlight::Answer PluginRepairFlight::run(const std::function<Answer()>& repair) {
  std::unique_lock lock(mutex_);
  if (current_) return landed(lock, current_);
  const auto mine = std::make_shared<Flight>();
  current_ = mine;
  lock.unlock();
  return fly(mine, repair);
}

PluginRepairFlight::Answer PluginRepairFlight::landed(std::unique_lock<std::mutex>& lock,
                                                      std::shared_ptr<Flight> flight) {
  landed_.wait(lock, [&] { return flight->finished; });
  return *flight->answer;
}

PluginRepairFlight::Answer PluginRepairFlight::fly(const std::shared_ptr<Flight>& mine,
                                                   const std::function<Answer()>& repair) {
  std::optional<Answer> answer;
  try {
    answer.emplace(repair());
  } catch (const std::exception& e) {
    // A waiter must never wait for an answer that cannot come.
    answer.emplace(desktop::fail(std::string("CAD plugin check ended abnormally: ") + e.what()));
  }
  std::lock_guard lock(mutex_);
  mine->answer = std::move(answer);
  mine->finished = true;
  current_.reset();
  landed_.notify_all();
  return *mine->answer;
}

void PluginRepairFlight::start_in_background(std::function<Answer()> repair,
                                             std::function<void(const Answer&)> done) {
  std::lock_guard lock(mutex_);
  if (background_.joinable()) return;
  // The run is current before its thread exists, so a caller right after this joins it.
  std::shared_ptr<Flight> joined = current_;
  std::shared_ptr<Flight> mine;
  if (!joined) {
    mine = std::make_shared<Flight>();
    current_ = mine;
  }
  background_ = std::thread([this, joined, mine, repair = std::move(repair), done = std::move(done)] {
    lower_this_thread_priority();
    if (mine) {
      // Reported before the run lands, so whoever waits for it sees the report too.
      (void)fly(mine, [&] {
        Answer answer = repair();
        done(answer);
        return answer;
      });
      return;
    }
    std::unique_lock wait(mutex_);
    const Answer answer = landed(wait, joined);
    wait.unlock();
    done(answer);
  });
}

void PluginRepairFlight::wait_until_idle() {
  std::unique_lock lock(mutex_);
  landed_.wait(lock, [&] { return current_ == nullptr; });
}

}  // namespace plot_service
