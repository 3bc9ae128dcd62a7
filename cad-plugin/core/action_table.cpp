/*
 * Connects the names and task types of hub actions with the functions that carry them out. The
 * command queue finds a row by name when a request arrives and by type when the task's turn comes,
 * then calls the row's answer or run. The runners take their parameters from the task's payload
 * and either end the task with a service's text or pass it to a function that takes over its
 * ending. Layout runners share one path, which binds the requested drawing before the body runs.
 * The table is constant, so the receive thread and the main thread can read it without a lock.
 */
#include "action_table.h"

#include <functional>
#include <utility>

#include "cadsdk/sdk.h"
#include "command_queue.h"
#include "document_tasks.h"
#include "drawing_services.h"
#include "error_texts.h"
#include "hub_client.h"
#include "json_text.h"
#include "layout_plot.h"
#include "readiness.h"

namespace vkplugin {

namespace {

void Finish(RunningTask& task, const std::string& text) { task.finish(text); }

// A path value, quoted or not: an unquoted one ends at the next "," or "}", so it never
// swallows the keys that follow it.
std::string PathValue(const std::string& payload, const std::string& key) {
  // The key is found as text, at its first occurrence in quotes. For {"outputPath": C:\out\a.pdf,
  // "xmin": 0} the colon after the key is taken, the blank skipped, and the value ends at the
  // comma: C:\out\a.pdf.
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

// Immediate answers.

std::string AnswerVerifyDir(const std::string& params) {
  return VerifyDirExists(StripOneQuotePair(params)) ? "EXISTS" : "NOT_FOUND";
}

// Runs on the receive thread while the query may be under way: a queued cancellation would wait
// behind the very query it is meant to stop. Cancel is given the request id under which
// HandleCommand registered the query, and success is reported whether or not such a query exists.
std::string AnswerCancelDrawingLayouts(const std::string& params) {
  std::string id = params;
  // The length test keeps a lone quote, which is both first and last character, from passing as a
  // pair. For "r7" with its quotes the length is 4, and substr(1, 2) leaves r7.
  if (id.size() >= 2 && id.front() == '"' && id.back() == '"') id = UnescapeJsonString(id.substr(1, id.size() - 2));
  VkDrawingLayouts::Cancel(id);
  return "{\"success\":true}";
}

// The catalogue and the drawing's facts.

void RunGetPrinters(AcApDocManager*, RunningTask& task) { Finish(task, GetDevicesJson()); }
void RunGetPaperSizes(AcApDocManager*, RunningTask& task) { Finish(task, GetPaperSizesJson(task.payload())); }
void RunGetStyles(AcApDocManager*, RunningTask& task) { Finish(task, GetStylesJson()); }
void RunGetDwgPath(AcApDocManager* manager, RunningTask& task) { Finish(task, ActiveDwgPath(manager)); }
void RunGetLayouts(AcApDocManager*, RunningTask& task) { Finish(task, GetLayoutsJson()); }
void RunGetCurrentSpace(AcApDocManager*, RunningTask& task) { Finish(task, CurrentSpaceName()); }

void RunQueryDrawingLayouts(AcApDocManager* manager, RunningTask& task) {
  const std::string source = JsonStringValue(task.payload(), "source");
  const std::string reqId = task.reqId();
  // Being a local, it is destroyed on each way out, an exception from Query included.
  // HandleCommand registered this id at receipt; for a task dropped before it ran,
  // CloseCommandQueue calls FinishQuery instead.
  VkDrawingLayouts::CompleteQuery guard(reqId);
  // The last argument tells Query whether to go on: it gives false once the request is cancelled,
  // the link is down, or the connection is no longer the one the request came in on, since the
  // result could then not reach the side that asked.
  const std::string text = VkDrawingLayouts::Query(
      manager, source, task.payload(), [](const std::string& s) { return UnescapeJsonString(s); },
      FindOpenDocumentByPath,
      [reqId] {
        return !VkDrawingLayouts::IsCancelled(reqId) && VkWebSocket::IsConnected() &&
               VkDrawingLayouts::IsCurrentConnection(reqId, VkWebSocket::ConnectionGeneration());
      });
  // A read-only fallback opened a drawing and made the user's active again.
  confirmDocumentOfTask();
  Finish(task, text);
}

// Work on the current drawing, which the queue has locked.

void RunLisp(AcApDocManager* manager, RunningTask& task) { RunLispTask(manager, task); }
void RunSwitchSpace(AcApDocManager* manager, RunningTask& task) { SwitchSpaceTask(manager, task); }

void RunExtractFrames(AcApDocManager* manager, RunningTask& task) {
  const bool paper = task.type() == kExtractPaperFrames;
  // The hand-off is registered before the line is sent, because the command finds its task by this
  // token and a line sent first would have nothing to carry.
  const std::string token =
      BeginHandOff(task, paper ? HandOffCommand::kNativeExtractPaper : HandOffCommand::kNativeExtract);
  // Two lines go to the command line: the command's name, then the token for it to read, for
  // example _.vaskor-native-extract followed by vk-81234-7. The token lets AwaitingTask match the
  // command with this task and not with a later one.
  SendHandOffLine(manager, task,
                  std::string(paper ? "_.vaskor-native-extract-paper\n" : "_.vaskor-native-extract\n") + token + "\n",
                  false);
}

void RunFixMissingFonts(AcApDocManager*, RunningTask& task) { Finish(task, PerformFixMissingFonts()); }
void RunQueryAllBlocks(AcApDocManager*, RunningTask& task) { Finish(task, PerformQueryAllBlocks()); }

void RunNativePlot(AcApDocManager*, RunningTask& task) {
  PlotParams params;
  for (const auto& [key, field] : {std::pair{"printer", &params.printer}, std::pair{"paper", &params.paper},
                                   std::pair{"style", &params.style}, std::pair{"layout", &params.layout},
                                   std::pair{"rotation", &params.rotation}}) {
    JsonQuotedSpan(task.payload(), key, *field);
  }
  params.outputPath = PathValue(task.payload(), "outputPath");
  JsonTrimmedNumber(task.payload(), "xmin", params.xmin);
  JsonTrimmedNumber(task.payload(), "ymin", params.ymin);
  JsonTrimmedNumber(task.payload(), "xmax", params.xmax);
  JsonTrimmedNumber(task.payload(), "ymax", params.ymax);
  // Printer, paper and output path are the texts a plot cannot go without; style, layout, rotation
  // and the window are passed on as read, even when empty or zero.
  if (params.printer.empty() || params.paper.empty() || params.outputPath.empty()) {
    Finish(task, ErrorText("printer/paper/outputPath required."));
    return;
  }
  // A frame names the drawing it was recognised in: once that drawing is closed or another
  // one is active, plotting its window would print whatever the other drawing holds there.
  const std::string bound = PathValue(task.payload(), "documentPath");
  // The test is made when the task runs, not at receipt. A request without documentPath skips it
  // and plots the drawing the queue has locked; with a.dwg bound and b.dwg active, the task ends
  // with CAD_DOCUMENT_CHANGED before a plot starts.
  const std::string active = DocumentPath(task.document());
  if (!bound.empty() && !SameDrawing(bound, active)) {
    Finish(task, ErrorText("CAD_DOCUMENT_CHANGED: The drawing to plot is no longer the active drawing: " + bound));
    return;
  }
  Finish(task, PerformNativePlot(params));
}

void RunQueryBlocks(AcApDocManager*, RunningTask& task) {
  double xmin = 0, ymin = 0, xmax = 0, ymax = 0;
  JsonTrimmedNumber(task.payload(), "xmin", xmin);
  JsonTrimmedNumber(task.payload(), "ymin", ymin);
  JsonTrimmedNumber(task.payload(), "xmax", xmax);
  JsonTrimmedNumber(task.payload(), "ymax", ymax);
  std::string layout = "Model";
  JsonQuotedSpan(task.payload(), "layout", layout);
  Finish(task, PerformQueryBlocksByWindow(xmin, ymin, xmax, ymax, layout));
}

// The drawing tasks that find their drawing themselves.

void RunOpenDwg(AcApDocManager* manager, RunningTask& task) { OpenDwgTask(manager, task); }
void RunCloseDwg(AcApDocManager* manager, RunningTask& task) { CloseDwgTask(manager, task); }

// The layout tasks: bind the requested drawing and run the body with the user's layout
// given back afterwards.
void RunOnRequestedDrawing(AcApDocManager* manager, RunningTask& task, const std::string& dwgPath,
                           const std::function<std::string()>& body) {
  // If binding fails, the body does not run and the error text becomes the task's result. The rows
  // that come this way have the need kNone: RunTask does not lock the current drawing for them and
  // the readiness gates let them through.
  const auto bound = BindRequestedDocument(manager, dwgPath, task);
  Finish(task, bound ? WithPreservedLayout(bound.value(), body) : bound.error());
}

void RunQueryLayoutContext(AcApDocManager* manager, RunningTask& task) {
  const std::string& payload = task.payload();
  RunOnRequestedDrawing(manager, task, JsonStringValue(payload, "dwgPath"),
                        [layoutName = JsonStringValue(payload, "layoutName"),
                         layoutHandle = JsonStringValue(payload, "layoutHandle"),
                         includeBlocks = JsonBoolValue(payload, "includeBlocks", false)] {
                          return PerformQueryLayoutContext(layoutName, layoutHandle, includeBlocks);
                        });
}

void RunSimulateLayoutPlot(AcApDocManager* manager, RunningTask& task) {
  // Keys match their members except mode, which fills scaleMode. The denominator is a number and
  // is read on its own below.
  LayoutPlotSimulationParams p;
  for (const auto& [key, field] :
       {std::pair{"spaceType", &p.spaceType}, std::pair{"dwgPath", &p.dwgPath}, std::pair{"layoutName", &p.layoutName},
        std::pair{"layoutHandle", &p.layoutHandle}, std::pair{"printer", &p.printer}, std::pair{"paper", &p.paper},
        std::pair{"style", &p.style}, std::pair{"rotation", &p.rotation}, std::pair{"outputMode", &p.outputMode},
        std::pair{"outputPath", &p.outputPath}, std::pair{"mode", &p.scaleMode}}) {
    JsonNullableString(task.payload(), key, *field);
  }
  JsonLooseNumber(task.payload(), "denominator", p.scaleDenominator);
  // The closure holds a copy of p, and mutable lets SimulateLayoutPlot work on that copy as a
  // changeable object; a captured copy would be const otherwise.
  RunOnRequestedDrawing(manager, task, p.dwgPath, [p]() mutable { return SimulateLayoutPlot(p); });
}

void RunLayoutPlot(AcApDocManager* manager, RunningTask& task) {
  const std::string& payload = task.payload();
  const std::string dwgPath = JsonStringValue(payload, "dwgPath");
  RunOnRequestedDrawing(manager, task, dwgPath,
                        [dwgPath, layoutName = JsonStringValue(payload, "layoutName"),
                         layoutHandle = JsonStringValue(payload, "layoutHandle"),
                         outputPath = JsonStringValue(payload, "outputPath")] {
                          return PerformLayoutPlot(dwgPath, layoutName, layoutHandle, outputPath);
                        });
}

void RunLayoutPlotCustom(AcApDocManager* manager, RunningTask& task) {
  const std::string& payload = task.payload();
  LayoutCustomPlotParams p;
  p.dwgPath = JsonStringValue(payload, "dwgPath");
  p.layoutName = JsonStringValue(payload, "layoutName");
  p.layoutHandle = JsonStringValue(payload, "layoutHandle");
  p.outputPath = JsonStringValue(payload, "outputPath");
  p.orientation = JsonStringValue(payload, "orientation");
  // device, style and scale each have a key named mode. Cutting out the object first and reading
  // from that piece keeps the three apart; looked up in the whole payload they would be one and
  // the same key.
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
  // Together with the fixed numerator this is the scale 1 to denominator: 50 stands for 1:50. A
  // missing denominator is passed on as 0.
  p.denominator = JsonNumberValue(scale, "denominator", 0);
  p.numerator = 1.0;
  p.plotArea = "layout";
  RunOnRequestedDrawing(manager, task, p.dwgPath, [p] { return PerformLayoutCustomPlot(p); });
}

using enum Receipt;
using enum DocumentNeed;

constexpr const char* kEmptyLisp = "Empty LISP code.";
constexpr const char* kEmptyLayoutPlot = "Empty layout plot params.";
constexpr const char* kEmptyCustomPlot = "Empty custom layout plot params.";

// One row per action name; a name found twice takes its first row ("extractFrames" reaches
// the paper-space row through its receipt, "layoutCustomPlot" is another name of its type).
constexpr ActionRow kActions[] = {
    {"cancelDrawingLayouts", kAnsweredAtOnce, kRaw, nullptr, kNone, nullptr, AnswerCancelDrawingLayouts},
    {"verifyDir", kAnsweredAtOnce, kRaw, nullptr, kNone, nullptr, AnswerVerifyDir},
    {"getPrinters", kGetPrinters, kEmptyPayload, nullptr, kReadyDrawing, RunGetPrinters, nullptr},
    {"getPaperSizes", kGetPaperSizes, kStripped, nullptr, kReadyDrawing, RunGetPaperSizes, nullptr},
    {"getStyles", kGetStyles, kEmptyPayload, nullptr, kReadyDrawing, RunGetStyles, nullptr},
    {"getDwgPath", kGetDwgPath, kRaw, nullptr, kReadyDrawing, RunGetDwgPath, nullptr},
    {"getLayouts", kGetLayouts, kRaw, nullptr, kReadyDrawing, RunGetLayouts, nullptr},
    {"queryDrawingLayouts", kQueryDrawingLayouts, kLayoutsQuery, nullptr, kNone, RunQueryDrawingLayouts, nullptr},
    {"getCurrentSpace", kGetCurrentSpace, kRaw, nullptr, kReadyDrawing, RunGetCurrentSpace, nullptr},
    {"runLisp", kRunLisp, kLispText, kEmptyLisp, kCurrentLocked, RunLisp, nullptr},
    {"runLispNoWait", kRunLispNoWait, kLispText, kEmptyLisp, kCurrentLocked, RunLisp, nullptr},
    {"extractFrames", kExtractModelFrames, kExtractFrames, nullptr, kCurrentLocked, RunExtractFrames, nullptr},
    {"extractFrames", kExtractPaperFrames, kExtractFrames, nullptr, kCurrentLocked, RunExtractFrames, nullptr},
    {"switchSpace", kSwitchSpace, kStripped, "spaceName required", kCurrentLocked, RunSwitchSpace, nullptr},
    {"openDwg", kOpenDwg, kStripped, kEmptyDwgPath, kNone, RunOpenDwg, nullptr},
    {"closeDwg", kCloseDwg, kRaw, nullptr, kReadyDrawing, RunCloseDwg, nullptr},
    {"nativePlot", kNativePlot, kRaw, "Empty plot params.", kCurrentLocked, RunNativePlot, nullptr},
    {"fixMissingFonts", kFixMissingFonts, kRaw, nullptr, kCurrentLocked, RunFixMissingFonts, nullptr},
    {"queryBlocks", kQueryBlocks, kRaw, "Empty query params.", kCurrentLocked, RunQueryBlocks, nullptr},
    {"queryAllBlocks", kQueryAllBlocks, kRaw, nullptr, kCurrentLocked, RunQueryAllBlocks, nullptr},
    {"queryLayoutContext", kQueryLayoutContext, kRaw, "Empty layout context params.", kNone,
     RunQueryLayoutContext, nullptr},
    {"simulateLayoutPlot", kSimulateLayoutPlot, kRaw, kEmptyLayoutPlot, kNone, RunSimulateLayoutPlot, nullptr},
    {"layoutPlot", kLayoutPlot, kRaw, kEmptyLayoutPlot, kNone, RunLayoutPlot, nullptr},
    {"layoutPlotCustom", kLayoutPlotCustom, kRaw, kEmptyCustomPlot, kNone, RunLayoutPlotCustom, nullptr},
    {"layoutCustomPlot", kLayoutPlotCustom, kRaw, kEmptyCustomPlot, kNone, RunLayoutPlotCustom, nullptr},
};

}  // namespace

// Takes a name to its first row. For extractFrames that is the model-space row, type 9;
// HandleCommand changes the task's type to 10 when the payload is paper, and ActionOfType then
// finds the second row.
const ActionRow* FindAction(std::string_view name) {
  for (const auto& row : kActions) {
    if (name == row.name) return &row;
  }
  return nullptr;
}

const ActionRow* ActionOfType(std::int32_t type) {
  // Two rows carry kAnsweredAtOnce, so it identifies neither, and they have no run function to
  // call.
  if (type == kAnsweredAtOnce) return nullptr;
  for (const auto& row : kActions) {
    if (row.type == type) return &row;
  }
  return nullptr;
}

// Treating an unknown action as needing a drawing means that, with none ready, it is answered with
// the not-ready error; the unknown-action error is given once a drawing is ready.
bool UsesActiveDocument(const ActionRow* row) { return row == nullptr || row->need != kNone; }

}  // namespace vkplugin
