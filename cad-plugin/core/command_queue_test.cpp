// Dispatch and the command queue in the simulated host, with the plug-in linked in and its
// hub link held by a scripted peer: immediate answers, the readiness gate, hand-off tasks
// and their completion, failures that escape a task.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "cadhost/host.h"
#include "cadsdk/sdk.h"
#include "command_queue.h"
#include "connection_supervisor.h"
#include "lifecycle.h"
#include "readiness.h"
#include "hub_client.h"
#include "queue_test_fixture.h"
#include "test_build_paths.h"
#include "scripted_hub.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

using namespace queue_test;

struct ReceiptCase {
  const char* name;
  bool ready;
  std::string action, params;
  std::string ok, text;
};

void PrintTo(const ReceiptCase& c, std::ostream* os) { *os << c.name; }

class Receipt : public CommandQueue, public testing::WithParamInterface<ReceiptCase> {};

TEST_P(Receipt, AnswersAsTheActionTableSays) {
  const auto& c = GetParam();
  if (c.ready) OpenReadyDrawing();
  const auto result = Call("req-1-00000001", c.action, c.params);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->ok, c.ok);
  EXPECT_EQ(result->text, c.text);
}

const std::string kNotReady = "CAD_DOCUMENT_NOT_READY: No initialized active drawing is available.";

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
        ReceiptCase{"unquoted_output_path", true, "nativePlot", R"({"printer":"DWG To PDF.pc3","outputPath":rel.pdf,"paper":"A4"})",
                    "true", "Error: outputPath must be an absolute path to a .pdf file without \"..\": rel.pdf"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CommandQueue, RunLispWaitsForItsNotifyCommandAndKeepsOrder) {
  OpenReadyDrawing();
  // Two records in one message: both are handled, in order.
  hub_.Push(ServerFrame(0x81, Invocation("req-1", "runLisp", "(princ \"x\")\r\n") + Invocation("req-2", "getDwgPath", "")));
  const auto first = WaitForResult("req-1");
  const auto second = WaitForResult("req-2");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->text, "OK");
  EXPECT_EQ(second->text, "Drawing1.dwg");
  EXPECT_NE(InputEvents().find("(princ \"x\")\n_.vaskor-notify-lisp-done\n"), std::string::npos) << InputEvents();
  EXPECT_NE(host_->consoleText().find("\n[Vaskor] LISP completed (reqId=req-1); continuing the request.\n"),
            std::string::npos);
}

TEST_F(CommandQueue, OnlyTheCommandAndTokenOfTheWaitingTaskFinishIt) {
  const std::string doc = OpenReadyDrawing();
  // A failing LISP text discards the rest of the line: the notify command never runs.
  hub_.Push(ServerFrame(0x81, Invocation("req-1", "runLisp", "(foo)")));
  EXPECT_FALSE(WaitForResult("req-1", 300ms).has_value());
  host_->type(doc, "_.vaskor-native-extract");  // a stray extraction command
  EXPECT_FALSE(WaitForResult("req-1", 300ms).has_value());
  host_->type(doc, "_.vaskor-notify-lisp-done");  // typed by hand: no token follows
  EXPECT_FALSE(WaitForResult("req-1", 300ms).has_value());
  host_->type(doc, "_.vaskor-notify-lisp-done\nvk-1-1");  // a guessed token
  EXPECT_FALSE(WaitForResult("req-1", 300ms).has_value());
  host_->clock().advance(static_cast<long long>(kHandOffTimeoutMs));
  ASSERT_TRUE(WaitForResult("req-1", 8000ms).has_value());
}

