// The plot resource catalogue: devices, plot style tables, papers of a device and the
// layouts of the current drawing, as the JSON texts the hub actions answer with, and the
// membership checks the layout plot uses.
#pragma once

#include <string>
#include <vector>

// The string escaping of every catalogue text.
std::string EscapeLayoutPlotJson(const std::string& text);
// Plot style table file names (no folders), "Normal" and repeated names (any case) left out,
// in the configuration manager's order; empty when the manager is unavailable.
std::vector<std::string> GetPlotStyleNames();
bool IsPlotStyleAvailable(const std::string& nameOrPath);
// The part after the last "/" or "\".
std::string PlotStyleFileName(const std::string& path);
bool EqualsIgnoreCase(const std::string& a, const std::string& b);
