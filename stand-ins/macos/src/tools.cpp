/*
 * Maps each Tool to the program that should run for it. The lookup goes from the newest live
 * ScopedToolOverride, through environment overrides when PELVAR_TEST_HOOKS is defined, to the
 * platform path in kTools or, for a row without a Linux path, the tool folder. Scoped overrides
 * live in one process-wide list guarded by a mutex. The environment is read once and then kept, so
 * later changes to those variables have no effect.
 */
#include "macos/tools.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "macos/build_paths.h"
#include "macos/testing.h"

namespace macos {

namespace {

struct ToolRow {
  Tool tool;
  std::string_view name;
  std::string_view mac_path;
  std::string_view linux_path;  // empty: inside the tool folder
  std::string_view variable;    // test-hook environment override
};

// Rows must stand in the order of the Tool enumerators, since row() uses the enumerator's value as
// the index.
constexpr std::array<ToolRow, 6> kTools{{
    {Tool::ditto, "ditto", "/usr/bin/ditto", "", "PELVAR_MACOS_TOOL_DITTO"},
    {Tool::plutil, "plutil", "/usr/bin/plutil", "", "PELVAR_MACOS_TOOL_PLUTIL"},
    {Tool::open, "open", "/usr/bin/open", "", "PELVAR_MACOS_TOOL_OPEN"},
    {Tool::xmllint, "xmllint", "/usr/bin/xmllint", "/usr/bin/xmllint", "PELVAR_MACOS_TOOL_XMLLINT"},
    {Tool::pgrep, "pgrep", "/usr/bin/pgrep", "/usr/bin/pgrep", "PELVAR_MACOS_TOOL_PGREP"},
    {Tool::kill, "kill", "/bin/kill", "/bin/kill", "PELVAR_MACOS_TOOL_KILL"},
}};

const ToolRow& row(Tool tool) { return kTools[static_cast<std::size_t>(tool)]; }

struct ScopedEntry {
  std::uint64_t id;
  Tool tool;
  std::filesystem::path program;
};

std::mutex& scoped_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<ScopedEntry>& scoped_entries() {
  static std::vector<ScopedEntry> entries;
  return entries;
}

// Read and advanced while scoped_mutex() is held, so ids stay unique across threads.
std::uint64_t next_scoped_id = 1;

std::optional<std::filesystem::path> scoped_override(Tool tool) {
  std::lock_guard lock(scoped_mutex());
  const auto& entries = scoped_entries();
  // Searched from the back so that with nested guards for one tool the newest wins, and the older
  // one applies again once it is gone.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    // Returns a copy, because a reference into the vector could dangle once the lock is released.
    if (it->tool == tool) return it->program;
  }
  return std::nullopt;
}

#ifdef PELVAR_TEST_HOOKS
// Environment overrides, read once per process.
struct EnvironmentOverrides {
  std::array<std::optional<std::filesystem::path>, kTools.size()> tools;
  std::optional<std::filesystem::path> tools_dir;
};

std::optional<std::filesystem::path> absolute_variable(std::string_view variable) {
  const char* value = std::getenv(std::string(variable).c_str());
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::filesystem::path path(value);
  if (!path.is_absolute()) {
    std::fprintf(stderr, "[macos] ignoring tool override %.*s: not an absolute path\n",
                 static_cast<int>(variable.size()), variable.data());
    return std::nullopt;
  }
  return path;
}

const EnvironmentOverrides& environment_overrides() {
  // A function-local static is initialized once even with several threads, so a rejected value is
  // also reported once.
  static const EnvironmentOverrides overrides = [] {
    EnvironmentOverrides o;
    for (const ToolRow& r : kTools) {
      o.tools[static_cast<std::size_t>(r.tool)] = absolute_variable(r.variable);
    }
    o.tools_dir = absolute_variable("PELVAR_MACOS_TOOLS_DIR");
    return o;
  }();
  return overrides;
}
#endif

// The override in force for a tool, if any: a scoped guard first, then the environment.
std::optional<std::filesystem::path> override_for(Tool tool) {
  if (auto scoped = scoped_override(tool)) return scoped;
#ifdef PELVAR_TEST_HOOKS
  const EnvironmentOverrides& env = environment_overrides();
  if (const auto& own = env.tools[static_cast<std::size_t>(tool)]) return own;
  // The folder override covers just the tools that live in the tool folder: ditto moves with it,
  // while kill, with /bin/kill in its row, does not.
  if (env.tools_dir && row(tool).linux_path.empty()) return *env.tools_dir / row(tool).name;
#endif
  return std::nullopt;
}

}  // namespace

std::string_view tool_name(Tool tool) { return row(tool).name; }

std::filesystem::path tools_dir() {
#ifdef PELVAR_TEST_HOOKS
  if (const auto& dir = environment_overrides().tools_dir) return *dir;
#endif
  return build_paths::kToolsDir;
}

std::filesystem::path tool_path(Tool tool) {
  if (auto program = override_for(tool)) return *program;
  const ToolRow& r = row(tool);
#ifdef __APPLE__
  return std::filesystem::path(r.mac_path);
#else
  if (r.linux_path.empty()) return tools_dir() / r.name;
  return std::filesystem::path(r.linux_path);
#endif
}

ToolCommand tool_command(Tool tool, Lookup lookup) {
  // An override beats even a PATH search, and its exact program is used.
  if (auto program = override_for(tool)) return ToolCommand{*program, false};
  if (lookup == Lookup::path_search) return ToolCommand{std::filesystem::path(row(tool).name), true};
  return ToolCommand{tool_path(tool), false};
}

std::filesystem::path build_shell_executable() { return build_paths::kShellExecutable; }

namespace testing {

ScopedToolOverride::ScopedToolOverride(Tool tool, std::filesystem::path program) {
  std::lock_guard lock(scoped_mutex());
  id_ = next_scoped_id++;
  scoped_entries().push_back(ScopedEntry{id_, tool, std::move(program)});
}

ScopedToolOverride::~ScopedToolOverride() {
  std::lock_guard lock(scoped_mutex());
  auto& entries = scoped_entries();
  // Removes by id rather than popping the last entry, because guards may be destroyed in a
  // different order from their creation.
  std::erase_if(entries, [this](const ScopedEntry& e) { return e.id == id_; });
}

}  // namespace testing

}  // namespace macos
