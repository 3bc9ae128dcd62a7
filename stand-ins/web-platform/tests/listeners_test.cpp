// TLS, listeners and the refusals every route shares, checked with the curl program and
// libcurl trusting only the CA the stand-in made.
#include <gmock/gmock.h>

#include "support.h"

namespace webplatform::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class Listeners : public StandInTest {};

TEST_F(Listeners, TheCurlProgramTrustingOnlyTheTestCaReachesEveryListener) {
  struct Case {
    std::string origin, path;
    std::vector<std::string> extra;
    std::string status;
  };
  // The 401 and 400 are ordinary refusals of requests without credentials or parameters. They
  // serve here as proof that the request passed TLS and reached a handler.
  const std::vector<Case> cases = {
      {origins().api, "/v1/me", {}, "401"},
      {origins().auth, "/oauth/authorize?client_id=x", {}, "400"},
      {origins().site, "/", {}, "200"},
      {origins().update, "/api/releases/latest/darwin/aarch64", {}, "200"},
      {origins().control, "/health", {"-H", "X-Control-Token: " + platform().control_token()}, "200"},
  };
  for (const auto& c : cases) {
    // The --noproxy option keeps a proxy set in the environment from taking the loopback request.
    // The body is thrown away and -w prints the status alone, which is why the expected status is
    // a text.
    std::vector<std::string> args = {"-sS", "--noproxy", "*", "--cacert", platform().ca_file().string(),
                                     "-o", "/dev/null", "-w", "%{http_code}"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    args.push_back(c.origin + c.path);
    const auto [out, code] = run_curl(args);
    // Without --fail curl exits with 0 even on a 4xx status, so this checks the connection and the
    // next line checks the answer.
    EXPECT_EQ(code, 0) << c.origin;
    EXPECT_EQ(out, c.status) << c.origin << c.path;
  }
}

TEST_F(Listeners, TrustComesOnlyFromTheTestCa) {
  Call call;
  call.url = origins().api + "/v1/me";
  // The counterpart of the test above: the same route fails once the test CA is not the trust
  // anchor, so the successes there do not come from verification being switched off.
  call.system_trust = true;
  EXPECT_EQ(send(call).curl_code, 60);  // CURLE_PEER_FAILED_VERIFICATION

  const auto [out, code] = run_curl({"-sS", "--noproxy", "*", "-o", "/dev/null", origins().api + "/v1/me"});
  EXPECT_EQ(code, 60) << "the curl program with the system store only";
}

TEST_F(Listeners, LocalhostAndTheLoopbackAddressBothVerify) {
  std::string localhost = origins().api;
  localhost.replace(localhost.find("127.0.0.1"), 9, "localhost");
  EXPECT_EQ(get(localhost + "/v1/me").status, 401);
  EXPECT_EQ(get(origins().api + "/v1/me").status, 401);
}

TEST_F(Listeners, AClientOfferingH2GetsHttp11) {
  Call call;
  call.url = origins().update + "/api/releases/latest/darwin/aarch64";
  call.offer_h2 = true;
  const Reply reply = send(call);
  EXPECT_EQ(reply.curl_code, 0) << reply.error;
  EXPECT_EQ(reply.status, 200);
  // The client offers both protocols, and the connection must settle on HTTP/1.1 without an error.
  EXPECT_EQ(reply.http_version, 2L);  // CURL_HTTP_VERSION_1_1
}

TEST_F(Listeners, EveryRouteAnswersOnlyOnItsOwnListener) {
  struct RouteCase {
    std::string listener, method, path;
  };
  const std::vector<RouteCase> routes = {
      {"api", "POST", "/oauth/token"},         {"api", "GET", "/v1/me"},
      {"auth", "GET", "/oauth/authorize"},     {"site", "GET", "/account/"},
      {"update", "GET", "/api/releases/latest/darwin/aarch64"},
  };
  const std::vector<std::pair<std::string, std::string>> listeners = {
      {"api", origins().api}, {"auth", origins().auth}, {"site", origins().site}, {"update", origins().update}};
  // Five routes on four listeners make twenty requests, of which five may find their route.
  for (const auto& route : routes) {
    for (const auto& [name, origin] : listeners) {
      Call call;
      call.method = route.method;
      call.url = origin + route.path;
      if (route.method == "POST") call.body = "";
      const Reply reply = send(call);
      if (name == route.listener) {
        // The requests carry no credentials or parameters, so the owning listener may refuse them,
        // as /v1/me does with 401. Anything but 404 shows that the route exists there.
        EXPECT_NE(reply.status, 404) << route.path << " on " << name;
      } else {
        EXPECT_EQ(reply.status, 404) << route.path << " on " << name;
        EXPECT_EQ(reply.body, R"({"error":"not_found"})");
      }
    }
  }
  // A request that finds no route is logged too, under the listener that received it. The loop
  // sent /oauth/token once to each listener, so the filter leaves one entry.
  const auto log = control().log({{"path", "/oauth/token"}, {"listener", "auth"}});
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["status"], 404);
}

