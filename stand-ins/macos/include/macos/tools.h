// The one table of tool paths. Product code holds no tool paths of its own: it asks here,
// so a test's override reaches every caller.
#pragma once

#include <filesystem>
#include <string_view>

namespace macos {

enum class Tool { ditto, plutil, open, xmllint, pgrep, kill };

// How a caller starts the tool: by bare name through the search path, or by absolute path.
enum class Lookup { path_search, absolute };

struct ToolCommand {
  std::filesystem::path program;
  bool search_path = false;  // true: run `program` through PATH (posix_spawnp)
};

// "ditto", "plutil", "open", "xmllint", "pgrep", "kill".
std::string_view tool_name(Tool tool);

// The folder holding this build's ditto, plutil and open.
std::filesystem::path tools_dir();

// This platform's path of the tool, overrides applied.
std::filesystem::path tool_path(Tool tool);

// {bare name, search} or {tool_path, absolute}; an override replaces both forms.
ToolCommand tool_command(Tool tool, Lookup lookup);

// The shell executable inside this build's application folder.
std::filesystem::path build_shell_executable();

}  // namespace macos
