/*
 * Pins the exact results of the JSON helpers, odd ones included, mostly through tables of small
 * inputs. The string and number tables feed one input to several readers at once, which shows
 * where they part. Readers that fill a field start from a marker, <unset> or 7, so that a field
 * left alone can be told from one written. Other tests cover escaping and its inverse, walks
 * through successive strings, and the field scans.
 */
#include "json_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <stdexcept>

using namespace vkplugin;

namespace {

struct StringCase {
  const char* name;
  std::string json;
  std::string key;
  std::string string_value;     // JsonStringValue
  std::string quoted_span;      // JsonQuotedSpan from "<unset>"
  std::string nullable_string;  // JsonNullableString from "<unset>"
};

// googletest finds this by argument-dependent lookup and then reports a failing case by its name
// rather than by its bytes.
void PrintTo(const StringCase& c, std::ostream* os) { *os << c.name; }

class StringReaders : public testing::TestWithParam<StringCase> {};

TEST_P(StringReaders, ReadTheirQuirksExactly) {
  const auto& c = GetParam();
  EXPECT_EQ(JsonStringValue(c.json, c.key), c.string_value);
  std::string span = "<unset>";
  JsonQuotedSpan(c.json, c.key, span);
  EXPECT_EQ(span, c.quoted_span);
  std::string nullable = "<unset>";
  JsonNullableString(c.json, c.key, nullable);
  EXPECT_EQ(nullable, c.nullable_string);
}

// With {"a":5,"b":"q"} the first two readers search on past the 5 and return the key b, while
// JsonNullableString sees no quote and stops. In value_equal_to_key the needle hits the value of
// name; JsonQuotedSpan takes the very next quoted text, mode, whereas the others go on to the next
// colon and read x.
INSTANTIATE_TEST_SUITE_P(
    Table, StringReaders,
    testing::Values(
        StringCase{"escaped_quote", R"({"a":"x\"y"})", "a", "x\"y", "x\\", "x\"y"},
        StringCase{"number_value_takes_next_text", R"({"a":5,"b":"q"})", "a", "b", "b", "<unset>"},
        StringCase{"null_value", R"({"a":null,"b":"q"})", "a", "b", "b", "<unset>"},
        StringCase{"value_equal_to_key", R"({"name":"mode","mode":"x"})", "mode", "x", "mode", "x"},
        StringCase{"missing_key", R"({"b":"q"})", "a", "", "<unset>", "<unset>"},
        StringCase{"unterminated_value", R"({"a":"abc)", "a", "", "<unset>", "<unset>"},
        StringCase{"unicode_escape_unescaped_by_string_value", R"({"a":"\u0041\n"})", "a", "A\n",
                   "\\u0041\\n", "u0041\n"},
        StringCase{"blank_before_value", "{\"a\" :\n \"v\"}", "a", "v", "v", "v"},
        StringCase{"utf8_passes", "{\"a\":\"\xE5\x9B\xBE\"}", "a", "\xE5\x9B\xBE", "\xE5\x9B\xBE",
                   "\xE5\x9B\xBE"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JsonObjectValue, ReturnsTheBalancedObject) {
  EXPECT_EQ(JsonObjectValue(R"({"scale":{"mode":"custom","denominator":50},"x":1})", "scale"),
            R"({"mode":"custom","denominator":50})");
  // Braces inside the string t do not count; the nested u raises the depth to 2 and back.
  EXPECT_EQ(JsonObjectValue(R"({"s":{"t":"}{","u":{"v":1}},"x":1})", "s"), R"({"t":"}{","u":{"v":1}})");
  // The escaped quote must not end the string, or the brace after it would close the object early.
  EXPECT_EQ(JsonObjectValue(R"({"s":{"t":"\"}"}})", "s"), R"({"t":"\"}"})");
  EXPECT_EQ(JsonObjectValue(R"({"s":{"open":1)", "s"), "");
  EXPECT_EQ(JsonObjectValue(R"({"x":1})", "s"), "");
}

struct NumberCase {
  const char* name;
  std::string json;
  double number_value;  // JsonNumberValue with fallback -1
  // JsonTrimmedNumber / JsonLooseNumber from 7: "throws" or the value
  const char* trimmed;
  const char* loose;
};

void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.name; }

class NumberReaders : public testing::TestWithParam<NumberCase> {};