TEST_F(Listeners, SharedRefusalsAnswerWithTheirStatusAndBody) {
  const auto bearer = control().mint_session("acc_alice")["accessToken"].get<std::string>();
  struct Case {
    std::string name;
    Reply reply;
    long status;
    std::string body;
  };
  // All eight requests are sent, in this order, while the list is being built, before the first
  // expectation runs. A new case must therefore not change state that a later one relies on. The
  // bearer is a valid one, so those refusals concern its presence and not its value. The oversized
  // body is well-formed JSON of 300,019 bytes, so only its size can be the reason for the 413.
  const std::vector<Case> cases = {
      {"bearer on an unauthenticated route",
       post_json(origins().api + "/v1/auth/token/refresh", R"({"refreshToken":"rt_x"})",
                 {"Authorization: Bearer " + bearer}),
       400, R"({"error":"unexpected_authorization"})"},
      {"bearer on the update host",
       get(origins().update + "/api/releases/latest/darwin/aarch64", {"Authorization: Bearer " + bearer}), 400,
       R"({"error":"unexpected_authorization"})"},
      {"cookie on the api listener", get(origins().api + "/v1/me", {"Authorization: Bearer " + bearer, "Cookie: a=b"}),
       400, R"({"error":"unexpected_cookie"})"},
      {"cookie on the update listener", get(origins().update + "/api/releases/latest/darwin/aarch64", {"Cookie: a=b"}),
       400, R"({"error":"unexpected_cookie"})"},
      {"duplicate JSON members",
       post_json(origins().api + "/v1/auth/token/refresh", R"({"refreshToken":"rt_a","refreshToken":"rt_b"})"), 400,
       R"({"error":"invalid_request"})"},
      {"a JSON route given a form", post_form(origins().api + "/v1/auth/token/refresh", "refreshToken=x"), 415,
       R"({"error":"unsupported_media_type"})"},
      {"duplicate form keys",
       post_form(origins().api + "/oauth/token", "grant_type=authorization_code&grant_type=authorization_code"), 400,
       R"({"error":"invalid_request","error_description":"a parameter is repeated"})"},
      {"oversized body",
       post_json(origins().api + "/v1/auth/token/refresh", R"({"refreshToken":")" + std::string(300000, 'a') + "\"}"),
       413, R"({"error":"payload_too_large"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.reply.status, c.status) << c.name;
    EXPECT_EQ(c.reply.body, c.body) << c.name;
  }
}

TEST_F(Listeners, DuplicateQueryKeysAreRefused) {
  // Both values are the same, and the repetition alone is enough for the refusal.
  const Reply site = get(origins().site + "/api/v2/session/login?returnTo=/account/&returnTo=/account/");
  EXPECT_EQ(site.status, 400);
  EXPECT_THAT(site.body, HasSubstr("invalid_request"));
  const Reply authorize = get(origins().auth +
                              "/oauth/authorize?client_id=vaskor-pelvar-shell&redirect_uri=vaskor-pelvar%3A%2F%2Fauth"
                              "%2Fcallback&state=abc&state=abc");
  EXPECT_EQ(authorize.status, 302);
  // The client and the redirect URI are valid and appear once, so the error travels by redirect.
  // It carries no state, because state is the repeated key and has no single value to return.
  EXPECT_EQ(authorize.header("Location"), "vaskor-pelvar://auth/callback?error=invalid_request");
}

TEST_F(Listeners, ExpectContinueIsAnsweredBeforeTheBodyIsSent) {
  const auto bearer = control().mint_session("acc_alice")["accessToken"].get<std::string>();
  // Announces 80 bytes that are never sent, so whatever comes back was decided from the headers
  // alone. The exchange is written by hand because libcurl would deal with the interim reply
  // itself.
  const std::string body_head =
      "Content-Type: application/json\r\nContent-Length: 80\r\nExpect: 100-continue\r\n\r\n";
  const std::string host = "Host: 127.0.0.1\r\n";

  // The token was never issued, so the refusal must come in place of 100 Continue; a client that
  // waits for that line then never sends its body.
  const std::string refused = raw_tls_exchange(
      origins().api, "POST /v1/auth/handoffs HTTP/1.1\r\n" + host + "Authorization: Bearer at_expired\r\n" + body_head,
      1500);
  EXPECT_THAT(refused, HasSubstr("HTTP/1.1 401 Unauthorized"));
  EXPECT_THAT(refused, HasSubstr(R"({"error":"unauthorized"})"));
  EXPECT_THAT(refused, Not(HasSubstr("100 Continue")));

  // The announced length of 300,000 is enough for the 413; no body byte follows.
  const std::string too_large = raw_tls_exchange(
      origins().api,
      "POST /v1/auth/token/refresh HTTP/1.1\r\n" + host +
          "Content-Type: application/json\r\nContent-Length: 300000\r\nExpect: 100-continue\r\n\r\n",
      1500);
  EXPECT_THAT(too_large, HasSubstr("HTTP/1.1 413"));
  EXPECT_THAT(too_large, HasSubstr(R"({"error":"payload_too_large"})"));
  EXPECT_THAT(too_large, Not(HasSubstr("100 Continue")));

  const std::string accepted = raw_tls_exchange(
      origins().api, "POST /v1/auth/handoffs HTTP/1.1\r\n" + host + "Authorization: Bearer " + bearer + "\r\n" + body_head,
      1000);
  // Compared whole, not by substring, so a final answer sent too early would fail here.
  EXPECT_EQ(accepted, "HTTP/1.1 100 Continue\r\n\r\n") << "and nothing more until the body arrives";
}

TEST_F(Listeners, OversizedHeadersAreRefused) {
  const Reply reply = get(origins().api + "/v1/me", {"X-Big: " + std::string(20000, 'x')});
  // The request has no bearer and would otherwise get 401, so 431 shows that the header size is
  // checked before the sign-in.
  EXPECT_EQ(reply.status, 431);
}

}  // namespace
}  // namespace webplatform::testing
