// The attempt's claim and checkpoint rules, the authorisation URL and PKCE, as tables.
#include "platform_auth/browser_login.h"

#include <gtest/gtest.h>

#include "lib/url.h"
#include "platform_auth/form.h"

namespace platform_auth {
namespace {

using namespace std::chrono_literals;
// The start lies 1000 h after the clock's epoch, so an attempt whose started_at kept its default
// would count as expired.
const SteadyTime kT0 = SteadyTime{} + 1000h;

// A fixed verifier with its known challenge checks hash and encoding together. The lengths follow
// from unpadded Base64url, 24 bytes giving 32 characters and 48 giving 64, and the character
// search would also catch a padding sign.
TEST(Pkce, ChallengeMatchesTheRfc7636Vector) {
  EXPECT_EQ(code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  EXPECT_EQ(random_token(24).size(), 32u);
  EXPECT_EQ(random_token(48).size(), 64u);
  EXPECT_NE(random_token(24), random_token(24));
  const std::string token = random_token(48);
  EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos);
}

// One call to claim: the situation before it, the callback sent, and what must be left afterwards.
// The age counts from the start of the attempt.
struct ClaimCase {
  const char* what;
  bool started;
  bool state_matches;
  std::chrono::seconds age;
  bool claimed_before;
  std::optional<std::string> error;  // an error callback with this error
  std::string expected;              // "" for a claim
  bool attempt_survives;
};
void PrintTo(const ClaimCase& c, std::ostream* os) { *os << c.what; }

class ClaimTable : public ::testing::TestWithParam<ClaimCase> {};

TEST_P(ClaimTable, DecidesAndEndsAttemptsAsTheRulesSay) {
  const ClaimCase& c = GetParam();
  BrowserLoginState login;
  std::string state = "unrelated";
  // The state is copied out of the returned reference at once, since ending the attempt would
  // invalidate it. The 7 is the session epoch that the claim must hand back.
  if (c.started) state = login.start(7, kT0).state;
  // Placed in the queue directly because enqueue would refuse this text, and after start because
  // start empties the queue.
  login.pending_callbacks.push_back("queued");
  // Needs a started attempt, since pending is empty otherwise; the table sets both flags together.
  if (c.claimed_before) login.pending->claimed = true;
  const std::string sent = c.state_matches ? state : state + "x";
  const Callback callback = c.error ? Callback(ErrorCallback{*c.error, sent}) : Callback(CodeCallback{"code", sent});
  // Read after start, so the later comparison measures only what claim does to the counter.
  const std::uint64_t generation = login.attempt_generation;
  auto claim = login.claim(callback, kT0 + c.age);
  if (c.expected.empty()) {
    ASSERT_TRUE(claim.ok()) << claim.error();
    EXPECT_TRUE(claim.value().claimed);
    EXPECT_EQ(claim.value().session_epoch, 7u);
  } else {
    ASSERT_FALSE(claim.ok());
    EXPECT_EQ(claim.error(), c.expected);
  }
  EXPECT_EQ(login.pending.has_value(), c.attempt_survives);
  // Ending an attempt must move the generation by exactly one and empty the queue. The case
  // without an attempt is left out because claim returns there before changing anything.
  if (c.started && !c.attempt_survives) {
    EXPECT_EQ(login.attempt_generation, generation + 1);
    EXPECT_TRUE(login.pending_callbacks.empty());
  }
}

// The ages 599, 600 and 601 s pin the limit, where 600 s is already expired. A replayed code is
// refused but leaves the claimed attempt running for the exchange under way. The last case shows
// that an access_denied with another state cannot cancel the sign-in.
INSTANTIATE_TEST_SUITE_P(
    Claims, ClaimTable,
    ::testing::Values(ClaimCase{"no attempt", false, true, 0s, false, std::nullopt, "browser_login_not_pending", false},
                      ClaimCase{"state mismatch", true, false, 0s, false, std::nullopt, "oauth_state_mismatch", true},
                      ClaimCase{"code within the lifetime", true, true, 599s, false, std::nullopt, "", true},
                      ClaimCase{"code at 600 s", true, true, 600s, false, std::nullopt, "browser_login_expired", false},
                      ClaimCase{"code at 601 s", true, true, 601s, false, std::nullopt, "browser_login_expired", false},
                      ClaimCase{"replayed code", true, true, 1s, true, std::nullopt, "browser_login_in_progress", true},
                      ClaimCase{"denied", true, true, 1s, false, "access_denied", "browser_login_cancelled", false},
                      ClaimCase{"other error", true, true, 1s, false, "server_error", "browser_login_failed", false},
                      ClaimCase{"error with another state", true, false, 1s, false, "access_denied", "oauth_state_mismatch", true}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// One claim is checked repeatedly while a single condition changes: first the epoch, then the age,
// then the attempt itself. The repeated calls work because validate_claim changes nothing.
TEST(ClaimCheckpoint, ACommitStandsOnlyForItsOwnAttemptEpochAndLifetime) {
  BrowserLoginState login;
  const std::string state = login.start(3, kT0).state;
  const auto claim = login.claim(CodeCallback{"c", state}, kT0 + 1s).value();
  EXPECT_TRUE(login.validate_claim(claim, 3, kT0 + 2s).ok());
  EXPECT_EQ(login.validate_claim(claim, 4, kT0 + 2s).error(), "browser_login_superseded") << "epoch moved";
  EXPECT_EQ(login.validate_claim(claim, 3, kT0 + 600s).error(), "browser_login_expired");

  // The epoch is the same and the claim only 5 s old, so the refusal can come only from the new
  // attempt's id, generation and unclaimed flag.
  login.start(3, kT0 + 5s);  // a new attempt supersedes the claimed one
  EXPECT_EQ(login.validate_claim(claim, 3, kT0 + 6s).error(), "browser_login_superseded");
}

// Cancelling by the replaced attempt's id must keep both the new attempt and its waiting callback.
// The matching id ends both, and so does a call without an id for the attempt started last.
TEST(ClaimCheckpoint, CancelWithAnOldIdLeavesTheNewAttemptAlone) {
  BrowserLoginState login;
  const std::string old_id = login.start(0, kT0).attempt_id;
  const std::string new_id = login.start(0, kT0).attempt_id;
  login.pending_callbacks.push_back("waiting");
  login.cancel(old_id);
  ASSERT_TRUE(login.pending);
  EXPECT_EQ(login.pending->attempt_id, new_id);
  EXPECT_EQ(login.pending_callbacks.size(), 1u);
  login.cancel(new_id);
  EXPECT_FALSE(login.pending);
  EXPECT_TRUE(login.pending_callbacks.empty());
  login.start(0, kT0);
  login.cancel(std::nullopt);
  EXPECT_FALSE(login.pending) << "no id cancels any attempt";
}

// A case is either a success with the expected language or a refusal with an error; a non-empty
// error decides which branch the test takes.
struct UrlCase {
  const char* what;
  std::optional<std::string> lang, theme;
  std::string expected_lang;  // "" when the URL is refused
  std::string error;
};
void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.what; }

class AuthorizationUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P(AuthorizationUrl, CarriesThePairsInOrder) {
  const UrlCase& c = GetParam();
  // The blank in the state shows that it is encoded as a plus sign.
  const auto url = browser_authorization_url("https://auth.example.test", c.lang, "st ate", "CH", c.theme);
  if (!c.error.empty()) {
    ASSERT_FALSE(url.ok());
    EXPECT_EQ(url.error(), c.error);
    return;
  }
  ASSERT_TRUE(url.ok()) << url.error();
  std::string expected = "https://auth.example.test/oauth/authorize?client_id=vaskor-pelvar-shell"
                         "&redirect_uri=vaskor-pelvar%3A%2F%2Fauth%2Fcallback&response_type=code"
                         "&scope=openid+profile+email+offline_access&state=st+ate&code_challenge=CH"
                         "&code_challenge_method=S256&lang=" + c.expected_lang;
  // Theme is the last pair and is missing altogether when none was given.
  if (c.theme) expected += "&theme=" + *c.theme;
  EXPECT_EQ(url.value(), expected);
}

// Language tags are compared whole: en-US is known and becomes en, while en-GB is not and gets the
// zh-CN default. An unknown theme is refused instead of being dropped.
INSTANTIATE_TEST_SUITE_P(
    Languages, AuthorizationUrl,
    ::testing::Values(UrlCase{"none", std::nullopt, std::nullopt, "zh-CN", ""},
                      UrlCase{"en-US", "en-US", "dark", "en", ""}, UrlCase{"en", "en", "light", "en", ""},
                      UrlCase{"en-GB", "en-GB", std::nullopt, "zh-CN", ""},
                      UrlCase{"zh-TW", "zh-TW", std::nullopt, "zh-Hant", ""},
                      UrlCase{"zh-Hant", "zh-Hant", std::nullopt, "zh-Hant", ""},
                      UrlCase{"bad theme", "en", "blue", "", "invalid_theme"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// The text has no scheme and contains blanks, so it does not parse as an absolute URI.
TEST(AuthorizationUrlOrigin, AnUnusableOriginIsRefused) {
  EXPECT_EQ(browser_authorization_url("not an origin", std::nullopt, "s", "c", std::nullopt).error(), "invalid_origin");
}

// A blank becomes a plus sign, so a real plus must become %2B. The asterisk stays and the tilde is
// encoded, as in HTML form encoding, and an empty value keeps its equals sign.
TEST(FormEncoding, KeepsOnlyTheFormSafeBytes) {
  EXPECT_EQ(form_encode("a b+c/d:e~f*g-h.i_j%"), "a+b%2Bc%2Fd%3Ae%7Ef*g-h.i_j%25");
  EXPECT_EQ(form_pairs({{"k", "v 1"}, {"x", ""}}), "k=v+1&x=");
}

}  // namespace
}  // namespace platform_auth
