/*
 * Adds the adjustable offset to system time in milliseconds since the Unix epoch, and formats such
 * values as UTC text.
 */
#include "state/clock.h"

#include <chrono>
#include <ctime>

namespace webplatform {

std::int64_t Clock::now_ms() const {
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return now.count() + offset_ms_.load();
}

std::string rfc3339(std::int64_t ms) {
  // Integer division drops the fraction: 1999 ms gives second 1.
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

}  // namespace webplatform
