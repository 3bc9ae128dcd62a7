// One adjustable clock: system UTC plus an offset that the control API moves forward.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace webplatform {

class Clock {
 public:
  std::int64_t now_ms() const;
  std::int64_t now_seconds() const { return now_ms() / 1000; }
  void advance(std::int64_t seconds) { offset_ms_ += seconds * 1000; }
  void reset() { offset_ms_ = 0; }

 private:
  std::atomic<std::int64_t> offset_ms_{0};
};

// "2026-12-15T10:00:00Z"
std::string rfc3339(std::int64_t ms);

}  // namespace webplatform
