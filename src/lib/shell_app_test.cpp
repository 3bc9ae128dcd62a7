/*
 * Drives the whole shell through a fake backend and checks what a user or the page would notice:
 * windows shown or hidden, events emitted, log lines and the exit status. A test starts a
 * ShellHarness, where -1 means the shell is up and running and 1 that start-up failed. It then
 * injects platform events, pumps the main loop so that posted work takes effect, and reads the
 * results. Revision numbers carry much of the proof: a plain start publishes revision 1, so a
 * later value tells exactly how many intents followed.
 */
#include "lib/shell_app.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "boot_preferences/boot_preferences.h"
#include "lib/shell_test_harness.h"
#include "platform_auth/callback.h"

namespace shell {
namespace {

using namespace std::chrono_literals;
using desktop::Json;
using testing::ShellHarness;

// The code is a recognisable word so that the log can be searched for it.
constexpr const char* kCallback = "vaskor-pelvar://auth/callback?code=SECRET&state=s1";

TEST(UpdaterKey, TheBuildEmbedsOnlyTheKeyItWasGiven) {
  // A default build is given no key, so it embeds none: no test key is ever built in.
  // Tests hand theirs to the process (see the desktop layer's tests).
  EXPECT_EQ(shell_config::app_config(desktop::embedded::shell_test_assets()).updater.public_key,
            PELVAR_CONFIGURED_UPDATER_KEY);
}

// Follows the handshake from both sides: start-up stores and announces revision 1 with no window
// visible, and only the page's request for that revision shows "main".
TEST(ShellStart, NoArgumentsPublishesRevisionOneAndShowsNothingUntilPresented) {
  ShellHarness shell;
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(shell.start(), -1) << shell.build_error();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[Vaskor Shell] Startup args: [\""), std::string::npos) << out;

  const ShellLaunchIntent intent = shell.intent();
  EXPECT_EQ(intent.revision, 1u);
  EXPECT_EQ(intent.target, "home");
  EXPECT_EQ(intent.source, "startup");
  EXPECT_FALSE(intent.client_id);
  // One event for one intent: announcing it twice would make the page handle the same launch
  // again.
  ASSERT_EQ(shell.emitted("shell-launch-intent").size(), 1u);
  EXPECT_FALSE(shell.visible("main"));
  EXPECT_FALSE(shell.visible("updater"));
  // The main window was restyled: overlay title bar, decorations, empty title.
  EXPECT_EQ(shell.app().window("main")->title(), "");
  EXPECT_EQ(shell.backend.window_state("main").title_bar_style, desktop::TitleBarStyle::Overlay);

  auto reply = shell.call("main", "present_launch_intent", {{"revision", 1}});
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_TRUE(reply.value().is_null());
  EXPECT_TRUE(shell.visible("main"));
  EXPECT_TRUE(shell.backend.window_state("main").focused);
  // The reopened event belongs to a window hidden by a close; a first presentation has main_hidden
  // unset and must not emit it.
  EXPECT_TRUE(shell.emitted("main-window-reopened").empty()) << "the window was never hidden by a close";
}

// Callbacks among the arguments make take_launch_arguments return before it publishes, so the
// revision stays 0 rather than becoming 1.
TEST(ShellStart, ASignInCallbackArgumentQueuesItAndPublishesNothing) {
  ShellHarness shell;
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(shell.start({kCallback}), -1) << shell.build_error();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("SECRET"), std::string::npos) << "the code never reaches the log: " << out;
  EXPECT_NE(out.find("vaskor-pelvar://auth/callback?[redacted]"), std::string::npos) << out;

  EXPECT_EQ(shell.intent().revision, 0u);
  EXPECT_TRUE(shell.emitted("shell-launch-intent").empty());
  EXPECT_EQ(shell.emitted("platform-auth-callback").size(), 1u);
  EXPECT_TRUE(shell.visible("main")) << "a sign-in callback raises the main window directly";
  // The page receives the whole URL, code included; only the log has its query redacted.
  auto taken = shell.call("main", "auth_take_pending_callback");
  EXPECT_EQ(taken.value(), kCallback);
}

