// One scenario through every secret-bearing route: none of the secrets it carried may
// appear in the log, the visits, the browser's report or the standard error.
#include <gmock/gmock.h>

#include <filesystem>

#include "crypto/tokens.h"
#include "support.h"

namespace webplatform::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The challenge below is the S256 hash of this verifier. The two must change together, or the code
// exchange in the test is refused.
constexpr const char* kVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
constexpr const char* kChallenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";

// Returns the value still percent-encoded, or an empty text when the key is absent. For
// "x?code=ab&state=q" and "code", the key is at 2, the value starts at 2 + 4 + 1 = 7 and the "&"
// is at 9, which gives "ab". With no "&" after it the count becomes very large, and substr stops
// at the end of the text.
std::string query_value(const std::string& url, const std::string& key) {
  const auto at = url.find(key + "=");
  if (at == std::string::npos) return "";
  const auto start = at + key.size() + 1;
  return url.substr(start, url.find('&', start) - start);
}

class Masking : public StandInTest {};

TEST_F(Masking, NoSecretReachesTheLogVisitsBrowserOrStandardError) {
  std::string pattern = (std::filesystem::temp_directory_path() / "webplatform-mask-XXXXXX").string();
  Options options;
  // mkdtemp writes the final name over the six X characters, so it needs a writable buffer and not
  // a literal.
  options.state_dir = mkdtemp(pattern.data());
  options.log_to_stderr = true;
  ::testing::internal::CaptureStderr();
  // Started after the capture of standard error, so its output from start-up on is part of the
  // text checked at the end.
  auto own = StandIn::start(options);
  // Refers into the running instance, so neither it nor the call lambda below may be used after
  // own.reset().
  const Origins& o = own->origins();
  std::vector<std::string> secrets;

  // Browser sign-in: code, verifier, both token kinds.
  BrowserActor browser = own->browser();
  const auto walk = browser.follow(o.auth +
                                   "/oauth/authorize?client_id=vaskor-pelvar-shell&redirect_uri=vaskor-pelvar%3A%2F%2F"
                                   "auth%2Fcallback&response_type=code&scope=openid+profile+email+offline_access&state=" +
                                   std::string(32, 'q') + "&code_challenge=" + kChallenge + "&code_challenge_method=S256");
  const std::string code = query_value(walk["deepLink"], "code");
  // 32 bytes in unpadded base64url take 43 characters (256 bits at 6 each, rounded up). Stopping
  // here shows the whole walk when the sign-in failed, since the later steps need the code.
  ASSERT_EQ(code.size(), 43u) << walk.dump();
  secrets.push_back(code);
  secrets.push_back(kVerifier);
  Call token;
  token.method = "POST";
  token.url = o.api + "/oauth/token";
  token.ca_file = own->ca_file().string();
  token.headers = {"Content-Type: application/x-www-form-urlencoded"};
  token.body = "grant_type=authorization_code&client_id=vaskor-pelvar-shell&code=" + code +
               "&redirect_uri=vaskor-pelvar%3A%2F%2Fauth%2Fcallback&code_verifier=" + kVerifier;
  const auto tokens = send(token).json();
  const std::string access = tokens["access_token"], refresh = tokens["refresh_token"];
  secrets.push_back(access);
  secrets.push_back(refresh);

  const auto call = [&](std::string method, std::string path, std::string body, std::vector<std::string> headers) {
    Call c;
    c.method = std::move(method);
    c.url = o.api + path;
    c.ca_file = own->ca_file().string();
    c.body = std::move(body);
    c.headers = std::move(headers);
    c.headers.push_back("Content-Type: application/json");
    return send(c);
  };
  EXPECT_EQ(call("GET", "/v1/me", "", {"Authorization: Bearer " + access}).status, 200);
  // Exchanges the first refresh token for a new pair. Old and new tokens are all kept as secrets,
  // and the handoff below uses the new access token.
  const auto rotated = call("POST", "/v1/auth/token/refresh", nlohmann::json{{"refreshToken", refresh}}.dump(), {}).json();
  secrets.push_back(rotated["accessToken"]);
  secrets.push_back(rotated["refreshToken"]);

  // Password and e-mail code sign-ins.
  EXPECT_EQ(call("POST", "/v1/auth/password/login",
                 R"({"email":"alice@example.test","password":"alice-test-pass","clientId":"vaskor-pelvar-shell"})", {})
                .status,
            200);
  secrets.push_back("alice-test-pass");
  const std::string challenge_id =
      call("POST", "/v1/auth/email/challenges",
           R"({"email":"alice@example.test","purpose":"login","clientId":"vaskor-pelvar-shell"})",
           {"X-VAskor-Client: vaskor-pelvar-shell"})
          .json()["challengeId"];
  // The code is delivered only to the mailbox; the reply to the challenge supplies the id that
  // goes with it.
  const std::string email_code = own->control().mailbox("alice@example.test")[0]["code"];
  const auto signed_in = call("POST", "/v1/auth/email/verify",
                              nlohmann::json{{"challengeId", challenge_id}, {"code", email_code},
                                             {"clientId", "vaskor-pelvar-shell"}}.dump(),
                              {})
                             .json();
  secrets.push_back(email_code);
  secrets.push_back(signed_in["accessToken"]);
  secrets.push_back(signed_in["refreshToken"]);

  // A handoff to the site: its code, verifier and the site cookie.
  const std::string site_verifier = crypto::random_base64url(32);
  // This request carries only the hash of the verifier. The verifier itself travels in the query
  // of the site URL below, next to the code, so both could show up wherever a URL is recorded.
  const std::string handoff =
      call("POST", "/v1/auth/handoffs",
           nlohmann::json{{"targetClientId", "vaskor-www"}, {"codeChallenge", crypto::s256_challenge(site_verifier)}}.dump(),
           {"Authorization: Bearer " + rotated["accessToken"].get<std::string>()})
          .json()["code"];
  secrets.push_back(handoff);
  secrets.push_back(site_verifier);
  const auto site = browser.follow(o.site + "/api/v2/session/handoff?code=" + handoff + "&verifier=" + site_verifier +
                                   "&returnTo=/account/");
  EXPECT_EQ(site["finalStatus"], 200);
  EXPECT_EQ(call("POST", "/v1/auth/logout", "", {"Authorization: Bearer " + signed_in["accessToken"].get<std::string>()})
                .status,
            204);

  // The log and the visits are asked of the running instance, so they have to be read before it is
  // stopped.
  const std::string log = own->control().log().dump();
  const std::string visits = own->control().visits().dump();
  // Takes only the hops of the first walk: its deepLink holds the real code, which the test itself
  // needed.
  const std::string browser_report = site.dump() + walk["hops"].dump();
  // Stopping the instance first lets its last output reach the captured text.
  own.reset();
  const std::string err = ::testing::internal::GetCapturedStderr();
  // Guards against an empty pass: if nothing had been written to standard error, every check on it
  // below would succeed.
  ASSERT_THAT(err, HasSubstr("/oauth/token"));
  // Twelve secrets against four texts make 48 checks.
  for (const auto& secret : secrets) {
    EXPECT_THAT(log, Not(HasSubstr(secret))) << secret;
    EXPECT_THAT(visits, Not(HasSubstr(secret))) << secret;
    EXPECT_THAT(browser_report, Not(HasSubstr(secret))) << secret;
    EXPECT_THAT(err, Not(HasSubstr(secret))) << secret;
  }
  // The other half of the rule: secrets are replaced by a fingerprint, not dropped, so a value can
  // still be followed through the log. The word "Bearer" stays readable in front of it.
  EXPECT_THAT(log, HasSubstr(mask_fingerprint(code)));
  EXPECT_THAT(log, HasSubstr("Bearer " + mask_fingerprint(access)));
  EXPECT_THAT(log, HasSubstr(mask_fingerprint(refresh)));
  std::filesystem::remove_all(options.state_dir);
}

}  // namespace
}  // namespace webplatform::testing
