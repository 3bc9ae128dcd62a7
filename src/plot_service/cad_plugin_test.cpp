// The plug-in as the shell sees it, on a fixture package laid out like the application's
// CadClient folder, with the real ditto, xmllint and plutil and a scripted pgrep.
#include "plot_service/cad_plugin.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>


#include "macos/testing.h"
#include "plot_service/check_verdicts.h"
#include "plot_service/install_locator.h"
#include "plot_service/packaged_resource_check.h"
#include "tests/plugin_scene.h"

namespace plot_service {
namespace {

using namespace installer_test;
using ::testing::StartsWith;
using mac_cad_install::InstallPaths;

// Each row arranges one state on a freshly built package and an emptied Application Support, then
// asks for the status once. Rows that begin with an installation damage exactly one thing
// afterwards, so the status can be traced to that change.
TEST(CadPluginStatus, EachStateOfTheAddinFolder) {
  const struct Case {
    const char* what;
    std::function<void(Shell&)> arrange;
    const char* status;
  } cases[] = {
      {"nothing installed", [](Shell&) {}, "not-installed"},
      {"installed and verified", [](Shell& s) { ASSERT_EQ(install_or_repair_cad_plugin(s.app).value(), "installed"); },
       "installed"},
      {"bundle without manifest copy",
       [](Shell& s) {
         ASSERT_TRUE(install_or_repair_cad_plugin(s.app).ok());
         // The bundle itself stays intact here. Bundle and manifest copy count as installed only
         // together, and a lone bundle asks for a repair, while the next row shows that a lone
         // manifest copy counts as nothing installed.
         fs::remove(s.paths.installed_manifest);
       },
       "update-required"},
      {"manifest copy without bundle",
       [](Shell& s) {
         ASSERT_TRUE(install_or_repair_cad_plugin(s.app).ok());
         fs::remove_all(s.paths.installed_bundle);
       },
       "not-installed"},
      {"manifest copy differing in white space",
       [](Shell& s) {
         ASSERT_TRUE(install_or_repair_cad_plugin(s.app).ok());
         // One trailing space leaves the JSON meaning the same, so this row pins that an
         // equivalent manifest copy is not enough.
         write_file(s.paths.installed_manifest, read_file(s.paths.installed_manifest) + " ");
       },
       "update-required"},
      {"plain file at the bundle path", [](Shell& s) { write_file(s.paths.installed_bundle, "x"); }, "update-required"},
      {"dangling link at the bundle path",
       [](Shell& s) {
         fs::create_directories(s.paths.addins_dir);
         // A test that follows links would find nothing at this path. The expected status shows
         // that the link itself counts as something occupying the place of the bundle.
         fs::create_symlink("/nowhere", s.paths.installed_bundle);
       },
       "update-required"},
      {"leftover journal, no bundle", [](Shell& s) { write_file(s.paths.journal_file(), "{}"); }, "update-required"},
      {"bundle of an older package", [](Shell& s) {
         ASSERT_TRUE(install_or_repair_cad_plugin(s.app).ok());
         s.upgrade_package();
       },
       "update-required"},
      {"packaged manifest missing",
       [](Shell& s) {
         ASSERT_TRUE(install_or_repair_cad_plugin(s.app).ok());
         // The installed files are untouched, but without the packaged manifest there is nothing
         // to hold them against, so they cannot be reported as installed.
         fs::remove(s.paths.source_manifest);
       },
       "update-required"},
      {"installed description damaged",
       [](Shell& s) {
         ASSERT_TRUE(install_or_repair_cad_plugin(s.app).ok());
         // This adds a folder the bundle does not ship and alters no shipped file; an extra entry
         // alone is enough to lose the installed status.
         fs::create_directories(s.paths.installed_bundle / "Contents" / "MacOS");
       },
       "update-required"},
      {"resource folder unknown",
       [](Shell& s) { s.app.resource_dir = [] { return desktop::Result<fs::path>(desktop::fail("no resources")); }; },
       "unavailable"},
  };
  for (const Case& c : cases) {
    // Both trees go before the Shell is built, because the arrange step works on the fixture that
    // the Shell provides. Removing them later would take away that fixture, and not removing them
    // would let one row's leftovers decide the next row's status.
    fs::remove_all(test_root() / "Draftory Pelvar.app");
    fs::remove_all(app_support());
    Shell s;
    c.arrange(s);
    EXPECT_EQ(cad_plugin_status(s.app), c.status) << c.what;
  }
  fs::remove_all(test_root() / "Draftory Pelvar.app");
  Shell s;
  ::unsetenv("HOME");
  // Without HOME the Application Support folder cannot be resolved, so the status falls back to
  // unavailable instead of an error. This comes last because the rows above need that folder.
  EXPECT_EQ(cad_plugin_status(s.app), "unavailable");
}

// The remembered verdict spares the tools over an unchanged bundle (a broken xmllint goes
// unnoticed) and follows every change the direct check would see.
TEST(CadPluginStatus, ARememberedVerdictRunsNoToolUntilTheAddinFolderChanges) {
  Shell s;
  CheckVerdicts verdicts;
  ASSERT_EQ(install_or_repair_cad_plugin(s.app).value(), "installed");
  // This first call has nothing remembered, so it runs the full check and stores the pass that the
  // following lines rely on.
  ASSERT_EQ(verdicts.cad_plugin_status(s.app), "installed");
  {
    // The override lasts only for this block. The direct call proves that the broken tool would be
    // noticed, so the differing answer of the remembered verdict can only come from not running
    // it.
    macos::testing::ScopedToolOverride broken(macos::Tool::xmllint, fake_tool("xmllint-broken", "exit 1"));
    EXPECT_EQ(cad_plugin_status(s.app), "update-required");
    EXPECT_EQ(verdicts.cad_plugin_status(s.app), "installed");
  }
  // The new folder lies inside the bundle, which is fingerprinted as a whole tree. The check
  // therefore runs again, fails, and the stored pass is dropped.
  fs::create_directories(s.paths.installed_bundle / "Contents" / "MacOS");
  EXPECT_EQ(verdicts.cad_plugin_status(s.app), "update-required");
  fs::remove_all(s.paths.installed_bundle / "Contents" / "MacOS");
  // The content is back to what passed before, but the pass was dropped by the failure, so this
  // answer comes from a new check, which is then remembered for the journal step.
  EXPECT_EQ(verdicts.cad_plugin_status(s.app), "installed");
  // The journal lies outside the bundle tree. It is noticed because creating it changes the folder
  // that holds it, and that folder's own identity is part of the fingerprint.
  write_file(s.paths.journal_file(), "{}");
  EXPECT_EQ(verdicts.cad_plugin_status(s.app), "update-required");
  fs::remove(s.paths.journal_file());
  write_file(s.paths.installed_manifest, read_file(s.paths.installed_manifest) + " ");
  EXPECT_EQ(verdicts.cad_plugin_status(s.app), "update-required");
}

// The answer, the separately computed status, the locator and the manifest copy are compared one
// by one, since an answer of installed alone would not show that all of them were written.
TEST(CadPluginRepair, InstallsVerifiesAndWritesTheLocator) {
  Shell s;
  ASSERT_EQ(install_or_repair_cad_plugin(s.app).value(), "installed");
  EXPECT_EQ(cad_plugin_status(s.app), "installed");
  EXPECT_EQ(s.locator(), s.expected_locator());
  EXPECT_EQ(read_file(s.paths.installed_manifest), read_file(s.paths.source_manifest));
}

TEST(CadPluginRepair, DefersWhileTheCadProgramRunsAndFinishesAfterwards) {
  Shell s;
  ASSERT_EQ(install_or_repair_cad_plugin(s.app).value(), "installed");
  // With the locator gone and the bundle still current, the next repair has only the locator to
  // restore.
  fs::remove(app_support() / "VaskorPelvar" / "install.json");

  s.cad_running(true);
  EXPECT_EQ(install_or_repair_cad_plugin(s.app).value(), "installed") << "current bundles need no probe";
  EXPECT_EQ(s.locator(), s.expected_locator()) << "rewritten on every answer installed";

  fs::remove(app_support() / "VaskorPelvar" / "install.json");
  s.upgrade_package();
  EXPECT_EQ(install_or_repair_cad_plugin(s.app).value(), "update-pending");
  // The locator was deleted just before the deferred update, so its absence shows that an answer
  // of update-pending leaves it unwritten until the update has really been made.
  EXPECT_FALSE(fs::exists(app_support() / "VaskorPelvar" / "install.json"));
  EXPECT_EQ(cad_plugin_status(s.app), "update-required");

  s.cad_running(false);
  EXPECT_EQ(install_or_repair_cad_plugin(s.app).value(), "installed");
  EXPECT_EQ(cad_plugin_status(s.app), "installed");
  EXPECT_EQ(s.locator(), s.expected_locator());
}

// The package is broken in four ways in turn, each with its own error. The last line then checks
// that none of the attempts created the add-in folder, so a bad package is refused before anything
// is written.
TEST(CadPluginRepair, RefusesABadPackageBeforeLookingAtTheAddinFolder) {
  Shell s;
  fs::remove(s.paths.source_manifest);
  EXPECT_EQ(install_or_repair_cad_plugin(s.app).error(),
            "Bundled CAD client manifest is unavailable: No such file or directory");
  write_file(s.paths.source_manifest, "{");
  EXPECT_THAT(install_or_repair_cad_plugin(s.app).error(), StartsWith("Invalid CAD bundle manifest: "));

  s.write_manifest();
  // The manifest is rewritten before the file is added, so the file is on disk but not listed.
  write_file(s.paths.source_bundle / "Contents" / "Mac" / "notes.txt", "x");
  EXPECT_EQ(install_or_repair_cad_plugin(s.app).error(),
            "Unexpected CAD bundle resource: " + (s.paths.source_bundle / "Contents" / "Mac" / "notes.txt").string());
  // Writing the manifest again with the file already present moves the refusal from the file to
  // its folder, so listing a file does not by itself admit the directory it lies in.
  s.write_manifest();
  EXPECT_EQ(install_or_repair_cad_plugin(s.app).error(), "The CAD package contains an unlisted SDK directory");
  EXPECT_FALSE(fs::exists(s.paths.addins_dir));
}

TEST(CadPluginRemoval, RemovesTheBundleAndKeepsTheLocator) {
  Shell s;
  ASSERT_EQ(install_or_repair_cad_plugin(s.app).value(), "installed");
  s.cad_running(true);
  EXPECT_EQ(uninstall_cad_plugin(s.app).error(), "Close AutoCAD before uninstalling the CAD plugin");
  // A refused removal must leave the plug-in whole, not half removed, so the full status check
  // still has to pass.
  EXPECT_EQ(cad_plugin_status(s.app), "installed");
  s.cad_running(false);
  ASSERT_TRUE(uninstall_cad_plugin(s.app).ok());
  EXPECT_EQ(cad_plugin_status(s.app), "not-installed");
  EXPECT_FALSE(fs::exists(s.paths.installed_manifest));
  EXPECT_EQ(s.locator(), s.expected_locator());
}

// By pgrep's exit codes, 0 means a match, 1 means no match and higher values mean an error. Only 1
// may be read as not running; an error, a tool killed by a signal and a tool that cannot be
// started all count as running.
TEST(CadProgramProbe, OnlyANoMatchAnswerMeansNotRunning) {
  const fs::path args = test_root() / "pgrep-args";
  {
    macos::testing::ScopedToolOverride pgrep(
        macos::Tool::pgrep, fake_tool("pgrep-record", "printf '%s\\n' \"$@\" > '" + args.string() + "'\nexit 1"));
    EXPECT_FALSE(auto_cad_is_running());
  }
  // The -x option asks for the exact process name and -u limits the search to the effective user,
  // so a longer name or another user's CAD program does not block an update.
  EXPECT_EQ(read_file(args), "-x\n-u\n" + std::to_string(::geteuid()) + "\nAutoCAD\n");
  const struct {
    fs::path program;
    bool running;
  } cases[] = {
      {pgrep_exiting(0), true},
      {pgrep_exiting(2), true},
      {fake_tool("pgrep-killed", "kill -9 $$"), true},
      {test_root() / "no-such-pgrep", true},
  };
  for (const auto& c : cases) {
    macos::testing::ScopedToolOverride pgrep(macos::Tool::pgrep, c.program);
    EXPECT_EQ(auto_cad_is_running(), c.running) << c.program;
  }
  Shell s;
  {
    // When the probe itself cannot start, both operations take the cautious way: the removal is
    // refused and the installation is put off.
    macos::testing::ScopedToolOverride pgrep(macos::Tool::pgrep, test_root() / "no-such-pgrep");
    EXPECT_EQ(uninstall_cad_plugin(s.app).error(), "Close AutoCAD before uninstalling the CAD plugin");
    EXPECT_EQ(install_or_repair_cad_plugin(s.app).value(), "update-pending");
  }
}


}  // namespace
}  // namespace plot_service
