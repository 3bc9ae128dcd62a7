// Absolute-URL parsing shared by the launch-link and sign-in-callback rules.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace shell {

// The parts of an absolute URL the shell looks at. The scheme is lower-cased (as the URL
// Standard's parser does); host and path stay exactly as written, percent escapes
// included, so "CAD" or "c%61d" never pass for "cad".
struct ParsedUrl {
  std::string text;
  std::string scheme;
  std::string host;
  std::string path;
  bool has_userinfo = false;
  bool has_user = false;
  bool has_password = false;
  bool has_port = false;
  bool has_fragment = false;
  // application/x-www-form-urlencoded pairs of the query, decoded ("+" as a space,
  // percent escapes as UTF-8 with invalid sequences replaced by U+FFFD), in order.
  std::vector<std::pair<std::string, std::string>> query;
};

// The text as the URL Standard reads it, written in the strict form RFC 3986 parsers take:
// leading and trailing C0 controls and spaces dropped, tabs and newlines removed, and the
// bytes the URL Standard percent-encodes encoded (the decoded values stay the same).
std::string url_standard_text(std::string_view text);

// Read as the URL Standard reads it (leading and trailing spaces, tabs and newlines dropped,
// bytes it would percent-encode encoded, "." and ".." path segments resolved), then split.
// None when the text is not an absolute URL (no scheme, or malformed).
std::optional<ParsedUrl> parse_absolute_url(std::string_view text);

// The value of the first pair named exactly `key`.
std::optional<std::string> first_query_value(const ParsedUrl& url, std::string_view key);

// Bytes as valid UTF-8: every invalid sequence becomes U+FFFD.
std::string sanitize_utf8(std::string_view bytes);

}  // namespace shell
