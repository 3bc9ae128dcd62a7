// Refresh rotation, reuse detection, logout, the bearer rules and the direct sign-ins.
#include <gmock/gmock.h>

#include "support.h"

namespace webplatform::testing {
namespace {

using ::testing::HasSubstr;

class Session : public StandInTest {
 public:
  // Sends the token in the JSON body with no Authorization header, so it works even after the
  // access token has been revoked.
  Reply refresh(const std::string& token) {
    return post_json(origins().api + "/v1/auth/token/refresh", nlohmann::json{{"refreshToken", token}}.dump());
  }
  // Returns just the status of a profile request, which the tests use as a probe: 200 while the
  // access token is live, 401 once it is not.
  long me(const std::string& access) {
    return get(origins().api + "/v1/me", {"Authorization: Bearer " + access}).status;
  }
};

// One sign-in starts a family of tokens. A refresh swaps the pair for a new one and ends the old
// access token at once.
TEST_F(Session, RotationRevokesThePreviousAccessTokenAndReuseRevokesTheFamily) {
  const auto first = control().mint_session("acc_alice");
  const Reply rotated = refresh(first["refreshToken"]);
  ASSERT_EQ(rotated.status, 200) << rotated.body;
  const auto pair = rotated.json();
  EXPECT_EQ(pair["tokenType"], "Bearer");
  EXPECT_EQ(me(first["accessToken"]), 401);
  EXPECT_EQ(me(pair["accessToken"]), 200);

  // The first refresh token was spent by the rotation. Presenting it again fails and also ends the
  // newer pair, whose access token had just answered 200.
  const Reply reused = refresh(first["refreshToken"]);
  EXPECT_EQ(reused.status, 401);
  EXPECT_EQ(reused.body, R"({"error":"invalid_grant"})");
  EXPECT_EQ(me(pair["accessToken"]), 401) << "reuse revoked the whole family";
  EXPECT_EQ(refresh(pair["refreshToken"]).status, 401);
}

// The stored token ends in a newline. The shortened form goes first and must fail without spending
// the token, so that the exact form can still succeed. JSON escaping carries the newline through
// the request unchanged.
TEST_F(Session, ARefreshTokenMatchesByteForByte) {
  control().mint_session("acc_alice", std::string("rt_x\n"));
  EXPECT_EQ(refresh("rt_x").status, 401);
  EXPECT_EQ(refresh("rt_x\n").status, 200);
}

// Two sessions of one account are separate families, so ending the first must leave the second
// working.
TEST_F(Session, LogoutEndsItsFamilyOnly) {
  const auto one = control().mint_session("acc_alice");
  const auto two = control().mint_session("acc_alice");
  // Built by hand because post_json would add a body and a content type; this logout carries the
  // bearer header alone.
  Call call;
  call.method = "POST";
  call.url = origins().api + "/v1/auth/logout";
  call.headers = {"Authorization: Bearer " + one["accessToken"].get<std::string>()};
  EXPECT_EQ(send(call).status, 204);
  EXPECT_EQ(me(one["accessToken"]), 401);
  EXPECT_EQ(refresh(one["refreshToken"]).status, 401);
  EXPECT_EQ(me(two["accessToken"]), 200);
}

TEST_F(Session, BearerRules) {
  const std::string access = control().mint_session("acc_alice")["accessToken"];
  struct Case {
    std::string header;
    long status;
  };
  // The scheme name matches in either case, but exactly one space must stand between it and the
  // token, and the token cannot be left out.
  const std::vector<Case> cases = {
      {"", 401},
      {"Authorization: Bearer", 401},
      {"Authorization: Bearer  " + access, 401},
      {"Authorization: bearer " + access, 200},
      {"Authorization: Basic " + access, 401},
      {"Authorization: Bearer " + access, 200},
  };
  for (const auto& c : cases) {
    std::vector<std::string> headers;
    // The empty case stands for a request with no Authorization header, so nothing is added to the
    // list.
    if (!c.header.empty()) headers.push_back(c.header);
    const Reply reply = get(origins().api + "/v1/me", headers);
    EXPECT_EQ(reply.status, c.status) << c.header;
    if (c.status == 401) {
      // The same challenge is expected for a missing header as for a malformed one. A reply
      // without the header yields an empty optional, which does not equal the string, so that
      // fails here too.
      EXPECT_EQ(reply.header("WWW-Authenticate"), "Bearer error=\"invalid_token\"");
    }
  }
  // The token just passed in the loop above, so the 401 after this call comes from expiry and not
  // from its form.
  control().expire_access_tokens();
  EXPECT_EQ(me(access), 401);
  const auto other = control().mint_session("acc_bob");
  control().call("POST", "/tokens/revoke", {{"account", "acc_bob"}});
  EXPECT_EQ(me(other["accessToken"]), 401);
}

// Each account is seeded with its own stats mode. Alice's 12 sheets are the starting value that
// the print-report tests count from.
TEST_F(Session, TheProfileFollowsTheAccountsStatsMode) {
  const auto profile = [&](const std::string& account) {
    return get(origins().api + "/v1/me",
               {"Authorization: Bearer " + control().mint_session(account)["accessToken"].get<std::string>()})
        .json();
  };
  EXPECT_EQ(profile("acc_alice")["stats"], nlohmann::json({{"totalPrintedSheets", 12}, {"lastPrintedAt", nullptr}}));
  // For bob the key itself is left out, which contains can tell apart from a key holding null.
  EXPECT_FALSE(profile("acc_bob").contains("stats"));
  EXPECT_EQ(profile("acc_bob")["user"]["displayName"], "");
  EXPECT_TRUE(profile("acc_carol")["stats"].is_null());
}

TEST_F(Session, EmailCodeSignIn) {
  const std::string url = origins().api + "/v1/auth/email/challenges";
  const std::string body = R"({"email":"alice@example.test","purpose":"login","clientId":"vaskor-pelvar-shell"})";
  // The client id in the body is not enough: the header must be present and name a known client as
  // well.
  EXPECT_EQ(post_json(url, body).json()["error"], "invalid_client") << "without X-VAskor-Client";
  EXPECT_EQ(post_json(url, body, {"X-VAskor-Client: other"}).json()["error"], "invalid_client");
  // The address has a leading space and a capital letter, and it is refused instead of being
  // tidied up.
  EXPECT_EQ(post_json(url, R"({"email":" Alice@example.test","purpose":"login","clientId":"vaskor-pelvar-shell"})",
                      {"X-VAskor-Client: vaskor-pelvar-shell"})
                .json()["error"],
            "invalid_email");
  // The lower-case header name is accepted, since HTTP header names do not depend on case.
  const Reply challenge = post_json(url, body, {"x-vaskor-client: vaskor-pelvar-shell"});
  ASSERT_EQ(challenge.status, 200) << challenge.body;
  EXPECT_THAT(control().log({{"path", "/v1/auth/email/challenges"}}).back()["headerNames"].dump(),
              HasSubstr("x-vaskor-client"));
  const std::string id = challenge.json()["challengeId"];
  const std::string code = control().mailbox("alice@example.test")[0]["code"];
  const std::string verify = origins().api + "/v1/auth/email/verify";
  // The attempts share one challenge, so their order matters: a wrong code leaves the challenge
  // open, the right one uses it up, and the same code afterwards finds no challenge.
  const auto attempt = [&](const std::string& value) {
    return post_json(verify, nlohmann::json{{"challengeId", id}, {"code", value}, {"clientId", "vaskor-pelvar-shell"}}.dump());
  };
  EXPECT_EQ(attempt(code + " ").json()["error"], "invalid_code") << "the server does not trim";
  const Reply ok = attempt(code);
  ASSERT_EQ(ok.status, 200);
  EXPECT_TRUE(ok.json().contains("refreshToken"));
  EXPECT_EQ(attempt(code).json()["error"], "challenge_not_found") << "a challenge verifies once";
}

// Two separate limits are tested: how many challenges an email address may ask for, and how many
// wrong codes one challenge takes.
TEST_F(Session, EmailChallengesHaveLimits) {
  const std::string url = origins().api + "/v1/auth/email/challenges";
  const auto ask = [&](const std::string& email) {
    return post_json(url, nlohmann::json{{"email", email}, {"purpose", "login"}, {"clientId", "vaskor-pelvar-shell"}}.dump(),
                     {"X-VAskor-Client: vaskor-pelvar-shell"});
  };
  // Five requests pass and the sixth is limited. Carol's request below still gets a challenge, so
  // bob's limit does not spill over to her.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(ask("bob@example.test").status, 200);
  EXPECT_EQ(ask("bob@example.test").json()["error"], "rate_limited");

  const std::string id = ask("carol@example.test").json()["challengeId"];
  const std::string verify = origins().api + "/v1/auth/email/verify";
  const std::string wrong = nlohmann::json{{"challengeId", id}, {"code", "no"}, {"clientId", "vaskor-pelvar-shell"}}.dump();
  // The first five wrong codes are each answered invalid_code; the sixth gets too_many_attempts
  // for the same challenge.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(post_json(verify, wrong).json()["error"], "invalid_code");
  EXPECT_EQ(post_json(verify, wrong).json()["error"], "too_many_attempts");

  const Reply unknown = ask("nobody@example.test");
  EXPECT_EQ(unknown.status, 200) << "accounts cannot be probed";
  // The public answer is the same 200 that a known address gets. Only the control side's mailbox
  // shows that there is no code.
  EXPECT_TRUE(control().mailbox("nobody@example.test")[0]["code"].is_null());
}

TEST_F(Session, PasswordSignIn) {
  const std::string url = origins().api + "/v1/auth/password/login";
  const auto login = [&](const std::string& email, const std::string& password) {
    return post_json(url, nlohmann::json{{"email", email}, {"password", password}, {"clientId", "vaskor-pelvar-shell"}}.dump());
  };
  EXPECT_EQ(login("alice@example.test", "alice-test-pass").status, 200);
  const Reply wrong = login("alice@example.test", "nope");
  const Reply unknown = login("nobody@example.test", "nope");
  EXPECT_EQ(wrong.status, 401);
  // A wrong password and an unknown address give identical bodies, so the answer does not reveal
  // which addresses have accounts.
  EXPECT_EQ(wrong.body, unknown.body);
  EXPECT_EQ(login("locked@example.test", "locked-test-pass").json()["error"], "account_locked");
  EXPECT_EQ(login("Alice@example.test", "alice-test-pass").json()["error"], "invalid_email");
}

TEST_F(Session, PasswordGuessingIsThrottledPerAccountAndPerAddress) {
  const std::string url = origins().api + "/v1/auth/password/login";
  const auto login = [&](const std::string& email, const std::string& password) {
    return post_json(url, nlohmann::json{{"email", email}, {"password", password}, {"clientId", "vaskor-pelvar-shell"}}.dump());
  };
  // ASSERT_EQ returns from the enclosing function, which must return void. Here that is the
  // lambda, so a failure stops the guessing but not the test. Each guess must get a plain 401,
  // which shows that the limit has not been reached early.
  const auto wrong = [&](const std::string& email, int times) {
    for (int i = 0; i < times; ++i) ASSERT_EQ(login(email, "guess-" + std::to_string(i)).status, 401) << email << " " << i;
  };

  // The defaults: five guesses, then even the right password waits.
  wrong("alice@example.test", 5);
  const Reply blocked = login("alice@example.test", "alice-test-pass");
  EXPECT_EQ(blocked.status, 429);
  EXPECT_EQ(blocked.json(), (nlohmann::json{{"error", "too_many_attempts"}}));
  ASSERT_TRUE(blocked.header("Retry-After"));
  // Dereferencing the optional relies on the ASSERT_TRUE above, which ends the test when the
  // header is missing.
  const int retry_after = std::stoi(*blocked.header("Retry-After"));
  EXPECT_GT(retry_after, 0);
  EXPECT_LE(retry_after, 900) << "seconds until the oldest guess leaves the window";
  control().advance_clock(900);
  EXPECT_EQ(login("alice@example.test", "alice-test-pass").status, 200) << "the window has passed";

  control().reset();
  // The arguments are failures per account, failures per address and the window in seconds, so
  // three wrong guesses block an account and seven block the address.
  control().set_signin_limits(3, 7, 60);
  wrong("alice@example.test", 3);
  EXPECT_EQ(login("alice@example.test", "alice-test-pass").json()["error"], "too_many_attempts");
  EXPECT_EQ(login("bob@example.test", "bob-test-pass").status, 200) << "another account from the same address";
  wrong("nobody@example.test", 3);
  EXPECT_EQ(login("nobody@example.test", "x").json()["error"], "too_many_attempts") << "an unknown address looks the same";

  // Six failures from this address so far; the seventh locks every account out of it.
  EXPECT_EQ(login("carol@example.test", "carol-test-pass").status, 200) << "still under the address limit";
  // Bob's guess is the seventh failure. It still gets its own 401, and the block applies from the
  // next attempt, even for carol, who has no failures.
  wrong("bob@example.test", 1);
  EXPECT_EQ(login("carol@example.test", "carol-test-pass").json()["error"], "too_many_attempts");
  EXPECT_EQ(control().log({{"path", "/v1/auth/password/login"}}).back()["checks"].dump().find("throttle") !=
                std::string::npos,
            true);

  // Sixty seconds is the whole window, so the failures counted against the accounts and against
  // the address expire together.
  control().advance_clock(60);
  EXPECT_EQ(login("alice@example.test", "alice-test-pass").status, 200);
  EXPECT_EQ(login("carol@example.test", "carol-test-pass").status, 200);
  // A per-account limit of zero is refused with 400, the first half of the pair that call returns.
  EXPECT_EQ(control().call("POST", "/signin-limits", {{"perAccount", 0}, {"perAddress", 1}, {"windowSeconds", 1}}).first, 400);
}

// The account count follows the email wherever a request comes from, and the address count follows
// the source whatever the email. The test fills one while the other stays below its limit, so each
// refusal has a single cause.
TEST_F(Session, APasswordLockoutFollowsTheAccountAcrossNetworkAddresses) {
  const auto login = [&](const std::string& source, const std::string& email, const std::string& password) {
    // Built by hand because post_json has no way to choose the source address.
    Call call;
    call.method = "POST";
    call.url = origins().api + "/v1/auth/password/login";
    call.headers = {"Content-Type: application/json"};
    call.body = nlohmann::json{{"email", email}, {"password", password}, {"clientId", "vaskor-pelvar-shell"}}.dump();
    call.source_address = source;
    return send(call);
  };
  control().set_signin_limits(2, 3, 60);
  EXPECT_EQ(login("127.0.0.1", "alice@example.test", "guess").status, 401);
  EXPECT_EQ(login("127.0.0.2", "alice@example.test", "guess").status, 401);
  // Alice has one failure from each of two addresses, which reaches the account limit of 2. The
  // third address has none, so the refusal comes from the account.
  EXPECT_EQ(login("127.0.0.3", "alice@example.test", "alice-test-pass").json()["error"], "too_many_attempts")
      << "a new address does not start the account afresh";

  EXPECT_EQ(login("127.0.0.1", "bob@example.test", "guess").status, 401);
  EXPECT_EQ(login("127.0.0.1", "carol@example.test", "guess").status, 401);
  // Alice, bob and carol each failed once from the first address, which reaches its limit of 3.
  // Carol's own count is 1, below 2, so the same sign-in passes from the second address, which has
  // one failure.
  EXPECT_EQ(login("127.0.0.1", "carol@example.test", "carol-test-pass").json()["error"], "too_many_attempts")
      << "three failures from 127.0.0.1";
  EXPECT_EQ(login("127.0.0.2", "carol@example.test", "carol-test-pass").status, 200) << "another address is not held back";
}

TEST_F(Session, HandoffsAndTheSiteRoute) {
  const std::string access = control().mint_session("acc_alice")["accessToken"];
  // The challenge below is the hash of this exact string, so the two must change together.
  const std::string verifier(43, 'w');
  const std::string challenge = "kxR_lMiyp4tyeni4Ddrqn5DNPwlbiu5liDPc5hTIciI";  // S256 of 43 "w"
  const Reply made = post_json(origins().api + "/v1/auth/handoffs",
                               nlohmann::json{{"targetClientId", "vaskor-www"}, {"codeChallenge", challenge}}.dump(),
                               {"Authorization: Bearer " + access});
  ASSERT_EQ(made.status, 200) << made.body;
  const std::string code = made.json()["code"];

  BrowserActor browser = platform().browser();
  // The browser gets the code and the verifier but never the access token. In returnTo the # is
  // written as %23; a bare # would end the query and start a fragment of this URL.
  const auto walk = browser.follow(origins().site + "/api/v2/session/handoff?lang=en&code=" + code +
                                   "&verifier=" + verifier + "&returnTo=/account/%23security");
  EXPECT_EQ(walk["finalStatus"], 200) << walk.dump();
  EXPECT_EQ(walk["hops"][0]["status"], 302);
  const auto visits = control().visits();
  ASSERT_EQ(visits.size(), 2u);
  // The fragment is not part of the path the server sees. The visit counts as alice's, so the
  // handoff signed the browser in.
  EXPECT_EQ(visits[1]["path"], "/account/");
  EXPECT_EQ(visits[1]["account"], "acc_alice");

  // In turn: climbing out with dots, a host without a scheme, a full URL, an encoded backslash,
  // and a path one letter short of the permitted one.
  const std::vector<std::string> bad_destinations = {"/account/../x", "//evil/account/", "https://other/account/",
                                                     "/account%5Cx", "/accoun"};
  for (const auto& destination : bad_destinations) {
    const Reply reply = get(origins().site + "/api/v2/session/login?returnTo=" + destination);
    EXPECT_EQ(reply.status, 400) << destination;
    EXPECT_THAT(reply.body, HasSubstr("invalid_return_to"));
  }
}

}  // namespace
}  // namespace webplatform::testing
