// Where a plot writes before its PDF is in place: a hidden temporary file beside the target,
// moved onto it only once every engine step succeeded, so a failed plot leaves an earlier
// file as it was. The temporary name is short whatever the target's, so every name the file
// system accepts can be plotted, the CAD program's own temporary suffix included.
#pragma once

#include <string>

namespace vkplugin {

// "<folder>/.vkplot-<pid>-<n>.pdf", new for every call.
std::string PlotTempPath(const std::string& target);
// Moves the finished temporary file onto the target; false when it cannot (the temporary
// file is then removed).
bool CommitPlotFile(const std::string& temp, const std::string& target);
// Removes a temporary file of a plot that failed; nothing when there is none.
void DiscardPlotFile(const std::string& temp);
// Removes what plots of CAD processes that no longer run left in the folder: the CAD
// program's ".<name>.<pid>.part" files and our own ".vkplot-<pid>-<n>.pdf". Only regular
// files of this user whose process id names no running process go. A folder is swept at its
// first plot of this process's run; later plots into it do not list it again.
void RemoveDeadPlotLeftovers(const std::string& folder);

}  // namespace vkplugin
