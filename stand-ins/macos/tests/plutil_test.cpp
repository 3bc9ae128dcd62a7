// The real plutil program on the reader's table of documents.
#include <gtest/gtest.h>

#include "macos/tools.h"
#include "plist_cases.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using macos_test::run;
using macos_test::test_root;

fs::path plutil() { return macos::tools_dir() / "plutil"; }

class PlutilTest : public testing::TestWithParam<plist_cases::Case> {};

// Writes the document to a file, runs the program on it and compares the exit status and both
// output streams. A value case returns early; the others break out of the switch to share the
// checks for status 1 and empty output.
TEST_P(PlutilTest, PrintsTheValueOrOneErrorLine) {
  const auto& c = GetParam();
  const fs::path file = test_root() / "Info.plist";
  macos_test::write_file(file, c.document);
  auto result = run(plutil(), {"-extract", c.key, "raw", "-o", "-", file.string()});
  const std::string prefix = "plutil: " + file.string() + ": ";
  switch (c.expect) {
    case plist_cases::Expect::value:
      EXPECT_EQ(result.status, 0) << result.err;
      // The newline follows even an empty text, so EmptyString prints a newline and nothing else.
      EXPECT_EQ(result.out, c.text + "\n");
      EXPECT_EQ(result.err, "");
      return;
    case plist_cases::Expect::missing:
      EXPECT_EQ(result.err, prefix + "no value for key " + c.key + "\n");
      break;
    case plist_cases::Expect::not_scalar:
      EXPECT_EQ(result.err, prefix + "value for " + c.key + " is not a scalar\n");
      break;
    case plist_cases::Expect::not_dict:
      EXPECT_EQ(result.err, prefix + "the root of the property list is not a dictionary\n");
      break;
    case plist_cases::Expect::refused:
      // Compared by its start, since the parser's reason may go on after the table's text.
      EXPECT_TRUE(result.err.starts_with(prefix + "not an XML property list: " + c.text)) << result.err;
      // The first newline must also be the last character. With an empty err both sides would be
      // npos, but the check above has then already failed.
      EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "one line: " << result.err;
      break;
  }
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
}

INSTANTIATE_TEST_SUITE_P(Documents, PlutilTest, testing::ValuesIn(plist_cases::all()),
                         [](const auto& info) { return info.param.name; });

TEST(Plutil, UsageErrorsAndUnreadableFiles) {
  const fs::path file = test_root() / "Info.plist";
  macos_test::write_file(file, plist_cases::dict("<key>K</key><string>v</string>"));
  const std::string f = file.string();
  const std::string usage = "plutil: usage: plutil -extract KEY raw -o - FILE\n";
  // Each list is wrong in one way: no file, a format other than raw, an output other than "-", an
  // extra argument, no arguments at all. They must give status 64, while a failed lookup gives 1.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"-extract", "K", "raw", "-o", "-"},
           {"-extract", "K", "xml1", "-o", "-", f},
           {"-extract", "K", "raw", "-o", (test_root() / "out").string(), f},
           {"-extract", "K", "raw", "-o", "-", f, "extra"},
           {}}) {
    auto result = run(plutil(), args);
    EXPECT_EQ(result.status, 64);
    EXPECT_EQ(result.err, usage);
    EXPECT_EQ(result.out, "");
  }
  // The third list named this path as its output; a usage error must leave nothing behind.
  EXPECT_FALSE(fs::exists(test_root() / "out"));

  auto missing = run(plutil(), {"-extract", "K", "raw", "-o", "-", f + ".missing"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "plutil: " + f + ".missing: No such file or directory\n");

  auto folder = run(plutil(), {"-extract", "K", "raw", "-o", "-", test_root().string()});
  EXPECT_EQ(folder.status, 1);
  EXPECT_EQ(folder.err, "plutil: " + test_root().string() + ": Is a directory\n");
}

}  // namespace
