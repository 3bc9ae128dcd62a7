/*
 * Checks the tray's labels, its web language codes and its double-click rule without a window
 * system. The language codes are also followed into the documentation link, where they end up as a
 * query value. The click tests pass in made-up times, so nothing sleeps.
 */
#include "tray/menu_text.h"

#include <gtest/gtest.h>

#include "product_links/links.h"

namespace tray {
namespace {

using namespace std::chrono_literals;

// Keeps only the labels, in menu order, so that a whole menu can be compared at once.
std::vector<std::string> texts(std::string_view locale) {
  std::vector<std::string> out;
  for (const auto& item : menu_texts(locale)) out.emplace_back(item.text);
  return out;
}

TEST(TrayMenu, ItemsInThreeLanguages) {
  std::vector<std::string> ids;
  for (const auto& item : menu_texts("en-US")) ids.emplace_back(item.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"tray-open", "tray-help", "tray-feedback", "tray-update", "tray-exit"}));
  EXPECT_EQ(texts("en-US"), (std::vector<std::string>{"Open", "Help", "Feedback", "Check for Updates", "Exit"}));
  EXPECT_EQ(texts("zh-CN"), (std::vector<std::string>{"打开", "帮助", "反馈", "检查更新", "退出"}));
  EXPECT_EQ(texts("zh-TW"), (std::vector<std::string>{"開啟", "說明", "回饋", "檢查更新", "結束"}));
  EXPECT_EQ(texts("zh-tw"), texts("en-US")) << "any other value selects English";
}

TEST(TrayMenu, WebLanguageCodes) {
  // Unknown and empty locales are listed because here they give "zh-CN", not the English of the
  // menu.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"en-US", "en"}, {"en", "en"}, {"zh-TW", "zh-Hant"}, {"zh-Hant", "zh-Hant"},
      {"zh-CN", "zh-CN"}, {"fr", "zh-CN"}, {"", "zh-CN"}};
  for (const auto& [locale, code] : cases) EXPECT_EQ(web_language_code(locale), code) << locale;
  const product_links::Settings s{"https://site.example", "help@site.example"};
  EXPECT_EQ(product_links::documentation_url(s, web_language_code("zh-TW")),
            "https://site.example/docs/?pelvar_locale=zh-Hant");
  EXPECT_EQ(product_links::website_url(s), "https://site.example/");
  EXPECT_EQ(product_links::support_email_url(s), "mailto:help@site.example");
}

TEST(TrayDoubleClick, FiveHundredMillisecondsIsTheLimit) {
  const auto t0 = DoubleClickDetector::Clock::time_point{} + 10s;
  struct Case {
    const char* what;
    std::vector<std::chrono::milliseconds> releases;
    std::vector<bool> expected;
  };
  // In the 600 ms row the second release is too late and becomes a new first, so the third, 900 -
  // 600 = 300 ms later, completes a pair. In the quick row the pair at 100 ms clears the stored
  // time, so 200 ms starts afresh.
  const std::vector<Case> cases = {
      {"400 ms apart", {0ms, 400ms}, {false, true}},
      {"500 ms apart", {0ms, 500ms}, {false, true}},
      {"501 ms apart", {0ms, 501ms}, {false, false}},
      {"600 then 300: the third pairs with the second", {0ms, 600ms, 900ms}, {false, false, true}},
      {"three quick releases give one double click", {0ms, 100ms, 200ms}, {false, true, false}},
      {"a clock that went backwards counts as zero", {0ms, -50ms}, {false, true}},
  };
  for (const auto& c : cases) {
    // A new detector for each row, or the last release of one could pair with the first of the
    // next.
    DoubleClickDetector detector;
    std::vector<bool> got;
    for (auto offset : c.releases) got.push_back(detector.release(t0 + offset));
    EXPECT_EQ(got, c.expected) << c.what;
  }
}

}  // namespace
}  // namespace tray
