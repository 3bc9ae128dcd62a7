// The console formatter behind acutPrintf.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>

#include "test_support.h"

using namespace cadhost;
using namespace cadhost::testing;

namespace {

// Reads the newest transcript entry whatever its source, so call it right after the print under
// test and not on an empty console.
std::string last_print(const Host& host) { return host.console().back()["text"].get<std::string>(); }

TEST(Console, FormatsAsTheTableSays) {
  Host host;
  struct Case {
    std::string expected;
    std::function<void()> call;
  };
  // Each row wraps its call in a lambda because variadic arguments cannot be stored in a table. In
  // the %.4hs row each character takes 3 bytes, so a limit of 4 leaves room for one.
  const Case cases[] = {
      {"wide 図面", [] { acutPrintf(L"wide %s", L"図面"); }},
      {"ls ok", [] { acutPrintf(L"ls %ls", L"ok"); }},
      {"narrow 图纸", [] { acutPrintf(L"narrow %hs", "图纸"); }},
      {"(null)", [] { acutPrintf(L"%s", static_cast<const ACHAR*>(nullptr)); }},
      {"1.5 2.0000", [] { acutPrintf(L"%.1f %.4f", 1.5, 2.0); }},
      {"-7 ff FF", [] { acutPrintf(L"%d %x %X", -7, 255, 255); }},
      {"[  42][42  ][0042]", [] { acutPrintf(L"[%4d][%-4d][%04d]", 42, 42, 42); }},
      {"图", [] { acutPrintf(L"%.4hs", "图纸"); }},  // precision never cuts a UTF-8 sequence
      {"ab", [] { acutPrintf(L"%.2s", L"abc"); }},
      {"inf NAN", [] { acutPrintf(L"%f %F", INFINITY, NAN); }},
      {"100%", [] { acutPrintf(L"100%%"); }},
      {"[   x]", [] { acutPrintf(L"[%*ls]", 4, L"x"); }},
      {"c=Z", [] { acutPrintf(L"c=%c", L'Z'); }},
      {"123456789012", [] { acutPrintf(L"%lld", 123456789012LL); }},
  };
  for (const auto& c : cases) {
    c.call();
    EXPECT_EQ(last_print(host), c.expected);
  }
  // Checked after the loop, so one supported conversion taken for an unknown one in any row fails
  // here.
  EXPECT_TRUE(host.diagnostics()["formatViolations"].empty());
}

TEST(Console, UnknownConversionsAndPercentNArePrintedLiterallyAndRecorded) {
  Host host;
  int n = 0;
  acutPrintf(L"a%nb %k", &n);
  EXPECT_EQ(last_print(host), "a%nb %k");
  // Two unknown conversions in one call make one record, not two.
  EXPECT_EQ(host.diagnostics()["formatViolations"].size(), 1u);
}

TEST(Console, TheDecimalSeparatorIsAPointUnderACommaLocale) {
  Host host;
  // setlocale returns null when a locale is not installed, so a second one with a decimal comma is
  // tried.
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) std::setlocale(LC_NUMERIC, "fr_FR.UTF-8");
  acutPrintf(L"%.2f", 3.25);
  // The locale belongs to the whole process, so it is put back before the check and later tests do
  // not inherit it.
  std::setlocale(LC_NUMERIC, "C");
  EXPECT_EQ(last_print(host), "3.25");
}

TEST(Console, OneCallIsOneTranscriptEntry) {
  Host host;
  const auto before = host.console().size();
  // 61 counts the characters after expansion: both newlines and the two digits of 42 are included.
  EXPECT_EQ(acutPrintf(L"\n[Vaskor] LISP completed (reqId=%d); continuing the request.\n", 42), 61);
  ASSERT_EQ(host.console().size(), before + 1);
  EXPECT_EQ(last_print(host), "\n[Vaskor] LISP completed (reqId=42); continuing the request.\n");
  EXPECT_EQ(host.console().back()["source"], "print");
}

}  // namespace
