/*
 * Decides what a page may do: where it may navigate, which URLs it may hand to the opener, which
 * command keys its window holds and which event names are acceptable. The functions work from
 * their arguments and fixed constants, and refuse what they cannot parse or match. navigation()
 * builds on is_app_origin_url(), while glob_match() serves both the opener scope and the window
 * patterns of the grants.
 */
#include "core/policy.h"

#include <boost/url/parse.hpp>

#include <regex>

#include "core/text.h"
#include "desktop/constants.h"

namespace desktop::policy {

namespace {

std::string lower_scheme(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos) return {};
  return text::ascii_lower(url.substr(0, colon));
}

bool has_control(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

}  // namespace

bool is_app_origin_url(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return false;
  // The scheme is compared without regard to case but the host exactly. A port or user info makes
  // it a different origin, even with the right host.
  return text::ascii_lower(parsed->scheme()) == kAppScheme && parsed->encoded_host() == kAppHost &&
         !parsed->has_port() && !parsed->has_userinfo();
}

Navigation navigation(std::string_view url, bool user_gesture) {
  if (is_app_origin_url(url)) return Navigation::Allow;
  if (url == "about:blank" || url == "about:srcdoc") return Navigation::Allow;
  const std::string scheme = lower_scheme(url);
  if (scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel") {
    // The window itself loads none of these; they are opened elsewhere, and only after a user
    // gesture, so a script alone cannot trigger it.
    return user_gesture ? Navigation::CancelAndOpen : Navigation::Cancel;
  }
  return Navigation::Cancel;
}

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative wildcard match with backtracking to the last star.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  // On a mismatch the last star takes one more character and matching resumes after it. With "a*c"
  // and "abcc", the star first takes "b", then "bc", and the final "c" matches. A star also
  // matches "/" and ":".
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool opener_scope_allows(const std::vector<std::string>& patterns, std::string_view url) {
  if (url.size() > 8 * 1024 || has_control(url)) return false;
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return false;
  // Compare with the scheme lower-cased, as the parser normalises it.
  std::string normal = text::ascii_lower(parsed->scheme());
  // Refused before the patterns are tried, so even a pattern of "*" does not admit file URLs.
  if (normal == "file") return false;
  normal += url.substr(parsed->scheme().size());
  for (const auto& pattern : patterns) {
    if (glob_match(pattern, normal)) return true;
  }
  return false;
}

bool is_plugin_key(std::string_view key) {
  static const std::regex form("plugin:[a-z_]+\\|[a-z_]+");
  return std::regex_match(key.begin(), key.end(), form);
}

bool granted(const std::vector<GrantEntry>& grants, std::string_view key, std::string_view label) {
  for (const auto& grant : grants) {
    // A key may appear in several entries. When the windows of one do not match, the search goes
    // on, so the entries add up.
    if (grant.key != key) continue;
    for (const auto& pattern : grant.windows) {
      if (glob_match(pattern, label)) return true;
    }
  }
  return false;
}

bool valid_event_name(std::string_view name) {
  if (name.empty() || name.size() > 128) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '/' || c == ':' || c == '.';
    if (!ok) return false;
  }
  return true;
}

bool reserved_event_name(std::string_view name) {
  return name.starts_with(kFrameworkEventPrefix) || name.starts_with(kDeepLinkEventPrefix);
}

}  // namespace desktop::policy
