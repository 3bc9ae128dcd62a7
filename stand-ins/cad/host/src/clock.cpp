/*
 * Answers time queries either from the system clocks or from two stored counters, choosing by the
 * host's clock mode on every call, with one mutex guarding the counters.
 */
#include "clock.h"

#include <chrono>
#include <thread>

#include "core.h"

namespace cadhost::detail {

Adesk::UInt64 Clock::steadyMs() const {
  std::lock_guard lock(clockMutex);
  if (host_options().clock == ClockMode::Manual) return manualSteady;
  return static_cast<Adesk::UInt64>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}
Adesk::Int64 Clock::wallMs() const {
  std::lock_guard lock(clockMutex);
  if (host_options().clock == ClockMode::Manual) return manualWall;
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}
// The inner block releases the lock before the real wait, so other threads can still read the
// clock while this one sleeps.
void Clock::sleepMs(Adesk::UInt32 ms) {
  {
    std::lock_guard lock(clockMutex);
    if (host_options().clock == ClockMode::Manual) {
      manualSteady += ms;
      manualWall += ms;
      return;
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
void Clock::advance(Adesk::UInt64 ms) {
  std::lock_guard lock(clockMutex);
  manualSteady += ms;
  manualWall += static_cast<Adesk::Int64>(ms);
}

}  // namespace cadhost::detail