// The link supplies the client and the route, but the source is still "startup", because it names
// how the arguments arrived and not what they held.
TEST(ShellStart, ALaunchLinkArgumentBecomesTheStartupIntent) {
  ShellHarness shell;
  ASSERT_EQ(shell.start({"vaskor-pelvar://cad/open?clientId=A&route=sheetset"}), -1);
  const ShellLaunchIntent intent = shell.intent();
  EXPECT_EQ(intent.revision, 1u);
  EXPECT_EQ(intent.client_id, "A");
  EXPECT_EQ(intent.route, "sheetset");
  EXPECT_EQ(intent.source, "startup");
}

TEST(ShellStart, AFailedTrayBuildEndsStartUp) {
  ShellHarness shell;
  // Must be arranged before start(), since set-up creates the tray.
  shell.backend.fail("tray:draftory-tray", "tray.create", "no tray for you");
  EXPECT_EQ(shell.start(), 1);
  EXPECT_EQ(shell.backend.exit_status(), 1);
}

// An unreadable list of start links is an error, unlike an empty one; set-up returns it before it
// builds the tray or publishes anything.
TEST(ShellStart, StartLinksThatCannotBeReadEndStartUp) {
  ShellHarness shell;
  shell.backend.set_start_links(desktop::Result<std::vector<std::string>>(desktop::fail("no links")));
  EXPECT_EQ(shell.start(), 1);
}

TEST(SecondLaunch, ClientOptionsPublishASecondInstanceIntent) {
  ShellHarness shell;
  ASSERT_EQ(shell.start(), -1);
  ::testing::internal::CaptureStdout();
  // The list carries the program path first, as a real command line does, and the log line shows
  // it too.
  shell.backend.second_launch({"/app", "--client-id", "A", "--client-name", "B", "--route", "settings"}, "/");
  // Start-up took revision 1, so the forwarded launch has arrived once the revision reads 2.
  ASSERT_TRUE(shell.backend.pump_until([&] { return shell.intent().revision == 2; }, 5s));
  shell.backend.pump();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(R"([Vaskor Shell] Hot wake from second instance, args: ["/app", "--client-id", "A")"), std::string::npos) << out;
  const auto events = shell.emitted("shell-launch-intent");
  ASSERT_EQ(events.size(), 2u);
  // Compares the whole payload, so a renamed, missing or reordered key fails here. Naming a client
  // turns the target from "home" into "client".
  EXPECT_EQ(events[1].dump(),
            R"({"revision":2,"target":"client","clientId":"A","clientName":"B","route":"settings","source":"second-instance"})");
  EXPECT_FALSE(shell.visible("main")) << "publishing never shows a window";
}

// The counterpart of the start-up case: the window comes up through the sign-in path, and the
// revision stays at the 1 that start-up published.
TEST(SecondLaunch, OnlyASignInCallbackRaisesTheMainWindowAndPublishesNothing) {
  ShellHarness shell;
  ASSERT_EQ(shell.start(), -1);
  shell.backend.second_launch({"/app", kCallback}, "/");
  ASSERT_TRUE(shell.backend.pump_until([&] { return shell.visible("main"); }, 5s));
  EXPECT_EQ(shell.intent().revision, 1u);
  EXPECT_EQ(shell.emitted("platform-auth-callback").size(), 1u);
}

TEST(DeepLink, CallbackAndLaunchLinkInOneEvent) {
  ShellHarness shell;
  ASSERT_EQ(shell.start(), -1);
  // Each URL is handled by its own kind: the callback raises the window and publishes nothing, the
  // launch link publishes revision 2 and shows nothing. So the visible window below is the
  // callback's doing.
  shell.backend.deep_link_event(Json::array({kCallback, "vaskor-pelvar://cad/open?clientId=c1&clientName=Drawing%20A&route=model-current"}));
  shell.backend.pump();
  const ShellLaunchIntent intent = shell.intent();
  EXPECT_EQ(intent.revision, 2u);
  EXPECT_EQ(intent.source, "deep-link");
  // The %20 in the link is decoded to a space.
  EXPECT_EQ(intent.client_name, "Drawing A");
  EXPECT_EQ(shell.emitted("platform-auth-callback").size(), 1u);
  EXPECT_TRUE(shell.visible("main"));
}

