// The plot resource catalogue: devices, plot style tables, papers of a device and the
// layouts of the current drawing, as the JSON texts the hub actions answer with, and the
// membership checks the layout plot uses.
#pragma once

#include <string>
#include <vector>

namespace vkplugin {

// The string escaping of every catalogue text.
std::string EscapeLayoutPlotJson(const std::string& text);
// Plot style table file names (no folders), "Normal" and repeated names (any case) left out,
// in the configuration manager's order; empty when the manager is unavailable.
std::vector<std::string> GetPlotStyleNames();
bool IsPlotStyleAvailable(const std::string& nameOrPath);
// The part after the last "/" or "\".
std::string PlotStyleFileName(const std::string& path);
bool EqualsIgnoreCase(const std::string& a, const std::string& b);

// The catalogue as values, for membership checks by field (never by a text search in the
// JSON, where a paper named "width" would match a key). Both throw the
// "CAD_PLOT_RESOURCES_NOT_READY: " texts as their JSON forms do.
std::vector<std::string> GetDeviceNames();
struct PaperSize {
  std::string localeName, canonicalName;
  double width = 0, height = 0, printableWidth = 0, printableHeight = 0;  // millimetres
};
std::vector<PaperSize> GetPaperSizes(const std::string& deviceName);

}  // namespace vkplugin