TEST_F(CommandQueue, ALineLeftByATimedOutTaskNeverFinishesALaterOne) {
  const std::string first = OpenReadyDrawing();
  // The first task's line waits behind a command that does not end.
  hub_.Push(ServerFrame(0x81, Invocation("req-1", "runLisp", "HOSTWAIT")));
  EXPECT_FALSE(WaitForResult("req-1", 300ms).has_value());
  host_->clock().advance(static_cast<long long>(kHandOffTimeoutMs));
  const auto expired = WaitForResult("req-1", 8000ms);
  ASSERT_TRUE(expired.has_value());
  EXPECT_EQ(expired->text.rfind("Error: ", 0), 0u);
  const std::string second = OpenReadyDrawing();
  hub_.Push(ServerFrame(0x81, Invocation("req-2", "runLisp", "HOSTWAIT")));
  EXPECT_TRUE(NoResult("req-2"));
  // The first drawing's left-over notify command runs while the second task waits.
  ASSERT_EQ(host_->activate(first), 0);
  host_->resume(first);
  ASSERT_TRUE(host_->runUntilIdle(5000ms, 20ms));
  EXPECT_NE(InputEvents().find("HOSTWAIT\n_.vaskor-notify-lisp-done\n"), std::string::npos);
  EXPECT_TRUE(NoResult("req-2")) << "a stale line finished a later task";
  ASSERT_EQ(host_->activate(second), 0);
  host_->resume(second);
  const auto result = WaitForResult("req-2");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->text, "OK");
}

TEST_F(CommandQueue, UnloadAnswersWaitingAndQueuedTasksAndReleasesTheLock) {
  const std::string doc = OpenReadyDrawing();
  hub_.Push(ServerFrame(0x81, Invocation("req-1", "runLisp", "HOSTWAIT") + Invocation("req-2", "getDwgPath", "")));
  EXPECT_FALSE(WaitForResult("req-1", 300ms).has_value());
  ASSERT_TRUE(host_->unload("vaskorcadbridgemac").ok());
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
  for (const auto& frame : hub_.WaitForFrames(0, 0ms)) results += frame.payload.find("\"CadResult\"") != std::string::npos;
  EXPECT_EQ(results, 2);
}

TEST_F(CommandQueue, UnloadWithTheLinkDownDropsQueuedTasksWithALogLine) {
  OpenReadyDrawing();
  // Every post fails, so the request stays queued.
  host_->faults().add(json::parse(R"({"call":"beginExecuteInApplicationContext"})"));
  hub_.Push(ServerFrame(0x81, Invocation("req-7", "getDwgPath", "")));
  ASSERT_TRUE(host_->runUntil([&] { return host_->events().dump().find("faultHit") != std::string::npos; }, 5000ms));
  VkWebSocket::Disconnect();
  testing::internal::CaptureStdout();
  ASSERT_TRUE(host_->unload("vaskorcadbridgemac").ok());
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[Vaskor] dropped request req-7 at unload"), std::string::npos) << out;
}

struct PostFaultCase {
  const char* name;
  std::string rule;
  std::string firstText;
};

void PrintTo(const PostFaultCase& c, std::ostream* os) { *os << c.name; }

class RunnerPost : public CommandQueue, public testing::WithParamInterface<PostFaultCase> {};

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

INSTANTIATE_TEST_SUITE_P(
    Faults, RunnerPost,
    testing::Values(PostFaultCase{"post_refused", R"({"call":"beginExecuteInApplicationContext","count":1})",
                                  "Drawing1.dwg"},
                    PostFaultCase{"no_document_manager_on_the_main_thread",
                                  R"({"call":"docManager","match":{"thread":"main"},"count":3})",
                                  "Error: acDocManager is null."}),
    [](const auto& info) { return std::string(info.param.name); });

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(CommandQueue, OpenAndCloseAnswerWithTheirStatusWordsAndTouchOnlyTheirOwnLocks) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::path(std::getenv("HOME")) / "shared drawings";
  fs::create_directories(folder / "sub");
  fs::copy_file(fs::path(plugin_test::fixtures_dir()) / "layouts.dwg", folder / "a.dwg");
  for (const char* name : {"a.dwl", "a.dwl2", "b.dwl", "b.dwl2", "missing.dwl", "sub/c.dwl"}) {
    std::ofstream(folder / name) << "someone else";
  }
  const std::string a = (folder / "a.dwg").string();
  const std::string missing = (folder / "missing.dwg").string();
  OpenReadyDrawing();

  auto result = Call("req-1", "openDwg", json(missing).dump());
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->text.rfind("Error: Open failed code=", 0), 0u) << result->text;
  EXPECT_EQ(ReadText(folder / "missing.dwl"), "someone else") << "a missing drawing's locks are not judged stale";

  result = Call("req-2", "openDwg", json(a).dump(), 40000ms);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->text, "OPENED:" + a);
  EXPECT_NE(ReadText(folder / "a.dwl"), "someone else") << "the drawing's own stale lock is replaced";
  for (const char* name : {"b.dwl", "b.dwl2", "sub/c.dwl"}) {
    EXPECT_EQ(ReadText(folder / name), "someone else") << name;
  }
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
  host_->newDrawing();
  ASSERT_TRUE(host_->runUntilIdle(5000ms, 20ms));
  result = Call("req-6", "openDwg", json(a).dump());
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->text, "SWITCHED:" + a);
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

