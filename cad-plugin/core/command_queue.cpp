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
#include "layout_plot.h"
#include "platform.h"
#include "readiness.h"
#include "text_convert.h"
#include "ui_locale.h"

std::atomic<bool> g_queueBusy{false};
std::string g_currentTaskReqId;
AcApDocument* g_lockedDocument = nullptr;

namespace {

constexpr const char* kNotReadyAtReceipt = "CAD_DOCUMENT_NOT_READY: No initialized active drawing is available.";
constexpr const char* kNotReadyAtRun = "CAD_DOCUMENT_NOT_READY: The active document changed or is still initializing.";
constexpr const char* kUnknownException = "Error: An unknown exception occurred.";
constexpr const char* kHandOffTimedOut =
    "Error: AutoCAD did not run the command that finishes this request within 300 seconds.";

std::deque<CommandTask> g_pendingQueue;
std::mutex g_queueMutex;  // a leaf lock: guards the queue only

// The hand-off task waiting for its command (main thread), and its deadline for the
// supervisor's watchdog (any thread).
std::optional<HandOffCommand> g_waitingFor;
std::string g_handOffToken;
std::function<std::string()> g_handOffOutcome;
std::atomic<std::uint64_t> g_handOffSerial{0};
std::atomic<std::uint64_t> g_handOffDeadlineMs{0};
std::atomic<bool> g_handOffExpiryPosted{false};

// The runner post failed (or there was no document manager): the supervisor posts again.
std::atomic<bool> g_runnerPostFailed{false};
// Between unload and the next load no task runs.
std::atomic<bool> g_queueClosed{false};

constexpr const char* kUnloaded = "Error: The CAD plug-in was unloaded before this request finished.";

// How HandleCommand takes an action's params.
enum class Receipt {
  kEmptyPayload,    // the action has no parameters
  kRaw,             // params as received
  kRawRequired,     // params as received; empty params are answered with the error text
  kStripped,        // one leading and one trailing quote removed
  kStrippedRequired,
  kExtractFrames,   // stripped; empty means "model"; "paper" selects the paper-space type
  kLayoutsQuery,    // registered with the cancellation registry, params as received
};

struct ActionRow {
  const char* name;
  std::int32_t type;
  Receipt receipt;
  const char* emptyError;
};

// The action table of the hub: one row per action name.
constexpr ActionRow kActions[] = {
    {"getPrinters", kGetPrinters, Receipt::kEmptyPayload, nullptr},
    {"getPaperSizes", kGetPaperSizes, Receipt::kStripped, nullptr},
    {"getStyles", kGetStyles, Receipt::kEmptyPayload, nullptr},
    {"getDwgPath", kGetDwgPath, Receipt::kRaw, nullptr},
    {"getLayouts", kGetLayouts, Receipt::kRaw, nullptr},
    {"queryDrawingLayouts", kQueryDrawingLayouts, Receipt::kLayoutsQuery, nullptr},
    {"getCurrentSpace", kGetCurrentSpace, Receipt::kRaw, nullptr},
    {"runLisp", kRunLisp, Receipt::kRawRequired, "Error: Empty LISP code."},
    {"runLispNoWait", kRunLispNoWait, Receipt::kRawRequired, "Error: Empty LISP code."},
    {"extractFrames", kExtractModelFrames, Receipt::kExtractFrames, nullptr},
    {"switchSpace", kSwitchSpace, Receipt::kStrippedRequired, "Error: spaceName required"},
    {"openDwg", kOpenDwg, Receipt::kStrippedRequired, "Error: Empty DWG path."},
    {"closeDwg", kCloseDwg, Receipt::kRaw, nullptr},
    {"nativePlot", kNativePlot, Receipt::kRawRequired, "Error: Empty plot params."},
    {"fixMissingFonts", kFixMissingFonts, Receipt::kRaw, nullptr},
    {"queryBlocks", kQueryBlocks, Receipt::kRawRequired, "Error: Empty query params."},
    {"queryAllBlocks", kQueryAllBlocks, Receipt::kRaw, nullptr},
    {"queryLayoutContext", kQueryLayoutContext, Receipt::kRawRequired, "Error: Empty layout context params."},
    {"simulateLayoutPlot", kSimulateLayoutPlot, Receipt::kRawRequired, "Error: Empty layout plot params."},
    {"layoutPlot", kLayoutPlot, Receipt::kRawRequired, "Error: Empty layout plot params."},
    {"layoutPlotCustom", kLayoutPlotCustom, Receipt::kRawRequired, "Error: Empty custom layout plot params."},
    {"layoutCustomPlot", kLayoutPlotCustom, Receipt::kRawRequired, "Error: Empty custom layout plot params."},
};

std::string StripQuotes(std::string text) {
  if (!text.empty() && text.front() == '"') text.erase(0, 1);
  if (!text.empty() && text.back() == '"') text.pop_back();
  return text;
}

void PostRunner() {
  AcApDocManager* manager = acDocManagerPtr();
  const bool posted =
      manager != nullptr && manager->beginExecuteInApplicationContext(ProcessCommandQueue, nullptr) == Acad::eOk;
  g_runnerPostFailed.store(!posted);
}

// The types whose work runs on the current document, locked for write.
bool NeedsCurrentDocument(std::int32_t type) {
  switch (type) {
    case kRunLisp: case kRunLispNoWait: case kExtractModelFrames: case kExtractPaperFrames:
    case kSwitchSpace: case kNativePlot: case kFixMissingFonts: case kQueryBlocks: case kQueryAllBlocks:
      return true;
    default:
      return false;
  }
}

// A path value, quoted or not: an unquoted one ends at the next "," or "}", so it never
// swallows the keys that follow it.
std::string PathValue(const std::string& payload, const std::string& key) {
  const std::string needle = "\"" + key + "\"";
  const std::size_t at = payload.find(needle);
  if (at == std::string::npos) return {};
  std::size_t i = payload.find(':', at + needle.size());
  if (i == std::string::npos) return {};
  ++i;
  while (i < payload.size() && payload[i] == ' ') ++i;
  if (i < payload.size() && payload[i] == '"') {
    std::string field;
    JsonQuotedSpan(payload, key, field);
    return field;
  }
  std::size_t end = payload.find_first_of(",}", i);
  if (end == std::string::npos) end = payload.size();
  std::string value = payload.substr(i, end - i);
  while (!value.empty() && value.back() == ' ') value.pop_back();
  return value;
}

// The layout tasks: read the request, bind the requested drawing and run the body with the
// user's layout given back afterwards.
void RunLayoutTask(AcApDocManager* manager, const CommandTask& task) {
  const std::string& payload = task.payload;
  std::function<std::string()> body;
  std::string dwgPath;
  if (task.type == kQueryLayoutContext) {
    dwgPath = JsonStringValue(payload, "dwgPath");
    body = [layoutName = JsonStringValue(payload, "layoutName"), layoutHandle = JsonStringValue(payload, "layoutHandle"),
            includeBlocks = JsonBoolValue(payload, "includeBlocks", false)] {
      return PerformQueryLayoutContext(layoutName, layoutHandle, includeBlocks);
    };
  } else if (task.type == kSimulateLayoutPlot) {
    LayoutPlotSimulationParams p;
    for (const auto& [key, field] :
         {std::pair{"spaceType", &p.spaceType}, std::pair{"dwgPath", &p.dwgPath}, std::pair{"layoutName", &p.layoutName},
          std::pair{"layoutHandle", &p.layoutHandle}, std::pair{"printer", &p.printer}, std::pair{"paper", &p.paper},
          std::pair{"style", &p.style}, std::pair{"rotation", &p.rotation}, std::pair{"outputMode", &p.outputMode},
          std::pair{"outputPath", &p.outputPath}, std::pair{"mode", &p.scaleMode}}) {
      JsonNullableString(payload, key, *field);
    }
    JsonLooseNumber(payload, "denominator", p.scaleDenominator);
    dwgPath = p.dwgPath;
    body = [p]() mutable { return SimulateLayoutPlot(p); };
  } else if (task.type == kLayoutPlot) {
    dwgPath = JsonStringValue(payload, "dwgPath");
    body = [dwgPath, layoutName = JsonStringValue(payload, "layoutName"),
            layoutHandle = JsonStringValue(payload, "layoutHandle"), outputPath = JsonStringValue(payload, "outputPath")] {
      return PerformLayoutPlot(dwgPath, layoutName, layoutHandle, outputPath);
    };
  } else {
    LayoutCustomPlotParams p;
    p.dwgPath = JsonStringValue(payload, "dwgPath");
    p.layoutName = JsonStringValue(payload, "layoutName");
    p.layoutHandle = JsonStringValue(payload, "layoutHandle");
    p.outputPath = JsonStringValue(payload, "outputPath");
    p.orientation = JsonStringValue(payload, "orientation");
    const std::string device = JsonObjectValue(payload, "device");
    p.deviceMode = JsonStringValue(device, "mode");
    p.printer = JsonStringValue(device, "printer");
    p.paper = JsonStringValue(device, "paper");
    const std::string style = JsonObjectValue(payload, "style");
    p.styleMode = JsonStringValue(style, "mode");
    p.styleName = JsonStringValue(style, "name");
    const std::string scale = JsonObjectValue(payload, "scale");
    p.scaleMode = JsonStringValue(scale, "mode");
    p.units = JsonStringValue(scale, "units");
    p.denominator = JsonNumberValue(scale, "denominator", 0);
    p.numerator = 1.0;
    p.plotArea = "layout";
    dwgPath = p.dwgPath;
    body = [p] { return PerformLayoutCustomPlot(p); };
  }
  AcApDocument* document = nullptr;
  std::string error;
  if (!BindRequestedDocument(manager, dwgPath, document, error)) {
    OnTaskComplete(task.reqId, error, true);
    return;
  }
  OnTaskComplete(task.reqId, WithPreservedLayout(document, body), true);
}

void RunTask(AcApDocManager* manager, const CommandTask& task) {
  switch (task.type) {
    case kGetPrinters: OnTaskComplete(task.reqId, GetDevicesJson(), true); return;
    case kGetPaperSizes: OnTaskComplete(task.reqId, GetPaperSizesJson(task.payload), true); return;
    case kGetStyles: OnTaskComplete(task.reqId, GetStylesJson(), true); return;
    case kGetDwgPath: OnTaskComplete(task.reqId, ActiveDwgPath(manager), true); return;
    case kGetLayouts: OnTaskComplete(task.reqId, GetLayoutsJson(), true); return;
    case kGetCurrentSpace: OnTaskComplete(task.reqId, CurrentSpaceName(), true); return;
    case kOpenDwg: OpenDwgTask(manager, task); return;
    case kQueryLayoutContext: case kSimulateLayoutPlot: case kLayoutPlot: case kLayoutPlotCustom:
      RunLayoutTask(manager, task);
      return;
    case kCloseDwg: CloseDwgTask(manager, task); return;
    case kQueryDrawingLayouts: {
      const std::string source = JsonStringValue(task.payload, "source");
      const std::string reqId = task.reqId;
      VkDrawingLayouts::CompleteQuery guard(reqId);
      const std::string text = VkDrawingLayouts::Query(
          manager, source, task.payload, [](const std::string& s) { return UnescapeJsonString(s); },
          FindOpenDocumentByPath,
          [reqId] {
            return !VkDrawingLayouts::IsCancelled(reqId) && VkWebSocket::IsConnected() &&
                   VkDrawingLayouts::IsCurrentConnection(reqId, VkWebSocket::ConnectionGeneration());
          });
      OnTaskComplete(task.reqId, text, true);
      return;
    }
    default: break;
  }
  if (!NeedsCurrentDocument(task.type)) {
    OnTaskComplete(task.reqId, "Error: Unknown task type " + std::to_string(task.type) + ".", true);
    return;
  }
  AcApDocument* document = manager->curDocument();
  if (document == nullptr) {
    OnTaskComplete(task.reqId, "Error: No active document.", true);
    return;
  }
  if (!LockTaskDocument(manager, document, task)) return;
  switch (task.type) {
    case kRunLisp: case kRunLispNoWait: RunLispTask(manager, document, task); return;
    case kSwitchSpace: SwitchSpaceTask(manager, document, task); return;
    case kExtractModelFrames: case kExtractPaperFrames: {
      const bool paper = task.type == kExtractPaperFrames;
      const std::string token =
          BeginHandOff(task.reqId, paper ? HandOffCommand::kNativeExtractPaper : HandOffCommand::kNativeExtract);
      const std::string line =
          std::string(paper ? "_.vaskor-native-extract-paper\n" : "_.vaskor-native-extract\n") + token + "\n";
      manager->sendStringToExecute(document, Utf8ToWide(line).c_str(), false, false, false);
      return;
    }
    case kFixMissingFonts: OnTaskComplete(task.reqId, PerformFixMissingFonts(), true); return;
    case kNativePlot: {
      PlotParams params;
      for (const auto& [key, field] : {std::pair{"printer", &params.printer}, std::pair{"paper", &params.paper},
                                       std::pair{"style", &params.style}, std::pair{"layout", &params.layout},
                                       std::pair{"rotation", &params.rotation}}) {
        JsonQuotedSpan(task.payload, key, *field);
      }
      params.outputPath = PathValue(task.payload, "outputPath");
      JsonTrimmedNumber(task.payload, "xmin", params.xmin);
      JsonTrimmedNumber(task.payload, "ymin", params.ymin);
      JsonTrimmedNumber(task.payload, "xmax", params.xmax);
      JsonTrimmedNumber(task.payload, "ymax", params.ymax);
      if (params.printer.empty() || params.paper.empty() || params.outputPath.empty()) {
        OnTaskComplete(task.reqId, "Error: printer/paper/outputPath required.", true);
        return;
      }
      OnTaskComplete(task.reqId, PerformNativePlot(params), true);
      return;
    }
    case kQueryAllBlocks: OnTaskComplete(task.reqId, PerformQueryAllBlocks(), true); return;
    case kQueryBlocks: {
      double xmin = 0, ymin = 0, xmax = 0, ymax = 0;
      JsonTrimmedNumber(task.payload, "xmin", xmin);
      JsonTrimmedNumber(task.payload, "ymin", ymin);
      JsonTrimmedNumber(task.payload, "xmax", xmax);
      JsonTrimmedNumber(task.payload, "ymax", ymax);
      std::string layout = "Model";
      JsonQuotedSpan(task.payload, "layout", layout);
      OnTaskComplete(task.reqId, PerformQueryBlocksByWindow(xmin, ymin, xmax, ymax, layout), true);
      return;
    }
    default: OnTaskComplete(task.reqId, "Error: Unknown task type " + std::to_string(task.type) + ".", true);
  }
}

void ExpireHandOffTask(void* data) {
  const auto serial = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(data));
  g_handOffExpiryPosted.store(false);
  if (g_queueClosed.load() || !g_waitingFor || g_handOffSerial.load() != serial || g_currentTaskReqId.empty()) return;
  const std::string reqId = g_currentTaskReqId;
  OnTaskComplete(reqId, kHandOffTimedOut, true);
}

}  // namespace

