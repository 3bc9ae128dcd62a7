// The browser authorisation and the code exchange: every check, in its order.
#include <gmock/gmock.h>

#include "crypto/tokens.h"
#include "support.h"

namespace webplatform::testing {
namespace {

using ::testing::HasSubstr;

// RFC 7636, appendix B.
constexpr const char* kRfcVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
// The S256 hash of the verifier above, 43 characters long. The first test checks the pair, and the
// other tests build on it.
constexpr const char* kRfcChallenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
// A whole parameter, name included and already percent-encoded, so it can be joined into a query
// or a form as it is.
constexpr const char* kRedirect = "redirect_uri=vaskor-pelvar%3A%2F%2Fauth%2Fcallback";

// Both arguments are inserted without encoding, so a caller passes them as they should appear in
// the URL. The client_id has to stay first, because BadClientOrRedirectNeverRedirects cuts off
// everything up to the first "&" to replace it.
std::string authorize_query(const std::string& state = std::string(32, 's'),
                            const std::string& challenge = kRfcChallenge) {
  return std::string("client_id=vaskor-pelvar-shell&") + kRedirect +
         "&response_type=code&scope=openid+profile+email+offline_access&state=" + state +
         "&code_challenge=" + challenge + "&code_challenge_method=S256&lang=en";
}

// The helpers are public because the lambdas in TokenExchangeRefusals call them through an OAuth
// reference.
class OAuth : public StandInTest {
 public:
  // The code of an approved authorisation.
  std::string authorize_code() {
    // With no decision queued the authorisation is approved, and each call gives a new code.
    const Reply reply = get(origins().auth + "/oauth/authorize?" + authorize_query());
    EXPECT_EQ(reply.status, 302);
    const std::string location = reply.header("Location").value_or("");
    // Five is the length of "code="; the value runs to the next "&".
    const auto start = location.find("code=") + 5;
    return location.substr(start, location.find('&', start) - start);
  }