TEST(DeepLink, APayloadWithOneBadElementIsIgnoredWhole) {
  ShellHarness shell;
  ASSERT_EQ(shell.start(), -1);
  // The three payloads fail in different ways: a string that is no URL, a bare string instead of
  // an array, and a number among the strings. The valid link beside a bad element must not be
  // published either.
  for (const Json& payload : {Json::array({"vaskor-pelvar://cad/open", "not a url"}), Json("vaskor-pelvar://cad/open"),
                              Json::array({"vaskor-pelvar://cad/open", 3})}) {
    shell.backend.deep_link_event(payload);
    shell.backend.pump();
  }
  EXPECT_EQ(shell.intent().revision, 1u);
  // Two good links take the revision from 1 to 3, which also shows that the refused payloads used
  // up no number.
  shell.backend.deep_link_event(Json::array({"vaskor-pelvar://cad/open", "vaskor-pelvar://cad/open?route=sheetset"}));
  shell.backend.pump();
  EXPECT_EQ(shell.intent().revision, 3u) << "several launch links publish several intents";
}

TEST(Presentation, OnlyTheCurrentPendingRevisionShowsTheWindow) {
  ShellHarness shell;
  ASSERT_EQ(shell.start(), -1);
  // Supersedes the start-up intent: revision 2 is now both current and pending, so a request for 1
  // is out of date.
  publish_launch_intent(shell.app(), {std::string("c"), std::nullopt, std::nullopt, "deep-link"});
  // The command answers ok even when it presents nothing, so the window's visibility is the only
  // proof.
  ASSERT_TRUE(shell.call("main", "present_launch_intent", {{"revision", 1}}).ok());
  EXPECT_FALSE(shell.visible("main")) << "an outdated revision presents nothing";
  ASSERT_TRUE(shell.call("main", "present_launch_intent", {{"revision", 2}}).ok());
  EXPECT_TRUE(shell.visible("main"));
  ASSERT_TRUE(shell.backend.close_request("main"));
  // Nothing is pending any more, as the close handler clears it; being the current revision is not
  // enough to show the window.
  ASSERT_TRUE(shell.call("main", "present_launch_intent", {{"revision", 2}}).ok());
  EXPECT_FALSE(shell.visible("main")) << "a repeated revision presents nothing";
}

TEST(Lifecycle, CloseHidesMainClearsThePendingPresentationAndReopenPublishesADockIntent) {
  ShellHarness shell;
  ASSERT_EQ(shell.start(), -1);
  ASSERT_TRUE(shell.call("main", "present_launch_intent", {{"revision", 1}}).ok());
  // Leaves revision 2 pending while the window is already visible, so that the close has something
  // to clear.
  publish_launch_intent(shell.app(), {std::nullopt, std::nullopt, std::nullopt, "deep-link"});

  EXPECT_TRUE(shell.backend.close_request("main")) << "the close is prevented";
  shell.backend.pump();
  EXPECT_FALSE(shell.visible("main"));
  EXPECT_TRUE(shell.lifecycle().main_hidden.load());
  EXPECT_EQ(shell.emitted("main-window-closed").size(), 1u);
  ASSERT_TRUE(shell.call("main", "present_launch_intent", {{"revision", 2}}).ok());
  EXPECT_FALSE(shell.visible("main")) << "the close cleared the pending presentation";

  // main_hidden is set by now, so the reopen publishes revision 3 from the dock and leaves showing
  // to the page.
  shell.backend.reopen();
  shell.backend.pump();
  EXPECT_FALSE(shell.visible("main")) << "after a close, reopen publishes instead of showing";
  EXPECT_EQ(shell.intent().source, "dock");
  EXPECT_EQ(shell.intent().revision, 3u);
  ASSERT_TRUE(shell.call("main", "present_launch_intent", {{"revision", 3}}).ok());
  EXPECT_TRUE(shell.visible("main"));
  const auto reopened = shell.emitted("main-window-reopened");
  ASSERT_EQ(reopened.size(), 1u);
  EXPECT_EQ(reopened[0]["source"], "dock");
  EXPECT_FALSE(shell.lifecycle().main_hidden.load());
  // Showing the window cleared main_hidden, so this reopen raises it directly and the event count
  // stays at 1.
  shell.backend.reopen();
  shell.backend.pump();
  EXPECT_EQ(shell.emitted("main-window-reopened").size(), 1u) << "emitted once per hide";
}

// The window is not visible yet, but no close has hidden it. The choice rests on main_hidden and
// not on visibility, so it is raised without a new intent.
TEST(Lifecycle, ReopenBeforeAnyCloseRaisesMainDirectly) {
  ShellHarness shell;
  ASSERT_EQ(shell.start(), -1);
  shell.backend.reopen();
  shell.backend.pump();
  EXPECT_TRUE(shell.visible("main"));
  EXPECT_EQ(shell.intent().revision, 1u);
}

