// Two growing thread pools. A waiting task holds its thread, so a pool that could not grow
// would let long-held locks starve unrelated commands.
#include "desktop/runtime.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "core/app_core.h"

namespace desktop::detail {

// Workers and pool share one State through a shared_ptr. The detached threads may outlive the pool
// object, and the last holder frees the state.
class ThreadPool {
 public:
  static constexpr auto kIdleEnd = std::chrono::seconds(60);

  ThreadPool(std::size_t core_threads, std::size_t max_threads) : state_(std::make_shared<State>()) {
    state_->core = core_threads;
    state_->max = max_threads;
    std::lock_guard lock(state_->mutex);
    for (std::size_t i = 0; i < core_threads; ++i) start_thread(state_);
  }
  // Stopping does not discard work: a worker leaves only once the queue is empty, so jobs already
  // submitted still run.
  ~ThreadPool() {
    // Threads are not joined: one may be running the task that dropped the last reference.
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    state_->cv.notify_all();
  }

  void submit(std::function<void()> job) {
    State& s = *state_;
    std::lock_guard lock(s.mutex);
    s.jobs.push_back(std::move(job));
    // Idle threads are weighed against all queued jobs, not just this one. With one idle thread
    // and two waiting jobs, 1 < 2 starts another thread, since the idle one can take only one of
    // them.
    if (s.idle < s.jobs.size()) {
      if (s.threads < s.max) {
        start_thread(state_);
      } else {
        const auto now = std::chrono::steady_clock::now();
        // At the limit the job simply stays queued until a worker is free; the note appears at
        // most once a minute.
        if (!s.last_limit_note || now - *s.last_limit_note > std::chrono::minutes(1)) {
          s.last_limit_note = now;
          diagnostic("task pool is at its limit of " + std::to_string(s.max) + " threads");
        }
      }
    }
    s.cv.notify_one();
  }

  std::size_t threads() const {
    std::lock_guard lock(state_->mutex);
    return state_->threads;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::function<void()>> jobs;
    // `idle` counts workers inside the wait, `threads` those started and not yet ended; both
    // change only under the mutex.
    std::size_t core = 0, max = 0, threads = 0, idle = 0;
    bool stopping = false;
    std::optional<std::chrono::steady_clock::time_point> last_limit_note;
  };

  // Called with the state's mutex held.
  static void start_thread(const std::shared_ptr<State>& state) {
    // Counted here and not in the new thread, so the next submit already sees it when it compares
    // with the limit.
    ++state->threads;
    std::thread([state] { worker(*state); }).detach();
  }

  static void worker(State& s) {
    std::unique_lock lock(s.mutex);
    for (;;) {
      ++s.idle;
      const bool woke = s.cv.wait_for(lock, kIdleEnd, [&] { return s.stopping || !s.jobs.empty(); });
      --s.idle;
      if (s.jobs.empty()) {
        // A thread above the core count ends after 60 idle seconds; a core thread times out too
        // but waits again.
        if (s.stopping || (!woke && s.threads > s.core)) break;
        continue;
      }
      auto job = std::move(s.jobs.front());
      s.jobs.pop_front();
      lock.unlock();
      try {
        // An exception leaving a detached thread would end the process, so each one stops here and
        // is reported.
        job();
      } catch (const std::exception& e) {
        diagnostic(std::string("task failed: ") + e.what());
      } catch (...) {
        diagnostic("task failed: unknown exception");
      }
      job = nullptr;  // an unreplied responder rejects its call here, outside the lock
      lock.lock();
    }
    --s.threads;
  }

  std::shared_ptr<State> state_;
};

}  // namespace desktop::detail

namespace desktop {

// Tasks keep 4 threads and grow to 256. Blocking jobs keep none: the first one starts a thread,
// and after a quiet minute the pool is empty again, with 64 as its ceiling.
Runtime::Runtime()
    : tasks_(std::make_unique<detail::ThreadPool>(4, 256)), blocking_(std::make_unique<detail::ThreadPool>(0, 64)) {}
Runtime::~Runtime() = default;
void Runtime::spawn(std::function<void()> task) { tasks_->submit(std::move(task)); }
void Runtime::spawn_blocking(std::function<void()> job) { blocking_->submit(std::move(job)); }
std::size_t Runtime::task_threads() const { return tasks_->threads(); }

}  // namespace desktop