  // The defaults make a correct exchange, so a test replaces just the argument it is about. The
  // redirect argument is the whole "redirect_uri=..." parameter, not the bare address.
  Reply exchange(const std::string& code, const std::string& verifier = kRfcVerifier,
                 const std::string& redirect = kRedirect, const std::string& client = "vaskor-pelvar-shell",
                 const std::string& grant = "authorization_code") {
    // The order of the parameters matters: the first test compares it with the keys in the log.
    return post_form(origins().api + "/oauth/token", "grant_type=" + grant + "&client_id=" + client + "&code=" + code +
                                                         "&" + redirect + "&code_verifier=" + verifier);
  }
};

TEST_F(OAuth, TheRfc7636VectorPassesThePkceCheck) {
  // Checks the hash helper against the published pair first, so that a failure of the exchange
  // below points to the server's check.
  EXPECT_EQ(crypto::s256_challenge(kRfcVerifier), kRfcChallenge);
  const Reply reply = exchange(authorize_code());
  ASSERT_EQ(reply.status, 200) << reply.body;
  const auto body = reply.json();
  EXPECT_EQ(body["token_type"], "Bearer");
  EXPECT_EQ(body["expires_in"], 900);
  EXPECT_EQ(body["scope"], "openid profile email offline_access");
  EXPECT_EQ(reply.header("Cache-Control"), "no-store");
  EXPECT_EQ(reply.header("Pragma"), "no-cache");
  const auto me = get(origins().api + "/v1/me", {"Authorization: Bearer " + body["access_token"].get<std::string>()});
  EXPECT_EQ(me.status, 200);
  EXPECT_EQ(me.json()["accountId"], "acc_alice");
  const auto log = control().log({{"path", "/oauth/token"}});
  ASSERT_EQ(log.size(), 1u);
  // The log lists the names of the form's members in the order sent, here without their values.
  EXPECT_EQ(log[0]["body"]["keys"],
            nlohmann::json({"grant_type", "client_id", "code", "redirect_uri", "code_verifier"}));
  EXPECT_THAT(log[0]["checks"].dump(), HasSubstr(R"({"check":"pkce","ok":true})"));
}

TEST_F(OAuth, BadClientOrRedirectNeverRedirects) {
  const std::string good = authorize_query();
  // Until the client and the redirect URI are both accepted there is no address an error could go
  // to, so the answer is a 400 page. The second case differs from the registered address by a
  // final slash only, which shows that the comparison is exact. The last two also lack the other
  // parameters, yet the redirect URI is what gets reported, so it is checked before them.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"client_id=other&" + good.substr(good.find('&') + 1), "Unknown client"},
      {"client_id=vaskor-pelvar-shell&redirect_uri=vaskor-pelvar%3A%2F%2Fauth%2Fcallback%2F&state=x", "Invalid redirect URI"},
      {"client_id=vaskor-pelvar-shell&state=x", "Invalid redirect URI"},
  };
  for (const auto& [query, title] : cases) {
    const Reply reply = get(origins().auth + "/oauth/authorize?" + query);
    EXPECT_EQ(reply.status, 400) << query;
    EXPECT_FALSE(reply.header("Location")) << query;
    EXPECT_THAT(reply.body, HasSubstr(title));
  }
}

TEST_F(OAuth, AuthorizeRefusalsRedirectWithTheirError) {
  const std::string base = std::string("client_id=vaskor-pelvar-shell&") + kRedirect;
  const std::string rest = "&response_type=code&scope=openid+profile+email+offline_access";
  const std::string pkce = std::string("&code_challenge=") + kRfcChallenge + "&code_challenge_method=S256";
  struct Case {
    std::string name, query, location;
  };
  // The client and redirect URI are right in each case, so the errors go back by redirect. The
  // state is returned when it is usable: a missing one and the 257-byte one are left out, the
  // others give state=st. In "duplicate key" the first scope is already in rest, and the
  // 42-character challenge is the right one without its first character.
  const std::vector<Case> cases = {
      {"missing state", base + rest + pkce, "error=invalid_request"},
      {"257-byte state", base + rest + "&state=" + std::string(257, 'a') + pkce, "error=invalid_request"},
      {"unknown key", base + rest + "&state=st&prompt=login" + pkce, "error=invalid_request&state=st"},
      {"duplicate key", base + rest + "&state=st&scope=x" + pkce, "error=invalid_request&state=st"},
      {"token response type", base + "&response_type=token&scope=openid+profile+email+offline_access&state=st" + pkce,
       "error=unsupported_response_type&state=st"},
      {"scope", base + "&response_type=code&scope=openid&state=st" + pkce, "error=invalid_scope&state=st"},
      {"plain method", base + rest + "&state=st&code_challenge=" + kRfcChallenge + "&code_challenge_method=plain",
       "error=invalid_request&state=st"},
      {"42-character challenge",
       base + rest + "&state=st&code_challenge=" + std::string(kRfcChallenge).substr(1) + "&code_challenge_method=S256",
       "error=invalid_request&state=st"},
      {"lang en-GB", base + rest + "&state=st" + pkce + "&lang=en-GB", "error=invalid_request&state=st"},
      {"theme blue", base + rest + "&state=st" + pkce + "&theme=blue", "error=invalid_request&state=st"},
  };
  for (const auto& c : cases) {
    const Reply reply = get(origins().auth + "/oauth/authorize?" + c.query);
    EXPECT_EQ(reply.status, 302) << c.name;
    // The whole address is compared, so an extra parameter or another order fails as well.
    EXPECT_EQ(reply.header("Location"), "vaskor-pelvar://auth/callback?" + c.location) << c.name;
  }
}

TEST_F(OAuth, QueuedDecisionsShapeTheRedirect) {
  // Decisions are taken in the order queued, one for each authorisation, so the four below belong
  // to the four gets that follow.
  control().queue_decision({{"kind", "deny"}});
  control().queue_decision({{"kind", "error"}, {"code", "temporarily_unavailable"}});
  control().queue_decision({{"kind", "approve"}, {"stateOverride", "forged"}, {"extraParams", {{"iss", "x y"}}}});
  control().queue_decision({{"kind", "approve"}, {"account", "acc_carol"}});
  // The "+" is sent as it stands and read as a space, so the state is "st 1" and comes back as
  // st%201.
  const std::string url = origins().auth + "/oauth/authorize?" + authorize_query("st+1");
  EXPECT_EQ(get(url).header("Location"), "vaskor-pelvar://auth/callback?error=access_denied&state=st%201");
  EXPECT_EQ(get(url).header("Location"), "vaskor-pelvar://auth/callback?error=temporarily_unavailable&state=st%201");
  const auto overridden = get(url).header("Location").value_or("");
  // Only the end can be compared, because the code in front of it differs each time. The forged
  // state takes the place of the one sent, and the extra parameters follow it, percent-encoded.
  EXPECT_THAT(overridden, HasSubstr("&state=forged&iss=x%20y"));
  get(url);
  // The redirect does not show who signed in, so the account is read from the newest log entry,
  // that of the fourth get.
  EXPECT_EQ(control().log({{"path", "/oauth/authorize"}}).back()["account"], "acc_carol");
}

TEST_F(OAuth, TokenExchangeRefusals) {
  struct Case {
    std::string name;
    std::function<Reply(OAuth&, const std::string&)> send;
    long status;
    std::string error;
  };
  // The first verifier has a valid length but the wrong hash, while the second is the right one
  // without its first character; both end in the same error. An unknown client is the one refusal
  // here that answers 401.
  const std::vector<Case> cases = {
      {"a wrong verifier", [](OAuth& t, const std::string& c) { return t.exchange(c, std::string(43, 'v')); }, 400,
       "invalid_grant"},
      {"a 42-character verifier",
       [](OAuth& t, const std::string& c) { return t.exchange(c, std::string(kRfcVerifier).substr(1)); }, 400,
       "invalid_grant"},
      {"another redirect_uri",
       [](OAuth& t, const std::string& c) {
         // A well-formed address, but not the one the code was issued for.
         return t.exchange(c, kRfcVerifier, "redirect_uri=vaskor-pelvar%3A%2F%2Fother");
       },
       400, "invalid_grant"},
      {"another client",
       [](OAuth& t, const std::string& c) { return t.exchange(c, kRfcVerifier, kRedirect, "other"); }, 401,
       "invalid_client"},
      {"the refresh_token grant",
       [](OAuth& t, const std::string& c) { return t.exchange(c, kRfcVerifier, kRedirect, "vaskor-pelvar-shell", "refresh_token"); },
       400, "unsupported_grant_type"},
      {"a JSON content type",
       [](OAuth& t, const std::string& c) { return t.post_json(t.origins().api + "/oauth/token", R"({"code":")" + c + "\"}"); },
       400, "invalid_request"},
      {"an Authorization header",
       [](OAuth& t, const std::string& c) {
         return t.post_form(t.origins().api + "/oauth/token", "grant_type=authorization_code&code=" + c,
                            {"Authorization: Basic eDp5"});
       },
       400, "invalid_request"},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh code, because a failed attempt uses its code up. With a shared one,
    // later cases could be refused for the spent code and not for their own reason.
    const Reply reply = c.send(*this, authorize_code());
    EXPECT_EQ(reply.status, c.status) << c.name;
    EXPECT_EQ(reply.json()["error"], c.error) << c.name << " " << reply.body;
  }
}