bool ActionUsesActiveDocument(const std::string& action) {
  static const char* const kFree[] = {"verifyDir",          "openDwg",    "queryDrawingLayouts",
                                      "queryLayoutContext", "simulateLayoutPlot", "layoutPlot",
                                      "layoutPlotCustom",   "layoutCustomPlot"};
  for (const char* name : kFree) {
    if (action == name) return false;
  }
  return true;
}

bool UsesActiveDocument(const CommandTask& task) {
  switch (task.type) {
    case kQueryDrawingLayouts: case kOpenDwg: case kQueryLayoutContext: case kSimulateLayoutPlot:
    case kLayoutPlot: case kLayoutPlotCustom:
      return false;
    default:
      return true;
  }
}

std::uint64_t CurrentDocumentEpoch() {
  bool ready = false;
  std::uint64_t epoch = 0;
  CurrentDocumentState(ready, epoch);
  return epoch;
}

std::string HandleCommand(const std::string& reqId, const std::string& action, const std::string& params) {
  if (action == "cancelDrawingLayouts") {
    std::string id = params;
    if (id.size() >= 2 && id.front() == '"' && id.back() == '"') id = UnescapeJsonString(id.substr(1, id.size() - 2));
    VkDrawingLayouts::Cancel(id);
    return "{\"success\":true}";
  }
  bool ready = false;
  std::uint64_t epoch = 0;
  CurrentDocumentState(ready, epoch);
  if (!ready && ActionUsesActiveDocument(action)) {
    // Sent after the lifecycle lock is released: a slow socket must not stall the others.
    SendCadResult(reqId, "false", kNotReadyAtReceipt);
    return VkWebSocket::kQueuedMarker;
  }
  if (action == "verifyDir") return VerifyDirExists(StripQuotes(params)) ? "EXISTS" : "NOT_FOUND";
  for (const auto& row : kActions) {
    if (action != row.name) continue;
    CommandTask task;
    task.reqId = reqId;
    task.type = row.type;
    task.documentEpoch = epoch;
    switch (row.receipt) {
      case Receipt::kEmptyPayload: break;
      case Receipt::kRaw: case Receipt::kRawRequired: task.payload = params; break;
      case Receipt::kStripped: case Receipt::kStrippedRequired: task.payload = StripQuotes(params); break;
      case Receipt::kExtractFrames:
        task.payload = StripQuotes(params);
        if (task.payload.empty()) task.payload = "model";
        if (task.payload == "paper") task.type = kExtractPaperFrames;
        break;
      case Receipt::kLayoutsQuery:
        VkDrawingLayouts::RegisterQuery(reqId, VkWebSocket::ConnectionGeneration());
        task.payload = params;
        break;
    }
    if (row.emptyError != nullptr && task.payload.empty()) return row.emptyError;
    EnqueueAndSchedule(task);
    return VkWebSocket::kQueuedMarker;
  }
  return "Error: Unknown action '" + action + "'";
}

