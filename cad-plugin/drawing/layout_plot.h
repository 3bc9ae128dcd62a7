// The layout PDF plot: one paper-space layout of the bound drawing to a PDF file, with the
// layout's own page setup or with device, style, scale and orientation overrides, and the
// simulation that checks a request without plotting. Results are JSON objects that carry
// success or an error code; the plotting itself fails with "Error: " texts that are mapped
// to those codes.
#pragma once

#include <string>

#include "cadsdk/sdk.h"
#include "result.h"

namespace vkplugin {

struct LayoutPlotSimulationParams {
  std::string spaceType, dwgPath, layoutName, layoutHandle, printer, paper, style, rotation, outputMode, outputPath;
  std::string scaleMode;
  double scaleDenominator = 0;
};

struct LayoutCustomPlotParams {
  std::string dwgPath, layoutName, layoutHandle, outputPath;
  std::string deviceMode = "inheritLayout", printer, paper;
  std::string styleMode = "inheritLayout", styleName;
  std::string plotArea = "layout";
  std::string scaleMode = "inheritLayout", units = "inheritLayout";
  double numerator = 1.0, denominator = 1.0;
  std::string orientation = "inheritLayout";
};

std::string SimulateLayoutPlot(LayoutPlotSimulationParams& params);
std::string PerformLayoutPlot(const std::string& dwgPath, const std::string& layoutName,
                              const std::string& layoutHandle, const std::string& outputPath);
std::string PerformLayoutCustomPlot(const LayoutCustomPlotParams& params);

// Maps an execution's result to the result JSON (custom may be null).
std::string LayoutPlotApiResult(const Result<std::string>& plotted, const std::string& dwgPath,
                                const std::string& layoutName, const std::string& outputPath,
                                const LayoutCustomPlotParams* custom);
std::string LayoutPlotError(const std::string& code, const std::string& message);
// The drawing's own name of the requested layout (the handle wins), or why it is not there.
Result<std::string> ResolveRequestedLayoutName(AcApDocument* document, const std::string& name,
                                               const std::string& handle);
std::string NormalizeComparablePath(std::string path);
// HOME (or /tmp) + "/Documents/VaskorPut/" + the cleaned layout name + ".pdf".
std::string MakeLayoutPdfPath(const std::string& layoutName);
std::string SanitizeLayoutFileStem(const std::string& name);

// Execution: the output path written, or an "Error: " text.
Result<std::string> ExecuteCurrentLayoutPlot(const LayoutCustomPlotParams* custom, const std::string& dwgPath,
                                             const std::string& layoutName, const std::string& layoutHandle,
                                             const std::string& outputPath);
Result<void> ValidateCustomPlotParams(const LayoutCustomPlotParams& params);
bool EnsureParentDirectory(const std::string& path);
bool EnsureDirectoryTree(const std::string& dir);

}  // namespace vkplugin
