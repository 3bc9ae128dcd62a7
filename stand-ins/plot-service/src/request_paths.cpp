/*
 * Refuses request paths that hold control characters, or that are not absolute where the caller
 * asks for that, and words the refusal so that a message can show the path.
 */
#include "request_paths.h"

#include "util.h"

#include <cstdio>

namespace plot {
namespace {

// The path as a message can show it: each control character written as \xNN.
std::string shown(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = control_length(s, i);
    if (n == 0) {
      out += s[i++];
      continue;
    }
    char hex[8];
    // The last byte is enough: U+0085 is C2 85 in UTF-8 and shows as \x85.
    std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(s[i + n - 1]));
    out += hex;
    i += n;
  }
  return out;
}

}  // namespace

std::optional<std::string> control_refusal(std::string_view path) {
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (control_length(path, i) > 0) return "Path holds control characters: " + shown(path);
  }
  return std::nullopt;
}

std::optional<std::string> path_refusal(std::string_view path) {
  // Comes first, so the message below can quote the path unescaped.
  if (auto why = control_refusal(path)) return why;
  if (path.empty() || path[0] != '/') return "Path must be absolute: " + std::string(path);
  return std::nullopt;
}

}  // namespace plot
