// The routing table: (method, path pattern) -> handler, one place for every endpoint.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plot::http {

// Splits the raw path at "/" and percent-decodes each segment; nullopt when a segment is
// empty, malformed, invalid UTF-8 or holds a control character.
std::optional<std::vector<std::string>> split_path(std::string_view raw_path);

// A pattern segment "{}" matches any one segment; others match literally.
std::vector<std::string> split_pattern(std::string_view pattern);

template <typename Handler>
class Router {
 public:
  struct Match {
    enum Kind { found, not_found, method_not_allowed } kind = not_found;
    const Handler* handler = nullptr;
    std::vector<std::string> params;
    std::string allow;  // for method_not_allowed
  };

  void add(std::string method, std::string_view pattern, Handler handler) {
    entries_.push_back(Entry{std::move(method), split_pattern(pattern), std::move(handler)});
  }

  // Earlier entries win; a path known under other methods answers 405 with their list.
  Match match(std::string_view method, const std::vector<std::string>& segments) const {
    Match m;
    std::vector<std::string> allowed;
    for (const auto& e : entries_) {
      std::vector<std::string> params;
      if (!matches(e.pattern, segments, params)) continue;
      if (e.method == method) {
        m.kind = Match::found;
        m.handler = &e.handler;
        m.params = std::move(params);
        return m;
      }
      bool seen = false;
      for (const auto& a : allowed) seen = seen || a == e.method;
      if (!seen) allowed.push_back(e.method);
    }
    if (!allowed.empty()) {
      m.kind = Match::method_not_allowed;
      for (const auto& a : allowed) m.allow += (m.allow.empty() ? "" : ", ") + a;
    }
    return m;
  }

 private:
  struct Entry {
    std::string method;
    std::vector<std::string> pattern;
    Handler handler;
  };

  static bool matches(const std::vector<std::string>& pattern, const std::vector<std::string>& segments,
                      std::vector<std::string>& params) {
    if (pattern.size() != segments.size()) return false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
      if (pattern[i] == "{}") {
        params.push_back(segments[i]);
      } else if (pattern[i] != segments[i]) {
        return false;
      }
    }
    return true;
  }

  std::vector<Entry> entries_;
};

}  // namespace plot::http
