/*
 * Starts a helper program from hand-made application folders and checks what the
 * running-application lookup reports about it. make_bundle lays out a folder and returns its
 * executable, Child runs that, and the tests then ask by pid and through the full list. The
 * parameterised suite varies folder name and Info.plist, while the single tests cover plain
 * programs, links, list order, ended processes and a made-up pid. All files live under the shared
 * test root, and the tests count on a helper running until its Child closes standard input.
 */
#include "macos/running_apps.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "macos/process.h"
#include "plist_cases.h"
#include "build_paths.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using macos_test::Child;
using macos_test::test_root;

// A short process name that pgrep -x can match and that no other test process uses.
std::string helper_name() { return "mta" + std::to_string(getpid()); }

// Copies the helper into <root>/<folder>/Contents/MacOS and writes the Info.plist, if any.
fs::path make_bundle(const std::string& folder, const std::optional<std::string>& info_plist) {
  const fs::path bundle = test_root() / folder;
  // With a seven-digit pid the name has ten characters, for example mta1234567, which fits the 15
  // that Linux keeps of a process name.
  const fs::path executable = bundle / "Contents" / "MacOS" / helper_name();
  fs::create_directories(executable.parent_path());
  fs::copy_file(macos_test::test_app(), executable);
  if (info_plist) macos_test::write_file(bundle / "Contents" / "Info.plist", *info_plist);
  return executable;
}

// Searches the whole list, so the enumeration is checked separately from the lookup by pid.
bool listed(pid_t pid) {
  auto apps = macos::running_applications();
  EXPECT_TRUE(apps.ok());
  return std::any_of(apps->begin(), apps->end(), [pid](const auto& app) { return app.pid == pid; });
}

// An empty `plist` means no Info.plist is written, and an empty `identifier` means none may be
// reported. `name` becomes the test's suffix, so it must be unique and use only letters, digits
// and underscores.
struct BundleCase {
  std::string name;
  std::string folder;
  std::optional<std::string> plist;
  std::optional<std::string> identifier;
  std::string localized_name;
};

// GoogleTest finds this through the type's namespace and prints the name in failures instead of
// raw bytes.
std::ostream& operator<<(std::ostream& os, const BundleCase& c) { return os << c.name; }

class RunningApplicationTest : public testing::TestWithParam<BundleCase> {};

TEST_P(RunningApplicationTest, IdentityComesFromTheBundle) {
  const BundleCase& c = GetParam();
  const fs::path executable = make_bundle(c.folder, c.plist);
  // Has to outlive the checks below, because its destructor ends the helper.
  Child helper(executable, {});

  auto app = macos::running_application(helper.pid());
  ASSERT_TRUE(app.has_value());
  EXPECT_EQ(app->pid, helper.pid());
  EXPECT_EQ(app->executable, executable);
  EXPECT_EQ(app->bundle, test_root() / c.folder);
  EXPECT_EQ(app->bundle_identifier, c.identifier);
  EXPECT_EQ(app->localized_name, c.localized_name);
  EXPECT_TRUE(listed(helper.pid()));
}

// The two names differ by a space, so a test can tell which one was picked.
const std::string kFull = plist_cases::dict(
    "<key>CFBundleIdentifier</key><string>com.example.tool</string>"
    "<key>CFBundleDisplayName</key><string>Example Tool</string>"
    "<key>CFBundleName</key><string>ExampleTool</string>");

// The expected names show the order of preference: display name, then bundle name, then folder
// name without ".app". An empty string counts as absent, so EmptyDisplayName yields "Fallback" and
// no identifier. An unreadable plist or an identifier of the wrong type still leaves the
// application listed. The lone byte E9 is not valid UTF-8 and comes back as U+FFFD, the bytes EF
// BF BD.
INSTANTIATE_TEST_SUITE_P(
    Bundles, RunningApplicationTest,
    testing::Values(
        BundleCase{"FullPlist", "Full.app", kFull, "com.example.tool", "Example Tool"},
        BundleCase{"OnlyBundleName", "Named.app",
                   plist_cases::dict("<key>CFBundleName</key><string>Just A Name</string>"), std::nullopt,
                   "Just A Name"},
        BundleCase{"NoPlist", "Bare Folder.app", std::nullopt, std::nullopt, "Bare Folder"},
        BundleCase{"InvalidPlist", "Broken.app", "bplist00garbage", std::nullopt, "Broken"},
        BundleCase{"EmptyDisplayName", "Empty.app",
                   plist_cases::dict("<key>CFBundleIdentifier</key><string></string>"
                                     "<key>CFBundleDisplayName</key><string></string>"
                                     "<key>CFBundleName</key><string>Fallback</string>"),
                   std::nullopt, "Fallback"},
        BundleCase{"IdentifierNotAString", "Typed.app",
                   plist_cases::dict("<key>CFBundleIdentifier</key><integer>7</integer>"), std::nullopt, "Typed"},
        BundleCase{"NonUtf8FolderName", "Caf\xE9.app", std::nullopt, std::nullopt, "Caf\xEF\xBF\xBD"}),
    [](const auto& info) { return info.param.name; });

