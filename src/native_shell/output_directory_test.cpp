// Opening output folders: every refusal before the opener is asked, the canonical folder
// handed to the file manager, and the command's path through the desktop opener.
#include "native_shell/output_directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "lib/shell_test_harness.h"

namespace native_shell {
namespace {

namespace fs = std::filesystem;

// out/, out/sub/, tool (an executable file), Evil.app/, Package/Contents/Info.plist,
// link-to-out, link-to-app, link-to-tool
fs::path fixture() {
  // The first call builds the tree and later calls return it as it stands, so a changed layout
  // needs a fresh PELVAR_TEST_ROOT. The variable must be set.
  const fs::path root = fs::path(std::getenv("PELVAR_TEST_ROOT")) / "outputs";
  if (fs::exists(root)) return root;
  fs::create_directories(root / "out" / "sub");
  std::ofstream(root / "tool") << "#!/bin/sh\necho run\n";
  chmod((root / "tool").c_str(), 0755);
  // This folder has no Info.plist, so only its ".app" name can mark it as a bundle. Package below
  // is the reverse, a plain name with a plist, so each covers one branch of the bundle check.
  fs::create_directories(root / "Evil.app" / "Contents" / "MacOS");
  fs::create_directories(root / "Package" / "Contents");
  std::ofstream(root / "Package" / "Contents" / "Info.plist") << "<plist/>";
  fs::create_directory_symlink(root / "out", root / "link-to-out");
  // The link's own name has no ".app", so the refusal expected for it shows that the resolved
  // folder is judged and not the name given.
  fs::create_directory_symlink(root / "Evil.app", root / "link-to-app");
  fs::create_symlink(root / "tool", root / "link-to-tool");
  return root;
}

// Either opened is set and error is unused, or opened is empty and error holds the complete
// expected text.
struct OpenCase {
  const char* what;
  std::string input;                  // "~" stands for the fixture's path
  std::optional<std::string> opened;  // the folder the opener receives
  std::string error;                  // when nothing is opened
};
void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.what; }

// Replaces the first "~" only, which is enough for these rows. Text without one, such as "out" or
// blanks, passes through unchanged and so stays relative.
std::string expand(std::string text) {
  if (auto at = text.find('~'); at != std::string::npos) text.replace(at, 1, fixture().string());
  return text;
}

class OpenOutput : public ::testing::TestWithParam<OpenCase> {};

TEST_P(OpenOutput, ChecksBeforeTheOpenerIsAsked) {
  const auto& c = GetParam();
  std::vector<fs::path> asked;
  auto result = open_output_directory(expand(c.input), [&](const fs::path& folder) -> desktop::Status {
    asked.push_back(folder);
    return {};
  });
  if (c.opened) {
    ASSERT_TRUE(result.ok()) << c.what << ": " << result.error();
    // This must stop the test on a wrong count, because asked[0] below would be out of range on an
    // empty vector.
    ASSERT_EQ(asked.size(), 1u) << c.what;
    // The opener gets a canonical path while the expected one is only expanded, so the two match
    // only if the test root itself contains no links.
    EXPECT_EQ(asked[0], fs::path(expand(*c.opened))) << c.what;
  } else {
    ASSERT_FALSE(result.ok()) << c.what;
    EXPECT_EQ(result.error(), c.error) << c.what;
    // The right error text is not enough: the opener must not have been called at all.
    EXPECT_TRUE(asked.empty()) << c.what;
  }
}

// The expected errors follow the order of the checks. Blanks trim to an empty path, which is not
// absolute, so they get that message and not the one for a missing folder. The link to the tool
// exists and is followed, so it fails as not a directory.
INSTANTIATE_TEST_SUITE_P(
    Table, OpenOutput,
    ::testing::Values(
        OpenCase{"a folder", "~/out", "~/out", ""},
        OpenCase{"trimmed", "  ~/out \n", "~/out", ""},
        OpenCase{"dot components are resolved", "~/out/sub/../.", "~/out", ""},
        OpenCase{"a link to a folder opens the folder itself", "~/link-to-out", "~/out", ""},
        OpenCase{"relative", "out", std::nullopt, "Output directory must be an absolute path."},
        OpenCase{"empty", "   ", std::nullopt, "Output directory must be an absolute path."},
        OpenCase{"missing", "~/nothing", std::nullopt, "Output directory does not exist."},
        OpenCase{"an executable", "~/tool", std::nullopt, "Output path is not a directory."},
        OpenCase{"a link to an executable", "~/link-to-tool", std::nullopt, "Output path is not a directory."},
        OpenCase{"an application bundle", "~/Evil.app", std::nullopt,
                 "Output directory is an application bundle and cannot be opened."},
        OpenCase{"a link to an application bundle", "~/link-to-app", std::nullopt,
                 "Output directory is an application bundle and cannot be opened."},
        OpenCase{"a package with its own Info.plist", "~/Package", std::nullopt,
                 "Output directory is an application bundle and cannot be opened."}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// The opener's own text must follow the fixed prefix unchanged, so the user sees the cause.
TEST(OpenOutputDirectory, AnOpenerFailureIsReportedWithItsText) {
  auto result = open_output_directory(expand("~/out"), [](const fs::path&) -> desktop::Status {
    return desktop::fail("no file manager is registered for folders");
  });
  EXPECT_EQ(result.error(), "Unable to open output directory: no file manager is registered for folders");
}

TEST(OpenOutputDirectoryCommand, ReachesTheFileManagerOnlyWithACheckedFolder) {
  shell::testing::ShellHarness shell;
  ASSERT_EQ(shell.start(), -1) << shell.build_error();
  auto opened = shell.call("main", "open_output_directory", desktop::Json{{"path", expand("~/link-to-out")}});
  ASSERT_TRUE(opened.ok()) << opened.error();
  // Success carries no data, so the command answers null.
  EXPECT_TRUE(opened.value().is_null());
  auto refused = shell.call("main", "open_output_directory", desktop::Json{{"path", expand("~/Evil.app")}});
  EXPECT_EQ(refused.error(), "Output directory is an application bundle and cannot be opened.");
  // Read after both calls, so a single entry proves that the refused bundle never reached the
  // opener.
  const auto ops = shell.backend.opened();
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].name, "opener.open_folder");
  // The request named the link, but the recorded target is the folder behind it.
  EXPECT_EQ(ops[0].detail["target"], expand("~/out"));
  // Set up only after the recorded calls were checked, since it makes the next open_folder fail.
  // The folder is one that passes all the checks, so the error must come from the opener.
  shell.backend.fail("app", "opener.open_folder", "no file manager");
  EXPECT_EQ(shell.call("main", "open_output_directory", desktop::Json{{"path", expand("~/out")}}).error(),
            "Unable to open output directory: no file manager");
  // Without a "path" key the reply is an argument error, not one of the folder messages.
  EXPECT_EQ(shell.call("main", "open_output_directory", desktop::Json::object()).error(),
            "invalid args `path` for command `open_output_directory`: missing required key");
}

}  // namespace
}  // namespace native_shell
