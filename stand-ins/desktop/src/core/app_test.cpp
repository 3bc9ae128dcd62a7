// The core on the headless recorder: registry, bridge messages, admission, replies, events,
// channels, resources, runtime, lifecycle, tray and dialogs.
#include <gtest/gtest.h>

#include <fstream>

#include <atomic>
#include <latch>
#include <mutex>
#include <thread>

#include "core/app_core.h"
#include "core/test_names.h"
#include "headless/harness.h"

namespace desktop {
namespace {

using namespace std::chrono_literals;
using test::Harness;

// Counter and Other exist so that the registry, which looks state up by type, can be asked for two
// unrelated types. The value and the name let a test tell which instance was kept.
struct Counter {
  int value = 0;
};
struct Other {
  std::string name;
};

// --- state registry -----------------------------------------------------------------------

TEST(StateRegistry, FirstRegistrationWins) {
  Harness h;
  auto first = std::make_shared<Counter>(Counter{1});
  // The three Counter registrations carry 1, 2 and 3. The object holding 1 is in place when the
  // second builder call arrives, so 2 is ignored without an error. The attempt during setup gets
  // false back, which is how code that runs later learns that the type is already taken.
  h.builder().manage(first).manage(std::make_shared<Counter>(Counter{2}));
  bool second_in_setup = true;
  h.builder().setup([&](App& app) {
    second_in_setup = app.manage(std::make_shared<Counter>(Counter{3}));
    EXPECT_TRUE(app.manage(std::make_shared<Other>(Other{"b"})));
    return Status{};
  });
  h.start();
  EXPECT_FALSE(second_in_setup);
  // Comparing addresses rather than values proves that the registry hands out the very object it
  // was given and not a copy. Code that keeps its own shared pointer therefore sees the same
  // state.
  EXPECT_EQ(&h.app().state<Counter>(), first.get());
  EXPECT_EQ(h.app().state<Other>().name, "b");
  // An absent type gives a null pointer here, while state() ends the process for the same
  // condition. Code that can live without the state has to use try_state.
  EXPECT_EQ(h.app().try_state<std::string>(), nullptr);
}

// EXPECT_DEATH runs the statement in a child process and matches its error output against a
// regular expression, which is why the brackets and parentheses are escaped. The message must name
// the missing type in full, including its anonymous namespace.
TEST(StateRegistryDeathTest, MissingStateIsFatal) {
  Harness h;
  h.start();
  EXPECT_DEATH(h.app().state<Other>(), "\\[desktop\\] state not managed: desktop::\\(anonymous namespace\\)::Other");
}

// --- assembly -----------------------------------------------------------------------------

TEST(Assembly, SetupRunsAfterTheWindowsExistAndBeforeReady) {
  Harness h;
  std::vector<std::string> order;
  h.builder().setup([&](App& app) {
    // The window count goes into the recorded text, so one comparison checks both order and
    // completeness: "setup:3" means that main, updater and other had all been created when setup
    // ran.
    order.push_back("setup:" + std::to_string(app.window_labels().size()));
    EXPECT_NE(app.window("main"), nullptr);
    return Status{};
  });
  h.start(test::standard_config(), [&](App&, RunEvent& e) {
    if (e.kind == RunEvent::Kind::Ready) order.push_back("ready");
  });
  EXPECT_EQ(order, (std::vector<std::string>{"setup:3", "ready"}));
  // Creating a window does not show it. Code that wants a window on screen must call show itself,
  // and several later tests rely on this hidden starting state.
  EXPECT_FALSE(h.backend().window_state("main").visible);
  EXPECT_FALSE(h.backend().window_state("updater").visible);
}

TEST(Assembly, FailedSetupEndsWithStatusOne) {
  Harness h;
  h.builder().setup([](App&) { return Status(fail("no config")); });
  // Building succeeds because setup does not run until run() is called. The failed status
  // therefore surfaces as the return value of run(), not as a build error.
  ASSERT_TRUE(h.build().ok());
  EXPECT_EQ(h.run(), 1);
}

// One way of spoiling a valid configuration. The change is applied to a fresh standard
// configuration, so the expected error can come from that single defect. The error member leaves
// out the common prefix, which the test puts in front before comparing the whole text.
struct ConfigCase {
  const char* what;
  std::function<void(AppConfig&)> change;
  const char* error;
};
class InvalidConfig : public ::testing::TestWithParam<ConfigCase> {};
TEST_P(InvalidConfig, BuildFails) {
  Harness h;
  AppConfig c = test::standard_config();
  GetParam().change(c);
  Status s = h.build(c);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), std::string("invalid configuration: ") + GetParam().error);
}
// Each row breaks one rule and leaves the rest valid. The size {0, 10} shows that one bad
// dimension is enough. The 2 x 2 icon would need 2 x 2 x 4 = 16 bytes and gets 3.
INSTANTIATE_TEST_SUITE_P(
    Table, InvalidConfig,
    ::testing::Values(
        ConfigCase{"duplicate label", [](AppConfig& c) { c.windows[1].label = "main"; },
                   "window label \"main\" is used twice"},
        ConfigCase{"empty label", [](AppConfig& c) { c.windows[0].label.clear(); }, "a window has no label"},
        ConfigCase{"absolute page", [](AppConfig& c) { c.windows[0].page = "/index.html"; },
                   "the page of window \"main\" must be relative"},
        ConfigCase{"page with a scheme", [](AppConfig& c) { c.windows[0].page = "https://x/"; },
                   "the page of window \"main\" must be relative"},
        ConfigCase{"zero size", [](AppConfig& c) { c.windows[0].size = {0, 10}; },
                   "the sizes of window \"main\" must be positive"},
        ConfigCase{"short icon", [](AppConfig& c) { c.default_window_icon = Rgba32Image{2, 2, {1, 2, 3}}; },
                   "the window icon must hold width x height x 4 bytes"},
        ConfigCase{"bad grant key", [](AppConfig& c) { c.grants.push_back({"plugin:Window|close", {"main"}}); },
                   "invalid grant key plugin:Window|close"},
        ConfigCase{"no entry page", [](AppConfig& c) {
                     // The configuration stores a pointer to the table, and the build reads it
                     // after this lambda has returned. A plain local would be gone by then, hence
                     // the static.
                     static const AssetTable empty{};
                     c.assets = &empty;
                   },
                   "the asset table has no /index.html"},
        ConfigCase{"http endpoint", [](AppConfig& c) { c.updater.endpoints = {"http://u/x"}; },
                   "Update endpoint must use HTTPS: http://u/x"},
        ConfigCase{"unknown placeholder", [](AppConfig& c) { c.updater.endpoints = {"https://u/{{os}}"}; },
                   "Invalid update endpoint: unknown placeholder {{os}}"}),
    test::CaseName());

// The folder is derived from the executable's path: drop the file name, require that it lay in
// Contents/MacOS, then go to the sibling Resources. The path has to be set before the start for
// the core to see it.
TEST(Assembly, ResourceDirIsBesideTheExecutableFolder) {
  Harness h;
  h.backend().set_executable_path("/b/Draftory Pelvar.app/Contents/MacOS/vaskor-pelvar-shell");
  h.start();
  EXPECT_EQ(h.app().resource_dir().value(), "/b/Draftory Pelvar.app/Contents/Resources");

  // A program outside such a bundle gets an error value rather than a guessed folder, and the
  // start itself still succeeds. The failure appears when the folder is asked for.
  Harness loose;
  loose.backend().set_executable_path("/usr/bin/vaskor-pelvar-shell");
  loose.start();
  EXPECT_EQ(loose.app().resource_dir().error(),
            "cannot resolve the resource folder: the executable is not inside Contents/MacOS");
}