TEST(RunningApplications, PlainProgramIsNotListed) {
  // Same helper as in the bundles, but in bin/ instead of Contents/MacOS, so only its location
  // differs.
  const fs::path plain = test_root() / "bin" / helper_name();
  fs::create_directories(plain.parent_path());
  fs::copy_file(macos_test::test_app(), plain);
  Child helper(plain, {});
  EXPECT_FALSE(macos::running_application(helper.pid()).has_value());
  EXPECT_FALSE(listed(helper.pid()));
}

TEST(RunningApplications, StartedThroughALinkIsDescribedByItsRealLocation) {
  const fs::path executable = make_bundle("Linked.app", kFull);
  // The link sits outside Linked.app, so the values expected below can come only from its target.
  const fs::path link = test_root() / "launcher";
  fs::create_symlink(executable, link);
  Child helper(link, {});
  auto app = macos::running_application(helper.pid());
  ASSERT_TRUE(app.has_value());
  EXPECT_EQ(app->executable, executable);
  EXPECT_EQ(app->bundle_identifier, "com.example.tool");
}

TEST(RunningApplications, ListIsInAscendingPidOrder) {
  const fs::path executable = make_bundle("Full.app", kFull);
  Child first(executable, {});
  Child second(executable, {});
  auto apps = macos::running_applications();
  ASSERT_TRUE(apps.ok());
  // Only the order is checked, not which child comes first, since pids can wrap around.
  EXPECT_TRUE(std::is_sorted(apps->begin(), apps->end(),
                             [](const auto& a, const auto& b) { return a.pid < b.pid; }));
  EXPECT_TRUE(listed(first.pid()));
  EXPECT_TRUE(listed(second.pid()));
}

TEST(RunningApplications, ReapedAndUnreapedHelpersDisappear) {
  const fs::path executable = make_bundle("Full.app", kFull);
  Child reaped(executable, {});
  // Saved first because reap() resets the child's pid to -1.
  const pid_t reaped_pid = reaped.pid();
  reaped.close_stdin();
  reaped.reap();
  EXPECT_FALSE(macos::running_application(reaped_pid).has_value());
  EXPECT_FALSE(listed(reaped_pid));

  Child zombie(executable, {});
  zombie.close_stdin();
  // The exited child stays unreaped, so its pid remains taken and cannot pass to another process
  // during the checks.
  zombie.wait_exited();
  EXPECT_FALSE(macos::running_application(zombie.pid()).has_value());
  EXPECT_FALSE(listed(zombie.pid()));
  // pgrep still counts the zombie, which is why the updater asks this facility instead.
  auto pgrep = macos_test::run("/usr/bin/pgrep", {"-x", helper_name()});
  EXPECT_EQ(pgrep.status, 0);
  EXPECT_NE(pgrep.out.find(std::to_string(zombie.pid())), std::string::npos) << pgrep.out;
}

TEST(RunningApplications, DescribeUsesTheGivenPath) {
  const fs::path executable = make_bundle("Full.app", kFull);
  // No process is started: the description has to come from the path alone, and the pid is handed
  // back as given.
  auto app = macos::describe_application(4242, executable);
  ASSERT_TRUE(app.has_value());
  EXPECT_EQ(app->pid, 4242);
  EXPECT_EQ(app->localized_name, "Example Tool");
  EXPECT_FALSE(macos::describe_application(4242, "/opt/x/bin/x").has_value());
}

}  // namespace
