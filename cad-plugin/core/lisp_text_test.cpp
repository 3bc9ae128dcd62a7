/*
 * Runs LispTextLeftOpen over a table of short command-line texts and compares each verdict with
 * the expected one. Every row becomes a separate test named after it, and a mismatch prints the
 * row's text.
 */
#include "lisp_text.h"

#include <gtest/gtest.h>

#include <string>

using namespace vkplugin;

namespace {

struct LispCase {
  const char* name;
  std::string text;
  bool open;
};

// GoogleTest finds this through argument-dependent lookup and shows the name instead of the
// struct's raw bytes.
void PrintTo(const LispCase& c, std::ostream* os) { *os << c.name; }

class LispText : public testing::TestWithParam<LispCase> {};

TEST_P(LispText, IsOpenOnlyWhenTheCommandLineWouldReadOn) {
  EXPECT_EQ(LispTextLeftOpen(GetParam().text), GetParam().open) << GetParam().text;
}

// In escaped_quote_leaves_it_open the backslash skips the second quote, so the string swallows the
// parenthesis and the text ends at depth 1: open. In "(princ))" the expression ends at index 7 and
// the leftover parenthesis counts as a command word: closed.
INSTANTIATE_TEST_SUITE_P(
    Table, LispText,
    testing::Values(LispCase{"closed", "(princ \"x\")", false},
                    LispCase{"several_lines", "(progn\n  (princ 1)\n  (princ 2))\n", false},
                    LispCase{"unclosed_call", "(princ \"x\"", true},
                    LispCase{"unclosed_string", "(princ \"x)", true},
                    LispCase{"escaped_quote_in_string", "(princ \"a\\\"b\")", false},
                    LispCase{"escaped_quote_leaves_it_open", "(princ \"a\\\")", true},
                    LispCase{"paren_in_string", "(princ \")\")", false},
                    LispCase{"comment_hides_the_close", "(princ 1 ; the end)", true},
                    LispCase{"comment_to_the_line_end", "(princ 1 ; note )\n)", false},
                    LispCase{"extra_close_is_its_own_item", "(princ))", false},
                    LispCase{"command_words", "_.REGEN\n_.ZOOM E\n", false},
                    LispCase{"paren_inside_a_word", "LAYER(1 2", false},
                    LispCase{"second_expression_open", "(princ) (princ", true},
                    LispCase{"nested_open", "(if (= 1 1) (princ)", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