// The accessors still return a usable object when a plug-in was not registered, and the missing
// registration is reported as an error by the call made on it. Callers need to check the result,
// not the accessor.
TEST(Assembly, UnregisteredPluginsAnswerTheirText) {
  Harness h;
  h.start();
  EXPECT_EQ(h.app().opener().open_url("https://x").error(), "the opener plug-in is not registered");
  EXPECT_EQ(h.app().deep_link().current().error(), "the deep-link plug-in is not registered");
  EXPECT_EQ(h.app().updater_builder().build().error(), "the updater plug-in is not registered");
}

// --- bridge messages ----------------------------------------------------------------------

enum class Outcome { Dispatched, Dropped, Error };
// One raw message and what should become of it. The text is a function because a page's key is
// known only once the harness has started, long after the table was built. The error member is
// read for the Error outcome alone.
struct MessageCase {
  const char* what;
  std::function<std::string(const std::string& key)> text;
  Outcome outcome;
  const char* error;
};
class BridgeMessages : public ::testing::TestWithParam<MessageCase> {};
TEST_P(BridgeMessages, Outcome) {
  Harness h;
  std::vector<Json> seen;
  h.builder().invoke_handler([&](Invocation call) {
    seen.push_back(call.args());
    call.responder().resolve("done");
    // Returning true claims the command. Returning false would let the core answer that the
    // command was not found, as the routing tests show.
    return true;
  });
  h.start();
  auto& page = h.page();
  // The last argument is the id that the returned reply object waits for, so it has to match the 7
  // written in the table rows.
  auto reply = page.post_raw(GetParam().text(page.key()), "pelvar-app://localhost/index.html", 7);
  // The queue is drained before judging the outcome. Without this, the Dropped rows would pass
  // merely because nothing had been processed yet.
  h.backend().pump();
  switch (GetParam().outcome) {
    case Outcome::Dispatched:
      ASSERT_TRUE(reply.wait());
      EXPECT_TRUE(reply.ok());
      EXPECT_EQ(seen.size(), 1u);
      // The handler gets an object even when the message had null or no arguments, so handlers can
      // look up fields without first testing the type.
      EXPECT_TRUE(seen.at(0).is_object());
      break;
    // A message without a valid id or the page's key gets no answer at all, not even an error.
    // That differs from the Error rows, whose id and key are good and whose caller can therefore
    // be told what was wrong.
    case Outcome::Dropped:
      EXPECT_TRUE(page.deliveries().empty());
      EXPECT_TRUE(seen.empty());
      break;
    case Outcome::Error:
      ASSERT_TRUE(reply.wait());
      EXPECT_FALSE(reply.ok());
      EXPECT_EQ(reply.error(), GetParam().error);
      EXPECT_TRUE(seen.empty());
      break;
  }
}
// Builds a message with the right protocol version and the given key. The rest must be empty or
// start with a comma, since it is pasted straight after the key. With key k and rest ,"id":7 the
// result is {"v":1,"key":"k","id":7}.
std::string message(const std::string& key, const std::string& rest) {
  return R"({"v":1,"key":")" + key + "\"" + rest + "}";
}
// The id 9007199254740992 is 2^53, one above the largest integer that a JavaScript number can hold
// without ambiguity, so it marks the first value refused at the upper end. The negative id covers
// the lower end.
INSTANTIATE_TEST_SUITE_P(
    Table, BridgeMessages,
    ::testing::Values(
        MessageCase{"valid", [](auto& k) { return message(k, R"(,"id":7,"cmd":"go","args":{"a":1})"); },
                    Outcome::Dispatched, ""},
        MessageCase{"args null", [](auto& k) { return message(k, R"(,"id":7,"cmd":"go","args":null)"); },
                    Outcome::Dispatched, ""},
        MessageCase{"args missing", [](auto& k) { return message(k, R"(,"id":7,"cmd":"go")"); },
                    Outcome::Dispatched, ""},
        MessageCase{"missing id", [](auto& k) { return message(k, R"(,"cmd":"go")"); }, Outcome::Dropped, ""},
        MessageCase{"negative id", [](auto& k) { return message(k, R"(,"id":-1,"cmd":"go")"); }, Outcome::Dropped, ""},
        MessageCase{"id of 2^53", [](auto& k) { return message(k, R"(,"id":9007199254740992,"cmd":"go")"); },
                    Outcome::Dropped, ""},
        MessageCase{"not JSON", [](auto&) { return std::string("{nope"); }, Outcome::Dropped, ""},
        MessageCase{"wrong key", [](auto&) { return message("0123", R"(,"id":7,"cmd":"go")"); }, Outcome::Dropped, ""},
        MessageCase{"no key (a frame)", [](auto&) { return std::string(R"({"v":1,"id":7,"cmd":"go"})"); },
                    Outcome::Dropped, ""},
        MessageCase{"cmd a number", [](auto& k) { return message(k, R"(,"id":7,"cmd":5)"); }, Outcome::Error,
                    "invalid bridge message: `cmd` must be a string of 1 to 128 characters"},
        MessageCase{"cmd empty", [](auto& k) { return message(k, R"(,"id":7,"cmd":"")"); }, Outcome::Error,
                    "invalid bridge message: `cmd` must be a string of 1 to 128 characters"},
        MessageCase{"args an array", [](auto& k) { return message(k, R"(,"id":7,"cmd":"go","args":[1])"); },
                    Outcome::Error, "invalid bridge message: `args` must be an object"},
        MessageCase{"another protocol", [](auto& k) { return R"({"v":2,"key":")" + k + R"(","id":7,"cmd":"go"})"; },
                    Outcome::Error, "invalid bridge message: unsupported protocol version"},
        MessageCase{"32 MiB + 1 bytes",
                    [](auto& k) {
                      // The argument object and its string are left open on purpose, so that the
                      // padding can be added inside the string.
                      std::string head = message(k, R"(,"id":7,"cmd":"go","args":{"pad":")");
                      // Removes the closing brace that message() appended, because the text has to
                      // continue at this point.
                      head.pop_back();
                      // Sizes the padding so that the total is exactly one byte over the limit.
                      // The 3 stands for the closing quote and two braces added on the next line:
                      // head + pad + 3 = kBridgeMessageLimit + 1.
                      const std::size_t pad = kBridgeMessageLimit + 1 - head.size() - 3;
                      return head + std::string(pad, 'x') + "\"}}";
                    },
                    Outcome::Error, "bridge message larger than 32 MiB"}),
    test::CaseName());

// Both messages carry the page's correct key and are well formed, so the address of the sending
// document is the sole reason to drop them. The second one has the right scheme but another host,
// which shows that matching the scheme is not enough.
TEST(BridgeMessagesFromElsewhere, ForeignDocumentIsDropped) {
  Harness h;
  bool called = false;
  // The assignment doubles as the return value, so the handler records the call and claims it in
  // one expression.
  h.builder().invoke_handler([&](Invocation) { return called = true; });
  h.start();
  auto& page = h.page();
  page.post_raw(message(page.key(), R"(,"id":1,"cmd":"go")"), "https://evil.example/");
  page.post_raw(message(page.key(), R"(,"id":2,"cmd":"go")"), "pelvar-app://evil/index.html");
  h.backend().pump();
  EXPECT_FALSE(called);
  EXPECT_TRUE(page.deliveries().empty());
}

