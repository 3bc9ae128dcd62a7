// Dispatch and the command queue in the simulated host, with the plug-in linked in and its
// hub link held by a scripted peer: immediate answers, the readiness gate, hand-off tasks
// and their completion, failures that escape a task.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "cadhost/host.h"
#include "cadsdk/sdk.h"
#include "command_queue.h"
#include "drawing_locks.h"
#include "connection_supervisor.h"
#include "lifecycle.h"
#include "readiness.h"
#include "hub_client.h"
#include "queue_test_fixture.h"
#include "test_build_paths.h"
#include "scripted_hub.h"

using namespace vkplugin;

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

using namespace queue_test;

// One row of the receipt table. `ready` decides whether a drawing is opened before the request;
// `ok` and `text` are compared exactly with the answer. The two are independent: a request that
// was handled but failed still carries ok "true" with a text that starts with "Error: ".
struct ReceiptCase {
  const char* name;
  bool ready;
  std::string action, params;
  std::string ok, text;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name in
// messages instead of the struct's raw bytes.
void PrintTo(const ReceiptCase& c, std::ostream* os) { *os << c.name; }

class Receipt : public CommandQueue, public testing::WithParamInterface<ReceiptCase> {};

TEST_P(Receipt, AnswersAsTheActionTableSays) {
  const auto& c = GetParam();
  // Rows with `ready` false send their request with no drawing opened here, so they show which
  // actions pass the readiness gate and which are refused by it.
  if (c.ready) OpenReadyDrawing();
  const auto result = Call("req-1-00000001", c.action, c.params);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->ok, c.ok);
  EXPECT_EQ(result->text, c.text);
}

// The gate's answer, which comes with ok "false". It wins over the lookup of the action:
// `noSuchAction` gets this text without a drawing and "Unknown action" with one.
const std::string kNotReady = "CAD_DOCUMENT_NOT_READY: No initialized active drawing is available.";

// In these rows ok "false" marks just the readiness gate and an exception that escaped the action:
// "abc" as xmin makes `std::stod` throw, and the exception's text "stod" becomes the answer. The
// row bound to the active drawing uses a relative path on purpose, so it ends at the path error
// instead of plotting. The unquoted path is read up to the comma, giving `rel.pdf`. Row names
// become part of the test names, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, Receipt,
    testing::Values(
        ReceiptCase{"unknown_action_not_ready", false, "noSuchAction", "", "false", kNotReady},
        ReceiptCase{"empty_lisp_not_ready", false, "runLisp", "", "false", kNotReady},
        ReceiptCase{"verify_dir_without_drawing", false, "verifyDir", "\"/\"", "true", "EXISTS"},
        ReceiptCase{"verify_dir_missing", false, "verifyDir", "/no/such/dir", "true", "NOT_FOUND"},
        ReceiptCase{"cancel_without_drawing", false, "cancelDrawingLayouts", "\"req-9\"", "true", "{\"success\":true}"},
        ReceiptCase{"open_dwg_empty_path", false, "openDwg", "\"\"", "true", "Error: Empty DWG path."},
        ReceiptCase{"unknown_action", true, "noSuchAction", "", "true", "Error: Unknown action 'noSuchAction'"},
        ReceiptCase{"empty_lisp", true, "runLisp", "", "true", "Error: Empty LISP code."},
        ReceiptCase{"empty_space_name", true, "switchSpace", "\"\"", "true", "Error: spaceName required"},
        ReceiptCase{"empty_plot_params", true, "nativePlot", "", "true", "Error: Empty plot params."},
        ReceiptCase{"dwg_path", true, "getDwgPath", "", "true", "Drawing1.dwg"},
        ReceiptCase{"current_space", true, "getCurrentSpace", "", "true", "Model"},
        ReceiptCase{"lisp_no_wait", true, "runLispNoWait", "(princ)", "true", "OK"},
        ReceiptCase{"lisp_no_wait_left_open", true, "runLispNoWait", "(princ \"x\"", "true",
                    "Error: The LISP text leaves an expression or a string open, so it was not run."},
        ReceiptCase{"lisp_left_open", true, "runLisp", "(princ \"x)", "true",
                    "Error: The LISP text leaves an expression or a string open, so it was not run."},
        ReceiptCase{"switch_to_a_missing_layout", true, "switchSpace", "\"NoSuchLayout\"", "true",
                    "Error: Layout \"NoSuchLayout\" was not found in the active drawing."},
        ReceiptCase{"switch_to_a_layout", true, "switchSpace", "\"layout1\"", "true", "OK"},
        ReceiptCase{"switch_to_model_by_its_other_name", true, "switchSpace", "\"模型\"", "true", "OK"},
        ReceiptCase{"number_that_does_not_parse", true, "queryBlocks", R"({"xmin":"abc"})", "false", "stod"},
        ReceiptCase{"plot_without_paper", true, "nativePlot", R"({"printer":"x"})", "true",
                    "Error: printer/paper/outputPath required."},
        ReceiptCase{"plot_to_a_relative_path", true, "nativePlot", R"({"printer":"DWG To PDF.pc3","paper":"A4","outputPath":"out.pdf"})",
                    "true", "Error: outputPath must be an absolute path to a .pdf file without \"..\": out.pdf"},
        ReceiptCase{"plot_through_dot_dot", true, "nativePlot", R"({"printer":"DWG To PDF.pc3","paper":"A4","outputPath":"/tmp/a/../b.pdf"})",
                    "true", "Error: outputPath must be an absolute path to a .pdf file without \"..\": /tmp/a/../b.pdf"},
        ReceiptCase{"plot_to_a_non_pdf", true, "nativePlot", R"({"printer":"DWG To PDF.pc3","paper":"A4","outputPath":"/tmp/x/a.sh"})",
                    "true", "Error: outputPath must be an absolute path to a .pdf file without \"..\": /tmp/x/a.sh"},
        ReceiptCase{"plot_bound_to_another_drawing", true, "nativePlot",
                    R"({"printer":"DWG To PDF.pc3","paper":"A4","outputPath":"/tmp/x/a.pdf","documentPath":"/d/other.dwg"})", "true",
                    "Error: CAD_DOCUMENT_CHANGED: The drawing to plot is no longer the active drawing: /d/other.dwg"},
        ReceiptCase{"plot_bound_to_the_active_drawing", true, "nativePlot",
                    R"({"printer":"DWG To PDF.pc3","paper":"A4","outputPath":"out.pdf","documentPath":"Drawing1.dwg"})", "true",
                    "Error: outputPath must be an absolute path to a .pdf file without \"..\": out.pdf"},
        ReceiptCase{"unquoted_output_path", true, "nativePlot", R"({"printer":"DWG To PDF.pc3","outputPath":rel.pdf,"paper":"A4"})",
                    "true", "Error: outputPath must be an absolute path to a .pdf file without \"..\": rel.pdf"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CommandQueue, RunLispWaitsForItsNotifyCommandAndKeepsOrder) {
  OpenReadyDrawing();
  // Two records in one message: both are handled, in order.
  hub_.Push(ServerFrame(0x81, Invocation("req-1", "runLisp", "(princ \"x\")\r\n") + Invocation("req-2", "getDwgPath", "")));
  // The second request needs no command line, yet it has to wait: the first task occupies the
  // queue until its notify command has run.
  const auto first = WaitForResult("req-1");
  const auto second = WaitForResult("req-2");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->text, "OK");
  EXPECT_EQ(second->text, "Drawing1.dwg");
  // The request's trailing "\r\n" must not reach the command line as extra input, where an empty
  // line counts as Enter. The sent line therefore holds the text, one newline and then the notify
  // command.
  EXPECT_NE(InputEvents().find("(princ \"x\")\n_.vaskor-notify-lisp-done\n"), std::string::npos) << InputEvents();
  // The console line names the request, which shows that the notify command was matched to the
  // waiting task and not merely executed.
  EXPECT_NE(host_->consoleText().find("\n[Vaskor] LISP completed (reqId=req-1); continuing the request.\n"),
            std::string::npos);
}