TEST_F(OAuth, AReusedCodeRevokesWhatItIssued) {
  const std::string code = authorize_code();
  const Reply first = exchange(code);
  ASSERT_EQ(first.status, 200);
  const Reply second = exchange(code);
  EXPECT_EQ(second.status, 400);
  EXPECT_EQ(second.json()["error"], "invalid_grant");
  const auto access = first.json()["access_token"].get<std::string>();
  // The token was valid when issued; the second exchange revoked it, although that exchange itself
  // was refused.
  EXPECT_EQ(get(origins().api + "/v1/me", {"Authorization: Bearer " + access}).status, 401);
  // The reply says only invalid_grant, as for a wrong verifier, so the log is what shows that
  // reuse was the reason.
  EXPECT_THAT(control().log({{"path", "/oauth/token"}}).back()["checks"].dump(),
              HasSubstr(R"({"check":"code_single_use","ok":false,"reason":"reused"})"));
}

TEST_F(OAuth, ACodeIsConsumedByAFailedAttemptAndExpiresAfterSixtySeconds) {
  const std::string code = authorize_code();
  EXPECT_EQ(exchange(code, std::string(43, 'v')).status, 400);
  // The verifier is right this time, so the refusal can only come from the earlier attempt.
  EXPECT_EQ(exchange(code).status, 400) << "the first attempt consumed it";

  const std::string late = authorize_code();
  control().advance_clock(61);
  EXPECT_EQ(exchange(late).json()["error"], "invalid_grant");
}

}  // namespace
}  // namespace webplatform::testing