TEST(Replies, InvalidUtf8IsReplacedAndErrorsArriveVerbatim) {
  Harness h;
  h.builder().invoke_handler([](Invocation call) {
    // The literal is split because b is a hexadecimal digit: written together, \xffb would be read
    // as one escape. The lone byte 0xff is never valid UTF-8, and the page must receive U+FFFD in
    // its place, whose UTF-8 form is the bytes EF BF BD.
    if (call.command() == "bad") call.responder().resolve(Json(std::string("a\xff" "b")));
    else call.responder().reject("This window cannot call application commands.");
    return true;
  });
  h.start();
  auto bad = h.page().invoke("bad");
  auto refused = h.page().invoke("refused");
  ASSERT_TRUE(bad.wait() && refused.wait());
  EXPECT_EQ(bad.value(), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(refused.error(), "This window cannot call application commands.");
}

// --- routing and admission ----------------------------------------------------------------

struct RouteCase {
  const char* what;
  // The window whose page makes the call. The same command can be allowed from one label and
  // refused from another.
  const char* label;
  const char* cmd;
  Json args;
  bool ok;
  std::string outcome;  // the error text, or the value's dump
};
class Routing : public ::testing::TestWithParam<RouteCase> {};
TEST_P(Routing, Outcome) {
  const RouteCase& c = GetParam();
  Harness h;
  // The opener is registered so that its rows get as far as the URL check. Without it they would
  // end in the text for an unregistered plug-in.
  h.builder().opener();
  h.builder().invoke_handler([](Invocation call) {
    if (call.command() != "echo") return false;
    // Answering with the label shows which window the core attributed the call to, since the page
    // does not send the label among its arguments.
    call.responder().resolve(call.webview_label());
    return true;
  });
  h.start();
  auto reply = h.page(c.label).invoke(c.cmd, c.args);
  ASSERT_TRUE(reply.wait());
  EXPECT_EQ(reply.ok(), c.ok) << reply.error();
  // A value is compared in its JSON form, so a string keeps its quotes ("other" with quotes) and a
  // command without a result reads null. An error is compared as plain text.
  EXPECT_EQ(reply.ok() ? reply.value().dump() : reply.error(), c.outcome);
}
// Window "other" is refused a plug-in command, yet its application command reaches the handler, so
// the grants do not guard application commands. A handler that must serve certain windows only has
// to check the label itself. The opener rows show that the scheme is compared without regard to
// case, and that a "with" argument is refused even when the URL is acceptable.
INSTANTIATE_TEST_SUITE_P(
    Table, Routing,
    ::testing::Values(
        RouteCase{"dragging main", "main", "plugin:window|start_dragging", Json::object(), true, "null"},
        RouteCase{"close main", "main", "plugin:window|close", Json::object(), true, "null"},
        RouteCase{"close updater", "updater", "plugin:window|close", Json::object(), true, "null"},
        RouteCase{"set_size not granted", "main", "plugin:window|set_size", Json::object(), false,
                  "plugin:window|set_size is not allowed for window \"main\""},
        RouteCase{"other window refused", "other", "plugin:window|close", Json::object(), false,
                  "plugin:window|close is not allowed for window \"other\""},
        RouteCase{"other window reaches the handler", "other", "echo", Json::object(), true, "\"other\""},
        RouteCase{"application command gets the label", "updater", "echo", Json::object(), true, "\"updater\""},
        RouteCase{"malformed key", "main", "plugin:window", Json::object(), false,
                  "plugin:window is not allowed for window \"main\""},
        RouteCase{"menu is not supported", "main", "plugin:menu|new", Json::object(), false,
                  "plugin:menu|new is not supported"},
        RouteCase{"install withheld", "main", "plugin:updater|install", Json::object(), false,
                  "plugin:updater|install is not available: updates are installed by the application"},
        RouteCase{"unknown command", "main", "present", Json::object(), false, "command present not found"},
        RouteCase{"https", "main", "plugin:opener|open_url", Json{{"url", "https://x"}}, true, "null"},
        RouteCase{"upper-case scheme", "main", "plugin:opener|open_url", Json{{"url", "HTTPS://x"}}, true, "null"},
        RouteCase{"mailto", "main", "plugin:opener|open_url", Json{{"url", "mailto:a@b"}}, true, "null"},
        RouteCase{"tel", "main", "plugin:opener|open_url", Json{{"url", "tel:1"}}, true, "null"},
        RouteCase{"file", "main", "plugin:opener|open_url", Json{{"url", "file:///etc/passwd"}}, false,
                  "URL not allowed by the opener scope: file:///etc/passwd"},
        RouteCase{"javascript", "main", "plugin:opener|open_url", Json{{"url", "javascript:alert(1)"}}, false,
                  "URL not allowed by the opener scope: javascript:alert(1)"},
        RouteCase{"control character", "main", "plugin:opener|open_url", Json{{"url", "https://x/\n"}}, false,
                  "URL not allowed by the opener scope: https://x/\n"},
        RouteCase{"with is not supported", "main", "plugin:opener|open_url",
                  Json{{"url", "https://x"}, {"with", "firefox"}}, false, "plugin:opener|open_url is not supported"},
        RouteCase{"app version", "updater", "plugin:app|version", Json::object(), true, "\"1.0.34\""},
        RouteCase{"framework version", "main", "plugin:app|framework_version", Json::object(), true, "\"1.0.0\""},
        RouteCase{"webviews", "main", "plugin:webview|get_all_webviews", Json::object(), true,
                  R"([{"label":"main","windowLabel":"main"},{"label":"updater","windowLabel":"updater"},{"label":"other","windowLabel":"other"}])"},
        RouteCase{"bad argument", "main", "plugin:window|set_title", Json{{"value", 3}}, false,
                  "invalid args `value` for command `plugin:window|set_title`: expected a string, got number"},
        RouteCase{"reserved event", "main", "plugin:event|emit", Json{{"event", "pelvar://resize"}}, false,
                  "event name is reserved: pelvar://resize"},
        RouteCase{"invalid event", "main", "plugin:event|emit", Json{{"event", "a b"}}, false,
                  "invalid event name: a b"},
        RouteCase{"unknown target", "main", "plugin:event|emit_to", Json{{"target", "x"}, {"event", "e"}}, false,
                  "no window labelled \"x\""},
        RouteCase{"unknown resource", "main", "plugin:resources|close", Json{{"rid", 4}}, false,
                  "resource id 4 is not available"}),
    test::CaseName());

TEST(Routing, OpenerCallsAreRecordedAndFailuresPassThrough) {
  Harness h;
  h.builder().opener();
  h.start();
  h.backend().fail("app", "opener.open_url", "no handler for mailto", true);
  auto failed = h.page().invoke("plugin:opener|open_url", {{"url", "mailto:a@b"}});
  auto opened = h.page().invoke("plugin:opener|open_url", {{"url", "https://x/"}});
  ASSERT_TRUE(failed.wait() && opened.wait());
  EXPECT_EQ(failed.error(), "no handler for mailto");
  const auto ops = h.backend().opened();
  // The refused attempt is recorded as well, so two operations are expected and the successful one
  // sits at index 1.
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(ops[1].detail["target"], "https://x/");
}

// The page sends no window label, so the core must use the window the call came from. Checking
// that main kept its title proves that the command did not fall back to the first window.
TEST(Routing, WindowCommandsActOnTheCallingWindow) {
  Harness h;
  h.start();
  ASSERT_TRUE(h.page("updater").invoke("plugin:window|set_title", {{"value", "Now"}}).wait());
  auto title = h.page("updater").invoke("plugin:window|title");
  ASSERT_TRUE(title.wait());
  EXPECT_EQ(title.value(), "Now");
  EXPECT_EQ(h.backend().window_state("updater").title, "Now");
  EXPECT_EQ(h.backend().window_state("main").title, "Draftory Pelvar");
  // The updater cannot be maximised: the toggle does nothing.
  ASSERT_TRUE(h.page("updater").invoke("plugin:window|toggle_maximize").wait());
  // The reply has already arrived here, so an empty list means that the toggle was handled and did
  // nothing, not that it is still waiting. The call is answered all the same.
  EXPECT_TRUE(h.backend().ops("window.maximize").empty());
}

// --- replies --------------------------------------------------------------------------------

TEST(Replies, DroppedResponderRejectsTheCall) {
  Harness h;
  // The invocation is taken by value and destroyed when the handler returns, although true claimed
  // the call. Losing the last chance to reply must produce a rejection, otherwise the page would
  // wait forever.
  h.builder().invoke_handler([](Invocation) { return true; });
  h.start();
  auto reply = h.page().invoke("present_launch_intent");
  ASSERT_TRUE(reply.wait());
  EXPECT_EQ(reply.error(), "command present_launch_intent ended without a reply");
}

TEST(Replies, DuringEndingUnrepliedCallsAreDropped) {
  Harness h;
  // Keeps the call alive beyond the handler so that the test chooses when it is destroyed. It is
  // declared after the harness and so is destroyed before it, as locals go in reverse order.
  std::optional<Invocation> kept;
  h.builder().invoke_handler([&](Invocation call) {
    kept.emplace(std::move(call));
    return true;
  });
  h.start();
  auto reply = h.page().invoke("restart");
  h.backend().pump();
  // A false result means that nobody held the exit back, so the application is now ending.
  EXPECT_FALSE(h.backend().exit_request(kRestartExitCode));
  // Destroying an unanswered call normally sends the "ended without a reply" rejection. Once
  // ending has begun that must not happen, and the pump that follows gives a wrongly sent one the
  // chance to show up.
  kept.reset();
  h.backend().pump();
  EXPECT_FALSE(reply.ready());
  EXPECT_TRUE(h.backend().restarted());
}

TEST(Replies, LateReplyAfterReloadIsDroppedAndSecondReplyIgnored) {
  Harness h;
  std::optional<Invocation> kept;
  h.builder().invoke_handler([&](Invocation call) {
    if (call.command() == "twice") {
      // The first answer settles the call. The second value and the rejection are ignored without
      // throwing, so a handler with overlapping paths cannot change what the page has received.
      call.responder().resolve(1);
      call.responder().resolve(2);
      call.responder().reject("late");
      return true;
    }
    kept.emplace(std::move(call));
    return true;
  });
  h.start();
  auto twice = h.page().invoke("twice");
  ASSERT_TRUE(twice.wait());
  EXPECT_EQ(twice.value(), 1);
  h.page().invoke("slow");
  h.backend().pump();
  ASSERT_TRUE(kept);
  // The reload falls between the call and its answer. The page that asked no longer exists, and
  // its reply must not reach the new document, where the id could belong to another call.
  h.page().reload();
  std::thread worker([&] { kept->responder().resolve("too late"); });
  // Joining first makes sure the late reply has been handed over before the queue is drained, so
  // the count below cannot pass by luck.
  worker.join();
  h.backend().pump();
  const auto deliveries = h.page().deliveries();
  EXPECT_EQ(deliveries.size(), 1u);  // only the first reply of "twice"
}

// --- events ---------------------------------------------------------------------------------

TEST(Events, WorkerEventsAndReplyKeepTheirOrder) {
  Harness h;
  h.builder().invoke_handler([](Invocation call) {
    // The call moves into the thread and so outlives the handler. Left behind, it would be
    // destroyed on return and rejected before the work was done. The thread is detached because
    // waiting for the reply already tells the test that the work has finished.
    std::thread([call = std::move(call)]() mutable {
      (void)call.app().emit("a", 1);
      (void)call.app().emit("b", 2);
      call.responder().resolve("reply");
    }).detach();
    return true;
  });
  h.start();
  for (const char* name : {"a", "b"}) {
    // Each listen call is awaited before the work starts, because events go only to pages that are
    // listening when they are delivered.
    ASSERT_TRUE(h.page().invoke("plugin:event|listen", {{"event", name}, {"handler", 1}}).wait());
  }
  auto reply = h.page().invoke("work");
  ASSERT_TRUE(reply.wait());
  std::vector<std::string> order;
  for (const auto& d : h.page().deliveries()) {
    // The delivery list also holds the replies to the two listen calls. Picking out the one whose
    // value is "reply" leaves just the three entries whose order matters.
    if (d["kind"] == "event") order.push_back(d["name"]);
    else if (d["reply"].contains("value") && d["reply"]["value"] == "reply") order.push_back("reply");
  }
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "reply"}));
}

