// The tray's fixed texts and its double-click rule, apart from any window system.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tray {

inline constexpr std::string_view kTrayId = "draftory-tray";
inline constexpr std::string_view kTooltip = "Draftory Pelvar";

struct MenuText {
  std::string_view id, text;
};

// The five items in menu order, in the column the locale selects ("zh-CN", "zh-TW",
// anything else English).
std::vector<MenuText> menu_texts(std::string_view locale);

// Language code of the product's web pages: "en", "zh-Hant" or "zh-CN".
std::string_view web_language_code(std::string_view locale);

// Two left-button releases at most 500 ms apart form a double click; the release that
// completes one starts no new pair.
class DoubleClickDetector {
 public:
  using Clock = std::chrono::steady_clock;
  bool release(Clock::time_point now);

 private:
  std::mutex mutex_;
  std::optional<Clock::time_point> last_release_;
};

}  // namespace tray
