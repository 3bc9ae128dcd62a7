// However a task ends, its request gets one CadResult and its drawing's write lock goes with
// it, so the next request runs on an unlocked drawing.
#include <functional>

#include "queue_test_fixture.h"

using namespace vkplugin;

namespace queue_test {
namespace {

int ResultsFor(ScriptedHub& hub, const std::string& reqId) {
  int count = 0;
  for (const auto& frame : hub.WaitForFrames(0, std::chrono::milliseconds(0))) {
    const auto record = json::parse(frame.payload.substr(0, frame.payload.find('\x1e')), nullptr, false);
    count += record.is_object() && record.value("target", "") == "CadResult" && record["arguments"][0] == reqId;
  }
  return count;
}

int HeldLocks(cadhost::Host& host) {
  int held = 0;
  for (const auto& document : host.documents()) held += document.value("lockCount", 0);
  return held;
}

struct EndingCase {
  const char* name;
  // Sends "req-1" and brings about the way it ends.
  std::function<void(cadhost::Host& host, ScriptedHub& hub)> drive;
  std::string ok;
  std::string textStart;
};

void PrintTo(const EndingCase& c, std::ostream* os) { *os << c.name; }

void Send(ScriptedHub& hub, const std::string& action, const std::string& params) {
  hub.Push(ServerFrame(0x81, Invocation("req-1", action, params)));
}

class TaskEnding : public CommandQueue, public testing::WithParamInterface<EndingCase> {};

TEST_P(TaskEnding, SendsOneResultAndReleasesTheLock) {
  const std::string doc = OpenReadyDrawing();
  GetParam().drive(*host_, hub_);
  const auto result = WaitForResult("req-1", 8000ms);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->ok, GetParam().ok);
  EXPECT_EQ(result->text.rfind(GetParam().textStart, 0), 0u) << result->text;
  // The next task runs, and whatever the first task left behind never sends a second result.
  const auto next = Call("req-2", "getCurrentSpace", "");
  ASSERT_TRUE(next.has_value());
  host_->resume(doc);
  ASSERT_TRUE(host_->runUntilIdle(5000ms, 20ms));
  EXPECT_EQ(ResultsFor(hub_, "req-1"), 1);
  EXPECT_EQ(HeldLocks(*host_), 0) << host_->documents().dump();
}

INSTANTIATE_TEST_SUITE_P(
    Paths, TaskEnding,
    testing::Values(
        EndingCase{"its_work_succeeds", [](cadhost::Host&, ScriptedHub& hub) { Send(hub, "runLisp", "(princ 1)"); }, "true",
                   "OK"},
        EndingCase{"its_work_fails", [](cadhost::Host&, ScriptedHub& hub) { Send(hub, "nativePlot", R"({"printer":"x"})"); },
                   "true", "Error: printer/paper/outputPath required."},
        EndingCase{"its_work_throws",
                   [](cadhost::Host&, ScriptedHub& hub) { Send(hub, "queryBlocks", R"({"xmin":"abc"})"); }, "false",
                   "stod"},
        EndingCase{"its_command_never_runs",
                   [](cadhost::Host& host, ScriptedHub& hub) {
                     Send(hub, "runLisp", "HOSTWAIT");
                     // Its time-out starts once its line is sent.
                     host.runUntil([&] { return host.events().dump().find("HOSTWAIT") != std::string::npos; },
                                   std::chrono::milliseconds(5000));
                     host.clock().advance(static_cast<long long>(kHandOffTimeoutMs));
                   },
                   "true", "Error: AutoCAD did not run the command"},
        // The CAD program refuses the command line: no command of it will ever end the task.
        EndingCase{"its_command_line_is_refused",
                   [](cadhost::Host& host, ScriptedHub& hub) {
                     host.faults().add(json::parse(R"({"call":"sendStringToExecute","status":3,"count":1})"));
                     Send(hub, "runLisp", "(princ 1)");
                   },
                   "true", "Error: sendStringToExecute code=3"},
        EndingCase{"its_command_line_is_refused_without_waiting",
                   [](cadhost::Host& host, ScriptedHub& hub) {
                     host.faults().add(json::parse(R"({"call":"sendStringToExecute","status":3,"count":1})"));
                     Send(hub, "runLispNoWait", "(princ 1)");
                   },
                   "true", "Error: sendStringToExecute code=3"}),
    [](const auto& info) { return std::string(info.param.name); });

// A hand-off that ends while the link is down: its result is dropped once and never sent
// later on a new link, and its lock is gone.
TEST_F(CommandQueue, ATaskThatEndsWhileTheLinkIsDownSendsNothingLaterAndUnlocks) {
  const std::string doc = OpenReadyDrawing();
  hub_.Push(ServerFrame(0x81, Invocation("req-1", "runLisp", "HOSTWAIT")));
  EXPECT_TRUE(NoResult("req-1"));
  EXPECT_EQ(HeldLocks(*host_), 1);
  VkWebSocket::Disconnect();
  host_->resume(doc);
  ASSERT_TRUE(host_->runUntilIdle(5000ms, 20ms));
  EXPECT_EQ(HeldLocks(*host_), 0) << host_->documents().dump();
  ScriptedHub second;
  ASSERT_TRUE(VkWebSocket::Connect(second.url(), HandleCommand));
  second.Push(ServerFrame(0x81, Invocation("req-2", "getCurrentSpace", "")));
  ASSERT_TRUE(host_->runUntil([&] { return ResultsFor(second, "req-2") == 1; }, 5000ms));
  EXPECT_EQ(ResultsFor(second, "req-1"), 0);
  EXPECT_EQ(ResultsFor(hub_, "req-1"), 0);
}

}  // namespace
}  // namespace queue_test