// An open LISP text never reaches the command line, so the next hand-off is answered at once.
TEST_F(CommandQueue, AnOpenLispTextCannotSwallowTheNextHandOff) {
  OpenReadyDrawing();
  auto result = Call("req-1", "runLispNoWait", "(princ \"x\"");
  ASSERT_TRUE(result.has_value());
  // `rfind` with position 0 can match only at the start, so this is a prefix test; the rest of the
  // message is left free.
  EXPECT_EQ(result->text.rfind("Error: ", 0), 0u) << result->text;
  // `extractFrames` also hands off to a command. Had the open parenthesis been sent, AutoCAD would
  // read that command's name as more LISP input and the request would hang until its time-out.
  result = Call("req-2", "extractFrames", "\"paper\"");
  ASSERT_TRUE(result.has_value()) << "the extraction waited behind an open LISP expression";
  EXPECT_EQ(result->text, "None");
  EXPECT_EQ(InputEvents().find("(princ"), std::string::npos) << InputEvents();
}

// A hand-off ends early only when the awaited command runs and reads the task's own token. Each
// step below breaks one of these conditions and expects the request to stay unanswered; the
// time-out then ends it.
TEST_F(CommandQueue, OnlyTheCommandAndTokenOfTheWaitingTaskFinishIt) {
  const std::string doc = OpenReadyDrawing();
  // A failing LISP text discards the rest of the line: the notify command never runs.
  hub_.Push(ServerFrame(0x81, Invocation("req-1", "runLisp", "(foo)")));
  EXPECT_FALSE(WaitForResult("req-1", 300ms).has_value());
  // The wrong command: it belongs to the other kind of hand-off, so it must leave a task that
  // waits for the LISP notification alone.
  host_->type(doc, "_.vaskor-native-extract");  // a stray extraction command
  EXPECT_FALSE(WaitForResult("req-1", 300ms).has_value());
  host_->type(doc, "_.vaskor-notify-lisp-done");  // typed by hand: no token follows
  EXPECT_FALSE(WaitForResult("req-1", 300ms).has_value());
  // The right command with a wrong token. A token built from small counters could be guessed like
  // this one, so the comparison has to be with the exact token handed out for this task.
  host_->type(doc, "_.vaskor-notify-lisp-done\nvk-1-1");  // a guessed token
  EXPECT_FALSE(WaitForResult("req-1", 300ms).has_value());
  // The time-out is measured on the host's simulated clock, so five minutes pass at once. The wait
  // that follows is real time, for the supervisor thread to notice the deadline on its next loop.
  host_->clock().advance(static_cast<long long>(kHandOffTimeoutMs));
  ASSERT_TRUE(WaitForResult("req-1", 8000ms).has_value());
}

