// The naming language's grammar: literal text with [key|transform|...] tokens.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace plot::naming {

struct TokenContent {
  std::string error;  // empty when the content parses
  std::string key;    // trimmed, as written
  std::vector<std::string> transforms;  // canonical names ("upper", "pad3", "zeroPadding")
};

struct Piece {
  bool is_token = false;
  std::string text;  // literal text, or the token's raw content
  TokenContent token;
};

struct Expression {
  std::string error;  // empty when valid; else the first error ("unclosed_token", ...)
  std::vector<Piece> pieces;
};

TokenContent parse_token_content(std::string_view content);
Expression parse_expression(std::string_view expression);

// The bracket check: "" for a valid expression, else its first error.
inline std::string check_expression(std::string_view expression) { return parse_expression(expression).error; }

// Removes Unicode White_Space from both ends (code points, not bytes).
std::string trim_unicode(std::string_view s);

}  // namespace plot::naming
