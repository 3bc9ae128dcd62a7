/*
 * Takes hub requests in and runs them one at a time in the host's application context.
 * HandleCommand answers, refuses or queues a request; a posted ProcessCommandQueue takes the first
 * waiting task, and TaskEnded sends its result and posts the runner for the next. A task handed
 * off to a CAD command keeps busy set until that command comes back with the right token, the
 * deadline passes or the module unloads. The waiting list is guarded by pendingMutex, while the
 * flags beside it are read and written without that lock.
 */
#include "command_queue.h"

#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>

#include "cadsdk/sdk.h"
#include "connection_supervisor.h"
#include "document_tasks.h"
#include "drawing_services.h"
#include "hub_client.h"
#include "json_text.h"
#include "lisp_text.h"
#include "platform.h"
#include "plugin_state.h"
#include "readiness.h"
#include "error_texts.h"
#include "result.h"
#include "text_convert.h"
#include "ui_locale.h"

namespace vkplugin {

namespace {

constexpr const char* kNotReadyAtReceipt = "CAD_DOCUMENT_NOT_READY: No initialized active drawing is available.";
constexpr const char* kNotReadyAtRun = "CAD_DOCUMENT_NOT_READY: The active document changed or is still initializing.";
constexpr std::string_view kUnknownException = "An unknown exception occurred.";
// Refused before it reaches the command line, which would read the next request's line into
// the open expression.
constexpr std::string_view kLispLeftOpen =
    "The LISP text leaves an expression or a string open, so it was not run.";
constexpr std::string_view kHandOffTimedOut =
    "AutoCAD did not run the command that finishes this request within 300 seconds.";
constexpr std::string_view kUnloaded = "The CAD plug-in was unloaded before this request finished.";

QueueState& Q() { return State().queue; }

void PostRunner() {
  AcApDocManager* manager = acDocManagerPtr();
  const bool posted =
      manager != nullptr && manager->beginExecuteInApplicationContext(ProcessCommandQueue, nullptr) == Acad::eOk;
  Q().runnerPostFailed.store(!posted);
}

RunningTask* ActiveTask() { return Q().running && !Q().running->finished() ? &*Q().running : nullptr; }

// Every task ends here, once: its result goes out and the next task gets a runner call of
// its own, never inside the caller.
void TaskEnded(const std::string& reqId, bool ok, const std::string& text) {
  Q().handOffDeadlineMs.store(0);
  // busy has to be clear before the next runner is posted, because ProcessCommandQueue returns at
  // once while it is set.
  Q().busy.store(false);
  sendChangedCadDocumentState();
  SendCadResult(reqId, ok ? "true" : "false", text);
  bool waiting;
  {
    std::lock_guard<std::mutex> lock(Q().pendingMutex);
    waiting = !Q().pending.empty();
  }
  if (waiting && !Q().closed.load()) PostRunner();
}

// Runs the task's row of the action table; a task that works on the current drawing gets
// it locked for write first.
void RunTask(AcApDocManager* manager, const ActionRow* row, RunningTask& task) {
  if (row == nullptr || row->run == nullptr) {
    task.finish(ErrorText("Unknown task type " + std::to_string(task.type()) + "."));
    return;
  }
  if (row->need == DocumentNeed::kCurrentLocked) {
    AcApDocument* document = manager->curDocument();
    if (document == nullptr) {
      task.finish(kNoActiveDocument);
      return;
    }
    // On false this path does not end the task, so LockTaskDocument has to have done it; otherwise
    // busy would stay set and the queue would stop.
    if (!LockTaskDocument(manager, document, task)) return;
  }
  row->run(manager, task);
}

void ExpireHandOffTask(void* data) {
  // Posted callbacks can run after the unload, when the state is gone.
  if (!HasState()) return;
  // The serial travels in the pointer's own bits, so there is nothing to free. If the check was
  // posted for hand-off 7 and 8 has begun by the time it runs, the serials differ and the newer
  // task is left alone.
  const auto serial = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(data));
  Q().handOffExpiryPosted.store(false);
  RunningTask* task = ActiveTask();
  if (Q().closed.load() || task == nullptr || !task->waiting() || Q().handOffSerial.load() != serial) return;
  task->finish(ErrorText(kHandOffTimedOut));
}

}  // namespace

std::uint64_t CurrentDocumentEpoch() {
  bool ready = false;
  std::uint64_t epoch = 0;
  CurrentDocumentState(ready, epoch);
  return epoch;
}

