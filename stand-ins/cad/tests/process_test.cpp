// The host program as a process: the control channel with cadhostctl and a raw client, the
// process identity, and orderly quit on SIGTERM.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <thread>

#include "cadhost/control.h"
#include "test_support.h"
#ifdef CADHOST_HAVE_MACOS_STANDIN
#include "macos/running_apps.h"
#endif


using namespace cadhost;
using namespace cadhost::testing;
using ::testing::HasSubstr;

namespace {


// Runs the host executable as a child process and drives it from outside, through a Unix socket.
// Tests either launch cadhostctl once for each request or hold a raw connection and exchange one
// JSON message per line. start must come first, since it sets the socket path and waits until the
// host answers; stop or TearDown then ends the child with SIGTERM and reaps it. The shared state
// is pid, where -1 means there is nothing to stop, so a test that reaps the child itself has to
// reset it. The remaining tests need no running host: one calls the peer check directly, the other
// expects start-up to fail.
struct HostProcess : ::testing::Test {
  pid_t pid = -1;
  std::filesystem::path socket;

  void start(std::vector<std::string> extra = {}) {
    socket = temp_root() / "ctl" / "control.sock";
    std::vector<std::string> args = {cad_host_exe(), "--control", socket.string(), "--no-autoload", "--quiet", "--load", test_module()};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    // argv points into the strings of args, so args must not change from here until the spawn. The
    // null pointer added last is the end marker posix_spawn relies on.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    // Polls until the first ping succeeds. The sleeps alone allow 500 x 10 ms = 5 s, and the time
    // taken by each cadhostctl run comes on top.
    for (int i = 0; i < 500; ++i) {
      if (ctl({"ping"}).code == 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FAIL() << "the host did not answer";
  }
  Output ctl(std::vector<std::string> args) {
    std::vector<std::string> all = {cadhostctl_exe(), "--socket", socket.string()};
    all.insert(all.end(), args.begin(), args.end());
    return run(all);
  }
  // Returns the host's exit code, or -1 if there is no child or a signal killed it. A result of 0
  // therefore shows that the host handled SIGTERM and exited by itself, because an unhandled
  // SIGTERM would give -1.
  int stop() {
    if (pid <= 0) return -1;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The number may be reused once the child is reaped, so it is forgotten here and TearDown
    // cannot signal an unrelated process.
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void TearDown() override {
    if (pid > 0) stop();
  }
};

TEST_F(HostProcess, CadhostctlOpensADrawingTypesACommandAndReadsTheTranscript) {
  start();
  const auto opened = ctl({"open", Json{{"path", fixture("layouts.dwg").string()}}.dump()});
  ASSERT_EQ(opened.code, 0);
  EXPECT_EQ(Json::parse(opened.out)["status"], 0);
  ASSERT_EQ(ctl({"type", R"({"text": "TESTCMD"})"}).code, 0);
  // Waits for the command's output before the console is read; without this the transcript could
  // be fetched before the command has run.
  ASSERT_EQ(ctl({"wait", R"({"until": "console", "contains": "TESTCMD ran", "timeoutMs": 5000})"}).code, 0);
  const auto console = Json::parse(ctl({"console"}).out);
  std::string text;
  // The entries are joined first, so the checks do not depend on how the host splits its output
  // into entries.
  for (const auto& e : console["entries"]) text += e["text"].get<std::string>();
  EXPECT_THAT(text, HasSubstr("Command: TESTCMD\n"));
  EXPECT_THAT(text, HasSubstr("[test] TESTCMD ran in layouts.dwg\n"));
  // The expression contains a closing parenthesis followed by a quote, which would end a plain raw
  // string early, hence the x delimiter.
  const auto lisp = Json::parse(ctl({"lisp", R"x({"expr": "(princ (getvar \"CTAB\"))"})x"}).out);
  EXPECT_EQ(lisp["output"], "Layout1");
  const auto docs = Json::parse(ctl({"documents"}).out);
  EXPECT_EQ(docs[0]["ctab"], "Layout1");
  EXPECT_EQ(ctl({"wait-idle"}).code, 0);
  const auto bad = ctl({"close", R"({"doc": "d9"})"});
  EXPECT_EQ(bad.code, 1);
  EXPECT_EQ(stop(), 0);
}

int connect_to(const std::filesystem::path& p) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // addr starts zeroed and at most size - 1 bytes are copied, so the path stays null-terminated.
  std::strncpy(addr.sun_path, p.c_str(), sizeof addr.sun_path - 1);
  return ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 ? fd : -1;
}

// Reads one byte at a time so that nothing beyond the newline is consumed and the next call starts
// at the next message. End of stream or an error also ends the line, returning whatever had
// arrived.
std::string read_line(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

TEST_F(HostProcess, TheChannelAnswersBadLinesUnknownOpsTimeoutsAndEventLines) {
  start();
  // Two connections let a wait stay pending on b while a carries on with other requests.
  const int a = connect_to(socket), b = connect_to(socket);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  auto say = [](int fd, const std::string& s) { ASSERT_EQ(::write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size())); };
  // A line that cannot be parsed has no id to echo, so the reply carries null. The connection must
  // survive, since the next request uses it again.
  say(a, "not json\n");
  auto r = Json::parse(read_line(a));
  EXPECT_TRUE(r["id"].is_null());
  EXPECT_EQ(r["error"]["code"], "bad_request");
  say(a, R"({"id": 1, "op": "nope"})" "\n");
  EXPECT_EQ(Json::parse(read_line(a))["error"]["code"], "unknown_op");
  // Nothing prints this text, so the wait can end only through its 100 ms limit. Its reply is read
  // last, after all the work on a. The newline is a separate literal because a raw string would
  // keep the backslash as text.
  say(b, R"({"id": "w", "op": "wait", "args": {"until": "console", "contains": "never printed", "timeoutMs": 100}})" "\n");
  say(a, R"({"id": 2, "op": "subscribe", "args": {"streams": ["console"]}})" "\n");
  EXPECT_EQ(Json::parse(read_line(a))["id"], 2);
  say(a, R"({"id": 3, "op": "new"})" "\n");
  r = Json::parse(read_line(a));
  EXPECT_EQ(r["result"]["doc"], "d1");
  say(a, R"({"id": 4, "op": "type", "args": {"text": "TESTCMD", "echo": false}})" "\n");
  bool sawEvent = false;
  // Replies and events share the connection, so the reply to request 4 may come before or after
  // the event. Up to ten lines are read, and the check for "event" comes first because a reply has
  // no "entry" to look into.
  for (int i = 0; i < 10 && !sawEvent; ++i) {
    const auto line = Json::parse(read_line(a));
    if (line.contains("event") && line["entry"]["text"] == "[test] TESTCMD ran in Drawing1.dwg\n") sawEvent = true;
  }
  EXPECT_TRUE(sawEvent);
  const auto timeout = Json::parse(read_line(b));
  EXPECT_EQ(timeout["id"], "w");
  EXPECT_EQ(timeout["error"]["code"], "timeout");
  ::close(a);
  ::close(b);
}

TEST_F(HostProcess, EveryRequestAnswersThroughTheSocket) {
  start({"--clock", "manual"});
  const int fd = connect_to(socket);
  ASSERT_GE(fd, 0);
  int next = 0;
  // Sends a request with a fresh id and discards lines until the reply with that id arrives. It
  // returns the whole reply, so callers can examine errors as well.
  auto request = [&](const std::string& op, const Json& args) {
    const Json msg = {{"id", ++next}, {"op", op}, {"args", args}};
    const std::string line = msg.dump() + "\n";
    EXPECT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    for (;;) {
      Json reply = Json::parse(read_line(fd));
      if (reply.contains("id") && reply["id"] == next) return reply;
    }
  };
  // For requests that must succeed: it checks the ok flag and returns only the result. Requests
  // expected to fail call request directly.
  auto ok = [&](const std::string& op, const Json& args = Json::object()) {
    Json r = request(op, args);
    EXPECT_TRUE(r["ok"].get<bool>()) << op << " " << r.dump();
    return r["result"];
  };
  EXPECT_EQ(ok("ping")["clock"], "manual");
  EXPECT_EQ(ok("modules")[0]["locked"], true);
  EXPECT_EQ(ok("open", {{"path", fixture("layouts.dwg").string()}})["doc"], "d1");
  EXPECT_EQ(ok("open", {{"path", fixture("empty.dwg").string()}, {"appContext", true}})["status"], 0);
  EXPECT_EQ(ok("new")["doc"], "d3");
  EXPECT_EQ(ok("activate", {{"doc", "d1"}})["status"], 0);
  // Active and current are separate: d1 stays active while d2 becomes current, and the document
  // list below must show both.
  EXPECT_EQ(ok("setCurrent", {{"doc", "d2"}})["status"], 0);
  ok("setTitle", {{"doc", "d2"}, {"title", "Renamed.dwg"}});
  const Json docs = ok("documents");
  ASSERT_EQ(docs.size(), 3u);
  EXPECT_EQ(docs[1]["title"], "Renamed.dwg");
  EXPECT_TRUE(docs[0]["active"].get<bool>());
  EXPECT_TRUE(docs[1]["current"].get<bool>());
  EXPECT_EQ(ok("setvar", {{"doc", "d1"}, {"name", "CTAB"}, {"value", "Plan"}})["rt"], RTNORM);
  EXPECT_EQ(ok("getvar", {{"doc", "d1"}, {"name", "CTAB"}})["value"], "Plan");
  EXPECT_FALSE(ok("commands").empty());
  EXPECT_EQ(ok("reactors")["docManager"][0]["module"], "cadhost-test-module");
  const int rule = ok("fault", {{"call", "acedGetVar"}, {"status", RTREJ}})["rule"];
  // The request itself succeeds; the fault shows only in rt. This one call also accounts for the
  // single hit counted next.
  EXPECT_EQ(ok("getvar", {{"doc", "d1"}, {"name", "CTAB"}})["rt"], RTREJ);
  EXPECT_EQ(ok("faults")[0]["hits"], 1);
  ok("clearFaults", {{"rule", rule}});
  EXPECT_TRUE(ok("faults").empty());
  // The clock is manual, so steady time is exactly the 1500 ms added here, however long the test
  // has been running.
  EXPECT_EQ(ok("advance", {{"ms", 1500}})["steadyMs"], 1500);
  EXPECT_EQ(ok("clock", {{"mode", "manual"}, {"nowMs", 0}})["wallMs"], 0);
  ok("type", {{"doc", "d1"}, {"text", "HOSTWAIT"}});
  ok("wait", {{"until", "idle"}, {"timeoutMs", 2000}});
  // HOSTWAIT is still in progress, so the host can be idle while this document is not quiescent.
  EXPECT_FALSE(ok("documents")[0]["quiescent"].get<bool>());
  ok("cancel", {{"doc", "d1"}, {"flush", true}});
  ok("wait", {{"until", "quiescent"}, {"doc", "d1"}, {"timeoutMs", 2000}});
  // The same command runs a second time and is resumed instead of cancelled, so the log holds one
  // commandCancel followed by one commandEnd.
  ok("type", {{"doc", "d1"}, {"text", "HOSTWAIT"}});
  ok("wait", {{"until", "idle"}});
  ok("resume", {{"doc", "d1"}});
  const Json ends = ok("events", {{"kinds", {"commandEnd", "commandCancel"}}});
  ASSERT_EQ(ends["entries"].size(), 2u);
  EXPECT_EQ(ends["entries"][0]["kind"], "commandCancel");
  EXPECT_EQ(ends["entries"][1]["kind"], "commandEnd");
  // A reader that says how far it has read gets only what came after.
  const Json later = ok("events", {{"since", ends["entries"][0]["seq"]}, {"kinds", {"commandEnd", "commandCancel"}}});
  ASSERT_EQ(later["entries"].size(), 1u);
  EXPECT_EQ(later["entries"][0]["kind"], "commandEnd");
  EXPECT_TRUE(ok("events", {{"since", ends["entries"][1]["seq"]}, {"kinds", {"commandEnd", "commandCancel"}}})["entries"].empty());
  EXPECT_TRUE(ok("plotLog")["entries"].empty());
  EXPECT_TRUE(ok("diagnostics", {{"clear", true}})["openObjects"].empty());
  EXPECT_EQ(request("close", {{"doc", "d9"}})["error"]["code"], "no_such_document");
  EXPECT_EQ(request("unload", {{"module", "cadhost-test-module"}})["error"]["code"], "locked");
  EXPECT_EQ(ok("close", {{"doc", "d3"}})["status"], 0);
  ok("quit");
  ::close(fd);
  // The host exits because of the quit request, so the test reaps it without a signal and clears
  // pid to keep TearDown from calling stop.
  int status = 0;
  ::waitpid(pid, &status, 0);
  pid = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The two ids must be equal. Privilege does not help: 0 is refused when the other id is 1000.
TEST(ControlPeer, OnlyTheHostsOwnUserMayConnect) {
  EXPECT_TRUE(control_peer_allowed(1000, 1000));
  EXPECT_FALSE(control_peer_allowed(0, 1000));
  EXPECT_FALSE(control_peer_allowed(1001, 1000));
}

TEST_F(HostProcess, IsFoundAsTheCadProgram) {
  start();
  const auto found = run({"pgrep", "-x", "AutoCAD"});
  EXPECT_THAT(found.out, HasSubstr(std::to_string(pid)));
  const auto ping = Json::parse(ctl({"ping"}).out);
  EXPECT_EQ(ping["processName"], "AutoCAD");
  EXPECT_EQ(ping["modules"], (Json{"cadhost-test-module"}));
  // The tool folder comes first on PATH, so the stand-in `open` wins over any other.
  std::ifstream env("/proc/" + std::to_string(pid) + "/environ");
  std::string all((std::istreambuf_iterator<char>(env)), std::istreambuf_iterator<char>());
  std::string first;
  for (std::size_t start = 0; start < all.size();) {
    // Entries are separated by null bytes. If the last one has no terminator, find returns npos
    // and min cuts it back to the end of the data.
    const std::size_t end = std::min(all.find('\0', start), all.size());
    const std::string entry = all.substr(start, end - start);
    // Takes the first folder of PATH. For "PATH=/a/bin:/usr/bin" the colon is at index 11, so 11 -
    // 5 = 6 characters from index 5 give "/a/bin".
    if (entry.rfind("PATH=", 0) == 0) first = entry.substr(5, entry.find(':') - 5);
    start = end + 1;
  }
  EXPECT_EQ(std::filesystem::path(first).filename(), "bin");
#ifdef CADHOST_HAVE_MACOS_STANDIN
  const auto app = macos::running_application(pid);
  ASSERT_TRUE(app.has_value());
  ASSERT_TRUE(app->bundle_identifier.has_value());
  EXPECT_EQ(app->bundle_identifier->rfind("com.autodesk.AutoCAD", 0), 0u);
  EXPECT_EQ(*app->bundle_identifier, "com.autodesk.AutoCAD.2026");
  EXPECT_EQ(app->localized_name, "AutoCAD 2026");
#endif
}

TEST_F(HostProcess, SigtermUnloadsModulesAndExitsZero) {
  const auto transcript = temp_root() / "transcript.jsonl";
  start({"--transcript", transcript.string()});
  // The transcript is read only after the host has exited, so nothing is still being written to
  // it.
  EXPECT_EQ(stop(), 0);
  std::ifstream in(transcript);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_THAT(all, HasSubstr("[test] init 1"));
}

TEST_F(HostProcess, AModuleThatNeverReturnsAtQuitTripsTheWatchdog) {
  ::setenv("CADHOST_TESTMOD_HANG_AT_QUIT", "1", 1);
  // The child takes its environment at the spawn, so the variable is needed only around this call
  // and is removed at once to keep it from later tests.
  start({"--quit-timeout", "200"});
  ::unsetenv("CADHOST_TESTMOD_HANG_AT_QUIT");
  // stop waits without a limit, so the test can finish only because the host ends itself, with
  // code 3, after the 200 ms quit timeout.
  EXPECT_EQ(stop(), 3);
}

TEST_F(HostProcess, AScriptRunsItsRequestsAfterStartUp) {
  const auto script = temp_root() / "script.jsonl";
  write_file(script, Json{{"id", 1}, {"op", "open"}, {"args", {{"path", fixture("titleblock.dwg").string()}}}}.dump() + "\n" +
                         R"({"id": 2, "op": "type", "args": {"text": "REGENALL"}})" "\n" +
                         R"({"id": 3, "op": "wait", "args": {"until": "idle"}})" "\n");
  start({"--script", script.string()});
  // Queried as soon as start returns, so the test relies on the script having finished by the time
  // the first ping is answered.
  const auto docs = Json::parse(ctl({"documents"}).out);
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0]["regens"], 1);
  EXPECT_EQ(docs[0]["title"], "titleblock.dwg");
}

// Both runs must end by themselves, since run collects an exit code. The second turns the control
// channel off and names a catalogue file that the test never creates.
TEST(HostOptionsCheck, BadOptionsAndAMissingCatalogueExitWithTwo) {
  EXPECT_EQ(run({cad_host_exe(), "--no-such-option"}).code, 2);
  EXPECT_EQ(run({cad_host_exe(), "--no-control", "--catalogue", (temp_root() / "none.json").string()}).code, 2);
}

}  // namespace
