// The task runtime: two growing thread pools, so that long waits cannot starve other work.
#pragma once

#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <type_traits>

#include "desktop/result.h"

namespace desktop {

namespace detail {
class ThreadPool;
}

class Runtime {
 public:
  Runtime();
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  void spawn(std::function<void()> task);          // task pool: 4 threads, grows to 256
  void spawn_blocking(std::function<void()> job);  // blocking pool: grows to 64

  // Runs f on the blocking pool and waits; an exception becomes "blocking job failed: <what>".
  template <class F>
  auto blocking(F f) -> Result<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto promise = std::make_shared<std::promise<Result<R>>>();
    auto future = promise->get_future();
    spawn_blocking([promise, f = std::move(f)]() mutable {
      try {
        if constexpr (std::is_void_v<R>) {
          f();
          promise->set_value(Result<R>());
        } else {
          promise->set_value(Result<R>(f()));
        }
      } catch (const std::exception& e) {
        promise->set_value(Result<R>::failure(std::string("blocking job failed: ") + e.what()));
      } catch (...) {
        promise->set_value(Result<R>::failure("blocking job failed: unknown exception"));
      }
    });
    return future.get();
  }

  std::size_t task_threads() const;  // for tests and diagnostics

 private:
  std::unique_ptr<detail::ThreadPool> tasks_, blocking_;
};

}  // namespace desktop