void EnqueueAndSchedule(const CommandTask& task) {
  CommandTask copy = task;
  if (copy.documentEpoch == 0) copy.documentEpoch = CurrentDocumentEpoch();
  bool was_empty;
  {
    std::lock_guard<std::mutex> lock(g_queueMutex);
    was_empty = g_pendingQueue.empty();
    g_pendingQueue.push_back(std::move(copy));
  }
  if (was_empty && !g_queueBusy.load()) PostRunner();
}

void RetryQueueRunner() {
  if (g_queueClosed.load() || !g_runnerPostFailed.load() || g_queueBusy.load()) return;
  bool waiting;
  {
    std::lock_guard<std::mutex> lock(g_queueMutex);
    waiting = !g_pendingQueue.empty();
  }
  if (waiting) PostRunner();
  else g_runnerPostFailed.store(false);
}

void ProcessCommandQueue(void*) {
  if (g_queueBusy.load() || g_queueClosed.load()) return;
  AcApDocManager* manager = acDocManagerPtr();
  if (manager != nullptr && !manager->isApplicationContext()) {
    PostRunner();
    return;
  }
  CommandTask task;
  {
    std::lock_guard<std::mutex> lock(g_queueMutex);
    if (g_pendingQueue.empty()) return;
    task = g_pendingQueue.front();
    g_pendingQueue.pop_front();
  }
  g_queueBusy.store(true);
  if (manager == nullptr) {
    OnTaskComplete(task.reqId, "Error: acDocManager is null.", true);
    return;
  }
  if (UsesActiveDocument(task) && !validateCadDocumentTask(task.documentEpoch)) {
    OnTaskComplete(task.reqId, kNotReadyAtRun, false);
    return;
  }
  try {
    RunTask(manager, task);
  } catch (const std::exception& e) {
    if (g_queueBusy.load()) OnTaskComplete(task.reqId, e.what(), false);
  } catch (...) {
    if (g_queueBusy.load()) OnTaskComplete(task.reqId, kUnknownException, false);
  }
}

