/*
 * Finds AutoCAD's process ids by running pgrep and parsing its output strictly. One bad piece
 * fails the whole list rather than being skipped, because callers use the list to choose what to
 * kill and to decide that AutoCAD is gone.
 */
#include "update_support/process_ids.h"

#include <optional>
#include <limits>

#include "macos/tools.h"
#include "update_support/tool_run.h"

namespace update_support {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// An optional sign, then digits only, within the signed 32-bit range.
std::optional<std::int64_t> read_pid(std::string_view piece) {
  std::string_view digits = piece;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  // Catches a lone sign such as "-", which has no digits left.
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::int64_t value = 0;
  for (char c : digits) {
    value = value * 10 + (c - '0');
    // Testing after each digit keeps the 64-bit value from overflowing on long input. The limit is
    // one above the 32-bit maximum because the minimum, -2147483648, has that magnitude.
    if (value > static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 1) return std::nullopt;
  }
  value = negative ? -value : value;
  // Now that the sign is known, "2147483648" is refused here, while "-2147483648" is in range and
  // left to the caller.
  if (value > std::numeric_limits<std::int32_t>::max() || value < std::numeric_limits<std::int32_t>::min()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

desktop::Result<PidList> parse_pgrep_output(std::string_view output) {
  PidList pids;
  std::size_t i = 0;
  while (i < output.size()) {
    while (i < output.size() && is_space(output[i])) ++i;
    // Reached when the output ends in white space, as after the newline in "812\n"; without it an
    // empty piece would be reported as invalid.
    if (i >= output.size()) break;
    std::size_t end = i;
    while (end < output.size() && !is_space(output[end])) ++end;
    const std::string_view piece = output.substr(i, end - i);
    i = end;
    const auto pid = read_pid(piece);
    if (!pid) return desktop::fail("Invalid AutoCAD process ID: " + std::string(piece));
    // 0 and negative ids name process groups to kill(2), and 1 is init: never signal them.
    if (*pid <= 1) return desktop::fail("Unsafe AutoCAD process ID: " + std::to_string(*pid));
    pids.push_back(static_cast<std::int32_t>(*pid));
  }
  return pids;
}

desktop::Result<PidList> auto_cad_pids() {
  const auto command = macos::tool_command(macos::Tool::pgrep, macos::Lookup::path_search);
  auto run = run_captured(command, {"-x", "AutoCAD"});
  if (!run) return desktop::fail("Unable to inspect AutoCAD processes: " + run.error());
  const ToolOutcome& out = run.value();
  // pgrep exits with 0 when something matched and 1 when nothing did. Any other code, or an end by
  // signal, must not be mistaken for an empty list.
  if (!out.exited || (out.exit_code != 0 && out.exit_code != 1)) {
    return desktop::fail("Unable to inspect AutoCAD processes before installation");
  }
  if (out.exit_code == 1) return PidList{};
  return parse_pgrep_output(out.output);
}

}  // namespace update_support
