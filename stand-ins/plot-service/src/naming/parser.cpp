/*
 * Splits a naming expression into literal and token pieces in one pass and stops at the first
 * error. parse_expression collects the bytes between brackets and hands them to
 * parse_token_content, which cuts them at the bars, trims each part and turns transform names into
 * their canonical spelling. Going byte by byte works for UTF-8 because the brackets and the bar
 * are ASCII and never occur inside a longer sequence. Errors come back as text in the result, so
 * `error` has to be checked before the pieces are used.
 */
#include "naming/parser.h"

#include "naming/transforms.h"

#include <array>
#include <cstdint>

namespace plot::naming {
namespace {

bool is_white_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// Decodes the code point at `i`; malformed bytes count as one code point of their own.
std::uint32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
  // The lead byte gives the length, and a sequence that would run past the end is read as a single
  // byte, which keeps the loop below in bounds. For E3 80 80, 0xE3 & 0x0F is 3, and two shifts by
  // 6 make it 0x3000.
  const auto c = static_cast<unsigned char>(s[i]);
  std::size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
  if (i + n > s.size()) n = 1;
  std::uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
  for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  len = n;
  return cp;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// apply_transform compares names exactly, so a spelling changed here has to change there too.
constexpr std::array<std::string_view, 12> kTextTransforms = {
    "upper", "lower", "firstUpper", "firstLower", "title", "trimStart", "trimEnd", "trim",
    "removeInnerSpaces", "removeSpaces", "collapseSpaces", "lineBreaksToHyphen"};
// These are accepted only when the key is frame.index.
constexpr std::array<std::string_view, 7> kPaddingTransforms = {"zeroPadding", "noPadding", "pad2", "pad3",
                                                                 "pad4", "pad5", "pad6"};

}  // namespace

std::string trim_unicode(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t len;
    if (!is_white_space(decode_at(s, begin, len))) break;
    begin += len;
  }
  // `end` moves only past code points that are not white space, so it rests after the last of
  // them: for "a b " it goes to 1, then 3, and stays there. An all-blank text leaves it at `begin`
  // and gives "".
  std::size_t end = begin;
  for (std::size_t i = begin; i < s.size();) {
    std::size_t len;
    const auto cp = decode_at(s, i, len);
    i += len;
    if (!is_white_space(cp)) end = i;
  }
  return std::string(s.substr(begin, end - begin));
}

TokenContent parse_token_content(std::string_view content) {
  TokenContent t;
  std::vector<std::string_view> parts;
  std::string_view rest = content;
  while (true) {
    // There is always at least one part. A trailing bar, as in "sheet.name|", adds an empty one,
    // which then fails as an unknown transform.
    const auto bar = rest.find('|');
    parts.push_back(rest.substr(0, bar));
    if (bar == std::string_view::npos) break;
    rest.remove_prefix(bar + 1);
  }
  t.key = trim_unicode(parts[0]);
  if (t.key.empty()) {
    t.error = "empty_key";
    return t;
  }
  // Names match in any case by the full Unicode lower case, as the web UI's engine matches them.
  const bool is_frame_index = lower_case(t.key) == "frame.index";
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const std::string piece = trim_unicode(parts[i]);
    const std::string lowered = lower_case(piece);
    std::string canonical;
    for (auto name : kTextTransforms) {
      if (ascii_lower(name) == lowered) canonical = name;
    }
    if (canonical.empty() && is_frame_index) {
      for (auto name : kPaddingTransforms) {
        if (ascii_lower(name) == lowered) canonical = name;
      }
    }
    if (canonical.empty()) {
      t.error = "unknown_transform:" + piece;
      // Drops the transforms accepted so far, so a refused token carries none.
      t.transforms.clear();
      return t;
    }
    t.transforms.push_back(canonical);
  }
  return t;
}

Expression parse_expression(std::string_view expression) {
  Expression e;
  std::string literal;
  bool in_token = false;
  std::string content;
  for (char c : expression) {
    if (in_token) {
      // Tested ahead of the closing bracket, so "[a[b]]" is reported as nested at its second "[".
      if (c == '[') {
        e.error = "nested_token";
        return e;
      }
      if (c == ']') {
        // `text` keeps the content as written, blanks included, while the token holds the trimmed
        // key.
        Piece p{true, content, parse_token_content(content)};
        if (!p.token.error.empty()) {
          e.error = p.token.error;
          return e;
        }
        e.pieces.push_back(std::move(p));
        content.clear();
        in_token = false;
        continue;
      }
      content.push_back(c);
      continue;
    }
    if (c == ']') {
      e.error = "unexpected_closing_bracket";
      return e;
    }
    if (c == '|') {
      e.error = "literal_pipe";
      return e;
    }
    if (c == '[') {
      // Tokens that touch, as in "[a][b]", get no empty literal between them. The clear that
      // follows matters because a moved-from string has no defined content.
      if (!literal.empty()) e.pieces.push_back(Piece{false, std::move(literal), {}});
      literal.clear();
      in_token = true;
      continue;
    }
    literal.push_back(c);
  }
  if (in_token) {
    e.error = "unclosed_token";
    return e;
  }
  if (!literal.empty()) e.pieces.push_back(Piece{false, std::move(literal), {}});
  return e;
}

}  // namespace plot::naming
