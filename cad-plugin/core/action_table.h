// The hub's action table: the one place that says, per action, its name, its task type, how
// its params are read at receipt, which drawing it needs and what runs it. Dispatch, the
// readiness gates and the runner all read this table; nothing else knows an action.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class AcApDocManager;

namespace vkplugin {

class RunningTask;

// The task types, as numbered on the wire of the queue's records.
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
  kAnsweredAtOnce = -1,  // never queued
};

// How an action's params become the task's payload at receipt.
enum class Receipt {
  kEmptyPayload,   // the action has no parameters
  kRaw,            // params as received
  kStripped,       // one leading and one trailing quote removed
  kExtractFrames,  // stripped; empty means "model"; "paper" selects the paper-space type
  kLayoutsQuery,   // registered with the cancellation registry, params as received
  kLispText,       // params as received; a text that leaves an expression open is refused
};

// Which drawing an action needs.
enum class DocumentNeed {
  kNone,              // none: served while no drawing is ready, runs whatever is active
  kReadyDrawing,      // the drawing that was ready at receipt, still active at run time
  kCurrentLocked,     // that drawing, current and locked for write for the whole task
};

// Runs a queued task on the main thread. It ends the task or hands it off to a CAD command
// that ends it later.
using Runner = void (*)(AcApDocManager* manager, RunningTask& task);
// Answers an action at once on the receive thread.
using Answer = std::string (*)(const std::string& params);

struct ActionRow {
  const char* name;
  std::int32_t type;
  Receipt receipt;
  // The sentence of the error that answers empty params at once, or none when empty params
  // are fine.
  const char* emptyError;
  DocumentNeed need;
  Runner run;          // queued actions
  Answer answer;       // actions answered at once
};

// The row of an action name (exact, case-sensitive), or none.
const ActionRow* FindAction(std::string_view name);
// The row of a queued task type, or none.
const ActionRow* ActionOfType(std::int32_t type);
// True when the action needs the ready drawing: it is refused while no initialised drawing is
// active, and once queued, when its drawing is no longer the ready one. Unknown actions (none)
// do.
bool UsesActiveDocument(const ActionRow* row);

}  // namespace vkplugin