std::string HandleCommand(const std::string& reqId, const std::string& action, const std::string& params) {
  const ActionRow* row = FindAction(action);
  // Comes before the readiness test, so these actions work with no drawing open. A returned text
  // is the reply itself, while kQueuedMarker tells the caller that the result goes out through
  // SendCadResult.
  if (row != nullptr && row->answer != nullptr) return row->answer(params);
  bool ready = false;
  std::uint64_t epoch = 0;
  CurrentDocumentState(ready, epoch);
  if (!ready && UsesActiveDocument(row)) {
    // Sent after the lifecycle lock is released: a slow socket must not stall the others.
    SendCadResult(reqId, "false", kNotReadyAtReceipt);
    return VkWebSocket::kQueuedMarker;
  }
  if (row == nullptr) return ErrorText("Unknown action '" + action + "'");
  CommandTask task;
  task.reqId = reqId;
  task.type = row->type;
  // The drawing's epoch at receipt is kept with the task; ProcessCommandQueue has it validated
  // before running, so a request does not run on a drawing that took the place of the one it was
  // meant for.
  task.documentEpoch = epoch;
  switch (row->receipt) {
    case Receipt::kEmptyPayload: break;
    case Receipt::kRaw: case Receipt::kLispText: task.payload = params; break;
    case Receipt::kStripped: task.payload = StripOneQuotePair(params); break;
    case Receipt::kExtractFrames:
      task.payload = StripOneQuotePair(params);
      if (task.payload.empty()) task.payload = "model";
      if (task.payload == "paper") task.type = kExtractPaperFrames;
      break;
    case Receipt::kLayoutsQuery:
      // Registered at receipt, not at run time, so a cancellation that comes while the query still
      // waits in the queue finds it.
      VkDrawingLayouts::RegisterQuery(reqId, VkWebSocket::ConnectionGeneration());
      task.payload = params;
      break;
  }
  // Tested after the conversion: an openDwg request whose params are just a pair of quotes is
  // refused as empty, while extractFrames has had its empty payload replaced by model.
  if (row->emptyError != nullptr && task.payload.empty()) return ErrorText(row->emptyError);
  if (row->receipt == Receipt::kLispText && LispTextLeftOpen(task.payload)) return ErrorText(kLispLeftOpen);
  EnqueueAndSchedule(task);
  return VkWebSocket::kQueuedMarker;
}

void EnqueueAndSchedule(const CommandTask& task) {
  CommandTask copy = task;
  if (copy.documentEpoch == 0) copy.documentEpoch = CurrentDocumentEpoch();
  bool was_empty;
  {
    std::lock_guard<std::mutex> lock(Q().pendingMutex);
    was_empty = Q().pending.empty();
    Q().pending.push_back(std::move(copy));
  }
  // A list that was not empty already has a runner call on its way or a failed post noted for
  // RetryQueueRunner, and a busy queue gets its call from TaskEnded.
  if (was_empty && !Q().busy.load()) PostRunner();
}

void RetryQueueRunner() {
  if (Q().closed.load() || !Q().runnerPostFailed.load() || Q().busy.load()) return;
  bool waiting;
  {
    std::lock_guard<std::mutex> lock(Q().pendingMutex);
    waiting = !Q().pending.empty();
  }
  if (waiting) PostRunner();
  else Q().runnerPostFailed.store(false);
}

void ProcessCommandQueue(void*) {
  if (!HasState()) return;  // a runner posted before the unload
  if (Q().busy.load() || Q().closed.load()) return;
  AcApDocManager* manager = acDocManagerPtr();
  if (manager != nullptr && !manager->isApplicationContext()) {
    PostRunner();
    return;
  }
  CommandTask next;
  {
    std::lock_guard<std::mutex> lock(Q().pendingMutex);
    if (Q().pending.empty()) return;
    next = Q().pending.front();
    Q().pending.pop_front();
  }
  Q().busy.store(true);
  RunningTask& task = Q().running.emplace(std::move(next), TaskEnded);
  if (manager == nullptr) {
    task.finish(ErrorText("acDocManager is null."));
    return;
  }
  const ActionRow* row = ActionOfType(task.type());
  if (UsesActiveDocument(row) && !validateCadDocumentTask(task.documentEpoch())) {
    task.finish(kNotReadyAtRun, false);
    return;
  }
  try {
    // RunTask may return with the task still waiting for a command; busy then stays set and keeps
    // other tasks back. An exception is caught here, so it does not unwind into the host and the
    // task can still be ended.
    RunTask(manager, row, task);
  } catch (const std::exception& e) {
    task.finish(e.what(), false);
  } catch (...) {
    task.finish(ErrorText(kUnknownException), false);
  }
}