// The targeted event carries 1 and the broadcast carries 2. Main must see only 2, while updater
// must see 1 and then 2, in the order sent. An event that nobody listens to still counts as
// success.
TEST(Events, EmitToReachesOnlyItsTargetAndOnlyListeningPages) {
  Harness h;
  h.start();
  for (const char* label : {"main", "updater"}) {
    ASSERT_TRUE(h.page(label).invoke("plugin:event|listen", {{"event", "note"}, {"handler", 3}}).wait());
  }
  ASSERT_TRUE(h.app().emit_to("updater", "note", {{"n", 1}}).ok());
  ASSERT_TRUE(h.app().emit("note", {{"n", 2}}).ok());
  ASSERT_TRUE(h.app().emit("unheard", 0).ok());
  h.backend().pump();
  EXPECT_EQ(h.page("main").events(), (std::vector<std::pair<std::string, Json>>{{"note", {{"n", 2}}}}));
  EXPECT_EQ(h.page("updater").events(),
            (std::vector<std::pair<std::string, Json>>{{"note", {{"n", 1}}}, {"note", {{"n", 2}}}}));
  EXPECT_EQ(h.app().emit_to("nobody", "note", 1).error(), "no window labelled \"nobody\"");
  EXPECT_EQ(h.app().emit("bad name!", 1).error(), "invalid event name: bad name!");
}

TEST(Events, PageLoadClearsListenersAndNativeListenersRunOnMain) {
  Harness h;
  h.start();
  std::vector<Json> heard;
  std::thread::id heard_on;
  const ListenerId id = h.app().listen("note", [&](const Json& p) {
    heard.push_back(p);
    heard_on = std::this_thread::get_id();
  });
  ASSERT_TRUE(h.page().invoke("plugin:event|listen", {{"event", "note"}, {"handler", 1}}).wait());
  // Reloading forgets the page's listener, so the new document has to subscribe again. The native
  // listener belongs to the application and stays.
  h.page().reload();
  // The event is sent from a worker, yet the listener must run on the thread that pumps. Joining
  // the worker first means the event is already queued when the pump starts.
  std::thread([&] { (void)h.app().emit("note", 5); }).join();
  h.backend().pump();
  EXPECT_TRUE(h.page().events().empty());
  EXPECT_EQ(heard, std::vector<Json>{5});
  EXPECT_EQ(heard_on, std::this_thread::get_id());
  // After unlisten the second event is sent and pumped as before, and the count must stay at 1. A
  // listener that captures local variables has to be removed or outlived in this way.
  h.app().unlisten(id);
  (void)h.app().emit("note", 6);
  h.backend().pump();
  EXPECT_EQ(heard.size(), 1u);
}

