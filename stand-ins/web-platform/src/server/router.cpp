/*
 * Finds the route for a request by comparing its raw path with each route's pattern, segment by
 * segment. Routes are tried in the order they were added and the first match wins, so a literal
 * route has to be added before a pattern that would also match its path.
 */
#include "server/router.h"

namespace webplatform {
namespace {

// The views point into the caller's text. "/a/b/" gives "a", "b" and an empty segment, so a
// trailing slash makes a different path; text without a leading slash gives no segments.
std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> out;
  if (path.empty() || path.front() != '/') return out;
  std::size_t start = 1;
  for (;;) {
    const auto end = path.find('/', start);
    out.push_back(path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

}  // namespace

const Route* Router::find(Listener listener, std::string_view method, std::string_view path,
                          std::map<std::string, std::string>& params) const {
  const auto have = split_path(path);
  for (const auto& route : routes_) {
    if (route.listener != listener || route.method != method) continue;
    const auto want = split_path(route.pattern);
    if (want.size() != have.size()) continue;
    // Collected afresh for each route and handed over only on a full match, so a half-matched
    // route leaves nothing in params.
    std::map<std::string, std::string> found;
    bool match = true;
    for (std::size_t i = 0; i < want.size() && match; ++i) {
      // A bare "{}" is too short to be a placeholder and is compared literally. For "{id}" the key
      // is "id", and an empty segment does not match it.
      if (want[i].size() > 2 && want[i].front() == '{' && want[i].back() == '}') {
        if (have[i].empty()) match = false;
        found[std::string(want[i].substr(1, want[i].size() - 2))] = std::string(have[i]);
      } else if (want[i] != have[i]) {
        match = false;
      }
    }
    if (match) {
      params = std::move(found);
      return &route;
    }
  }
  return nullptr;
}

}  // namespace webplatform