// The time-out ends the task but cannot take back a line already given to the command line. That
// line still runs later, and its old token is what keeps it from ending the task that waits by
// then.
TEST_F(CommandQueue, ALineLeftByATimedOutTaskNeverFinishesALaterOne) {
  const std::string first = OpenReadyDrawing();
  // The first task's line waits behind a command that does not end.
  hub_.Push(ServerFrame(0x81, Invocation("req-1", "runLisp", "HOSTWAIT")));
  EXPECT_FALSE(WaitForResult("req-1", 300ms).has_value());
  host_->clock().advance(static_cast<long long>(kHandOffTimeoutMs));
  const auto expired = WaitForResult("req-1", 8000ms);
  ASSERT_TRUE(expired.has_value());
  EXPECT_EQ(expired->text.rfind("Error: ", 0), 0u);
  // A second drawing gives the second request a command line of its own; the first drawing keeps
  // the blocked line of the expired task.
  const std::string second = OpenReadyDrawing();
  hub_.Push(ServerFrame(0x81, Invocation("req-2", "runLisp", "HOSTWAIT")));
  EXPECT_TRUE(NoResult("req-2"));
  // The first drawing's left-over notify command runs while the second task waits.
  ASSERT_EQ(host_->activate(first), 0);
  // Ending the blocking command lets the expired task's notify command run while `req-2` is
  // waiting for a command of the same name. Only the token tells the two apart.
  host_->resume(first);
  ASSERT_TRUE(host_->runUntilIdle(5000ms, 20ms));
  EXPECT_NE(InputEvents().find("HOSTWAIT\n_.vaskor-notify-lisp-done\n"), std::string::npos);
  EXPECT_TRUE(NoResult("req-2")) << "a stale line finished a later task";
  ASSERT_EQ(host_->activate(second), 0);
  // Now the second drawing's own line goes on, with the token of the waiting task, and the request
  // ends normally.
  host_->resume(second);
  const auto result = WaitForResult("req-2");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->text, "OK");
}

// At unload one task is waiting for its command and one is still queued behind it. Both must be
// answered, as their callers would otherwise wait for a module that is gone.
TEST_F(CommandQueue, UnloadAnswersWaitingAndQueuedTasksAndReleasesTheLock) {
  const std::string doc = OpenReadyDrawing();
  hub_.Push(ServerFrame(0x81, Invocation("req-1", "runLisp", "HOSTWAIT") + Invocation("req-2", "getDwgPath", "")));
  EXPECT_FALSE(WaitForResult("req-1", 300ms).has_value());
  ASSERT_TRUE(host_->unload("vaskorcadbridgemac").ok());
  // The host records misuse of its interface as diagnostics, so an empty list after the unload is
  // the check that the running task gave its document lock back.
  EXPECT_TRUE(host_->diagnosticsEmpty()) << host_->diagnostics().dump();
  const std::string unloaded = "Error: The CAD plug-in was unloaded before this request finished.";
  for (const char* reqId : {"req-1", "req-2"}) {
    const auto result = WaitForResult(reqId, 1000ms);
    ASSERT_TRUE(result.has_value()) << reqId;
    EXPECT_EQ(result->text, unloaded);
  }
  // Nothing of the module runs afterwards, not even the left-over line.
  host_->resume(doc);
  ASSERT_TRUE(host_->runUntilIdle(5000ms, 20ms));
  int results = 0;
  // The comparison yields 0 or 1 per frame, so the sum counts the frames that carry a result. Two
  // requests must give exactly two: a third would mean that the left-over line had answered a task
  // again.
  for (const auto& frame : hub_.WaitForFrames(0, 0ms)) results += frame.payload.find("\"CadResult\"") != std::string::npos;
  EXPECT_EQ(results, 2);
}

// The receive thread has posted the runner for a request, and the module unloads before the
// host runs it: the request is answered at the unload and the runner, run later, does nothing.
TEST_F(CommandQueue, ARunnerPostedBeforeUnloadRunsAfterItWithoutEffect) {
  OpenReadyDrawing();
  // Counts the host events made off the main thread by searching the dumped event log. Only the
  // difference from an earlier count is used, since the supervisor and the receive thread may have
  // left such events before.
  const auto posts = [&] {
    const std::string events = host_->events().dump();
    int count = 0;
    for (auto at = events.find("\"thread\":\"other\""); at != std::string::npos;
         at = events.find("\"thread\":\"other\"", at + 1))
      ++count;
    return count;
  };
  // The baseline has to be read before the request is pushed; read afterwards, it could already
  // include the new post and the loop below would run into its deadline.
  const int before = posts();
  hub_.Push(ServerFrame(0x81, Invocation("req-1", "getDwgPath", "")));
  // This wait must only sleep. `runUntil` or `WaitForResult` would let the host run its callbacks,
  // and the posted runner would answer the request before the unload, which is the very order this
  // case has to avoid.
  const auto deadline = std::chrono::steady_clock::now() + 5000ms;
  while (posts() == before && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  ASSERT_GT(posts(), before) << "the receive thread posted no runner";
  ASSERT_TRUE(host_->unload("vaskorcadbridgemac").ok());
  // The callback posted before the unload runs here. The request has been answered already, so the
  // runner must find nothing to do and touch no released state.
  ASSERT_TRUE(host_->runUntilIdle(5000ms, 20ms));
  const auto result = WaitForResult("req-1", 1000ms);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->text, "Error: The CAD plug-in was unloaded before this request finished.");
  EXPECT_TRUE(host_->diagnosticsEmpty()) << host_->diagnostics().dump();
}

