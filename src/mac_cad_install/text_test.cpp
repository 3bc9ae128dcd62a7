/*
 * Checks the UTF-8 helpers on hand-written byte sequences, and product_series on accepted and
 * refused release names.
 */
#include "mac_cad_install/text.h"

#include <gtest/gtest.h>

#include "mac_cad_install/package_layout.h"

namespace mac_cad_install {
namespace {

TEST(Text, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim_unicode_space(" \t\n1\r\n"), "1");
  // The literals are split because a hex escape swallows the hex digits that follow it: "\x80a"
  // would be one escape.
  EXPECT_EQ(trim_unicode_space("\xe3\x80\x80" "a b" "\xc2\xa0"), "a b");
  EXPECT_EQ(trim_unicode_space("\xe2\x80\x8b" "x"), "\xe2\x80\x8b" "x") << "zero width space is no white space";
  EXPECT_EQ(trim_unicode_space("   "), "");
}

TEST(Text, Utf8ChecksAndLossyConversion) {
  EXPECT_FALSE(utf8_error("caf\xc3\xa9"));
  EXPECT_EQ(utf8_error("ab\xffz").value(), "invalid utf-8 sequence of 1 bytes from index 2");
  EXPECT_EQ(utf8_error("ab\xc3").value(), "incomplete utf-8 byte sequence from index 2");
  // These bytes would decode to U+D800.
  EXPECT_TRUE(utf8_error("\xed\xa0\x80")) << "surrogates are not UTF-8";
  EXPECT_EQ(lossy_utf8("a\xffz"), "a\xef\xbf\xbdz");
}

TEST(ProductSeries, ReleaseBoundaries) {
  EXPECT_EQ(product_series("R12.3").value(), ProductSeries(12, 3));
  // Leading zeros are dropped, and 65535 is the largest number accepted; 65536 is among the
  // refused names below.
  EXPECT_EQ(product_series("R007.65535").value(), ProductSeries(7, 65535));
  for (const char* bad : {"R12", "r12.3", "R12.3.4", "R.3", "R12.", "R+1.2", "R65536.0", "", "R1.-2", " R1.2"}) {
    EXPECT_EQ(product_series(bad).error(), std::string("Invalid CAD release boundary: ") + bad) << bad;
  }
}

}  // namespace
}  // namespace mac_cad_install
