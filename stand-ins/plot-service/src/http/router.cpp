/*
 * Cuts request paths and route patterns into the segments that Router compares one by one. Request
 * paths are checked strictly and decoded, while patterns are taken as written.
 */
#include "http/router.h"

#include "util.h"

namespace plot::http {

std::optional<std::vector<std::string>> split_path(std::string_view raw_path) {
  if (raw_path.empty() || raw_path[0] != '/') return std::nullopt;
  std::vector<std::string> out;
  if (raw_path == "/") return out;
  std::string_view rest = raw_path.substr(1);
  while (true) {
    const auto slash = rest.find('/');
    const auto piece = rest.substr(0, slash);
    auto decoded = percent_decode(piece);
    // Decoding after the split keeps "a%2Fb" one segment, "a/b". A trailing slash leaves an empty
    // last piece, so "/api/clients/" is rejected here.
    if (!decoded || decoded->empty() || !is_valid_utf8(*decoded) || has_control_chars(*decoded)) {
      return std::nullopt;
    }
    out.push_back(std::move(*decoded));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return out;
}

std::vector<std::string> split_pattern(std::string_view pattern) {
  std::vector<std::string> out;
  // The first character is dropped unseen, so a pattern must begin with "/"; an empty one makes
  // substr throw std::out_of_range.
  std::string_view rest = pattern.substr(1);
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    out.emplace_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return out;
}

}  // namespace plot::http
