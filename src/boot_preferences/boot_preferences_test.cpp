/*
 * Checks the preferences file through the public functions, working on real files below HOME. The
 * tests need HOME set to a writable folder, and the save test also needs it to hold no preferences
 * file at the start. A table of file contents drives the reader, while the other tests cover path
 * lookup, the bytes written, refused locales, a failed rename and the JSON form.
 */
#include "boot_preferences/boot_preferences.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace boot_preferences {
namespace {

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The stream is a temporary, so it is flushed and closed at the end of the statement and the bytes
// are there for the next read.
void put(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

TEST(BootPreferences, PathFollowsHomeAndEmptyHomeCountsAsUnset) {
  ASSERT_TRUE(preferences_path().has_value());
  EXPECT_EQ(*preferences_path(), std::filesystem::path(std::getenv("HOME")) / "Library/Application Support/VaskorPelvarShell/ui-preferences.json");
  setenv("HOME", "", 1);
  EXPECT_FALSE(preferences_path().has_value());
  EXPECT_EQ(get_boot_preferences(), (BootPreferences{"en-US", false, false}));
  // Both the path and the locale are bad here, so the error text shows which check ran first.
  EXPECT_EQ(save_locale_file("zh-HK"), "Unable to resolve the application-data directory")
      << "the path is resolved before the locale is checked";
  unsetenv("HOME");
  EXPECT_FALSE(preferences_path().has_value());
}

TEST(BootPreferences, SaveWritesTheExactLayoutForEachLocale) {
  // With no file yet, the last flag is true; after the first save it turns false.
  EXPECT_EQ(get_boot_preferences(), (BootPreferences{"en-US", false, true}));
  for (const char* locale : {"en-US", "zh-CN", "zh-TW"}) {
    // The first round creates the file; the later two rename over an existing one.
    ASSERT_EQ(save_locale_file(locale), std::nullopt);
    EXPECT_EQ(slurp(*preferences_path()),
              std::string("{\n  \"schemaVersion\": 1,\n  \"locale\": \"") + locale + "\"\n}");
    EXPECT_EQ(get_boot_preferences(), (BootPreferences{locale, true, false}));
  }
  // No temporary file is left beside it.
  int entries = 0;
  // The iterator also lists names that begin with a dot, so a leftover temporary file would raise
  // the count to 2.
  for (const auto& e : std::filesystem::directory_iterator(preferences_path()->parent_path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

TEST(BootPreferences, UnsupportedLocaleLeavesTheFileAlone) {
  ASSERT_EQ(save_locale_file("zh-TW"), std::nullopt);
  // Matching is exact in case and length, so near misses such as "zh-tw" and the empty string are
  // refused.
  for (const char* locale : {"zh-HK", "zh-tw", "en", "zh-Hant", "en-us", ""}) {
    EXPECT_EQ(save_locale_file(locale), std::string("Unsupported locale: ") + locale);
  }
  // zh-TW differs from the fallback, so this cannot pass by falling back to en-US.
  EXPECT_EQ(get_boot_preferences().locale, "zh-TW");
}

struct FileCase {
  const char* what;
  std::string bytes;
  BootPreferences expected;
};
// GoogleTest finds this by argument type and prints the short description in place of the raw
// fields.
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.what; }

class BootPreferencesFileTest : public ::testing::TestWithParam<FileCase> {};

TEST_P(BootPreferencesFileTest, ReadsAsExpected) {
  put(*preferences_path(), GetParam().bytes);
  EXPECT_EQ(get_boot_preferences(), GetParam().expected) << GetParam().what;
}

// A missing file would have true in the last place, so comparing with this also proves the fault
// was not taken for absence.
const BootPreferences kBroken{"en-US", false, false};

// The first two rows are accepted, the rest must read as broken. 4294967297 is 2^32 + 1, which
// would become the valid version 1 if cut to 32 bits. Tests are named by index, so "schema 2" is
// case2, because GoogleTest allows no blanks in parameter names.
INSTANTIATE_TEST_SUITE_P(
    Table, BootPreferencesFileTest,
    ::testing::Values(
        FileCase{"compact form", R"({"schemaVersion":1,"locale":"zh-CN"})", {"zh-CN", true, false}},
        FileCase{"extra keys and blanks", " {\"x\":[1],\"locale\":\"zh-TW\",\"schemaVersion\":1}\n", {"zh-TW", true, false}},
        FileCase{"schema 2", R"({"schemaVersion":2,"locale":"zh-CN"})", kBroken},
        FileCase{"lower-case locale", R"({"schemaVersion":1,"locale":"zh-tw"})", kBroken},
        FileCase{"empty", "", kBroken},
        FileCase{"truncated", "{\n  \"schemaVersion\": 1,\n  \"locale\": \"zh", kBroken},
        FileCase{"not JSON", "locale=zh-CN", kBroken},
        FileCase{"repeated key", R"({"schemaVersion":1,"locale":"zh-CN","locale":"en-US"})", kBroken},
        FileCase{"missing locale", R"({"schemaVersion":1})", kBroken},
        FileCase{"version as text", R"({"schemaVersion":"1","locale":"zh-CN"})", kBroken},
        FileCase{"version as fraction", R"({"schemaVersion":1.0,"locale":"zh-CN"})", kBroken},
        FileCase{"negative version", R"({"schemaVersion":-1,"locale":"zh-CN"})", kBroken},
        FileCase{"version over 32 bits", R"({"schemaVersion":4294967297,"locale":"zh-CN"})", kBroken},
        FileCase{"locale not a string", R"({"schemaVersion":1,"locale":1})", kBroken},
        FileCase{"trailing text", R"({"schemaVersion":1,"locale":"zh-CN"} x)", kBroken},
        FileCase{"array", R"([1])", kBroken},
        FileCase{"invalid UTF-8", "{\"schemaVersion\":1,\"locale\":\"zh-CN\",\"x\":\"\xff\"}", kBroken}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(BootPreferences, AFolderInPlaceOfTheFileIsBrokenNotMissing) {
  // Makes a folder at the file's own path, so stat succeeds and the read has to fail instead.
  std::filesystem::create_directories(*preferences_path());
  EXPECT_EQ(get_boot_preferences(), kBroken);
  EXPECT_FALSE(save_locale_file("zh-CN") == std::nullopt) << "the rename over a folder fails";
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(preferences_path()->parent_path())) {
    (void)e;
    ++entries;
  }
  // The one entry is the folder itself.
  EXPECT_EQ(entries, 1) << "the temporary file is removed after a failed rename";
}

TEST(BootPreferences, JsonFormIsCompactWithKeysInOrder) {
  // The ordered JSON type keeps insertion order; the plain one would sort canMigrateFromSqlite
  // first.
  EXPECT_EQ(to_json({"zh-TW", true, false}).dump(),
            R"({"locale":"zh-TW","hasStoredLocale":true,"canMigrateFromSqlite":false})");
}

}  // namespace
}  // namespace boot_preferences