// Runs one field-filling reader on key d and turns its outcome into text, so that one table column
// can hold a value or a kind of exception. A 7 means the reader left the field alone.
std::string Outcome(void (*reader)(std::string_view, std::string_view, double&), const std::string& json) {
  double field = 7;
  try {
    reader(json, "d", field);
  } catch (const std::invalid_argument&) {
    return "throws";
  } catch (const std::out_of_range&) {
    return "range";
  }
  char text[64];
  std::snprintf(text, sizeof text, "%g", field);
  return text;
}

TEST_P(NumberReaders, ParseLikeTheStandardConversion) {
  const auto& c = GetParam();
  EXPECT_EQ(JsonNumberValue(c.json, "d", -1), c.number_value);
  EXPECT_EQ(Outcome(JsonTrimmedNumber, c.json), c.trimmed);
  EXPECT_EQ(Outcome(JsonLooseNumber, c.json), c.loose);
}

// empty_value parts the two field readers: the text between colon and brace is one space, which
// JsonTrimmedNumber strips and then leaves the field at 7, while JsonLooseNumber hands it to the
// conversion and throws. With nothing after the colon both return early. The quoted number fails
// because the conversion stops at the quote.
INSTANTIATE_TEST_SUITE_P(
    Table, NumberReaders,
    testing::Values(NumberCase{"plain", R"({"d":12.5})", 12.5, "12.5", "12.5"},
                    NumberCase{"prefix_with_unit", R"({"d":12px,"e":1})", 12, "12", "12"},
                    NumberCase{"quoted_number", R"({"d":"10"})", -1, "throws", "throws"},
                    NumberCase{"text", R"({"d":"abc"})", -1, "throws", "throws"},
                    NumberCase{"empty_value", R"({"d": })", -1, "7", "throws"},
                    NumberCase{"nothing_after_colon", R"({"d":})", -1, "7", "7"},
                    NumberCase{"missing_key", R"({"e":1})", -1, "7", "7"},
                    NumberCase{"leading_blanks_and_sign", R"({"d":  -3e2})", -300, "-300", "-300"},
                    NumberCase{"hex_float", R"({"d":0x10})", 16, "16", "16"},
                    NumberCase{"out_of_range", R"({"d":1e999})", -1, "range", "range"},
                    NumberCase{"ends_at_line_feed", "{\"d\":4\n,\"x\":9}", 4, "4", "4"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NumberReaders, IgnoreACommaDecimalLocale) {
  // The host may run under any locale; numbers always use a full stop.
  ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr) << "scripts/setup provides the de_DE.UTF-8 locale";
  // Under the process locale the conversion would stop at the full stop and read 1.25 as 1.
  EXPECT_EQ(JsonNumberValue(R"({"d":1.25})", "d", 0), 1.25);
  // The locale is process-wide, so it is put back for later tests; the check above does not abort
  // on failure, so this line is still reached.
  std::setlocale(LC_NUMERIC, "C");
}

// A quoted "true" matches neither word, so the fallback comes back, as the two different fallbacks
// tried on it show.
TEST(JsonBoolValue, ComparesOnlyThePrefix) {
  EXPECT_TRUE(JsonBoolValue(R"({"b": true})", "b", false));
  EXPECT_TRUE(JsonBoolValue(R"({"b":trueish})", "b", false));
  EXPECT_FALSE(JsonBoolValue(R"({"b":false})", "b", true));
  EXPECT_TRUE(JsonBoolValue(R"({"b":"true"})", "b", true));
  EXPECT_FALSE(JsonBoolValue(R"({"b":"true"})", "b", false));
  EXPECT_TRUE(JsonBoolValue(R"({"c":false})", "b", true));
}

struct UnescapeCase {
  const char* name;
  std::string input;
  std::string output;
};

void PrintTo(const UnescapeCase& c, std::ostream* os) { *os << c.name; }

class Unescape : public testing::TestWithParam<UnescapeCase> {};

TEST_P(Unescape, DecodesOrCopies) { EXPECT_EQ(UnescapeJsonString(GetParam().input), GetParam().output); }

// A high surrogate without its low half is encoded by itself: D83D gives the bytes ED A0 BD. The
// expected literal is split before A because A is a hex digit and would be read as part of the
// \xBD escape.
INSTANTIATE_TEST_SUITE_P(
    Table, Unescape,
    testing::Values(UnescapeCase{"short_escapes", R"(\"\\\/\b\f\n\r\t)", "\"\\/\b\f\n\r\t"},
                    UnescapeCase{"trailing_backslash", "abc\\", "abc\\"},
                    UnescapeCase{"basic_code_point", R"(\u0041)", "A"},
                    UnescapeCase{"two_byte", R"(\u00e9)", "\xC3\xA9"},
                    UnescapeCase{"three_byte", R"(\u56FE)", "\xE5\x9B\xBE"},
                    UnescapeCase{"surrogate_pair", R"(\uD83D\uDE00)", "\xF0\x9F\x98\x80"},
                    UnescapeCase{"lone_high_surrogate", R"(\uD83Dx)", "\xED\xA0\xBDx"},
                    UnescapeCase{"high_then_non_low", R"(\uD83D\u0041)", "\xED\xA0\xBD" "A"},
                    UnescapeCase{"short_u_at_end", R"(\u12)", "\\u12"},
                    UnescapeCase{"non_hex_u", R"(\u12G4)", "\\u12G4"},
                    UnescapeCase{"unknown_escape_kept", R"(\q)", "\\q"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UnescapeSimple, KnowsOnlyLineBreaks) {
  EXPECT_EQ(UnescapeSimple(R"(a\nb\rc\td\"e\\f)"), "a\nb\rctd\"e\\f");
  EXPECT_EQ(UnescapeSimple("end\\"), "end\\");
}

TEST(EscapeJsonString, RoundTripsEveryByteThroughTheUnescaper) {
  std::string all;
  // An int counter, because an unsigned char would wrap at 255 and never end the loop. Byte 0 is
  // included, so the helpers must go by length and not stop at NUL.
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::string escaped = EscapeJsonString(all);
  EXPECT_EQ(escaped.find('\n'), std::string::npos);
  EXPECT_NE(escaped.find("\\u001f"), std::string::npos);
  EXPECT_NE(escaped.find("\\b\\t\\n\\u000b\\f\\r"), std::string::npos);
  EXPECT_EQ(UnescapeJsonString(escaped), all);
}

TEST(ExtractJsonString, ReadsConsecutiveStringsWithTheHubClientsEscapes) {
  const std::string args = R"(["req-1","runLisp","(princ \"a\\b\")\n\u0041"],"x":null)";
  std::size_t position = 1;
  EXPECT_EQ(ExtractJsonString(args, position), "req-1");
  EXPECT_EQ(ExtractJsonString(args, position), "runLisp");
  EXPECT_EQ(ExtractJsonString(args, position), "(princ \"a\\b\")\nA");
  // The reader knows no arrays: it passes the closing bracket and takes the key x as the next
  // string.
  EXPECT_EQ(ExtractJsonString(args, position), "x");
  std::size_t end = 0;
  EXPECT_EQ(ExtractJsonString("no strings", end), "");
  EXPECT_EQ(end, std::string("no strings").size());
  std::size_t open = 0;
  EXPECT_EQ(ExtractJsonString("\"unterminated\\", open), "unterminated\\");
  // Every escape a JSON writer may use, \u forms and surrogate pairs included.
  const std::string escaped = R"(["r\u002d1","\u56fe\u7eb8 \ud83d\ude00","\b\f\/"])";
  std::size_t at = 1;
  EXPECT_EQ(ExtractJsonString(escaped, at), "r-1");
  EXPECT_EQ(ExtractJsonString(escaped, at), "\xE5\x9B\xBE\xE7\xBA\xB8 \xF0\x9F\x98\x80");
  EXPECT_EQ(ExtractJsonString(escaped, at), "\b\f/");
}

TEST(FieldScans, ReadDigitsAfterTheColonAndRawStrings) {
  const std::string reply = R"({"protocolVersion":1,"port":8165,"pid":-42,"instanceId":"ab\"c"})";
  EXPECT_EQ(ScanIntegerField(reply, "port"), 8165);
  EXPECT_EQ(ScanIntegerField(reply, "pid"), 42);  // the minus sign is skipped like any byte
  EXPECT_EQ(ScanIntegerField(reply, "missing"), std::nullopt);
  // The digits exceed the 64-bit range, and `none` below has no digit to find; both give nullopt.
  EXPECT_EQ(ScanIntegerField(R"({"pid":99999999999999999999})", "pid"), std::nullopt);
  EXPECT_EQ(ScanIntegerField(R"({"pid":"none"})", "pid"), std::nullopt);
  // Stops at the escaped quote and keeps its backslash.
  EXPECT_EQ(ScanStringField(reply, "instanceId"), "ab\\");
  EXPECT_EQ(ScanStringField(reply, "missing"), "");
}

}  // namespace