TEST_F(CommandQueue, UnloadWithTheLinkDownDropsQueuedTasksWithALogLine) {
  OpenReadyDrawing();
  // Every post fails, so the request stays queued.
  host_->faults().add(json::parse(R"({"call":"beginExecuteInApplicationContext"})"));
  hub_.Push(ServerFrame(0x81, Invocation("req-7", "getDwgPath", "")));
  // The logged fault proves that the post was tried and refused. Without this wait the unload
  // could come before the request had reached the queue, and there would be nothing to drop.
  ASSERT_TRUE(host_->runUntil([&] { return host_->events().dump().find("faultHit") != std::string::npos; }, 5000ms));
  // The link goes down before the unload, so the error answer cannot be sent and the log line is
  // the only trace of the request.
  VkWebSocket::Disconnect();
  testing::internal::CaptureStdout();
  ASSERT_TRUE(host_->unload("vaskorcadbridgemac").ok());
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[Vaskor] dropped request req-7 at unload"), std::string::npos) << out;
}

// `rule` is the fault given to the host as JSON, and `firstText` is the answer the first request
// gets under it. The second request must succeed in either case.
struct PostFaultCase {
  const char* name;
  std::string rule;
  std::string firstText;
};

void PrintTo(const PostFaultCase& c, std::ostream* os) { *os << c.name; }

class RunnerPost : public CommandQueue, public testing::WithParamInterface<PostFaultCase> {};

// A failed post leaves the task in the queue with no callback to run it. Only the supervisor's
// retry gets it moving again, so an answer to the first request shows that the retry works.
TEST_P(RunnerPost, AFailedPostIsRetriedAndTheQueueGoesOn) {
  OpenReadyDrawing();
  host_->faults().add(json::parse(GetParam().rule));
  hub_.Push(ServerFrame(0x81, Invocation("req-1", "getDwgPath", "")));
  // The supervisor loop retries within its longest wait (5 s).
  const auto first = WaitForResult("req-1", 12000ms);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->text, GetParam().firstText);
  // The next request comes only once the fault is gone: the runner moves on to a queued one in
  // the same main-loop step, so a request queued behind would meet whatever is left of the rule.
  host_->faults().clear();
  hub_.Push(ServerFrame(0x81, Invocation("req-2", "getCurrentSpace", "")));
  const auto second = WaitForResult("req-2", 12000ms);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->text, "Model");
}

// The two faults hit different stages. With the post refused once, the task has not started, so
// the retry runs it normally and it answers "Drawing1.dwg". With no document manager on the main
// thread, the runner does start, and the request is answered with that error instead of being kept
// for another attempt.
INSTANTIATE_TEST_SUITE_P(
    Faults, RunnerPost,
    testing::Values(PostFaultCase{"post_refused", R"({"call":"beginExecuteInApplicationContext","count":1})",
                                  "Drawing1.dwg"},
                    PostFaultCase{"no_document_manager_on_the_main_thread",
                                  R"({"call":"docManager","match":{"thread":"main"},"count":3})",
                                  "Error: acDocManager is null."}),
    [](const auto& info) { return std::string(info.param.name); });

// Reads in binary mode so that line ends are compared as written. A missing file gives an empty
// string, so comparing a lock file with its old text also notices that it was deleted.
std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The buffer is zeroed and its last byte is withheld from `gethostname`, which need not terminate
// a name it cuts off; the result therefore ends inside the buffer.
std::string HostName() {
  char buffer[256] = {0};
  gethostname(buffer, sizeof buffer - 1);
  return buffer;
}

// Formats a time the way the lock files hold it: UTC, whole seconds, a final Z. For example,
// 1000000000 gives 2001-09-09T01:46:40Z.
std::string IsoTime(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buffer;
}

// Gives a null json when no open document has exactly this path. Callers that expect a closed
// drawing test `is_null`; calling `value` on the null result throws, so a drawing that is
// unexpectedly missing fails the test there.
json DocumentNamed(cadhost::Host& host, const std::string& path) {
  for (const auto& d : host.documents()) {
    if (d.value("fileName", "") == path) return d;
  }
  return nullptr;
}

// `text` is a lock file's content: user, machine and UTC time, one per line. `otherCadStartsMs`
// holds the start times of running CAD processes in milliseconds since 1970, while the lock's time
// has whole seconds only.
struct LockCase {
  const char* name;
  std::string text;
  std::vector<std::int64_t> otherCadStartsMs;
  bool stale;
};

void PrintTo(const LockCase& c, std::ostream* os) { *os << c.name; }

class LockJudgement : public testing::TestWithParam<LockCase> {};

// A process can own the lock only if it started no later than the lock was written. With the lock
// at 1000000000 s, a start at 1000000005000 ms is later, so the lock is stale; a start at
// 999999940000 ms is earlier, so it is kept. A start at 1000000000900 ms falls in the lock's own
// second, where the order cannot be told, so it is kept too. Another user, another machine or an
// unreadable time also keeps it.
TEST_P(LockJudgement, OnlyOurOwnLockOfAProcessThatNoLongerRunsIsStale) {
  const LockHolderContext context{"ana", "studio-7", GetParam().otherCadStartsMs};
  EXPECT_EQ(IsOwnStaleLock(GetParam().text, context), GetParam().stale);
}