class CommandQueueWithoutFlush : public CommandQueue {
 protected:
  cadhost::HostOptions Options() override {
    cadhost::HostOptions options = CommandQueue::Options();
    options.lispErrorFlushesInput = false;
    return options;
  }
};

TEST_F(CommandQueueWithoutFlush, ASwitchTheDrawingRefusesIsAnError) {
  OpenReadyDrawing();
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
  EXPECT_EQ(result->ok, "true");
  EXPECT_EQ(result->text.rfind("Error: ", 0), 0u);
  const auto next = Call("req-2", "getCurrentSpace", "");
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->text, "Model");
}

std::pair<bool, std::uint64_t> SharedState() {
  bool ready = false;
  std::uint64_t epoch = 0;
  CurrentDocumentState(ready, epoch);
  return {ready, epoch};
}

TEST(Readiness, TheFirstProbeMakesAnOpenDrawingReadyWithEpochTwo) {
  cadhost::Host host;
  host.newDrawing();
  ASSERT_TRUE(host.loadEntry(acrxEntryPoint, "vaskorcadbridgemac").ok());
  ASSERT_TRUE(host.runUntilIdle(std::chrono::milliseconds(5000), std::chrono::milliseconds(20)));
  EXPECT_EQ(SharedState(), std::make_pair(true, std::uint64_t{2}));
  ASSERT_TRUE(host.unload("vaskorcadbridgemac").ok());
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
      if (i % 16 == 0) std::this_thread::sleep_for(1ms);
    }
  });
  std::vector<std::string> order;
  host_->runUntil(
      [&] {
        order.clear();
        for (const auto& frame : hub_.WaitForFrames(0, 0ms)) {
          const auto record = json::parse(frame.payload.substr(0, frame.payload.find('\x1e')), nullptr, false);
          if (record.is_object() && record.value("target", "") == "CadResult") {
            order.push_back(record["arguments"][0]);
            EXPECT_EQ(record["arguments"][2], std::string(order.size() % 2 ? "Drawing1.dwg" : "Model"));
          }
        }
        return order.size() >= static_cast<std::size_t>(kRequests);
      },
      30000ms);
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
  EXPECT_FALSE(validateCadDocumentTask(epoch1));
  EXPECT_TRUE(validateCadDocumentTask(epoch3));
  // Closing the active drawing makes the state not ready at once.
  ASSERT_EQ(host_->close(first), 0);
  EXPECT_FALSE(SharedState().first);
  ASSERT_TRUE(host_->runUntilIdle(5000ms, 20ms));
  EXPECT_TRUE(SharedState().first);  // the other drawing, once probed
  (void)second;
}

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
  ASSERT_EQ(first, "d1");
  host_->type(first, "VKPSETTING");
  ASSERT_TRUE(host_->runUntilIdle(5000ms, 50ms));
  EXPECT_EQ(g_pendingWorkspaceRoute, "settings");
  host_->newDrawing();  // another drawing: the parked route belongs to an old epoch
  ASSERT_TRUE(host_->runUntilIdle(5000ms, 50ms));
  EXPECT_TRUE(OpenedUrls().empty());
  EXPECT_TRUE(g_pendingWorkspaceRoute.empty());
}

}  // namespace
