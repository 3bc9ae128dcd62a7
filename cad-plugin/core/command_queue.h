// Hub action dispatch and the command queue: the receive thread hands every ExecuteCommand
// to HandleCommand, which answers a few actions at once and queues the rest; the queue runs
// them one at a time on AutoCAD's main thread in the application context, and each task
// ends through exactly one OnTaskComplete, which sends its CadResult.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

class AcApDocument;

struct CommandTask {
  std::string reqId;
  std::int32_t type = 0;
  std::string payload;
  std::uint64_t documentEpoch = 0;
};

// The task types of the action table.
enum TaskType : std::int32_t {
  kGetPrinters = 0,
  kGetPaperSizes = 1,
  kGetStyles = 2,
  kGetDwgPath = 3,
  kGetLayouts = 4,
  kQueryDrawingLayouts = 5,
  kGetCurrentSpace = 6,
  kRunLisp = 7,
  kRunLispNoWait = 8,
  kExtractModelFrames = 9,
  kExtractPaperFrames = 10,
  kSwitchSpace = 11,
  kOpenDwg = 12,
  kCloseDwg = 13,
  kNativePlot = 14,
  kFixMissingFonts = 15,
  kQueryBlocks = 16,
  kQueryAllBlocks = 17,
  kQueryLayoutContext = 18,
  kSimulateLayoutPlot = 19,
  kLayoutPlot = 20,
  kLayoutPlotCustom = 21,
};

// The internal commands that finish hand-off tasks.
enum class HandOffCommand { kNotifyLispDone, kNativeExtract, kNativeExtractPaper };

extern std::atomic<bool> g_queueBusy;
extern std::string g_currentTaskReqId;
extern AcApDocument* g_lockedDocument;

std::string HandleCommand(const std::string& reqId, const std::string& action, const std::string& params);
bool ActionUsesActiveDocument(const std::string& action);
bool UsesActiveDocument(const CommandTask& task);
void EnqueueAndSchedule(const CommandTask& task);
void ProcessCommandQueue(void* data);
void OnTaskComplete(const std::string& reqId, const std::string& text, bool ok);
void SendCadResult(const std::string& reqId, const std::string& ok, const std::string& text);
std::uint64_t CurrentDocumentEpoch();
void vaskorNotifyLispDoneCmd();

// Marks the running task as waiting for `command`; called right before its command line is
// sent. Returns the task's own token: the line sends it as the answer to the command's prompt
// right after the command, so a line left over from a task that timed out can never finish a
// later one. `outcome`, when given, makes the text the task completes with once its command
// runs (otherwise "OK").
std::string BeginHandOff(const std::string& reqId, HandOffCommand command,
                         std::function<std::string()> outcome = nullptr);
// Reads the token that follows a hand-off command on the command line (empty when none).
std::string ReadHandOffToken();
// True when the running task waits for `command` with this token.
bool IsAwaitedHandOff(HandOffCommand command, const std::string& token);
// Finishes the waiting hand-off task if `command` and `token` are the ones it waits for;
// false (and nothing sent) otherwise. An empty `text` takes the task's outcome.
bool CompleteHandOffTask(HandOffCommand command, const std::string& token, const std::string& text, bool ok);
// Called by the supervisor thread on every loop: ends a hand-off task whose command has not
// run within the time-out, through a callback in the application context.
void CheckHandOffDeadline();
// Called by the supervisor thread on every loop: posts the queue runner again when an
// earlier post failed, so the queue never stalls for good.
void RetryQueueRunner();
// At unload: releases the held document lock and answers the running and every queued task
// with an error (with a log line instead when the link is gone); no task runs afterwards.
void CloseCommandQueue();
// At load: the queue takes tasks again.
void OpenCommandQueue();

inline constexpr std::uint64_t kHandOffTimeoutMs = 300000;
