/*
 * Chooses console text by the language stored in the shell's preferences file. Both message
 * functions call vkReadUiLocale, which loads the file and hands its text to ParseUiLocale. Nothing
 * is cached, so each message costs a file read, and a failure at any step ends in English instead
 * of an error.
 */
#include "ui_locale.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform_paths.h"

namespace vkplugin {

namespace {

// The read loop tests this before each block, so the text may pass it by up to one 4096-byte
// buffer; what follows in a larger file is not looked at.
constexpr std::size_t kMaxPreferencesFile = 64 * 1024;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::string ParseUiLocale(std::string_view text) {
  const std::string fallback = "en-US";
  const std::string_view schema_key = "\"schemaVersion\"";
  const std::size_t schema = text.find(schema_key);
  if (schema == std::string_view::npos) return fallback;
  std::size_t i = text.find(':', schema + schema_key.size());
  if (i == std::string_view::npos) return fallback;
  ++i;
  while (i < text.size() && IsBlank(text[i])) ++i;
  if (i >= text.size() || text[i] != '1') return fallback;
  // Only one character after the 1 is examined: 10 is refused, while 1.0 passes.
  if (i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9') return fallback;

  const std::string_view locale_key = "\"locale\"";
  const std::size_t locale = text.find(locale_key);
  if (locale == std::string_view::npos) return fallback;
  const std::size_t colon = text.find(':', locale + locale_key.size());
  if (colon == std::string_view::npos) return fallback;
  const std::size_t open = text.find('"', colon + 1);
  if (open == std::string_view::npos) return fallback;
  const std::size_t close = text.find('"', open + 1);
  if (close == std::string_view::npos) return fallback;
  const std::string_view value = text.substr(open + 1, close - open - 1);
  if (value == "zh-CN" || value == "zh-TW" || value == "en-US") return std::string(value);
  return fallback;
}

std::string vkReadUiLocale() {
  const auto support = vkplatform::ApplicationSupportDir();
  if (!support) return "en-US";
  std::ifstream file(*support + "/VaskorPelvarShell/ui-preferences.json", std::ios::binary);
  if (!file) return "en-US";
  std::string text;
  char buffer[4096];
  // The last, short block makes read fail but leaves gcount above zero, so the second test keeps
  // that tail. The next read then extracts nothing and ends the loop.
  while (text.size() <= kMaxPreferencesFile && (file.read(buffer, sizeof buffer) || file.gcount() > 0)) {
    text.append(buffer, static_cast<std::size_t>(file.gcount()));
  }
  return ParseUiLocale(text);
}

// Hands back one of the caller's own pointers, so the result lives only as long as that argument
// does.
const wchar_t* vkText(const wchar_t* zhCN, const wchar_t* zhTW, const wchar_t* english) {
  const std::string locale = vkReadUiLocale();
  if (locale == "zh-CN") return zhCN;
  if (locale == "zh-TW") return zhTW;
  return english;
}

std::string noActiveDocumentMessage(const std::string& commandName) {
  const std::string locale = vkReadUiLocale();
  if (locale == "zh-CN") {
    return "[Vaskor] 当前没有活动图纸。请先新建或打开 DWG，再执行 " + commandName + "。";
  }
  if (locale == "zh-TW") {
    return "[Vaskor] 目前沒有作用中圖面。請先建立或開啟 DWG，再執行 " + commandName + "。";
  }
  return "[Vaskor] No active drawing is available. Create or open a DWG, then run " + commandName + " again.";
}

}  // namespace vkplugin