// The lock was written at 1 000 000 000 s.
INSTANTIATE_TEST_SUITE_P(
    Table, LockJudgement,
    testing::Values(LockCase{"ours_and_no_cad_process_runs", "ana\nstudio-7\n2001-09-09T01:46:40Z\n", {}, true},
                    LockCase{"ours_with_crlf", "ana\r\nstudio-7\r\n2001-09-09T01:46:40Z\r\n", {}, true},
                    LockCase{"ours_and_only_later_cad_processes_run", "ana\nstudio-7\n2001-09-09T01:46:40Z\n",
                             {1000000000LL * 1000 + 5000}, true},
                    LockCase{"ours_and_an_older_cad_process_still_runs", "ana\nstudio-7\n2001-09-09T01:46:40Z\n",
                             {1000000000LL * 1000 - 60000}, false},
                    LockCase{"ours_and_a_process_started_in_the_same_second", "ana\nstudio-7\n2001-09-09T01:46:40Z\n",
                             {1000000000LL * 1000 + 900}, false},
                    LockCase{"a_colleague_on_another_machine", "ben\nstudio-9\n2001-09-09T01:46:40Z\n", {}, false},
                    LockCase{"a_colleague_on_this_machine", "ben\nstudio-7\n2001-09-09T01:46:40Z\n", {}, false},
                    LockCase{"us_on_another_machine", "ana\nstudio-9\n2001-09-09T01:46:40Z\n", {}, false},
                    LockCase{"no_time", "ana\nstudio-7\n", {}, false},
                    LockCase{"a_time_of_another_form", "ana\nstudio-7\nyesterday\n", {}, false},
                    LockCase{"not_a_lock", "someone else", {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

class DrawingLocks : public CommandQueue {
 protected:
  void SetUp() override {
    // The lock files name the user the host and the plug-in both read.
    setenv("USER", "pelvar-tester", 1);
    // The folder name holds a space, so every path in these cases also checks that a blank passes
    // through the request and the lock handling unharmed.
    folder_ = std::filesystem::path(std::getenv("HOME")) / "shared drawings";
    std::filesystem::create_directories(folder_);
    // The base set-up comes last, so the user name and the folder are in place before anything it
    // starts can read them.
    CommandQueue::SetUp();
  }
  // Puts a real drawing into the folder under the given name and returns its full path.
  // `copy_file` throws if the target exists, so a name can be used once per folder.
  std::string Drawing(const std::string& name) {
    std::filesystem::copy_file(std::filesystem::path(plugin_test::fixtures_dir()) / "layouts.dwg", folder_ / name);
    return (folder_ / name).string();
  }
  void Write(const std::string& name, const std::string& text) {
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the next step opens the drawing.
    std::ofstream(folder_ / name, std::ios::binary) << text;
  }
  std::filesystem::path folder_;
};

TEST_F(DrawingLocks, AColleaguesLiveLockStaysAndTheDrawingOpensReadOnly) {
  const std::string b = Drawing("b.dwg");
  // The time is the present one, but the foreign user and machine alone must protect the lock:
  // whether that colleague's program still runs cannot be seen from here.
  const std::string colleague = "colleague\nworkstation-12\n" + IsoTime(std::time(nullptr)) + "\n";
  Write("b.dwl", colleague);
  Write("b.dwl2", colleague);
  OpenReadyDrawing();
  // `dump` turns the path into a quoted and escaped JSON string, the form in which the action
  // receives its parameter.
  const auto result = Call("req-1", "openDwg", json(b).dump(), 40000ms);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->text, "OPENED:" + b);
  // The default is the failing value, so an entry without a `readOnly` field does not pass by
  // accident.
  EXPECT_TRUE(DocumentNamed(*host_, b).value("readOnly", false)) << host_->documents().dump();
  EXPECT_NE(host_->consoleText().find("\n[Vaskor] b.dwg is in use by colleague; it was opened read-only.\n"),
            std::string::npos)
      << host_->consoleText();
  EXPECT_EQ(ReadText(folder_ / "b.dwl"), colleague);
  EXPECT_EQ(ReadText(folder_ / "b.dwl2"), colleague);
}

TEST_F(DrawingLocks, OurOwnStaleLockGoesAndTheDrawingOpensWritable) {
  const std::string a = Drawing("a.dwg");
  // User and machine are ours and the time lies long before any running process started, so no
  // living process can hold this lock.
  const std::string stale = "pelvar-tester\n" + HostName() + "\n2001-09-09T01:46:40Z\n";
  Write("a.dwl", stale);
  Write("a.dwl2", stale);
  // This lock is just as stale but belongs to `x.dwg`. Opening `a.dwg` must clear the locks of
  // that drawing alone, not every stale one in the folder.
  Write("x.dwl", stale);  // another drawing's lock
  OpenReadyDrawing();
  const auto result = Call("req-1", "openDwg", json(a).dump(), 40000ms);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->text, "OPENED:" + a);
  EXPECT_FALSE(DocumentNamed(*host_, a).value("readOnly", true)) << host_->documents().dump();
  EXPECT_NE(ReadText(folder_ / "a.dwl"), stale) << "the host writes its own lock in place of the stale one";
  EXPECT_EQ(ReadText(folder_ / "x.dwl"), stale);
}

TEST_F(DrawingLocks, NothingIsDeletedForAPathThatIsNotADrawing) {
  Write("notes.txt", "minutes of the meeting");
  // Both locks would pass as our own stale ones, so only the check of the path itself can save
  // them. One path exists but is no drawing; the other has the right extension but no file behind
  // it.
  const std::string stale = "pelvar-tester\n" + HostName() + "\n2001-09-09T01:46:40Z\n";
  Write("notes.dwl", stale);
  Write("missing.dwl", stale);
  OpenReadyDrawing();
  for (const char* name : {"notes.txt", "missing.dwg"}) {
    const auto result = Call(std::string("req-") + name, "openDwg", json((folder_ / name).string()).dump());
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->text.rfind("Error: Open failed code=", 0), 0u) << result->text;
  }
  EXPECT_EQ(ReadText(folder_ / "notes.dwl"), stale);
  EXPECT_EQ(ReadText(folder_ / "missing.dwl"), stale);
}

TEST_F(CommandQueue, OpenAndCloseAnswerWithTheirStatusWords) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::path(std::getenv("HOME")) / "drawings";
  fs::create_directories(folder);
  fs::copy_file(fs::path(plugin_test::fixtures_dir()) / "layouts.dwg", folder / "a.dwg");
  const std::string a = (folder / "a.dwg").string();
  OpenReadyDrawing();

  auto result = Call("req-2", "openDwg", json(a).dump(), 40000ms);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->text, "OPENED:" + a);
  // Opening a drawing changes the active document. Running the host until it is idle lets the
  // readiness probe confirm the new one before the next request arrives.
  ASSERT_TRUE(host_->runUntilIdle(5000ms, 20ms));
  result = Call("req-3", "openDwg", json(a).dump());
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->text, "ALREADY_CURRENT:" + a);

  ASSERT_TRUE(host_->runUntilIdle(5000ms, 20ms));
  result = Call("req-4", "closeDwg", "");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->text, "CLOSED");
  ASSERT_TRUE(host_->runUntilIdle(5000ms, 20ms));
  result = Call("req-5", "openDwg", "\"" + a + "\"", 40000ms);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->text, "OPENED:" + a);
  ASSERT_TRUE(host_->runUntilIdle(5000ms, 20ms));
  // The new drawing takes over as the active one while `a.dwg` stays open behind it, so the next
  // `openDwg` has to activate the existing document and not load the file again.
  host_->newDrawing();
  ASSERT_TRUE(host_->runUntilIdle(5000ms, 20ms));
  result = Call("req-6", "openDwg", json(a).dump());
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->text, "SWITCHED:" + a);
  // With the others closed, `a.dwg` is the last document. `closeDwg` then answers "LAST_DOC" and
  // leaves it open, although `openDwg` opened it.
  for (const auto& d : host_->documents()) {
    if (d.value("fileName", "") != a) {
      ASSERT_EQ(host_->close(d["doc"]), 0);
    }
  }
  ASSERT_TRUE(host_->runUntilIdle(5000ms, 20ms));
  result = Call("req-7", "closeDwg", "");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->text, "LAST_DOC");
  EXPECT_EQ(host_->documents().size(), 1u);
}

