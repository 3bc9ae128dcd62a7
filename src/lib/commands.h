// Application commands: the window gate and the dispatcher over one fixed table.
#pragma once

#include <functional>
#include <span>
#include <string_view>

#include "desktop/app.h"

namespace shell {

inline constexpr std::string_view kForeignWindowRefusal = "This window cannot call application commands.";

enum class RunsOn { Inline, Task };

// A command body that answers this error sends no reply at all (the restart, whose caller
// must not see an answer while the process ends).
inline constexpr std::string_view kNoReply = "\x01no reply";

// One command: its name, where it runs, and its body, which reads its own arguments
// (desktop::args) and answers a JSON value or an error text.
struct CommandSpec {
  std::string_view name;
  RunsOn runs_on;
  desktop::Result<desktop::Json> (*run)(desktop::Invocation&);
};

std::span<const CommandSpec> command_table();

// Admits only the shell's two windows, then dispatches.
bool handle_invocation(desktop::Invocation invocation);

}  // namespace shell