// The handler stops after hiding any window but "main". Were main_hidden set here, the next reopen
// would publish an intent for a main window that was never closed.
TEST(Lifecycle, ClosingTheUpdaterOnlyHidesIt) {
  ShellHarness shell;
  ASSERT_EQ(shell.start(), -1);
  ASSERT_TRUE(shell.call("main", "show_update_window").ok());
  EXPECT_TRUE(shell.visible("updater"));
  ASSERT_TRUE(shell.backend.close_request("updater"));
  shell.backend.pump();
  EXPECT_FALSE(shell.visible("updater"));
  EXPECT_FALSE(shell.lifecycle().main_hidden.load());
  EXPECT_TRUE(shell.emitted("main-window-closed").empty());
}

TEST(Lifecycle, AFailedHideLeavesEverythingAsItWas) {
  ShellHarness shell;
  ASSERT_EQ(shell.start(), -1);
  ASSERT_TRUE(shell.call("main", "present_launch_intent", {{"revision", 1}}).ok());
  // Set after the presentation, so that only the hide asked for by the close fails.
  shell.backend.fail("main", "window.hide", "cannot hide");
  ::testing::internal::CaptureStderr();
  shell.backend.close_request("main");
  shell.backend.pump();
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("[Vaskor Shell] Failed to hide window main: cannot hide"), std::string::npos);
  // If the flag were set in spite of the failure, a reopen would publish an intent although the
  // window is still on screen.
  EXPECT_FALSE(shell.lifecycle().main_hidden.load());
  EXPECT_TRUE(shell.emitted("main-window-closed").empty());
}

// One row of the exit table: the state of the quit flag, the exit code if there is one, and
// whether the request must be vetoed.
struct ExitCase {
  const char* what;
  bool quit_requested;
  std::optional<int> code;
  bool prevented;
};
// GoogleTest finds this by argument-dependent lookup and prints the row's description instead of
// its raw bytes.
void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.what; }

class ExitVeto : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ExitVeto, OnlyTheTraysExitOrARestartEndTheProcess) {
  ShellHarness shell;
  ASSERT_EQ(shell.start(), -1);
  shell.lifecycle().quit_requested.store(GetParam().quit_requested);
  // exit_request answers whether the exit was prevented, so it is compared with the expected veto
  // directly.
  EXPECT_EQ(shell.backend.exit_request(GetParam().code), GetParam().prevented) << GetParam().what;
}