// A batch opens its drawing while the user edits their own; the user switches back before
// the batch closes it.
TEST_F(CommandQueue, CloseClosesOnlyWhatOpenDwgOpenedAndNeverDiscardsChanges) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::path(std::getenv("HOME")) / "drawings";
  fs::create_directories(folder);
  for (const char* name : {"mine.dwg", "batch.dwg"}) {
    fs::copy_file(fs::path(plugin_test::fixtures_dir()) / "layouts.dwg", folder / name);
  }
  const std::string mine = (folder / "mine.dwg").string(), batch = (folder / "batch.dwg").string();
  const auto opened = host_->open(mine);
  ASSERT_TRUE(opened.ok());
  const std::string own = opened.value();
  // The host's edit command leaves the drawing with unsaved changes, which later show whether a
  // close has discarded anything.
  host_->type(own, "HOSTEDIT");
  ASSERT_TRUE(host_->runUntilIdle(5000ms, 20ms));

  auto result = Call("req-1", "openDwg", json(batch).dump(), 40000ms);
  ASSERT_TRUE(result.has_value());
  ASSERT_EQ(result->text, "OPENED:" + batch);
  // The user's drawing is active again. A `closeDwg` without a path that simply took the active
  // document would now close the wrong one.
  ASSERT_EQ(host_->activate(own), 0);
  ASSERT_TRUE(host_->runUntilIdle(5000ms, 20ms));
  result = Call("req-2", "closeDwg", "");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->text, "CLOSED");
  EXPECT_TRUE(DocumentNamed(*host_, batch).is_null()) << "the batch's own drawing is closed";
  json users = DocumentNamed(*host_, mine);
  ASSERT_FALSE(users.is_null());
  EXPECT_TRUE(users.value("modified", false));

  // Nothing of the batch is left open: the user's drawing stays, changes and all.
  host_->newDrawing();
  ASSERT_EQ(host_->activate(own), 0);
  ASSERT_TRUE(host_->runUntilIdle(5000ms, 20ms));
  result = Call("req-3", "closeDwg", "");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->text, "Error: The drawing was not opened by openDwg, so it stays open: " + mine);
  // Naming the drawing explicitly does not widen what may be closed: the answer is the same as
  // without a path.
  result = Call("req-4", "closeDwg", json(mine).dump());
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->text, "Error: The drawing was not opened by openDwg, so it stays open: " + mine);

  // A batch drawing the user closed and opened again by hand is theirs.
  result = Call("req-40", "openDwg", json(batch).dump(), 40000ms);
  ASSERT_TRUE(result.has_value());
  ASSERT_EQ(result->text, "OPENED:" + batch);
  // Closing and reopening gives a new document under the same path. A record of opened drawings
  // kept by path alone would still claim it, so the claim has to end with the document.
  ASSERT_EQ(host_->close(DocumentNamed(*host_, batch)["doc"]), 0);
  ASSERT_TRUE(host_->open(batch).ok());
  ASSERT_TRUE(host_->runUntilIdle(5000ms, 20ms));
  result = Call("req-41", "closeDwg", json(batch).dump());
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->text, "Error: The drawing was not opened by openDwg, so it stays open: " + batch);
  ASSERT_EQ(host_->close(DocumentNamed(*host_, batch)["doc"]), 0);
  ASSERT_TRUE(host_->runUntilIdle(5000ms, 20ms));

  // A batch drawing the user has edited meanwhile keeps its changes too.
  result = Call("req-5", "openDwg", json(batch).dump(), 40000ms);
  ASSERT_TRUE(result.has_value());
  ASSERT_EQ(result->text, "OPENED:" + batch);
  // `batch.dwg` is the active drawing here, since `openDwg` has just opened it. It passes the
  // ownership rule, and the unsaved changes are the one reason left to refuse.
  host_->type(host_->activeDocument().value(), "HOSTEDIT");
  ASSERT_TRUE(host_->runUntilIdle(5000ms, 20ms));
  result = Call("req-6", "closeDwg", "");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->text, "Error: The drawing has unsaved changes, so it stays open: " + batch);
  EXPECT_FALSE(DocumentNamed(*host_, batch).is_null());
  const json events = host_->events();
  // The event log may be a plain array or an object with an `entries` array; both are accepted.
  for (const auto& e : events.is_array() ? events : events["entries"]) {
    if (e.value("kind", "") == "close") {
      // The default is true, so a close event that does not say whether changes were discarded
      // counts as a failure.
      EXPECT_FALSE(e.value("discardedChanges", true)) << e.dump();
    }
  }
  EXPECT_TRUE(DocumentNamed(*host_, mine).value("modified", false));
}