void CloseCommandQueue() {
  // Set first, so that ending the running task below does not post another runner.
  Q().closed.store(true);
  std::deque<CommandTask> dropped;
  {
    std::lock_guard<std::mutex> lock(Q().pendingMutex);
    dropped.swap(Q().pending);
  }
  // The running task (a hand-off waiting for its command) ends first: its lock goes with it.
  if (RunningTask* task = ActiveTask()) task->finish(ErrorText(kUnloaded));
  Q().running.reset();
  for (const CommandTask& task : dropped) {
    VkDrawingLayouts::FinishQuery(task.reqId);
    if (VkWebSocket::IsConnected()) {
      SendCadResult(task.reqId, "true", ErrorText(kUnloaded));
    } else {
      std::printf("[Vaskor] dropped request %s at unload: the Plot service link is down\n", task.reqId.c_str());
      std::fflush(stdout);
    }
  }
  Q().busy.store(false);
  Q().runnerPostFailed.store(false);
}

void OpenCommandQueue() { Q().closed.store(false); }

void SendCadResult(const std::string& reqId, const std::string& ok, const std::string& text) {
  if (reqId.empty()) return;
  VkWebSocket::Send(BuildCadResult(reqId, ok, text));
}

std::string BeginHandOff(RunningTask& task, HandOffCommand command, std::function<std::string()> outcome) {
  // fetch_add returns the old value: with 6 stored, both serial and handOffSerial become 7, which
  // is what ExpireHandOffTask compares.
  const std::uint64_t serial = Q().handOffSerial.fetch_add(1) + 1;
  // The clock part keeps tokens apart across a reload of the module.
  std::string token = "vk-" + std::to_string(vkplatform::SteadyMs()) + "-" + std::to_string(serial);
  Q().handOffDeadlineMs.store(vkplatform::SteadyMs() + kHandOffTimeoutMs);
  return task.handOff(command, std::move(token), std::move(outcome));
}

void SendHandOffLine(AcApDocManager* manager, RunningTask& task, const std::string& line, bool activate) {
  const Acad::ErrorStatus es =
      manager->sendStringToExecute(task.document(), Utf8ToWide(line).c_str(), activate, false, false);
  if (es != Acad::eOk) task.finish(CodeError("sendStringToExecute", es));
}

// A command that arrives late, after its task has expired, carries an old token and gets null
// here, so it cannot end the task that runs now.
RunningTask* AwaitingTask(HandOffCommand command, const std::string& token) {
  RunningTask* task = ActiveTask();
  return !Q().closed.load() && task != nullptr && task->awaits(command, token) ? task : nullptr;
}

void CheckHandOffDeadline() {
  const std::uint64_t deadline = Q().handOffDeadlineMs.load();
  if (deadline == 0 || vkplatform::SteadyMs() < deadline) return;
  // exchange lets a single expiry call be under way at a time; ExpireHandOffTask clears the flag,
  // and so does a failed post, which lets the next check try again.
  if (Q().handOffExpiryPosted.exchange(true)) return;
  AcApDocManager* manager = acDocManagerPtr();
  const auto serial = static_cast<std::uintptr_t>(Q().handOffSerial.load());
  if (manager == nullptr ||
      manager->beginExecuteInApplicationContext(ExpireHandOffTask, reinterpret_cast<void*>(serial)) != Acad::eOk) {
    Q().handOffExpiryPosted.store(false);
  }
}

void vaskorNotifyLispDoneCmd() {
  RunningTask* task = AwaitingTask(HandOffCommand::kNotifyLispDone, ReadHandOffToken());
  if (task == nullptr) return;
  const std::wstring note = vkText(L"\n[Vaskor] LISP 已完成（reqId=%s），继续处理请求。\n",
                                   L"\n[Vaskor] LISP 已完成（reqId=%s），繼續處理請求。\n",
                                   L"\n[Vaskor] LISP completed (reqId=%s); continuing the request.\n");
  acutPrintf(note.c_str(), Utf8ToWide(task->reqId()).c_str());
  // The outcome is asked for now, after the LISP has run, so its text can reflect what the LISP
  // did.
  task->finish(task->handOffOutcome());
}

}  // namespace vkplugin