// The restart code passes with the flag unset, while code 0 needs the flag. Tests are named by
// index, case0 to case4, because the descriptions hold spaces, which GoogleTest does not allow in
// a test name.
INSTANTIATE_TEST_SUITE_P(Table, ExitVeto,
                         ::testing::Values(ExitCase{"system request", false, std::nullopt, true},
                                           ExitCase{"code 0 without the flag", false, 0, true},
                                           ExitCase{"restart code", false, 2147483647, false},
                                           ExitCase{"flag set, no code", true, std::nullopt, false},
                                           ExitCase{"flag set, code 0", true, 0, false}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// quit_requested is never set here, so this ending does not depend on the flag that on_run_event
// consults.
TEST(Lifecycle, SignalTermEndsNormallyDespiteTheVeto) {
  ShellHarness shell;
  ASSERT_EQ(shell.start(), -1);
  shell.backend.signal_term();
  shell.backend.pump();
  EXPECT_EQ(shell.backend.exit_status(), 0);
}

TEST(Tray, ExitEndsWithStatusZero) {
  ShellHarness shell;
  ASSERT_EQ(shell.start(), -1);
  shell.backend.tray_menu("draftory-tray", "tray-exit");
  shell.backend.pump();
  EXPECT_EQ(shell.backend.exit_status(), 0);
  // The tray's Exit has to set the flag, since an exit with code 0 would otherwise be vetoed.
  EXPECT_TRUE(shell.lifecycle().quit_requested.load());
}

// A left button release, the event the tray counts; two of them in a row make a double-click.
desktop::TrayIconEvent left_release() {
  desktop::TrayIconEvent e;
  e.kind = desktop::TrayIconEvent::Kind::Click;
  e.button = desktop::MouseButton::Left;
  e.state = desktop::ButtonState::Up;
  return e;
}

TEST(Tray, DoubleClickRaisesAVisibleWindowAndPublishesForAHiddenOne) {
  ShellHarness shell;
  ASSERT_EQ(shell.start(), -1);
  const auto tray = shell.backend.tray("draftory-tray");
  EXPECT_EQ(tray.tooltip, "Draftory Pelvar");
  EXPECT_TRUE(tray.has_icon);
  EXPECT_FALSE(tray.show_menu_on_left_click);

  // Differs from the counted event in the button alone, so nothing but the button can explain why
  // it is ignored.
  desktop::TrayIconEvent right = left_release();
  right.button = desktop::MouseButton::Right;
  shell.backend.tray_icon_event("draftory-tray", right);
  shell.backend.tray_icon_event("draftory-tray", right);
  shell.backend.pump();
  EXPECT_FALSE(shell.visible("main")) << "right clicks never count";

  // No close has happened yet, so the double-click shows the window directly and the revision
  // remains 1.
  shell.backend.tray_icon_event("draftory-tray", left_release());
  shell.backend.tray_icon_event("draftory-tray", left_release());
  shell.backend.pump();
  EXPECT_TRUE(shell.visible("main"));
  EXPECT_EQ(shell.intent().revision, 1u) << "a visible window is raised, nothing published";

  // Now main_hidden is set, and the same two clicks publish exactly one intent, taking the
  // revision from 1 to 2.
  shell.backend.close_request("main");
  shell.backend.tray_icon_event("draftory-tray", left_release());
  shell.backend.tray_icon_event("draftory-tray", left_release());
  shell.backend.pump();
  EXPECT_EQ(shell.intent().source, "tray");
  EXPECT_EQ(shell.intent().revision, 2u);
}

// Keeps the menu's order, so comparing the result checks the order of the items as well as their
// wording.
std::vector<std::string> menu_texts(const desktop::testing::TrayState& tray) {
  std::vector<std::string> out;
  for (const auto& item : tray.menu) out.push_back(item.text);
  return out;
}

TEST(Tray, SavingTheLocaleRebuildsTheMenuAndTheHelpPageFollowsIt) {
  ShellHarness shell;
  ASSERT_EQ(shell.start(), -1);
  EXPECT_EQ(menu_texts(shell.backend.tray("draftory-tray")),
            (std::vector<std::string>{"Open", "Help", "Feedback", "Check for Updates", "Exit"}));
  // The running tray must change at once, with no restart of the shell.
  ASSERT_TRUE(shell.call("main", "save_boot_locale", {{"locale", "zh-TW"}}).ok());
  EXPECT_EQ(menu_texts(shell.backend.tray("draftory-tray")),
            (std::vector<std::string>{"開啟", "說明", "回饋", "檢查更新", "結束"}));
  shell.backend.tray_menu("draftory-tray", "tray-help");
  ASSERT_TRUE(shell.backend.pump_until([&] { return !shell.backend.opened().empty(); }, 5s));
  const std::string target = shell.backend.opened()[0].detail.dump();
  // The saved locale is zh-TW, but the help address carries zh-Hant, so the value is mapped and
  // not passed through.
  EXPECT_NE(target.find("/docs/?pelvar_locale=zh-Hant"), std::string::npos) << target;
}

TEST(Tray, ASavedLocaleWhoseMenuCannotBeRebuiltStillSucceeds) {
  ShellHarness shell;
  ASSERT_EQ(shell.start(), -1);
  // Set after start(), so the first menu is built normally and only the rebuild is refused.
  shell.backend.fail("tray:draftory-tray", "tray.set_menu", "menu refused");
  ::testing::internal::CaptureStderr();
  auto reply = shell.call("main", "save_boot_locale", {{"locale", "zh-CN"}});
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(reply.ok()) << reply.error();
  EXPECT_NE(err.find("menu refused"), std::string::npos) << err;
  // The locale is stored although the menu kept its old texts: the failed rebuild is logged and
  // does not undo the save.
  EXPECT_EQ(boot_preferences::get_boot_preferences().locale, "zh-CN");
}

TEST(Tray, TheMenuStartsInTheStoredLanguage) {
  // Saved before the shell starts, so set-up has to read it from storage. The function answers an
  // error if there is one, so nullopt means success.
  ASSERT_EQ(boot_preferences::save_locale_file("zh-CN"), std::nullopt);
  ShellHarness shell;
  ASSERT_EQ(shell.start(), -1);
  EXPECT_EQ(menu_texts(shell.backend.tray("draftory-tray"))[0], "打开");
}

}  // namespace
}  // namespace shell
