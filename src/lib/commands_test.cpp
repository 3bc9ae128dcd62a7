/*
 * Starts the shell in a test harness, sends commands under a window label, and compares the
 * replies, error texts and side effects with fixed expectations. A parameterized table covers who
 * may call, unknown names and the wording of argument errors. The remaining tests look at the
 * command table's own names, exact JSON answers, what the harness's backend recorded, and files on
 * disk. A test that uses the harness builds its own and requires start() to return -1 before its
 * first call.
 */
#include "lib/commands.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "macos/testing.h"

#include "lib/shell_test_harness.h"

namespace shell {
namespace {

using desktop::Json;
using testing::ShellHarness;

// One row of the gate table. `what` labels the row in failure output, and `error` picks the branch
// of the test: a text must match the reply exactly.
struct GateCase {
  const char* what;
  const char* label;
  const char* command;
  Json args;
  std::optional<std::string> error;  // none: the call succeeds
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in GateCase's namespace; a
// failing row is then printed as its sentence.
void PrintTo(const GateCase& c, std::ostream* os) { *os << c.what; }

class CommandGate : public ::testing::TestWithParam<GateCase> {};

TEST_P(CommandGate, AnswersAsTheTableSays) {
  ShellHarness shell;
  // ASSERT leaves the test here, so no command is sent to a shell that did not start.
  ASSERT_EQ(shell.start(), -1) << shell.build_error();
  const auto& c = GetParam();
  auto reply = shell.call(c.label, c.command, c.args);
  // The reply must already be there when call() returns; reading ok() or error() comes after this
  // check.
  ASSERT_TRUE(reply.ready());
  if (c.error) {
    EXPECT_FALSE(reply.ok()) << c.what;
    // The whole text is compared, so rewording an argument error in the shell also means changing
    // its row below.
    EXPECT_EQ(reply.error(), *c.error) << c.what;
  } else {
    EXPECT_TRUE(reply.ok()) << c.what << ": " << reply.error();
  }
}

// Spelled out here instead of using kForeignWindowRefusal, so a change to that constant fails the
// refusal rows.
const std::string kRefused = "This window cannot call application commands.";

// The row with label `other` and `no_such_command` fixes the order of the checks: it expects the
// refusal, not "not found". Rows are named by index because GoogleTest names allow no spaces, so a
// row inserted in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandGate,
    ::testing::Values(
        GateCase{"main may call", "main", "get_launch_intent", Json::object(), std::nullopt},
        GateCase{"updater may call", "updater", "get_launch_intent", Json::object(), std::nullopt},
        GateCase{"another label is refused", "other", "get_launch_intent", Json::object(), kRefused},
        GateCase{"another label is refused before the name is looked at", "other", "no_such_command", Json::object(), kRefused},
        GateCase{"unknown command", "main", "no_such_command", Json::object(), "command no_such_command not found"},
        GateCase{"names are case-sensitive", "main", "GET_LAUNCH_INTENT", Json::object(), "command GET_LAUNCH_INTENT not found"},
        GateCase{"missing revision", "main", "present_launch_intent", Json::object(),
                 "invalid args `revision` for command `present_launch_intent`: missing required key"},
        GateCase{"revision as text", "main", "present_launch_intent", Json{{"revision", "1"}},
                 "invalid args `revision` for command `present_launch_intent`: expected an unsigned integer, got string"},
        GateCase{"negative revision", "main", "present_launch_intent", Json{{"revision", -1}},
                 "invalid args `revision` for command `present_launch_intent`: expected an unsigned integer, got -1"},
        GateCase{"locale as a number", "main", "save_boot_locale", Json{{"locale", 5}},
                 "invalid args `locale` for command `save_boot_locale`: expected a string, got number"},
        GateCase{"unsupported locale", "updater", "save_boot_locale", Json{{"locale", "zh-HK"}}, "Unsupported locale: zh-HK"},
        GateCase{"boot preferences", "main", "get_boot_preferences", Json::object(), std::nullopt},
        GateCase{"no pending callback is null", "main", "auth_take_pending_callback", Json::object(), std::nullopt}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(CommandTable, NamesAreUniqueSnakeCaseOfElevenToTwentySixCharacters) {
  std::set<std::string_view> seen;
  for (const auto& spec : command_table()) {
    // insert() gives false in `second` when the name is already in the set, which is how a
    // duplicate shows up.
    EXPECT_TRUE(seen.insert(spec.name).second) << spec.name;
    EXPECT_GE(spec.name.size(), 11u) << spec.name;
    // `auth_take_pending_callback` has exactly 26 characters, so it sits on the limit; a longer
    // name needs this bound and the test's name changed.
    EXPECT_LE(spec.name.size(), 26u) << spec.name;
    EXPECT_EQ(spec.name.find_first_not_of("abcdefghijklmnopqrstuvwxyz_"), std::string_view::npos) << spec.name;
  }
}

TEST(Commands, LaunchIntentAndBootPreferencesShapes) {
  ShellHarness shell;
  ASSERT_EQ(shell.start(), -1);
  // dump() is compared as text, so key order and explicit nulls count as well as values. Revision
  // 1 is one above the default of a ShellLaunchIntent.
  EXPECT_EQ(shell.call("updater", "get_launch_intent").value().dump(),
            R"({"revision":1,"target":"home","clientId":null,"clientName":null,"route":null,"source":"startup"})");
  EXPECT_EQ(shell.call("main", "get_boot_preferences").value().dump(),
            R"({"locale":"en-US","hasStoredLocale":false,"canMigrateFromSqlite":true})");
  // Saving a locale must change all three values: the locale itself, hasStoredLocale to true and
  // canMigrateFromSqlite to false. The query above therefore has to come first.
  ASSERT_TRUE(shell.call("main", "save_boot_locale", Json{{"locale", "zh-TW"}}).ok());
  EXPECT_EQ(shell.call("main", "get_boot_preferences").value().dump(),
            R"({"locale":"zh-TW","hasStoredLocale":true,"canMigrateFromSqlite":false})");
}

TEST(Commands, ProductLinksOpenThroughTheOpenerAndReportItsFailure) {
  ShellHarness shell;
  ASSERT_EQ(shell.start(), -1);
  ASSERT_TRUE(shell.call("main", "open_product_website").ok());
  ASSERT_TRUE(shell.call("main", "open_product_support_email").ok());
  // Index 1 below is the second open, the email; the size check must stop the test first if fewer
  // were recorded.
  ASSERT_EQ(shell.backend.opened().size(), 2u);
  EXPECT_NE(shell.backend.opened()[1].detail.dump().find("mailto:"), std::string::npos);
  // The failure set here stays in force for more than one call: both commands below meet it, and
  // each puts its own prefix before the same cause.
  shell.backend.fail("app", "opener.open_url", "no handler for mailto");
  EXPECT_EQ(shell.call("main", "open_product_support_email").error(),
            "Unable to open the support email: no handler for mailto");
  EXPECT_EQ(shell.call("main", "open_product_website").error(),
            "Unable to open the product website: no handler for mailto");
}

TEST(Commands, PlotStatusRunsAsATaskAndNeverFails) {
  ShellHarness shell;
  ASSERT_EQ(shell.start(), -1);
  // With no service running the command still succeeds and reports that as data: `running` false
  // and a count of zero.
  auto reply = shell.call("updater", "get_plot_service_status");
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply.value()["running"], false);
  EXPECT_EQ(reply.value()["cadClientCount"], 0);
}

TEST(Commands, ShowUpdateWindowShowsItAndAsksItToCheck) {
  ShellHarness shell;
  ASSERT_EQ(shell.start(), -1);
  ASSERT_TRUE(shell.call("main", "show_update_window").ok());
  EXPECT_TRUE(shell.visible("updater"));
  bool asked = false;
  // Other events may be recorded too, so the list is searched by name. `asked` catches the case
  // where the request was never emitted, which the target check inside the loop could not notice.
  for (const auto& op : shell.backend.emitted()) {
    if (op.detail.value("event", "") == "update-check-requested") {
      EXPECT_EQ(op.target, "updater");
      asked = true;
    }
  }
  EXPECT_TRUE(asked);
}

TEST(Commands, PluginRepairAndRemovalAreRegisteredAndRemovalClearsADamagedJournal) {
  namespace fs = std::filesystem;
  // getenv returns null for an unset variable, and a path cannot be built from null, so this test
  // needs PELVAR_TEST_ROOT here and HOME further down.
  const fs::path root = std::getenv("PELVAR_TEST_ROOT");
  // This user's CAD program is not running, whatever other processes of the machine do.
  const fs::path no_cad = root / "pgrep-none";
  // The temporary stream closes at the end of the statement, so the script is complete before it
  // can run. Exit status 1 is pgrep's answer for "no process matched".
  std::ofstream(no_cad) << "#!/bin/sh\nexit 1\n";
  fs::permissions(no_cad, fs::perms::owner_all);
  // Declared before the shell, so it is destroyed after it and the override covers the shell's
  // whole life.
  macos::testing::ScopedToolOverride pgrep(macos::Tool::pgrep, no_cad);

  ShellHarness shell;
  ASSERT_EQ(shell.start(), -1);
  const fs::path support = fs::path(std::getenv("HOME")) / "Library" / "Application Support";
  const fs::path journal = support / "VaskorPelvar" / "cad-bundle-migration.json";
  const fs::path bundle = support / "Autodesk" / "ApplicationAddins" / "vaskorcadbridgemac.bundle";
  fs::create_directories(journal.parent_path());
  fs::create_directories(bundle / "Contents");
  // The JSON breaks off after the key "committed", without value or closing brace, so it cannot be
  // parsed.
  std::ofstream(journal) << "{\"schemaVersion\": 1, \"committed\"";

  // This test application ships no plug-in package, so a repair has nothing to install.
  auto repaired = shell.call("main", "repair_cad_plugin");
  ASSERT_FALSE(repaired.ok());
  // rfind with position 0 tests for a prefix only; the cause after the colon may vary.
  EXPECT_EQ(repaired.error().rfind("Bundled CAD client manifest is unavailable: ", 0), 0u) << repaired.error();

  // Removal has to succeed despite the broken journal, answer null, and delete both the journal
  // and the bundle directory.
  auto removed = shell.call("updater", "uninstall_cad_plugin");
  ASSERT_TRUE(removed.ok()) << removed.error();
  EXPECT_TRUE(removed.value().is_null());
  EXPECT_FALSE(fs::exists(journal));
  EXPECT_FALSE(fs::exists(bundle));
}

}  // namespace
}  // namespace shell