class CommandQueueWithoutFlush : public CommandQueue {
 protected:
  cadhost::HostOptions Options() override {
    // Starts from the base fixture's options and changes one, so the host otherwise behaves as in
    // the other cases.
    cadhost::HostOptions options = CommandQueue::Options();
    options.lispErrorFlushesInput = false;
    return options;
  }
};

TEST_F(CommandQueueWithoutFlush, ASwitchTheDrawingRefusesIsAnError) {
  OpenReadyDrawing();
  // The fault matches only writes to CTAB, the system variable that selects the current layout.
  // The answer must not be "OK" then; it names the layout that is still current.
  host_->faults().add(json::parse(R"({"call":"acedSetVar","match":{"name":"CTAB"}})"));
  const auto result = Call("req-1", "switchSpace", "\"Layout1\"");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->text, "Error: Layout \"Layout1\" could not be made current; the current layout is \"Model\".");
}

TEST_F(CommandQueue, AHandOffWhoseCommandNeverRunsEndsAfterItsTimeOut) {
  OpenReadyDrawing();
  hub_.Push(ServerFrame(0x81, Invocation("req-1", "runLisp", "(foo)")));
  EXPECT_FALSE(WaitForResult("req-1", 300ms).has_value());
  host_->clock().advance(static_cast<long long>(kHandOffTimeoutMs));
  // The supervisor's watchdog runs on every loop, at least every 5 s.
  const auto result = WaitForResult("req-1", 8000ms);
  ASSERT_TRUE(result.has_value());
  // ok stays "true" for a time-out: the request was taken and answered, and the failure is told by
  // the text.
  EXPECT_EQ(result->ok, "true");
  EXPECT_EQ(result->text.rfind("Error: ", 0), 0u);
  // The expired task must also free the queue. An ordinary request after it shows that the runner
  // goes on and the drawing can still be used.
  const auto next = Call("req-2", "getCurrentSpace", "");
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->text, "Model");
}

// Bundles the two output parameters so that a check can compare readiness and epoch in one
// expression.
std::pair<bool, std::uint64_t> SharedState() {
  bool ready = false;
  std::uint64_t epoch = 0;
  CurrentDocumentState(ready, epoch);
  return {ready, epoch};
}

// The drawing is open before the module loads, so no event of its creation can reach the plug-in;
// the probe made at load has to find it.
TEST(Readiness, TheFirstProbeMakesAnOpenDrawingReadyWithEpochTwo) {
  cadhost::Host host;
  host.newDrawing();
  ASSERT_TRUE(host.loadEntry(acrxEntryPoint, "vaskorcadbridgemac").ok());
  ASSERT_TRUE(host.runUntilIdle(std::chrono::milliseconds(5000), std::chrono::milliseconds(20)));
  EXPECT_EQ(SharedState(), std::make_pair(true, std::uint64_t{2}));
  ASSERT_TRUE(host.unload("vaskorcadbridgemac").ok());
}

// The host keeps callbacks the module posted before its unload and runs them afterwards: the
// readiness probe queued at load finds the plug-in's state gone and does nothing.
TEST(Readiness, AProbeQueuedBeforeUnloadRunsAfterItWithoutEffect) {
  cadhost::Host host;
  host.newDrawing();
  ASSERT_TRUE(host.loadEntry(acrxEntryPoint, "vaskorcadbridgemac").ok());
  ASSERT_TRUE(host.unload("vaskorcadbridgemac").ok());
  ASSERT_TRUE(host.runUntilIdle(std::chrono::milliseconds(5000), std::chrono::milliseconds(20)));
  // Without this check the case would also pass if the host had dropped the callback at the unload
  // and nothing had run at all.
  EXPECT_NE(host.events().dump().find("callbackRun"), std::string::npos) << "the probe ran after the unload";
  EXPECT_TRUE(host.diagnosticsEmpty()) << host.diagnostics().dump();
}

