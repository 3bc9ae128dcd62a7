/*
 * Picks menu labels and web language codes by exact, case-sensitive locale, and pairs click
 * releases under a mutex. The fallbacks differ: "fr" gets an English menu but the "zh-CN" web
 * code.
 */
#include "tray/menu_text.h"

#include <array>

namespace tray {
namespace {

struct Row {
  std::string_view id, en, zh_cn, zh_tw;
};
constexpr std::array<Row, 5> kMenu = {{
    {"tray-open", "Open", "打开", "開啟"},
    {"tray-help", "Help", "帮助", "說明"},
    {"tray-feedback", "Feedback", "反馈", "回饋"},
    {"tray-update", "Check for Updates", "检查更新", "檢查更新"},
    {"tray-exit", "Exit", "退出", "結束"},
}};

}  // namespace

std::vector<MenuText> menu_texts(std::string_view locale) {
  std::vector<MenuText> items;
  for (const Row& row : kMenu) {
    const std::string_view text =
        locale == "zh-CN" ? row.zh_cn : locale == "zh-TW" ? row.zh_tw : row.en;
    // The views point at string literals, so they stay valid after the call.
    items.push_back({row.id, text});
  }
  return items;
}

std::string_view web_language_code(std::string_view locale) {
  if (locale == "en-US" || locale == "en") return "en";
  if (locale == "zh-TW" || locale == "zh-Hant") return "zh-Hant";
  return "zh-CN";
}

bool DoubleClickDetector::release(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  if (last_release_) {
    auto elapsed = now - *last_release_;
    if (elapsed < Clock::duration::zero()) elapsed = Clock::duration::zero();
    if (elapsed <= std::chrono::milliseconds(500)) {
      last_release_.reset();
      return true;
    }
  }
  // A release that comes too late is not lost: it becomes the first half of the next possible
  // pair.
  last_release_ = now;
  return false;
}

}  // namespace tray
