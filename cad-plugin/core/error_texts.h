// The "Error: " sentences that more than one step sends, and the forms of a failed CAD call,
// so that each is written once. A step names the sentence; ErrorText (result.h) gives it its
// wire form. The Plot service and the shell read these texts as they stand: change none.
#pragma once

#include <string>
#include <string_view>

#include "result.h"

namespace vkplugin {

// The drawing a step works on.
inline constexpr const char* kNoDatabase = "No database.";
inline constexpr const char* kNoLayoutManager = "Cannot get LayoutManager.";
inline constexpr const char* kNoPlotSettingsValidator = "No PlotSettingsValidator.";
inline constexpr const char* kEmptyDwgPath = "Empty DWG path.";

// Plot requests. The layout plot's error codes are read from the leading words of these
// sentences (see LayoutPlotApiResult), and its simulation sends the same sentences in its
// error objects.
inline constexpr const char* kModelNotSupported = "Model space is not supported.";
inline constexpr const char* kActiveDwgMismatch = "active DWG does not match dwgPath.";
inline constexpr const char* kPrinterNotFound = "printer was not found.";
inline constexpr const char* kPaperNotFound = "paper was not found for the selected printer.";
inline constexpr const char* kStyleNotFound = "plot style was not found.";
inline constexpr const char* kOutputNotPdf = "outputPath must end with .pdf.";

// "outputPath must be an absolute path to a .pdf file without "..".": the layout plot's
// sentence; the window plot names the refused path after a colon instead of the full stop.
inline std::string UnsafeOutputPathError() {
  return ErrorText("outputPath must be an absolute path to a .pdf file without \"..\".");
}
inline std::string UnsafeOutputPathError(std::string_view path) {
  return ErrorText("outputPath must be an absolute path to a .pdf file without \"..\": " + std::string(path));
}

// A CAD call that failed, in the two forms besides CodeError (result.h): the window plot's
// "Error: <step> <status>" and the layout plot's "Error: <step> failed (Acad::ErrorStatus=<status>).".
inline std::string StepStatusError(std::string_view step, int status) {
  return ErrorText(std::string(step) + " " + std::to_string(status));
}
inline std::string StepFailedError(std::string_view step, int status) {
  return ErrorText(std::string(step) + " failed (Acad::ErrorStatus=" + std::to_string(status) + ").");
}

}  // namespace vkplugin