TEST(Events, EmitWhileHoldingALockTheListenerTakesDoesNotDeadlock) {
  Harness h;
  h.start();
  std::mutex m;
  int got = 0;
  h.app().listen("tick", [&](const Json&) {
    std::lock_guard lock(m);
    ++got;
  });
  {
    // std::mutex is not recursive, so if emit ran the listener directly, this thread would try to
    // lock a mutex it already holds. The inner block gives the lock back before the pump runs the
    // listener.
    std::lock_guard lock(m);
    ASSERT_TRUE(h.app().emit("tick", nullptr).ok());  // returns at once: the listener runs later
  }
  h.backend().pump();
  EXPECT_EQ(got, 1);
}

// --- channels and resource tables -------------------------------------------------------------

struct Thing : Resource {
  // This text finishes the error for a lookup of the wrong type, article included: "resource id 2
  // does not hold" is followed by "an update" when an Update is asked for. A new resource type
  // should word it to fit that sentence.
  static constexpr std::string_view kKindText = "a thing";
  std::string_view kind() const override { return "thing"; }
};
struct Update : Resource {
  static constexpr std::string_view kKindText = "an update";
  std::string_view kind() const override { return "update"; }
};

TEST(Channels, MessagesArriveInOrderAndCloseOnReload) {
  Harness h;
  std::optional<Channel> channel;
  h.builder().invoke_handler([&](Invocation call) {
    // The channel is looked up by argument name, and its error text is passed on to the page. The
    // malformed arguments at the end of the test take this path.
    auto c = call.channel("onEvent");
    if (!c.ok()) {
      call.responder().reject(c.error());
      return true;
    }
    channel.emplace(c.value());
    // The thread gets its own copy of the channel, and it is joined before the reply is given. All
    // 50 messages are thus sent ahead of the reply, which is why the test may count them as soon
    // as the reply has arrived.
    std::thread([c = c.value()]() mutable {
      for (int i = 0; i < 50; ++i) (void)c.send(i);
    }).join();
    call.responder().resolve(nullptr);
    return true;
  });
  h.start();
  auto sim = h.page().make_channel();
  ASSERT_TRUE(h.page().invoke("download", {{"onEvent", sim.arg}}).wait());
  ASSERT_EQ(sim.messages->size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ((*sim.messages)[static_cast<std::size_t>(i)], i);
  h.page().reload();
  // After a reload a sender learns from the returned error that its page is gone. A long-running
  // job can use this to stop its work.
  EXPECT_EQ(channel->send(1).error(), "channel " + std::to_string(channel->id()) + " is closed");

  // The three bad arguments are an object with an extra field, a negative id and a plain number.
  // All give the same error, which names the argument and the command.
  for (const Json& bad : {Json{{"__pelvarChannel", 1}, {"extra", 1}}, Json{{"__pelvarChannel", -1}}, Json(1)}) {
    auto reply = h.page().invoke("download", {{"onEvent", bad}});
    ASSERT_TRUE(reply.wait());
    EXPECT_EQ(reply.error(), "invalid args `onEvent` for command `download`: expected a channel");
  }
}

TEST(Resources, IdsGrowAndTheTableEmptiesOnReload) {
  Harness h;
  std::shared_ptr<ResourceTable> table;
  h.builder().invoke_handler([&](Invocation call) {
    // Holding the table beyond the handler lets the test look into it after the reload, when no
    // call is left to get it from.
    table = call.resources();
    // Elements of a braced list are evaluated from left to right, so the first add gets id 1 and
    // the second id 2.
    call.responder().resolve(Json::array({table->add(std::make_shared<Thing>()), table->add(std::make_shared<Thing>())}));
    return true;
  });
  h.start();
  auto reply = h.page().invoke("make");
  ASSERT_TRUE(reply.wait());
  EXPECT_EQ(reply.value(), Json::array({1, 2}));
  EXPECT_TRUE(table->get<Thing>(2).ok());
  // An id that exists but holds another type gets its own error, distinct from the one for an id
  // that is gone.
  EXPECT_EQ(table->get<Update>(2).error(), "resource id 2 does not hold an update");
  // Closing id 1 from the page must leave id 2 in place, since the lookup after the reload is
  // meant to show that the reload removed it.
  ASSERT_TRUE(h.page().invoke("plugin:resources|close", {{"rid", 1}}).wait());
  EXPECT_EQ(table->get<Thing>(1).error(), "resource id 1 is not available");
  h.page().reload();
  EXPECT_EQ(table->get<Thing>(2).error(), "resource id 2 is not available");
}

// --- runtime ----------------------------------------------------------------------------------

TEST(Runtime, PoolGrowsPastWaitingTasks) {
  Harness h;
  h.start();
  // Twenty tasks block on this latch and so occupy their threads. The twenty-first can run only if
  // the pool adds a thread instead of queueing behind them, so a pool fixed at twenty or fewer
  // would run into the five-second limit.
  std::latch release(1);
  std::atomic<int> started{0};
  for (int i = 0; i < 20; ++i) {
    h.app().runtime().spawn([&] {
      ++started;
      release.wait();
    });
  }
  std::atomic<bool> twenty_first{false};
  h.app().runtime().spawn([&] { twenty_first = true; });
  // EXPECT rather than ASSERT matters here: a failed ASSERT would leave the function before the
  // latch is released, with the twenty tasks still waiting on it.
  EXPECT_TRUE(h.backend().pump_until([&] { return twenty_first.load(); }, 5s));
  release.count_down();
}

TEST(Runtime, ThrowingTaskDoesNotStopTheNextAndBlockingReturnsTheText) {
  Harness h;
  h.start();
  // An exception that left a thread's function would end the whole process. The pool has to catch
  // it and stay able to run the next task.
  h.app().runtime().spawn([] { throw std::runtime_error("boom"); });
  std::atomic<bool> after{false};
  h.app().runtime().spawn([&] { after = true; });
  EXPECT_TRUE(h.backend().pump_until([&] { return after.load(); }, 5s));
  auto value = h.app().runtime().blocking([] { return 41 + 1; });
  EXPECT_EQ(value.value(), 42);
  // The return type is spelled out because a lambda that only throws would be deduced as returning
  // void. The exception's own text ends up behind the "blocking job failed: " prefix.
  auto thrown = h.app().runtime().blocking([]() -> int { throw std::runtime_error("disk full"); });
  EXPECT_EQ(thrown.error(), "blocking job failed: disk full");
}

TEST(Runtime, RunOnMainAndWait) {
  Harness h;
  h.start();
  EXPECT_EQ(h.app().run_on_main_and_wait([] { return 7; }).value(), 7);  // inline on main
  std::optional<Result<std::thread::id>> from_worker;
  std::thread worker([&] { from_worker = h.app().run_on_main_and_wait([] { return std::this_thread::get_id(); }); });
  // The pump has to come before the join. The worker waits for a job that only this thread can
  // run, so joining first would block both for good.
  EXPECT_TRUE(h.backend().pump_until([&] { return from_worker.has_value(); }, 5s));
  worker.join();
  EXPECT_EQ(from_worker->value(), std::this_thread::get_id());

  std::optional<Status> waited;
  // Nothing pumps the queue while this worker waits, so its job cannot run. Ending the application
  // must release the worker with an error, otherwise the join below would hang.
  std::thread stuck([&] { waited = h.app().run_on_main_and_wait([] {}); });
  std::this_thread::sleep_for(20ms);  // let the worker queue its job before ending starts
  h.backend().signal_term();
  stuck.join();
  EXPECT_EQ(waited->error(), "the event loop has stopped");
  // Work posted after the end is refused with the same text, so callers need to handle a single
  // message for both cases.
  EXPECT_EQ(h.app().post([] {}).error(), "the event loop has stopped");
}

// --- lifecycle --------------------------------------------------------------------------------

struct ExitCase {
  const char* what;
  // Whether the application's callback vetoes the exit. The requested code and the expected status
  // are separate: a request without a code that goes through ends with status 0, and a restart
  // leaves no status at all.
  bool prevented;
  std::optional<int> code;
  std::optional<int> status;
  bool restarted;
};
class ExitRequests : public ::testing::TestWithParam<ExitCase> {};
TEST_P(ExitRequests, Outcome) {
  const ExitCase& c = GetParam();
  Harness h;
  h.start(test::standard_config(), [&](App&, RunEvent& e) {
    // The callback lets a restart pass even in the rows that prevent exits, which is why the
    // prevented restart row still expects a restart.
    if (e.kind == RunEvent::Kind::ExitRequested && c.prevented && e.code != kRestartExitCode) e.prevent_exit();
  });
  // The request returns true when it was held back, which is the case when neither a status nor a
  // restart is expected. For "prevented code 0" that gives true, for "allowed code 3" the status
  // is 3 and so it gives false.
  EXPECT_EQ(h.backend().exit_request(c.code), c.status == std::nullopt && !c.restarted);
  EXPECT_EQ(h.backend().exit_status(), c.status);
  EXPECT_EQ(h.backend().restarted(), c.restarted);
}
INSTANTIATE_TEST_SUITE_P(
    Table, ExitRequests,
    ::testing::Values(ExitCase{"prevented without code", true, std::nullopt, std::nullopt, false},
                      ExitCase{"prevented code 0", true, 0, std::nullopt, false},
                      ExitCase{"restart is not vetoed by the shell", true, kRestartExitCode, std::nullopt, true},
                      ExitCase{"allowed without code", false, std::nullopt, 0, false},
                      ExitCase{"allowed code 0", false, 0, 0, false},
                      ExitCase{"allowed code 3", false, 3, 3, false},
                      ExitCase{"allowed restart", false, kRestartExitCode, std::nullopt, true}),
    test::CaseName());

// The single-instance hold has to be released before the new process starts, or that process could
// find the old one still holding it. The test filters the recorded operations down to these two
// names, because only their relative order matters.
TEST(Lifecycle, RestartReleasesSingleInstanceFirstAndExecutesTheRecordedPath) {
  Harness h;
  h.builder().single_instance([](App&, std::vector<std::string>, std::string) {});
  h.backend().set_executable_path("/b/Draftory Pelvar.app/Contents/MacOS/vaskor-pelvar-shell");
  std::vector<std::string> events;
  h.start(test::standard_config(), [&](App&, RunEvent& e) {
    if (e.kind == RunEvent::Kind::Exit) events.push_back("exit");
  });
  h.app().restart();
  h.backend().pump();
  const auto ops = h.backend().ops();
  std::vector<std::string> names;
  for (const auto& op : ops) {
    if (op.name == "single_instance.release" || op.name == "app.restart") names.push_back(op.name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"single_instance.release", "app.restart"}));
  const auto restart = h.backend().ops("app.restart").at(0).detail;
  EXPECT_EQ(restart["path"], "/b/Draftory Pelvar.app/Contents/MacOS/vaskor-pelvar-shell");
  // The argument list holds just the program path, as is usual for the first argument.
  EXPECT_EQ(restart["args"], Json::array({"/b/Draftory Pelvar.app/Contents/MacOS/vaskor-pelvar-shell"}));
  EXPECT_EQ(events, std::vector<std::string>{"exit"});
}

