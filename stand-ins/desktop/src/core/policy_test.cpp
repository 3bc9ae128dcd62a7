// Navigation decisions, opener scope and event names, as tables.
#include "core/policy.h"

#include <gtest/gtest.h>

#include "core/test_names.h"

namespace desktop::policy {
namespace {

// CaseName turns `what` into the test's name and appends the row index, so "app origin" in row 0
// becomes "app_origin_0". Rows may therefore share a text without their names clashing.
struct NavCase {
  const char* what;
  const char* url;
  bool gesture;
  Navigation decision;
};
class NavigationPolicy : public ::testing::TestWithParam<NavCase> {};
TEST_P(NavigationPolicy, Table) { EXPECT_EQ(navigation(GetParam().url, GetParam().gesture), GetParam().decision); }
// The two https rows show what the gesture decides: a clicked link is cancelled in the webview and
// opened outside, a scripted one is only cancelled. For file, data, javascript and blob a gesture
// changes nothing. The app origin counts as a whole, so the right scheme with another host or with
// port 8 is cancelled.
INSTANTIATE_TEST_SUITE_P(
    Table, NavigationPolicy,
    ::testing::Values(NavCase{"app origin", "pelvar-app://localhost/index.html?window=updater", false, Navigation::Allow},
                      NavCase{"another host of the scheme", "pelvar-app://evil/index.html", true, Navigation::Cancel},
                      NavCase{"a port on the app host", "pelvar-app://localhost:8/index.html", false, Navigation::Cancel},
                      NavCase{"about blank", "about:blank", false, Navigation::Allow},
                      NavCase{"about srcdoc", "about:srcdoc", false, Navigation::Allow},
                      NavCase{"https clicked", "https://docs.example/help", true, Navigation::CancelAndOpen},
                      NavCase{"https by script", "https://example.invalid/", false, Navigation::Cancel},
                      NavCase{"mailto clicked", "mailto:support@example.com", true, Navigation::CancelAndOpen},
                      NavCase{"file", "file:///etc/passwd", true, Navigation::Cancel},
                      NavCase{"data", "data:text/html,hi", true, Navigation::Cancel},
                      NavCase{"javascript", "javascript:alert(1)", true, Navigation::Cancel},
                      NavCase{"blob", "blob:pelvar-app://localhost/1", true, Navigation::Cancel}),
    test::CaseName());

struct ScopeCase {
  const char* what;
  const char* url;
  bool allowed;
};
class OpenerScope : public ::testing::TestWithParam<ScopeCase> {};
TEST_P(OpenerScope, Table) {
  const std::vector<std::string> scope = {"mailto:*", "tel:*", "http://*", "https://*"};
  EXPECT_EQ(opener_scope_allows(scope, GetParam().url), GetParam().allowed);
}
INSTANTIATE_TEST_SUITE_P(
    Table, OpenerScope,
    ::testing::Values(ScopeCase{"https", "https://x", true}, ScopeCase{"upper-case scheme", "HTTPS://x", true},
                      ScopeCase{"mailto", "mailto:a@b", true}, ScopeCase{"tel", "tel:1", true},
                      ScopeCase{"file", "file:///etc/passwd", false}, ScopeCase{"javascript", "javascript:alert(1)", false},
                      ScopeCase{"control character", "https://x/\x01", false},
                      ScopeCase{"does not parse", "https://x y/", false},
                      ScopeCase{"longer than 8 KiB", "", false}),
    test::CaseName());

TEST(OpenerScope, LongUrlIsRefused) {
  // 10 bytes of prefix plus 8192 make 8202, just over the 8192 allowed. The text fits the pattern,
  // so length is the only ground for refusal.
  EXPECT_FALSE(opener_scope_allows({"https://*"}, "https://x/" + std::string(8 * 1024, 'a')));
}

TEST(Globs, WholeTextMatch) {
  EXPECT_TRUE(glob_match("main", "main"));
  EXPECT_FALSE(glob_match("main", "main2"));
  EXPECT_TRUE(glob_match("up*", "updater"));
  // The first star takes "upd", the second "te", and the final "r" must be the last character.
  EXPECT_TRUE(glob_match("*a*r", "updater"));
  EXPECT_FALSE(glob_match("*x*", "updater"));
}

TEST(EventNames, ValidAndReserved) {
  EXPECT_TRUE(valid_event_name("plot-service:state/changed.v1"));
  EXPECT_FALSE(valid_event_name(""));
  // One character more than the longest valid name of 128.
  EXPECT_FALSE(valid_event_name(std::string(129, 'a')));
  EXPECT_FALSE(valid_event_name("a b"));
  EXPECT_TRUE(reserved_event_name("pelvar://resize"));
  EXPECT_TRUE(reserved_event_name("deep-link://new-url"));
  // One colon without "//" does not make a name reserved.
  EXPECT_FALSE(reserved_event_name("pelvar:resize"));
}

}  // namespace
}  // namespace desktop::policy
