/*
 * Checks both directions on a string mixing one- to four-byte sequences, then on malformed input,
 * where the number of U+FFFD shows how far decoding skips after a failure.
 */
#include "text_convert.h"

#include <gtest/gtest.h>

using namespace vkplugin;

namespace {

TEST(TextConvert, RoundTripsAndReplacesInvalidInput) {
  const std::string mixed = "a\xC3\xA9\xE5\x9B\xBE\xF0\x9F\x98\x80";
  EXPECT_EQ(Utf8ToWide(mixed), std::wstring(L"a\u00E9\u56FE\U0001F600"));
  EXPECT_EQ(WideToUtf8(Utf8ToWide(mixed)), mixed);
  // The literal is split because "b" would otherwise be read as another hex digit of the escape.
  EXPECT_EQ(Utf8ToWide("\xFF" "b"), std::wstring(L"\uFFFDb"));            // not a lead byte
  EXPECT_EQ(Utf8ToWide("\xE5\x9B"), std::wstring(L"\uFFFD\uFFFD"));         // cut sequence
  EXPECT_EQ(Utf8ToWide("\xC0\xAF"), std::wstring(L"\uFFFD\uFFFD"));         // overlong
  EXPECT_EQ(Utf8ToWide("\xED\xA0\x80"), std::wstring(L"\uFFFD\uFFFD\uFFFD"));  // surrogate
  EXPECT_EQ(WideToUtf8(std::wstring(1, static_cast<wchar_t>(0xD800))), "\xEF\xBF\xBD");
  EXPECT_EQ(WideToUtf8(static_cast<const wchar_t*>(nullptr)), "");
}

}  // namespace