void OnTaskComplete(const std::string& reqId, const std::string& text, bool ok) {
  const std::string copy = reqId;
  VkDrawingLayouts::FinishQuery(copy);
  AcApDocManager* manager = acDocManagerPtr();
  if (g_lockedDocument != nullptr) {
    AcApDocument* document = g_lockedDocument;
    g_lockedDocument = nullptr;
    if (manager != nullptr) manager->unlockDocument(document);
  }
  g_waitingFor.reset();
  g_handOffToken.clear();
  g_handOffOutcome = nullptr;
  g_handOffDeadlineMs.store(0);
  g_queueBusy.store(false);
  g_currentTaskReqId.clear();
  if (!copy.empty()) SendCadResult(copy, ok ? "true" : "false", text);
  bool waiting;
  {
    std::lock_guard<std::mutex> lock(g_queueMutex);
    waiting = !g_pendingQueue.empty();
  }
  if (waiting && !g_queueClosed.load()) PostRunner();
}

void CloseCommandQueue() {
  g_queueClosed.store(true);
  std::deque<CommandTask> dropped;
  {
    std::lock_guard<std::mutex> lock(g_queueMutex);
    dropped.swap(g_pendingQueue);
  }
  // The running task (a hand-off waiting for its command) ends first: its lock goes with it.
  if (g_queueBusy.load() && !g_currentTaskReqId.empty()) {
    OnTaskComplete(g_currentTaskReqId, kUnloaded, true);
  } else if (g_lockedDocument != nullptr) {
    OnTaskComplete(std::string(), std::string(), true);
  }
  for (const CommandTask& task : dropped) {
    VkDrawingLayouts::FinishQuery(task.reqId);
    if (VkWebSocket::IsConnected()) {
      SendCadResult(task.reqId, "true", kUnloaded);
    } else {
      std::printf("[Vaskor] dropped request %s at unload: the Plot service link is down\n", task.reqId.c_str());
      std::fflush(stdout);
    }
  }
  g_queueBusy.store(false);
  g_runnerPostFailed.store(false);
}

