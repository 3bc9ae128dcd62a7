// Runs the external tools of the install preparation as blocking child processes.
#pragma once

#include <string>
#include <vector>

#include "desktop/result.h"
#include "macos/tools.h"

namespace update_support {

struct ToolOutcome {
  bool exited = false;  // false: ended by a signal
  int exit_code = -1;
  std::string output;   // standard output, when captured
};

// Standard input and error connected to nothing; standard output captured.
desktop::Result<ToolOutcome> run_captured(const macos::ToolCommand& command, const std::vector<std::string>& args);
// All three standard streams connected to nothing.
desktop::Result<ToolOutcome> run_silent(const macos::ToolCommand& command, const std::vector<std::string>& args);

}  // namespace update_support
