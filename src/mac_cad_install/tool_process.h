// Running the system tools of the installer as child processes with argument lists.
#pragma once

#include <string>
#include <vector>

#include "desktop/result.h"
#include "macos/tools.h"

namespace mac_cad_install {

struct ToolRun {
  bool exited = false;  // ended normally (not by a signal)
  int exit_code = -1;
  std::string out;
  std::string err;
  bool success() const { return exited && exit_code == 0; }
};

// Runs the tool from the tool table with `args`: standard input from /dev/null, both
// output streams collected. Fails with the system's text when it cannot be started.
desktop::Result<ToolRun> run_tool(macos::Tool tool, const std::vector<std::string>& args);

// Runs the tool with standard input inherited and both outputs discarded; answers how it
// ended (output fields empty).
desktop::Result<ToolRun> run_tool_quietly(macos::Tool tool, const std::vector<std::string>& args);

}  // namespace mac_cad_install