void OpenCommandQueue() { g_queueClosed.store(false); }

void SendCadResult(const std::string& reqId, const std::string& ok, const std::string& text) {
  if (reqId.empty()) return;
  VkWebSocket::Send(BuildCadResult(reqId, ok, text));
}

std::string BeginHandOff(const std::string& reqId, HandOffCommand command, std::function<std::string()> outcome) {
  g_currentTaskReqId = reqId;
  g_waitingFor = command;
  const std::uint64_t serial = g_handOffSerial.fetch_add(1) + 1;
  // The clock part keeps tokens apart across a reload of the module.
  g_handOffToken = "vk-" + std::to_string(vkplatform::SteadyMs()) + "-" + std::to_string(serial);
  g_handOffOutcome = std::move(outcome);
  g_handOffDeadlineMs.store(vkplatform::SteadyMs() + kHandOffTimeoutMs);
  return g_handOffToken;
}

std::string ReadHandOffToken() {
  ACHAR answer[128] = {0};
  if (acedGetString(1, L"", answer, sizeof answer / sizeof answer[0]) != RTNORM) return {};
  return WideToUtf8(answer);
}

bool IsAwaitedHandOff(HandOffCommand command, const std::string& token) {
  return !g_queueClosed.load() && g_waitingFor && *g_waitingFor == command && !g_currentTaskReqId.empty() &&
         !token.empty() && token == g_handOffToken;
}