// The receive thread posts the runner while the main thread runs callbacks: requests arrive
// one frame at a time from another thread while tasks complete and post the runner again.
// Every request is answered once, in arrival order, with no off-thread SDK call recorded.
TEST_F(CommandQueue, PostsMadeWhileCallbacksRunAreEachAnsweredOnceInOrder) {
  OpenReadyDrawing();
  constexpr int kRequests = 200;
  std::thread sender([&] {
    for (int i = 0; i < kRequests; ++i) {
      hub_.Push(ServerFrame(0x81, Invocation("req-" + std::to_string(i), i % 2 ? "getCurrentSpace" : "getDwgPath", "")));
      // A short pause after every 16th request, starting with the first, mixes bursts that fill
      // the queue with gaps in which it may run empty. Both ways of posting the runner are used.
      if (i % 16 == 0) std::this_thread::sleep_for(1ms);
    }
  });
  std::vector<std::string> order;
  host_->runUntil(
      [&] {
        // Each poll reads all frames again from the start, so the list is rebuilt; appending to
        // the old one would count earlier answers twice.
        order.clear();
        for (const auto& frame : hub_.WaitForFrames(0, 0ms)) {
          // A hub record ends with the 0x1e separator, which is not JSON and is cut off first. The
          // last argument makes a bad record yield a discarded value instead of an exception, and
          // the next line skips it.
          const auto record = json::parse(frame.payload.substr(0, frame.payload.find('\x1e')), nullptr, false);
          if (record.is_object() && record.value("target", "") == "CadResult") {
            order.push_back(record["arguments"][0]);
            // The size is taken after the push, so an odd size means an even request number.
            // `req-0` gives size 1 and expects the drawing's path; `req-1` gives size 2 and
            // expects "Model".
            EXPECT_EQ(record["arguments"][2], std::string(order.size() % 2 ? "Drawing1.dwg" : "Model"));
          }
        }
        return order.size() >= static_cast<std::size_t>(kRequests);
      },
      30000ms);
  // The join comes before the first ASSERT. A failed ASSERT returns from the function, and
  // destroying a thread that is still joinable would end the whole program.
  sender.join();
  ASSERT_EQ(order.size(), static_cast<std::size_t>(kRequests));
  for (int i = 0; i < kRequests; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], "req-" + std::to_string(i));
  EXPECT_TRUE(host_->diagnosticsEmpty()) << host_->diagnostics().dump();
}

TEST_F(CommandQueue, SwitchingDrawingsGivesNewEpochsAndOldTasksAreRefused) {
  const std::string first = OpenReadyDrawing();
  const auto [ready1, epoch1] = SharedState();
  ASSERT_TRUE(ready1);
  const std::string second = OpenReadyDrawing();
  ASSERT_EQ(host_->activate(first), 0);
  ASSERT_TRUE(host_->runUntilIdle(5000ms, 20ms));
  const auto [ready3, epoch3] = SharedState();
  EXPECT_TRUE(ready3);
  EXPECT_GT(epoch3, epoch1);  // the epoch is not restored by switching back
  // The first drawing is active again, but a task stamped with its earlier epoch stays refused:
  // the drawing may have changed while another one was active.
  EXPECT_FALSE(validateCadDocumentTask(epoch1));
  EXPECT_TRUE(validateCadDocumentTask(epoch3));
  // Closing the active drawing makes the state not ready at once.
  ASSERT_EQ(host_->close(first), 0);
  // The host has not been run since the close, so the state must have been reset in the close
  // notification itself and not by a later probe.
  EXPECT_FALSE(SharedState().first);
  ASSERT_TRUE(host_->runUntilIdle(5000ms, 20ms));
  EXPECT_TRUE(SharedState().first);  // the other drawing, once probed
  (void)second;
}

// Reads the log of opened addresses, one JSON object per line. If nothing has been opened, the
// file may not exist; the stream then yields no lines and the list is empty.
std::vector<std::string> OpenedUrls() {
  std::vector<std::string> urls;
  std::ifstream in(std::string(std::getenv("HOME")) + "/Library/Application Support/MacosStandIn/open.jsonl");
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) urls.push_back(json::parse(line)["argument"]);
  }
  return urls;
}

TEST_F(CommandQueue, AShellCommandWhileTheDrawingInitialisesOpensOnceItIsReady) {
  // Typed input runs before the queued readiness probe, so the command finds the new
  // drawing not yet confirmed and parks its route.
  const std::string doc = host_->newDrawing();
  // No idle run comes between creating the drawing and typing, as that would let the probe confirm
  // the drawing and the route would never be parked.
  host_->type(doc, "VKSHEETSET");
  ASSERT_TRUE(host_->runUntil([] { return !OpenedUrls().empty(); }, 10000ms));
  const std::string url = OpenedUrls().back();
  EXPECT_EQ(url.rfind("vaskor-pelvar://cad/open?clientId=", 0), 0u) << url;
  EXPECT_NE(url.find("&clientName=AutoCAD&route=sheetset"), std::string::npos) << url;
}

TEST_F(CommandQueue, AParkedRouteIsDroppedWhenAnotherDrawingBecomesActive) {
  // The first drawing never turns quiescent, so its probes never confirm it.
  host_->faults().add(json::parse(R"({"call":"isQuiescent","match":{"doc":"d1"},"result":false})"));
  const std::string first = host_->newDrawing();
  // The fault rule above names the document by its id, so the case means something only if the
  // host really gave the first drawing that id.
  ASSERT_EQ(first, "d1");
  host_->type(first, "VKPSETTING");
  ASSERT_TRUE(host_->runUntilIdle(5000ms, 50ms));
  // The host is idle and the route is still parked, so the empty result at the end comes from the
  // change of drawing and not from a route that was never stored.
  EXPECT_EQ(pendingWorkspaceRoute(), "settings");
  host_->newDrawing();  // another drawing: the parked route belongs to an old epoch
  ASSERT_TRUE(host_->runUntilIdle(5000ms, 50ms));
  // The new drawing does become ready, which is the moment a parked route would be opened. The
  // stored epoch differs by then, so the route must be cleared without opening anything.
  EXPECT_TRUE(OpenedUrls().empty());
  EXPECT_TRUE(pendingWorkspaceRoute().empty());
}

}  // namespace
