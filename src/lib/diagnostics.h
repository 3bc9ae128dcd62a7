// The shell's diagnostic lines: one line each, prefixed "[Vaskor Shell] ".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace shell {

inline constexpr std::string_view kLogPrefix = "[Vaskor Shell] ";

// One line on standard error.
void log_error(std::string_view text);
// One line on standard output (only the two argument dumps use it).
void log_info(std::string_view text);

// Arguments in debug list form: ["a", "b \"q\""] (each quoted and escaped, comma separated).
std::string debug_list(const std::vector<std::string>& items);

}  // namespace shell