TEST(Lifecycle, SignalEndsWithStatusZeroDespiteTheVeto) {
  Harness h;
  std::vector<RunEvent::Kind> kinds;
  h.start(test::standard_config(), [&](App&, RunEvent& e) {
    kinds.push_back(e.kind);
    if (e.kind == RunEvent::Kind::ExitRequested) e.prevent_exit();
  });
  h.backend().signal_term();
  EXPECT_EQ(h.backend().exit_status(), 0);
  // The callback would veto any exit request, but the list shows that a signal raises none: the
  // loop goes straight from Ready to Exit. Cleanup that must also happen on a signal therefore
  // belongs in Exit.
  EXPECT_EQ(kinds, (std::vector<RunEvent::Kind>{RunEvent::Kind::Ready, RunEvent::Kind::Exit}));
}

TEST(Lifecycle, CloseRequestHidesUnlessAHookPreventsIt) {
  Harness h;
  bool prevent = false;
  std::vector<std::string> seen;
  // The hook hides the window itself when it prevents the close, because preventing also cancels
  // the default hiding.
  h.builder().on_window_event([&](Window& w, const WindowEvent& e) {
    if (e.kind != WindowEvent::Kind::CloseRequested) return;
    seen.push_back(w.label());
    if (prevent) {
      e.prevent_close();
      (void)w.hide();
    }
  });
  h.start();
  // The window starts hidden, so it must be shown before each close request, or the check that it
  // is hidden afterwards would prove nothing.
  ASSERT_TRUE(h.app().window("main")->show().ok());
  // False means that nobody prevented the close. Even so the window is only hidden and not
  // destroyed, so it can be shown again two lines further down.
  EXPECT_FALSE(h.backend().close_request("main"));
  EXPECT_FALSE(h.backend().window_state("main").visible);
  ASSERT_TRUE(h.app().window("main")->show().ok());
  prevent = true;
  EXPECT_TRUE(h.backend().close_request("main"));
  EXPECT_FALSE(h.backend().window_state("main").visible);
  EXPECT_EQ(seen, (std::vector<std::string>{"main", "main"}));
}

TEST(Lifecycle, EverythingBeforeSetupWaitsForIt) {
  Harness h;
  std::vector<std::string> order;
  // The first argument is the program itself, so the link is at index 1. The working directory
  // belongs to the second launch, not to the running process.
  h.builder().single_instance([&](App&, std::vector<std::string> args, std::string cwd) {
    order.push_back("launch:" + args.at(1) + "@" + cwd);
  });
  h.builder().invoke_handler([&](Invocation call) {
    order.push_back("call:" + call.command());
    call.responder().resolve(nullptr);
    return true;
  });
  h.builder().on_window_event([&](Window& w, const WindowEvent& e) {
    if (e.kind == WindowEvent::Kind::Focused) order.push_back("focus:" + w.label());
  });
  h.builder().setup([&](App& app) {
    order.push_back("setup");
    app.manage(std::make_shared<Counter>());
    return Status{};
  });
  // Build and run are called separately to open a gap in which the windows exist but setup has not
  // run. The call, the focus change and the second launch all arrive in that gap.
  ASSERT_TRUE(h.build().ok());
  h.page().invoke("early");
  h.backend().focus("main", true);
  h.backend().second_launch({"/bin/shell", "vaskor-pelvar://cad/open"}, "/work");
  EXPECT_TRUE(order.empty());
  h.run();
  h.backend().pump_until([&] { return order.size() == 4; }, 5s);
  // The held items follow setup in the order in which they arrived. Handlers can therefore rely on
  // state that setup registered, such as the Counter here.
  EXPECT_EQ(order, (std::vector<std::string>{"setup", "call:early", "focus:main",
                                              "launch:vaskor-pelvar://cad/open@/work"}));
}

