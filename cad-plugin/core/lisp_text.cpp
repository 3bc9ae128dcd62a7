#include "lisp_text.h"

namespace vkplugin {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// From the opening parenthesis at `i`: the index behind the expression's closing one, or
// npos when the text ends first. Strings (with backslash escapes) and ";" comments to the
// line end hide their parentheses.
std::size_t ExpressionEnd(std::string_view text, std::size_t i) {
  int depth = 0;
  bool inString = false, inComment = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (inComment) {
      if (c == '\n') inComment = false;
    } else if (inString) {
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == ';') {
      inComment = true;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && --depth == 0) {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

}  // namespace

bool LispTextLeftOpen(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (IsBlank(text[i])) {
      ++i;
    } else if (text[i] == '(') {
      i = ExpressionEnd(text, i);
      if (i == std::string_view::npos) return true;
    } else {
      // A command word runs to the next blank; parentheses inside it are its own.
      while (i < text.size() && !IsBlank(text[i])) ++i;
    }
  }
  return false;
}

}  // namespace vkplugin
