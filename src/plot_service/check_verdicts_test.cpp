// Remembered check verdicts: a passing check is not run again over unchanged files, and
// runs again after any change to a file or folder it read.
#include "plot_service/check_verdicts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>

#include "tests/test_support.h"

namespace plot_service {
namespace {

using namespace installer_test;

// Builds the same small tree anew for each use. Its roots are the manifest as a single entry and
// WebServer as a whole tree; the enclosing folder is no root, so elsewhere.txt beside them goes
// unnoticed.
struct Tree {
  fs::path root = test_root() / "verdict-tree";
  Tree() {
    fs::remove_all(root);
    write_file(root / "manifest.json", "{\"v\":1}");
    write_file(root / "WebServer" / "Plot", "binary");
    write_file(root / "WebServer" / "lib" / "a.so", "library");
  }
  std::vector<FingerprintRoot> roots() const { return {{root / "manifest.json", false}, {root / "WebServer", true}}; }
};

// Copies access and modification time from an earlier stat. The system sets the change time to the
// present when it does so, and utimensat cannot set that one back.
void set_mtime(const fs::path& p, const struct stat& like) {
  const timespec times[2] = {like.st_atim, like.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Each row runs a passing check twice over the untouched tree, which must count one run, then
// applies its change and runs it a third time. The counter ends at 2 if the change was noticed and
// at 1 if not.
TEST(CheckVerdicts, APassingCheckRunsAgainOnlyWhenAFileItReadChanged) {
  const struct Case {
    const char* what;
    std::function<void(const Tree&)> change;
    bool runs_again;
  } cases[] = {
      {"nothing changed", [](const Tree&) {}, false},
      {"a file read elsewhere", [](const Tree& t) { write_file(t.root / "elsewhere.txt", "x"); }, false},
      {"a file grew", [](const Tree& t) { write_file(t.root / "WebServer" / "Plot", "binary!"); }, true},
      {"same size, modification time set back",
       [](const Tree& t) {
         const fs::path p = t.root / "WebServer" / "lib" / "a.so";
         struct stat before {};
         ::stat(p.c_str(), &before);
         // Both texts have seven bytes and the modification time is restored below, so the change
         // time has to give the rewrite away.
         write_file(p, "LIBRARY");
         set_mtime(p, before);
       },
       true},
      {"replaced by another file of the same size and time",
       [](const Tree& t) {
         const fs::path p = t.root / "manifest.json";
         struct stat before {};
         ::stat(p.c_str(), &before);
         // The two manifests are equally long and the swap file gets the old modification time,
         // but the rename puts a different inode at the path.
         write_file(t.root / "swap", "{\"v\":2}");
         set_mtime(t.root / "swap", before);
         fs::rename(t.root / "swap", p);
       },
       true},
      {"an entry added deep in the tree", [](const Tree& t) { write_file(t.root / "WebServer" / "lib" / "b.so", ""); },
       true},
      {"an entry removed", [](const Tree& t) { fs::remove(t.root / "WebServer" / "lib" / "a.so"); }, true},
      {"a file turned into a link",
       [](const Tree& t) {
         // The path still exists and leads to a readable file; the entry's own mode, now that of a
         // link, differs.
         fs::remove(t.root / "WebServer" / "Plot");
         fs::create_symlink(t.root / "manifest.json", t.root / "WebServer" / "Plot");
       },
       true},
      {"the read file vanished", [](const Tree& t) { fs::remove(t.root / "manifest.json"); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tree tree;
    CheckVerdicts verdicts;
    int runs = 0;
    const auto check = [&] {
      ++runs;
      return desktop::Status();
    };
    ASSERT_TRUE(verdicts.run("k", tree.roots(), check));
    ASSERT_TRUE(verdicts.run("k", tree.roots(), check));
    EXPECT_EQ(runs, 1) << "an unchanged tree was checked again";
    c.change(tree);
    ASSERT_TRUE(verdicts.run("k", tree.roots(), check));
    EXPECT_EQ(runs, c.runs_again ? 2 : 1);
  }
}

// The first two calls fail and both run the check, so runs is 2. The third passes and is stored,
// which makes 3, and the fourth is answered from memory. The other key has no stored pass over the
// same tree, so it runs once more and gives 4.
TEST(CheckVerdicts, AFailureIsNeitherRememberedNorHidesALaterPass) {
  Tree tree;
  CheckVerdicts verdicts;
  int runs = 0;
  bool pass = false;
  const auto check = [&]() -> desktop::Status {
    ++runs;
    if (!pass) return desktop::fail("Plot executable is absent from the resource manifest");
    return {};
  };
  auto first = verdicts.run("k", tree.roots(), check);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), "Plot executable is absent from the resource manifest");
  EXPECT_FALSE(verdicts.run("k", tree.roots(), check));
  EXPECT_EQ(runs, 2);
  pass = true;
  EXPECT_TRUE(verdicts.run("k", tree.roots(), check));
  EXPECT_TRUE(verdicts.run("k", tree.roots(), check));
  EXPECT_EQ(runs, 3);
  // Each key keeps its own verdict.
  EXPECT_TRUE(verdicts.run("other", tree.roots(), check));
  EXPECT_EQ(runs, 4);
}

}  // namespace
}  // namespace plot_service