TEST(Lifecycle, BareSecondLaunchIsReopen) {
  Harness h;
  std::vector<bool> reopened;
  int launches = 0;
  h.builder().single_instance([&](App&, std::vector<std::string>, std::string) { ++launches; });
  h.start(test::standard_config(), [&](App&, RunEvent& e) {
    if (e.kind == RunEvent::Kind::Reopen) reopened.push_back(e.has_visible_windows);
  });
  // A launch that brings nothing but the program path is treated as a wish to see the application
  // again. It raises Reopen and the single-instance callback is not called, so launches stays at
  // 0.
  h.backend().second_launch({"/bin/shell"}, "/");
  ASSERT_TRUE(h.app().window("updater")->show().ok());
  h.backend().reopen();
  h.backend().pump();
  // The flag tells whether a window was visible at the time of each request: false for the bare
  // launch while all windows were hidden, true once updater had been shown.
  EXPECT_EQ(reopened, (std::vector<bool>{false, true}));
  EXPECT_EQ(launches, 0);
}

// --- windows ------------------------------------------------------------------------------------

TEST(Windows, OperationsRunOnTheMainThreadOnly) {
  Harness h;
  h.start();
  Window* main = h.app().window("main");
  std::optional<Status> off_main;
  // The worker is joined while nobody pumps, so the refusal must be immediate. If show passed the
  // work to the main thread and waited, this line would never return.
  std::thread([&] { off_main = main->show(); }).join();
  EXPECT_EQ(off_main->error(), "window operations must run on the main thread");
  // A window has no native handle until it has been shown for the first time, so code that needs
  // the handle must call show before asking for it.
  EXPECT_EQ(main->native_handle().error(), "window is not realised");
  ASSERT_TRUE(main->show().ok());
  EXPECT_TRUE(main->native_handle().ok());
  EXPECT_EQ(main->set_title_bar_style(TitleBarStyle::Visible).error(),
            "title-bar style cannot change after the window was shown");
  EXPECT_TRUE(main->set_title_bar_style(TitleBarStyle::Overlay).ok());
  // A blank hidden title still names the product for task switchers.
  ASSERT_TRUE(main->set_title("").ok());
  EXPECT_EQ(main->title(), "");
  EXPECT_EQ(h.backend().window_state("main").title, "Draftory Pelvar");
  h.backend().fail("main", "window.show", "no display", true);
  EXPECT_EQ(main->show().error(), "no display");
}

TEST(Windows, ResizeAndFocusReachHooksAndThePageOnlyOnChange) {
  Harness h;
  std::vector<std::string> hooks;
  h.builder().on_window_event([&](Window&, const WindowEvent& e) {
    if (e.kind == WindowEvent::Kind::Resized) hooks.push_back("resized");
    if (e.kind == WindowEvent::Kind::Focused) hooks.push_back(e.focused ? "focus" : "blur");
  });
  h.start();
  for (const char* name : {"pelvar://resize", "pelvar://focus"}) {
    ASSERT_TRUE(h.page().invoke("plugin:event|listen", {{"event", name}, {"handler", 1}}).wait());
  }
  h.backend().resize("main", {800, 600});
  // Repeating the same size must reach neither the hooks nor the page, which keeps layout code
  // from running without need.
  h.backend().resize("main", {800, 600});
  h.backend().focus("main", true);
  h.backend().pump();
  EXPECT_EQ(hooks, (std::vector<std::string>{"resized", "focus"}));
  EXPECT_EQ(h.page().events(), (std::vector<std::pair<std::string, Json>>{
                                   {"pelvar://resize", {{"width", 800.0}, {"height", 600.0}}},
                                   {"pelvar://focus", {{"focused", true}}}}));
}

TEST(Windows, DropReachesTheHooksBeforeThePage) {
  Harness h;
  std::vector<std::string> order;
  // The hook asks the backend how many events the page has received so far. A 0 at the end of the
  // recorded text proves that the hook ran before the page was told about the drop.
  testing::HeadlessBackend* backend = &h.backend();
  h.builder().on_window_event([&](Window&, const WindowEvent& e) {
    if (e.kind == WindowEvent::Kind::DragDrop && e.phase == DragDropPhase::Drop) {
      order.push_back("hook:" + e.paths.at(0) + ":" + std::to_string(backend->page("main").events().size()));
    }
  });
  h.start();
  ASSERT_TRUE(h.page().invoke("plugin:event|listen", {{"event", "pelvar://drag-drop"}, {"handler", 1}}).wait());
  h.backend().drag_drop("main", DragDropPhase::Drop, {"/tmp/Sheet Set.dst"}, Position{3, 4});
  h.backend().pump();
  EXPECT_EQ(order, std::vector<std::string>{"hook:/tmp/Sheet Set.dst:0"});
  EXPECT_EQ(h.page().events().at(0).second,
            (Json{{"type", "drop"}, {"paths", {"/tmp/Sheet Set.dst"}}, {"position", {{"x", 3.0}, {"y", 4.0}}}}));
}

// --- tray -----------------------------------------------------------------------------------------

TEST(Tray, CreationMenuAndEvents) {
  Harness h;
  h.start();
  std::vector<std::string> got;
  // Menu events identify an item by nothing but its id, so two items sharing one could not be told
  // apart. The whole menu is refused, not just the second item.
  EXPECT_EQ(h.app().make_menu({{"open", "Open"}, {"open", "Again"}}).error(), "menu item id must be unique: open");
  TrayConfig config;
  config.id = "main";
  config.tooltip = "Draftory Pelvar";
  config.menu = h.app().make_menu({{"open", "Open"}, {"exit", "Exit"}}).value();
  config.on_menu_event = [&](App&, const std::string& id) { got.push_back("menu:" + id); };
  config.on_icon_event = [&](App&, const TrayIconEvent& e) {
    got.push_back(e.kind == TrayIconEvent::Kind::Click ? "click" : "other");
  };
  auto tray = h.app().create_tray(config);
  ASSERT_TRUE(tray.ok());
  // The same configuration is used again, so the id "main" is what clashes. The first tray stays
  // in place and the rest of the test goes on using it.
  EXPECT_EQ(h.app().create_tray(config).error(), "tray id already in use: main");
  ASSERT_TRUE(tray.value()->set_menu(h.app().make_menu({{"open", "Öffnen"}}).value()).ok());
  EXPECT_EQ(h.backend().tray("main").menu.at(0).text, "Öffnen");
  // The click comes after the menu was replaced and still reaches the handler given at creation,
  // so changing the menu does not mean connecting the handler again.
  h.backend().tray_menu("main", "open");
  h.backend().tray_icon_event("main", TrayIconEvent{});
  EXPECT_EQ(got, (std::vector<std::string>{"menu:open", "click"}));
  h.backend().fail("tray:main", "tray.set_tooltip", "no host");
  EXPECT_EQ(tray.value()->set_tooltip("x").error(), "no host");
  std::optional<Status> off_main;
  std::thread([&] { off_main = tray.value()->set_tooltip("y"); }).join();
  EXPECT_EQ(off_main->error(), "tray operations must run on the main thread");
}