bool CompleteHandOffTask(HandOffCommand command, const std::string& token, const std::string& text, bool ok) {
  if (!IsAwaitedHandOff(command, token)) return false;
  const std::string reqId = g_currentTaskReqId;
  const std::string outcome = !text.empty() ? text : g_handOffOutcome ? g_handOffOutcome() : std::string("OK");
  OnTaskComplete(reqId, outcome, ok);
  return true;
}

void CheckHandOffDeadline() {
  const std::uint64_t deadline = g_handOffDeadlineMs.load();
  if (deadline == 0 || vkplatform::SteadyMs() < deadline) return;
  if (g_handOffExpiryPosted.exchange(true)) return;
  AcApDocManager* manager = acDocManagerPtr();
  const auto serial = static_cast<std::uintptr_t>(g_handOffSerial.load());
  if (manager == nullptr ||
      manager->beginExecuteInApplicationContext(ExpireHandOffTask, reinterpret_cast<void*>(serial)) != Acad::eOk) {
    g_handOffExpiryPosted.store(false);
  }
}

void vaskorNotifyLispDoneCmd() {
  const std::string token = ReadHandOffToken();
  const std::string reqId = g_currentTaskReqId;
  if (g_queueClosed.load() || !g_waitingFor || *g_waitingFor != HandOffCommand::kNotifyLispDone || reqId.empty() ||
      token != g_handOffToken) {
    return;
  }
  const std::wstring note = vkText(L"\n[Vaskor] LISP 已完成（reqId=%s），继续处理请求。\n",
                                   L"\n[Vaskor] LISP 已完成（reqId=%s），繼續處理請求。\n",
                                   L"\n[Vaskor] LISP completed (reqId=%s); continuing the request.\n");
  acutPrintf(note.c_str(), Utf8ToWide(reqId).c_str());
  CompleteHandOffTask(HandOffCommand::kNotifyLispDone, token, std::string(), true);
}
