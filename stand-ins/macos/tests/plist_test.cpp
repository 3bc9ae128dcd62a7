/*
 * Runs the shared table against the parser within the test process, taking a case through parse,
 * root check, key lookup and conversion to text, and stopping at the step where its expected
 * outcome shows. Two more tests cover what the table can't: that typed values and entry order
 * survive parsing, and how reading from disk reports its size limit and system errors.
 */
#include "macos/plist.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "plist_cases.h"

namespace {

class PlistReaderTest : public testing::TestWithParam<plist_cases::Case> {};

TEST_P(PlistReaderTest, ReadsOrRefuses) {
  const auto& c = GetParam();
  auto plist = macos::parse_plist(c.document);
  if (c.expect == plist_cases::Expect::refused) {
    ASSERT_FALSE(plist.ok()) << "accepted";
    EXPECT_EQ(plist.error().code, macos::errc::not_a_plist);
    // Only the start is compared, so the parser may add detail after the listed reason.
    EXPECT_TRUE(plist.error().message.starts_with(c.text)) << plist.error().message;
    return;
  }
  ASSERT_TRUE(plist.ok()) << plist.error().message;
  // Decided before the lookup, since a document with an array as its root has no dictionary to
  // search.
  if (c.expect == plist_cases::Expect::not_dict) {
    EXPECT_EQ(plist->as_dict(), nullptr);
    return;
  }
  ASSERT_NE(plist->as_dict(), nullptr);
  const macos::PlistValue* value = plist->find(c.key);
  if (c.expect == plist_cases::Expect::missing) {
    EXPECT_EQ(value, nullptr);
    return;
  }
  ASSERT_NE(value, nullptr);
  auto text = macos::plist_scalar_text(*value);
  if (c.expect == plist_cases::Expect::not_scalar) {
    EXPECT_FALSE(text.has_value());
  } else {
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, c.text);
  }
}

INSTANTIATE_TEST_SUITE_P(Documents, PlistReaderTest, testing::ValuesIn(plist_cases::all()),
                         [](const auto& info) { return info.param.name; });

TEST(PlistReader, KeepsTypesAndFileOrder) {
  // The keys come as b, a, c, so a reader that sorted them would fail.
  auto plist = macos::parse_plist(plist_cases::dict(
      "<key>b</key><integer>1</integer><key>a</key><array><real>2.5</real><true/></array>"
      "<key>c</key><data>AAE=</data>"));
  ASSERT_TRUE(plist.ok()) << plist.error().message;
  const auto& dict = *plist->as_dict();
  ASSERT_EQ(dict.size(), 3u);
  EXPECT_EQ(dict[0].key, "b");
  EXPECT_EQ(*dict[0].value.get<std::int64_t>(), 1);
  EXPECT_EQ(dict[1].key, "a");
  const auto& array = *dict[1].value.as_array();
  ASSERT_EQ(array.size(), 2u);
  EXPECT_EQ(*array[0].get<double>(), 2.5);
  EXPECT_EQ(*array[1].get<bool>(), true);
  EXPECT_EQ(dict[2].value.get<macos::PlistData>()->bytes, (std::vector<std::uint8_t>{0, 1}));
}

TEST(PlistReader, FileLimitsAndSystemErrors) {
  // The variable must be set and name an existing, writable folder.
  const std::filesystem::path root = std::getenv("PELVAR_TEST_ROOT");
  const auto file = root / "Info.plist";
  // The temporary stream is closed at the end of this statement, so the size taken below covers
  // the whole text.
  std::ofstream(file) << plist_cases::dict("<key>K</key><string>v</string>");
  const auto size = std::filesystem::file_size(file);

  auto fits = macos::read_plist(file, size);
  ASSERT_TRUE(fits.ok()) << fits.error().message;
  EXPECT_EQ(*fits->find("K")->as_string(), "v");

  // The limit is inclusive: exactly size bytes passed above, and one byte less must refuse the
  // same file.
  auto too_big = macos::read_plist(file, size - 1);
  ASSERT_FALSE(too_big.ok());
  EXPECT_EQ(too_big.error().code, std::errc::file_too_large);

  auto missing = macos::read_plist(root / "missing.plist", 1024);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "No such file or directory");

  auto folder = macos::read_plist(root, 1024);
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().message, "Is a directory");
}

}  // namespace