// Generates a key pair with the minisign tool and checks that the core takes the public key from
// the environment at start. It needs PELVAR_TEST_ROOT to be set and minisign to be found on the
// path.
TEST(Assembly, TestsHandTheirUpdaterKeyToTheProcess) {
  // A key pair made now, as every test that needs one makes it.
  const std::filesystem::path dir = std::filesystem::path(std::getenv("PELVAR_TEST_ROOT")) / "update-key";
  std::filesystem::create_directories(dir);
  const std::string pub = (dir / "key.pub").string(), sec = (dir / "key.sec").string();
  // The -W option creates the secret key without a password, since a prompt would stall an
  // unattended test. The single quotes keep paths with spaces in one piece.
  ASSERT_EQ(std::system(("minisign -G -W -p '" + pub + "' -s '" + sec + "' >/dev/null").c_str()), 0);
  std::ifstream in(pub);
  std::string comment, key;
  // The public key file starts with a comment line, and the key itself is on the second line.
  std::getline(in, comment);
  std::getline(in, key);
  // The key is 42 bytes: 2 for the algorithm, 8 for the key id and 32 for the key proper. Base64
  // turns every 3 bytes into 4 characters, so 42 / 3 x 4 = 56.
  ASSERT_EQ(key.size(), 56u);
  setenv("PELVAR_UPDATER_PUBLIC_KEY", key.c_str(), 1);
  Harness h;
  h.start();
  // Removing the variable right after the start keeps it from leaking into later tests in the same
  // process. The comparison that follows then also shows that the core kept the value and does not
  // read the environment again.
  unsetenv("PELVAR_UPDATER_PUBLIC_KEY");
  EXPECT_EQ(h.backend().core().config().updater.public_key, key);
}

// --- dialogs --------------------------------------------------------------------------------------

TEST(Dialogs, PageDialogsTakeScriptedAnswers) {
  Harness h;
  h.builder().dialog();
  // The answers are used up in order, and each names the kind of dialog it is meant for. The calls
  // below have to follow this script.
  h.backend().answer_dialogs({Json{{"dialog", "open"}, {"paths", {"/a/rules.json"}}},
                              Json{{"dialog", "open"}, {"uri", "sftp://host/x"}},
                              Json{{"dialog", "save"}, {"path", "/a/out.json"}},
                              Json{{"dialog", "message"}, {"answer", true}}, Json{{"dialog", "open"}, {"cancel", true}}});
  h.start();
  // Flattens a reply into one string so that each step fits on a line. The value stays in JSON
  // form, so paths keep their quotes, and an error is marked with its own prefix.
  auto run = [&](const char* cmd, Json args) {
    auto r = h.page().invoke(cmd, std::move(args));
    EXPECT_TRUE(r.wait());
    return r.ok() ? r.value().dump() : "error: " + r.error();
  };
  EXPECT_EQ(run("plugin:dialog|open", {{"options", {{"title", "Rules"}, {"filters", {{{"name", "JSON"}, {"extensions", {"json"}}}}}}}}),
            "\"/a/rules.json\"");
  EXPECT_EQ(run("plugin:dialog|open", Json::object()), "error: the chosen item is not a local file");
  EXPECT_EQ(run("plugin:dialog|save", Json::object()), "\"/a/out.json\"");
  EXPECT_EQ(run("plugin:dialog|message", {{"message", "Sure?"}}), "true");
  // Asking for a save while an open is next fails without using up that answer: the open call that
  // follows still gets the cancel, which arrives as null and not as an error.
  EXPECT_EQ(run("plugin:dialog|save", Json::object()), "error: scripted dialog mismatch");  // the next is an open
  EXPECT_EQ(run("plugin:dialog|open", Json::object()), "null");
  const auto requests = h.backend().dialog_requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0]["title"], "Rules");
  // The dialog belongs to the window whose page made the call, although the page did not name one.
  EXPECT_EQ(requests[0]["parent"], "main");
  EXPECT_EQ(requests[0]["filters"][0]["extensions"][0], "json");
}

TEST(Dialogs, OptionsOfTheWrongTypeRejectTheCallAndShowNothing) {
  Harness h;
  h.builder().dialog();
  // A single answer is provided for the whole test. If any of the faulty calls got as far as
  // showing a dialog, it would take this answer and the valid call at the end would go without.
  h.backend().answer_dialogs({Json{{"dialog", "open"}, {"paths", {"/a/rules.json"}}}});
  h.start();
  const std::pair<const char*, Json> rows[] = {
      {"plugin:dialog|open", {{"options", {{"title", nullptr}}}}},
      {"plugin:dialog|open", {{"options", {{"directory", "yes"}}}}},
      {"plugin:dialog|open", {{"options", {{"filters", "json"}}}}},
      {"plugin:dialog|open", {{"options", {{"filters", {{{"name", "JSON"}, {"extensions", "json"}}}}}}}},
      {"plugin:dialog|open", {{"options", {{"filters", {{{"name", 1}, {"extensions", {"json"}}}}}}}}},
      {"plugin:dialog|open", {{"options", 5}}},
      {"plugin:dialog|save", {{"options", {{"defaultPath", 7}}}}},
      {"plugin:dialog|message", {{"message", "m"}, {"options", {{"title", nullptr}}}}},
      {"plugin:dialog|message", {{"message", "m"}, {"options", {{"kind", false}}}}},
  };
  for (const auto& [cmd, args] : rows) {
    auto r = h.page().invoke(cmd, args);
    ASSERT_TRUE(r.wait()) << args.dump();
    EXPECT_FALSE(r.ok()) << args.dump();
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    // The closing quote is left out so that it fits both `options` and longer paths such as
    // `options.title`.
    EXPECT_EQ(r.error().rfind("invalid args `options", 0), 0u) << r.error();
  }
  auto title = h.page().invoke("plugin:dialog|open", {{"options", {{"title", nullptr}}}});
  ASSERT_TRUE(title.wait());
  EXPECT_EQ(title.error(), "invalid args `options.title` for command `plugin:dialog|open`: expected a string, got null");
  EXPECT_TRUE(h.backend().dialog_requests().empty());
  auto fine = h.page().invoke("plugin:dialog|open", {{"options", {{"title", "Rules"}}}});
  ASSERT_TRUE(fine.wait());
  EXPECT_EQ(fine.value(), "/a/rules.json");
}

TEST(Dialogs, BlockingFormsRunFromWorkersOnly) {
  Harness h;
  h.builder().dialog();
  h.backend().answer_dialogs({Json{{"dialog", "message"}, {"answer", false}}});
  h.start();
  // A blocking call on the main thread would hold up the loop it depends on, so it is refused at
  // once. The scripted answer is left for the worker below.
  EXPECT_EQ(h.app().dialogs().blocking_message({}).error(), "blocking dialogs cannot run on the main thread");
  std::optional<Result<bool>> answer;
  MessageOptions options;
  options.title = "t";
  options.message = "m";
  std::thread worker([&] { answer = h.app().dialogs().blocking_message(options); });
  // This thread has to keep pumping while the worker waits for its answer, and may join it only
  // afterwards.
  EXPECT_TRUE(h.backend().pump_until([&] { return answer.has_value(); }, 5s));
  worker.join();
  // The outer result says that the dialog worked, the inner value that the user declined. A false
  // answer is not an error.
  EXPECT_EQ(answer->value(), false);
}

TEST(DeepLink, StartLinksComeFromThePlatformEventOnly) {
  Harness h;
  h.builder().deep_link();
  h.start();
  // With the plug-in registered and no link received, the answer is an empty list and not an
  // error, unlike a failure reported by the platform, which is passed on with its own text.
  EXPECT_TRUE(h.app().deep_link().current().value().empty());
  h.backend().set_start_links(fail("no event"));
  EXPECT_EQ(h.app().deep_link().current().error(), "no event");
  std::vector<Json> links;
  h.app().listen(std::string(kDeepLinkEvent), [&](const Json& p) { links.push_back(p); });
  h.backend().deep_link_event(Json::array({"vaskor-pelvar://auth/callback?code=1"}));
  h.backend().pump();
  // The listener receives the whole array in one event, even for a single link, so listeners have
  // to go through its elements.
  EXPECT_EQ(links, std::vector<Json>{Json::array({"vaskor-pelvar://auth/callback?code=1"})});
}

}  // namespace
}  // namespace desktop
