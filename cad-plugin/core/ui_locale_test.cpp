/*
 * Tests the locale scan on texts in memory, then the whole path through a real preferences file
 * below HOME. The file tests share that file and none of them deletes it, so the first needs a
 * HOME without one. The last test unsets HOME for the rest of the process and therefore has to
 * stay behind those that write the file.
 */
#include "ui_locale.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace vkplugin;

namespace {

// The name becomes part of the generated test name, so it may hold only letters, digits and
// underscores.
struct LocaleCase {
  const char* name;
  std::string text;
  std::string locale;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failures instead
// of the raw bytes of the struct.
void PrintTo(const LocaleCase& c, std::ostream* os) { *os << c.name; }

class UiLocale : public testing::TestWithParam<LocaleCase> {};

TEST_P(UiLocale, IsReadTextually) { EXPECT_EQ(ParseUiLocale(GetParam().text), GetParam().locale); }

INSTANTIATE_TEST_SUITE_P(
    Table, UiLocale,
    testing::Values(LocaleCase{"zh_tw", R"({"schemaVersion":1,"locale":"zh-TW"})", "zh-TW"},
                    LocaleCase{"zh_cn_spaced", "{\n  \"schemaVersion\" :\t1,\n  \"locale\": \"zh-CN\"\n}", "zh-CN"},
                    LocaleCase{"one_point_zero_passes", R"({"schemaVersion":1.0,"locale":"zh-CN"})", "zh-CN"},
                    LocaleCase{"schema_two", R"({"schemaVersion":2,"locale":"zh-CN"})", "en-US"},
                    LocaleCase{"schema_ten", R"({"schemaVersion":10,"locale":"zh-CN"})", "en-US"},
                    LocaleCase{"schema_quoted", R"({"schemaVersion":"1","locale":"zh-CN"})", "en-US"},
                    LocaleCase{"other_locale", R"({"schemaVersion":1,"locale":"fr-FR"})", "en-US"},
                    LocaleCase{"lower_case_locale", R"({"schemaVersion":1,"locale":"zh-cn"})", "en-US"},
                    LocaleCase{"no_locale", R"({"schemaVersion":1})", "en-US"},
                    LocaleCase{"no_schema", R"({"locale":"zh-CN"})", "en-US"},
                    LocaleCase{"not_json", "garbage", "en-US"},
                    LocaleCase{"empty", "", "en-US"}),
    [](const auto& info) { return std::string(info.param.name); });

// Needs HOME to be set. The temporary stream closes at the end of its statement, so the text is on
// file before the caller's next read.
void WritePreferences(const std::string& text) {
  const std::filesystem::path dir =
      std::filesystem::path(std::getenv("HOME")) / "Library/Application Support/VaskorPelvarShell";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "ui-preferences.json") << text;
}

TEST(UiLocaleFile, IsReadAnewForEveryMessage) {
  EXPECT_STREQ(vkText(L"cn", L"tw", L"en"), L"en");  // no file yet
  WritePreferences(R"({"schemaVersion":1,"locale":"zh-CN"})");
  EXPECT_STREQ(vkText(L"cn", L"tw", L"en"), L"cn");
  EXPECT_EQ(noActiveDocumentMessage("VKPLOT"),
            "[Vaskor] 当前没有活动图纸。请先新建或打开 DWG，再执行 VKPLOT。");
  WritePreferences(R"({"schemaVersion":1,"locale":"zh-TW"})");
  EXPECT_STREQ(vkText(L"cn", L"tw", L"en"), L"tw");
  EXPECT_EQ(noActiveDocumentMessage("VKSHEETSET"),
            "[Vaskor] 目前沒有作用中圖面。請先建立或開啟 DWG，再執行 VKSHEETSET。");
  // An unsupported locale after a Chinese one shows that the previous choice is not remembered.
  WritePreferences(R"({"schemaVersion":1,"locale":"de-DE"})");
  EXPECT_EQ(noActiveDocumentMessage("VKPLOT"),
            "[Vaskor] No active drawing is available. Create or open a DWG, then run VKPLOT again.");
}

TEST(UiLocaleFile, IsEnglishWithoutHome) {
  // With a valid zh-CN file in place, English can only come from the missing HOME and not from a
  // missing file.
  WritePreferences(R"({"schemaVersion":1,"locale":"zh-CN"})");
  unsetenv("HOME");
  EXPECT_EQ(vkReadUiLocale(), "en-US");
}

}  // namespace
