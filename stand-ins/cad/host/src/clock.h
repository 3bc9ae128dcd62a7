// The host's clock: the system's, or a manual one that moves only when told (tests, scripts).
#pragma once

#include <mutex>

#include "model.h"

namespace cadhost::detail {

class Clock {
 public:
  Adesk::UInt64 steadyMs() const;
  Adesk::Int64 wallMs() const;
  // A manual clock moves by the time instead of waiting.
  void sleepMs(Adesk::UInt32 ms);
  void advance(Adesk::UInt64 ms);

  mutable std::mutex clockMutex;
  Adesk::UInt64 manualSteady = 0;
  Adesk::Int64 manualWall = 1767225600000;  // 2026-01-01T00:00:00Z
};

}  // namespace cadhost::detail
