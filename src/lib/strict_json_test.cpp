/*
 * Checks that parse_strict_json refuses repeated keys and broken syntax, that is_plain_unsigned
 * tells apart the ways of writing a number, and that debug_list quotes its arguments.
 */
#include "lib/strict_json.h"

#include <gtest/gtest.h>

#include "lib/diagnostics.h"

namespace shell {
namespace {

TEST(StrictJson, RefusesARepeatedKeyAtAnyDepth) {
  EXPECT_TRUE(std::holds_alternative<JsonError>(parse_strict_json(R"({"a":1,"a":2})")));
  EXPECT_TRUE(std::holds_alternative<JsonError>(parse_strict_json(R"({"o":{"b":1,"b":1}})")));
  // The same key in sibling objects is not a repeat.
  EXPECT_FALSE(std::holds_alternative<JsonError>(parse_strict_json(R"([{"a":1},{"a":2}])")));
  EXPECT_TRUE(std::holds_alternative<JsonError>(parse_strict_json("{")));
}

TEST(StrictJson, PlainUnsignedMeansAnIntegerLiteralWithoutSignFractionOrExponent) {
  // std::get throws when the text did not parse, so a bad sample fails the test.
  auto value = [](const char* text) { return std::get<nlohmann::ordered_json>(parse_strict_json(text)); };
  EXPECT_TRUE(is_plain_unsigned(value("1")));
  EXPECT_TRUE(is_plain_unsigned(value("0")));
  for (const char* text : {"1.0", "1e0", "-1", "\"1\"", "true"}) {
    EXPECT_FALSE(is_plain_unsigned(value(text))) << text;
  }
}

TEST(DebugList, QuotesAndEscapesEachArgument) {
  EXPECT_EQ(debug_list({}), "[]");
  // The input holds a real newline; the expected raw string holds a backslash and an n.
  EXPECT_EQ(debug_list({"/app", "a \"b\"", "c\\d", "line\nbreak"}),
            R"(["/app", "a \"b\"", "c\\d", "line\nbreak"])");
}

}  // namespace
}  // namespace shell
