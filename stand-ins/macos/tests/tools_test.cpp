/*
 * Checks how each tool is turned into a path or a command to run, and how overrides change that.
 * The first tests read the built-in table and compare it with the files on this machine. The later
 * ones replace entries, first in this process through nested scopes and then in a child through
 * its environment.
 */
#include "macos/tools.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <set>

#include "macos/testing.h"
#include "build_paths.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using macos::Lookup;
using macos::Tool;

// Kept by hand: a tool added to the enumeration is covered by the loop below only once it is
// listed here.
constexpr Tool kAll[] = {Tool::ditto, Tool::plutil, Tool::open, Tool::xmllint, Tool::pgrep, Tool::kill};

TEST(ToolTable, EveryLinuxPathIsAnExecutable) {
  for (Tool tool : kAll) {
    const fs::path path = macos::tool_path(tool);
    EXPECT_TRUE(path.is_absolute()) << path;
    EXPECT_EQ(access(path.c_str(), X_OK), 0) << path;
    EXPECT_EQ(macos::tool_command(tool, Lookup::absolute).program, path);
    EXPECT_FALSE(macos::tool_command(tool, Lookup::absolute).search_path);
    // The search form carries the bare name and asks for a PATH search, while the absolute form
    // above carries the full path.
    const auto search = macos::tool_command(tool, Lookup::path_search);
    EXPECT_EQ(search.program, fs::path(macos::tool_name(tool)));
    EXPECT_TRUE(search.search_path);
  }
}

TEST(ToolTable, ToolFolderHoldsExactlyOurThreeTools) {
  // A set makes the comparison independent of the order in which the folder is read.
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(macos::tools_dir())) {
    names.insert(entry.path().filename().string());
  }
  EXPECT_EQ(names, (std::set<std::string>{"ditto", "open", "plutil"}));
  EXPECT_EQ(macos::tool_path(Tool::ditto), macos::tools_dir() / "ditto");
  EXPECT_EQ(macos::tool_path(Tool::pgrep), fs::path("/usr/bin/pgrep"));
  EXPECT_EQ(macos::tool_path(Tool::kill), fs::path("/bin/kill"));
}

TEST(ToolTable, ScopedOverrideReplacesBothFormsNestsAndRestores) {
  const fs::path table = macos::tool_path(Tool::kill);
  {
    macos::testing::ScopedToolOverride outer(Tool::kill, "/fake/kill-outer");
    for (Lookup lookup : {Lookup::absolute, Lookup::path_search}) {
      const auto command = macos::tool_command(Tool::kill, lookup);
      EXPECT_EQ(command.program, fs::path("/fake/kill-outer"));
      // An override is a full path, so even the search form must stop searching PATH.
      EXPECT_FALSE(command.search_path);
    }
    {
      macos::testing::ScopedToolOverride inner(Tool::kill, "/fake/kill-inner");
      EXPECT_EQ(macos::tool_path(Tool::kill), fs::path("/fake/kill-inner"));
      EXPECT_EQ(macos::tool_path(Tool::pgrep), fs::path("/usr/bin/pgrep"));  // others untouched
    }
    EXPECT_EQ(macos::tool_path(Tool::kill), fs::path("/fake/kill-outer"));
  }
  // Both scopes have ended, so the table's own path and the PATH search must be back.
  EXPECT_EQ(macos::tool_path(Tool::kill), table);
  EXPECT_TRUE(macos::tool_command(Tool::kill, Lookup::path_search).search_path);
}

// Environment overrides exist only in test-hook builds; a release build has no such test.
#ifdef PELVAR_TEST_HOOKS
TEST(ToolTable, ChildHonoursEnvironmentOverridesAndIgnoresRelativeOnes) {
  // The variables go only to a child, which leaves this process's environment unchanged for other
  // tests.
  auto result = macos_test::run(macos_test::test_app(), {"tool-paths"},
                                macos_test::environment_with({
                                    {"PELVAR_MACOS_TOOL_KILL", "/fake/kill"},
                                    {"PELVAR_MACOS_TOOL_PGREP", "relative/pgrep"},
                                    {"PELVAR_MACOS_TOOLS_DIR", "/fake/bin"},
                                    {"PELVAR_MACOS_TOOL_PLUTIL", "/fake/plutil"},
                                }));
  ASSERT_EQ(result.status, 0) << result.err;
  // The tool's own variable wins over the folder variable, as plutil shows. The folder applies to
  // ditto and open but not to xmllint, and pgrep keeps its table path because its override is
  // relative.
  EXPECT_EQ(result.out,
            "ditto /fake/bin/ditto /fake/bin/ditto 0\n"
            "plutil /fake/plutil /fake/plutil 0\n"
            "open /fake/bin/open /fake/bin/open 0\n"
            "xmllint /usr/bin/xmllint xmllint 1\n"
            "pgrep /usr/bin/pgrep pgrep 1\n"
            "kill /fake/kill /fake/kill 0\n");
  EXPECT_EQ(result.err, "[macos] ignoring tool override PELVAR_MACOS_TOOL_PGREP: not an absolute path\n");
}
#endif

}  // namespace
