/*
 * Exercises callback validation, queueing and redaction with literal links. The table sends one
 * link per row through browser_callback and checks only whether a callback comes out; a later test
 * looks at the decoded values. The queue test drives a single PlatformAuthState through a fixed
 * order of calls, where results depend on the calls before. The redaction tests compare against
 * full expected texts, and also check that other arguments are left alone.
 */
#include "platform_auth/browser_signin.h"
#include "platform_auth/callback.h"

#include <gtest/gtest.h>

namespace platform_auth {
namespace {

// One row of the table: a link and whether browser_callback must yield a value for it. The label
// in what serves only the failure output.
struct CallbackCase {
  const char* what;
  std::string url;
  bool usable;
};
// GoogleTest finds this overload through the argument's type; without it a failing row would be
// printed as the raw bytes of the struct.
void PrintTo(const CallbackCase& c, std::ostream* os) { *os << c.what; }

class BrowserCallbackTest : public ::testing::TestWithParam<CallbackCase> {};

TEST_P(BrowserCallbackTest, AcceptsOnlyWellFormedCallbacks) {
  EXPECT_EQ(browser_callback(GetParam().url).has_value(), GetParam().usable) << GetParam().what;
}

// Escapes are decoded before the control check, so %09 and %C2%85 are refused, and dot segments
// are resolved before the path is compared, so /callback/../other counts as /other. The last link
// has 43 + 8192 = 8235 bytes, over the limit for the whole link and also over the one for a code.
// Test names use the row index because the labels contain spaces, which GoogleTest does not allow
// in names.
INSTANTIATE_TEST_SUITE_P(
    Table, BrowserCallbackTest,
    ::testing::Values(
        CallbackCase{"code callback", "vaskor-pelvar://auth/callback?code=abc&state=s1", true},
        CallbackCase{"error callback", "vaskor-pelvar://auth/callback?error=access_denied&state=s1", true},
        CallbackCase{"extra key accepted", "vaskor-pelvar://auth/callback?code=abc&state=s1&x=1", true},
        CallbackCase{"code and error", "vaskor-pelvar://auth/callback?code=a&error=b&state=s", false},
        CallbackCase{"neither code nor error", "vaskor-pelvar://auth/callback?state=s", false},
        CallbackCase{"no state", "vaskor-pelvar://auth/callback?code=a", false},
        CallbackCase{"state of 257 bytes", "vaskor-pelvar://auth/callback?code=a&state=" + std::string(257, 's'), false},
        CallbackCase{"state of 256 bytes", "vaskor-pelvar://auth/callback?code=a&state=" + std::string(256, 's'), true},
        CallbackCase{"port", "vaskor-pelvar://auth:9/callback?code=a&state=s", false},
        CallbackCase{"fragment", "vaskor-pelvar://auth/callback?code=a&state=s#f", false},
        CallbackCase{"user", "vaskor-pelvar://u@auth/callback?code=a&state=s", false},
        CallbackCase{"tab in code", "vaskor-pelvar://auth/callback?code=a%09b&state=s", false},
        CallbackCase{"C1 control in code", "vaskor-pelvar://auth/callback?code=a%C2%85b&state=s", false},
        CallbackCase{"repeated code", "vaskor-pelvar://auth/callback?code=a&code=b&state=s", false},
        CallbackCase{"empty code", "vaskor-pelvar://auth/callback?code=&state=s", false},
        CallbackCase{"handoff key", "vaskor-pelvar://auth/callback?code=a&state=s&handoff=h", false},
        CallbackCase{"launch link", "vaskor-pelvar://cad/open?code=a&state=s", false},
        CallbackCase{"a space in the code", "vaskor-pelvar://auth/callback?code=a b&state=s", true},
        CallbackCase{"a bar in the state", "vaskor-pelvar://auth/callback?code=a&state=s|1", true},
        CallbackCase{"raw non-ASCII in the state", "vaskor-pelvar://auth/callback?code=a&state=\xE5\x9B\xBE", true},
        CallbackCase{"a dot segment", "vaskor-pelvar://auth/./callback?code=a&state=s", true},
        CallbackCase{"an encoded dot segment", "vaskor-pelvar://auth/x/%2E%2e/callback?code=a&state=s", true},
        CallbackCase{"another path after dots", "vaskor-pelvar://auth/callback/../other?code=a&state=s", false},
        CallbackCase{"too long", "vaskor-pelvar://auth/callback?state=s&code=" + std::string(8192, 'c'), false}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(CallbackIntake, QueuesEachCallbackOnceAndAtMostSixteen) {
  PlatformAuthState state;
  const std::string first = "vaskor-pelvar://auth/callback?code=c0&state=s";
  EXPECT_TRUE(state.enqueue_browser_callback(first));
  EXPECT_FALSE(state.enqueue_browser_callback(first)) << "a repeat is queued once";
  EXPECT_FALSE(state.enqueue_browser_callback("vaskor-pelvar://auth/callback?state=s&code=c0&extra=1"))
      << "the fingerprint covers state and code, not the URL text";
  // Codes c1 to c15 join c0, which makes 16 waiting callbacks and fills the queue up to
  // kCallbackQueueLimit.
  for (int i = 1; i < 16; ++i) {
    EXPECT_TRUE(state.enqueue_browser_callback("vaskor-pelvar://auth/callback?code=c" +
                                               std::to_string(i) + "&state=s"));
  }
  EXPECT_FALSE(state.enqueue_browser_callback("vaskor-pelvar://auth/callback?code=c16&state=s"))
      << "the 17th waiting callback is refused";
  // The oldest link comes out first, with its original text. Taking it frees a place, so the
  // refusal of the same link below is due to the remembered fingerprint and not to a full queue.
  EXPECT_EQ(state.take_pending_callback(), first);
  EXPECT_FALSE(state.enqueue_browser_callback(first)) << "taken callbacks stay remembered";
  EXPECT_FALSE(state.enqueue_browser_callback("not a url"));
}

TEST(CallbackArgs, FilterKeepsCallbacksAndRedactionHidesTheirQuery) {
  const std::vector<std::string> args = {"/app", "vaskor-pelvar://auth/callback?code=SECRET&state=s",
                                         "vaskor-pelvar://cad/open?clientId=A", "--route"};
  // Two of the four arguments share the product's scheme; host and path are what leave cad/open
  // out.
  const auto callbacks = auth_callback_args(args);
  ASSERT_EQ(callbacks.size(), 1u);
  EXPECT_EQ(callbacks[0].text, args[1]);
  EXPECT_EQ(redact_callback_args(args),
            (std::vector<std::string>{"/app", "vaskor-pelvar://auth/callback?[redacted]",
                                      "vaskor-pelvar://cad/open?clientId=A", "--route"}));
}

TEST(BrowserCallback, ValuesTheUrlStandardAcceptsArriveDecodedAndAFragmentIsAnInvalidCallback) {
  // The blank, the bar and the UTF-8 bytes are written raw, without percent escapes, and must
  // reach the callback unchanged.
  const auto spaced = browser_callback("vaskor-pelvar://auth/callback?code=a b|c&state=\xE5\x9B\xBE");
  ASSERT_TRUE(spaced);
  EXPECT_EQ(std::get<CodeCallback>(*spaced).code, "a b|c");
  EXPECT_EQ(std::get<CodeCallback>(*spaced).state, "\xE5\x9B\xBE");
  PlatformAuthState state;
  // Code and state are well formed here, so the fragment alone spoils the link. The fresh state
  // has no sign-in under way, yet the expected error is the one about the link.
  EXPECT_EQ(complete_callback(state, "vaskor-pelvar://auth/callback?code=a&state=s#f").error(), "invalid_auth_callback");
}

TEST(CallbackArgs, RedactionHidesEveryArgumentThatStartsLikeACallback) {
  // The first seven entries begin with the scheme, host and /callback, so the prefix test catches
  // them whether or not they parse. The last three fail that test, two through dot segments and
  // one through its leading blank, and are hidden only because the parsed path comes out as
  // /callback.
  const std::vector<std::string> args = {
      "vaskor-pelvar://auth/callback?code=SECRET1 with a blank",
      "vaskor-pelvar://auth/callback?code=SECRET2%zz",
      "VASKOR-PELVAR://AUTH/callback?code=SECRET3",
      "vaskor-pelvar://auth/callback#code=SECRET4",
      "vaskor-pelvar://auth/callback\ncode=SECRET5",
      "vaskor-pelvar://auth/callback?code=SECRET6\x01",
      "vaskor-pelvar://auth/callbackcode=SECRET7",
      "vaskor-pelvar://auth/./callback?code=SECRET8",
      "vaskor-pelvar://auth/x/%2e%2E/callback?code=SECRET9",
      " vaskor-pelvar://auth/call\tback?code=SECRET10",
  };
  const auto redacted = redact_callback_args(args);
  // The loop below indexes redacted by the size of args, so a length mismatch has to stop the test
  // here.
  ASSERT_EQ(redacted.size(), args.size());
  for (std::size_t i = 0; i < args.size(); ++i) {
    EXPECT_EQ(redacted[i], "vaskor-pelvar://auth/callback?[redacted]") << args[i];
  }
  // Other product links and plain arguments stay as they are.
  const std::vector<std::string> kept = {"vaskor-pelvar://cad/open?clientId=A", "vaskor-pelvar://auth/other?x=1",
                                         "--route"};
  EXPECT_EQ(redact_callback_args(kept), kept);
}

}  // namespace
}  // namespace platform_auth
