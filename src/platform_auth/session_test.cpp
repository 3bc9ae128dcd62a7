// The account session against the web platform stand-in and the Plot service stand-in:
// browser sign-in through the browser actor, callback intake, token refresh on 401 under
// the session lock, the refresh token in the Plot service's store, the direct sign-ins,
// account pages and the print-job report. No secret of a sign-in reaches the log.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "lib/test_paths.h"
#include "platform_auth/account.h"
#include "platform_auth/browser_signin.h"
#include "platform_auth/commands.h"
#include "platform_auth/direct_signin.h"
#include "platform_auth/plot_session.h"
#include "platform_auth/state.h"
#include "platform_http/client.h"
#include "plot_service/descriptor.h"
#include "plot_service/process.h"
#include "plot_service/supervisor.h"
#include "webplatform/stand_in.h"

namespace platform_auth {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

const fs::path kPlotExecutable = fs::path(pelvar_test::app_resources()) / "WebServer" / "Vaskor.Pelvar.Plot";

// A loopback exchange with the Plot service stand-in, as the tests' own client.
platform_http::Response plot(const std::string& method, const std::string& path,
                             std::optional<std::string> body = std::nullopt) {
  // Takes the endpoint without a check, so a test that cleared it must put it back before calling
  // this or the two readers below.
  const auto endpoint = plot_service::current_endpoint().value();
  platform_http::RequestBuilder request(platform_http::loopback_client::client(), method, endpoint.origin + path);
  request.header("Authorization", plot_service::bearer_of(endpoint));
  if (body) request.header("Content-Type", "application/json").body(*body);
  auto outcome = request.send();
  EXPECT_TRUE(std::holds_alternative<platform_http::Response>(outcome));
  // A transport failure is already recorded by the expectation above; the default response only
  // lets the caller run on to its own checks.
  return std::holds_alternative<platform_http::Response>(outcome) ? std::get<platform_http::Response>(outcome)
                                                                  : platform_http::Response{};
}

// Gives the body whatever the status is; the tests read an empty body as "no token stored".
std::string stored_refresh_token() { return plot("GET", "/api/userprefs/__platform_refresh_token").body; }
// A missing member reads as null here, just like one that is null, so is_null() covers both forms
// of "nothing handed over".
json plot_session() { return json::parse(plot("GET", "/api/test/platform-session").body)["accessToken"]; }

class AccountSession : public ::testing::Test {
 protected:
  void SetUp() override {
    // HOME has to be set, since a path cannot be built from a null pointer; the platform's state
    // goes below it.
    const fs::path home = std::getenv("HOME");
    webplatform::Options options;
    options.state_dir = home / "platform";
    fs::create_directories(options.state_dir);
    platform_ = webplatform::StandIn::start(options);
    // Read once per process at first use: this test process is the shell.
    setenv("PELVAR_PLATFORM_OVERRIDE_FILE", platform_->override_file().c_str(), 1);
    // A fatal failure in here returns from start_plot only, so SetUp still makes the state; gtest
    // then skips the test body.
    start_plot();
    state_ = std::make_unique<PlatformAuthState>();
  }
  void TearDown() override { stop_plot(); }

  // Spawns the service and polls until it has published its descriptor and answers, sleeping 500
  // times 20 ms, about ten seconds, before it gives up.
  void start_plot() {
    // The port in use is learned from the descriptor's origin further down, not from this value.
    setenv("PELVAR_PLOT_PORT", "0", 1);
    setenv("PELVAR_PLOT_TEST_CONTROL", "1", 1);
    auto child = plot_service::ChildProcess::spawn(kPlotExecutable);
    ASSERT_TRUE(child.ok()) << child.error();
    plot_ = child.value();
    for (int i = 0; i < 500; ++i) {
      auto d = plot_service::read_runtime_descriptor();
      // The pid must be that of the child just spawned; otherwise a descriptor left by an earlier
      // test's process would be taken for this one.
      if (d && d.value().pid == static_cast<std::uint32_t>(plot_->pid())) {
        // Has to come before the probe on the next line, because plot() reads the endpoint from
        // there.
        plot_service::set_current_endpoint(plot_service::PlotEndpoint{d.value().origin, d.value().connection_token});
        if (plot("GET", "/api/test/state").status == 200) return;
      }
      std::this_thread::sleep_for(20ms);
    }
    FAIL() << "the Plot service did not come up";
  }
  void stop_plot() {
    // The pointer is null when the spawn failed, and TearDown still comes through here.
    if (plot_) plot_->stop(3s);
    plot_.reset();
    // The endpoint lives outside the fixture, so without this it would still point at the stopped
    // process when the next test begins.
    plot_service::set_current_endpoint(std::nullopt);
  }

  webplatform::Control& control() { return platform_->control(); }
  std::size_t count(const std::string& method, const std::string& path) {
    return control().log({{"method", method}, {"path", path}}).size();
  }

  // Starts an attempt with an opener that records the page instead of a browser.
  std::string begin(std::optional<std::string> theme = std::nullopt) {
    std::string opened;
    // The opener writes to a local that is returned below, so the tests rely on it being called
    // before start_browser_login returns.
    auto started = start_browser_login(
        *state_, [&](const std::string& url) { opened = url; return desktop::Status(); }, "en-US", theme);
    EXPECT_TRUE(started.ok()) << started.error();
    if (started) attempt_id_ = started.value()["attemptId"];
    return opened;
  }
  // The user in the browser: the deep link the browser would hand to the system.
  std::string deep_link(const std::string& authorize_url) {
    // A walk that ends without a deep link records a failure and yields an empty text instead of
    // throwing.
    const json walk = platform_->browser().follow(authorize_url);
    EXPECT_TRUE(walk.contains("deepLink")) << walk.dump();
    return walk.value("deepLink", "");
  }
  // The operating system delivers the deep link; the front end takes and completes it.
  desktop::Result<Json> deliver(const std::string& link) {
    // The two texts of this helper differ from any error the tests expect, so a link lost in the
    // queue is not mistaken for a refusal by complete_callback.
    if (!state_->enqueue_browser_callback(link)) return desktop::fail("not queued");
    auto taken = state_->take_pending_callback();
    if (!taken) return desktop::fail("nothing queued");
    return complete_callback(*state_, *taken);
  }
  // One whole browser sign-in with the page's default answer, which is Alice. It leaves one token
  // exchange and one profile read in the platform's log, and later counts have to include them.
  Json signed_in() {
    auto snapshot = deliver(deep_link(begin()));
    EXPECT_TRUE(snapshot.ok()) << snapshot.error();
    return snapshot ? snapshot.value() : Json();
  }
  // Writes straight to Plot's store, past state_, so the state meets the token as one left behind
  // by an earlier run.
  void store_session(const std::string& refresh) {
    ASSERT_EQ(plot("PUT", "/api/userprefs/__platform_refresh_token", json{{"value", refresh}}.dump()).status, 204);
  }

  std::unique_ptr<webplatform::StandIn> platform_;
  std::shared_ptr<plot_service::ChildProcess> plot_;
  std::unique_ptr<PlatformAuthState> state_;
  std::string attempt_id_;
};

TEST_F(AccountSession, BrowserSignInThroughTheDeepLinkCommitsTheSessionAndNoSecretIsLogged) {
  const std::string page = begin("dark");
  EXPECT_TRUE(page.starts_with(platform_->origins().auth + "/oauth/authorize?client_id=vaskor-pelvar-shell"));
  // Read while the attempt is pending: completing the callback ends the attempt and its verifier
  // can no longer be reached.
  const std::string verifier = state_->with_browser_login([](auto& l) { return l.pending->code_verifier; });
  const std::string link = deep_link(page);
  const std::string code = shell::first_query_value(*shell::parse_absolute_url(link), "code").value();
  // The second call runs only if the first one queued the link, and the take below needs that
  // first delivery.
  EXPECT_FALSE(state_->enqueue_browser_callback(link) && state_->enqueue_browser_callback(link))
      << "a second delivery of the same link is not queued";
  auto snapshot = complete_callback(*state_, state_->take_pending_callback().value());
  ASSERT_TRUE(snapshot.ok()) << snapshot.error();
  // Compared as text, so the order of the members counts too: adding or moving one in
  // snapshot_from_value fails here.
  EXPECT_EQ(snapshot.value().dump(),
            R"({"authenticated":true,"email":"alice@example.test","accountId":"acc_alice","displayName":"Alice Example","stats":{"totalPrintedSheets":12,"lastPrintedAt":null},"credentialPersistence":"local-sqlite","persistentLoginAvailable":true})");

  const json token_call = control().log({{"path", "/oauth/token"}}).at(0);
  // An array comparison, so the order of the form fields is fixed as well as their names.
  EXPECT_EQ(token_call["body"]["keys"], json::parse(R"(["grant_type","client_id","code","redirect_uri","code_verifier"])"));
  EXPECT_NE(std::find(token_call["checks"].begin(), token_call["checks"].end(), json::parse(R"({"check":"pkce","ok":true})")),
            token_call["checks"].end()) << token_call.dump();
  const std::string access = state_->access_token().value();
  const std::string refresh = stored_refresh_token();
  EXPECT_TRUE(refresh.starts_with("rt_"));
  EXPECT_EQ(plot_session(), access) << "the Plot service holds the new access token";
  // The log shows a fingerprint in place of the token, so the expected header is built by the same
  // masking.
  EXPECT_EQ(control().log({{"path", "/v1/me"}}).at(0)["headers"].value("authorization", ""),
            "Bearer " + webplatform::mask_fingerprint(access));
  EXPECT_FALSE(state_->with_browser_login([](auto& l) { return l.pending.has_value(); })) << "the attempt ended";

  // Taken after the exchange and the profile read, and searched as one text, so a secret is found
  // in whichever member it sits.
  const std::string log = control().log().dump();
  for (const std::string& secret : {code, verifier, access, refresh}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << "a secret reached the platform's log";
  }
}

// One callback that must be refused, with the error it gives and the number of token requests that
// may have been sent by then.
struct CallbackCase {
  const char* what;
  json decision;        // queued for the authorisation page; null for none
  std::string tamper;   // "", "drop-code", "second-delivery"
  std::string expected;
  // Zero means the refusal came before the exchange; the replay case has one, from the delivery
  // that succeeded.
  std::size_t token_requests;
};
// gtest finds this by argument-dependent lookup and prints the label for a failed case instead of
// the raw bytes of the struct.
void PrintTo(const CallbackCase& c, std::ostream* os) { *os << c.what; }

// Uses WithParamInterface because AccountSession already derives from Test; TestWithParam would
// bring in a second Test base.
class CallbackIntake : public AccountSession, public ::testing::WithParamInterface<CallbackCase> {};

TEST_P(CallbackIntake, RefusesWhatIsNotThePendingAttemptsOwnAnswer) {
  const CallbackCase& c = GetParam();
  // Must be queued before the link is made, since deep_link walks the authorisation page that uses
  // the decision.
  if (!c.decision.is_null()) control().queue_decision(c.decision);
  std::string link = deep_link(begin());
  // Keeps the attempt's real state, so the missing code is the only thing wrong with the link.
  if (c.tamper == "drop-code") link = "vaskor-pelvar://auth/callback?state=" + shell::first_query_value(*shell::parse_absolute_url(link), "state").value();
  // The link without a code goes straight to complete_callback, so the queue has no part in the
  // expected error.
  auto outcome = c.tamper == "drop-code" ? complete_callback(*state_, link) : deliver(link);
  // The first delivery must succeed; the same link is then replayed past the queue, which would
  // have a say in a second delivery.
  if (c.tamper == "second-delivery") {
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    outcome = complete_callback(*state_, link);
  }
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), c.expected);
  EXPECT_EQ(count("POST", "/oauth/token"), c.token_requests);
  EXPECT_EQ(count("GET", "/v1/me"), c.tamper == "second-delivery" ? 1u : 0u);
}

// A null decision queues nothing, so the page gives its default approval. Cases are named by
// index, case0 to case4, because gtest allows only letters, digits and underscores in a name and
// the labels hold spaces.
INSTANTIATE_TEST_SUITE_P(
    Callbacks, CallbackIntake,
    ::testing::Values(
        CallbackCase{"state mismatch", {{"kind", "approve"}, {"stateOverride", "forged"}}, "", "oauth_state_mismatch", 0},
        CallbackCase{"denied in the browser", {{"kind", "deny"}}, "", "browser_login_cancelled", 0},
        CallbackCase{"error reply", {{"kind", "error"}, {"code", "server_error"}}, "", "browser_login_failed", 0},
        CallbackCase{"missing code", nullptr, "drop-code", "invalid_auth_callback", 0},
        CallbackCase{"replayed code after success", nullptr, "second-delivery", "browser_login_not_pending", 1}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// A denial uses the attempt up just as a success does, so repeating the same link finds nothing
// pending.
TEST_F(AccountSession, ASecondCallbackForAnEndedAttemptIsNotPending) {
  control().queue_decision({{"kind", "deny"}});
  const std::string link = deep_link(begin());
  EXPECT_EQ(deliver(link).error(), "browser_login_cancelled");
  EXPECT_EQ(complete_callback(*state_, link).error(), "browser_login_not_pending");
}

TEST_F(AccountSession, TheSameCodeCompletedTwiceAtOnceIsInProgressForTheSecond) {
  // Stops the first completion inside its token exchange; once released, the request goes on to
  // the real handler.
  const int hold = control().add_fault({{"path", "/oauth/token"}, {"hold", true}, {"passThrough", true}});
  const std::string link = deep_link(begin());
  auto first = std::async(std::launch::async, [&] { return complete_callback(*state_, link); });
  // Waits up to five seconds for the first thread to reach the exchange. Without it the second
  // call could claim the attempt first and be the one that is held.
  for (int i = 0; i < 500 && control().held(hold) == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(complete_callback(*state_, link).error(), "browser_login_in_progress");
  // Has to come before first.get(), which would otherwise wait for a request nobody lets go.
  control().release(hold);
  EXPECT_TRUE(first.get().ok());
  EXPECT_EQ(count("POST", "/oauth/token"), 1u);
}

TEST_F(AccountSession, AHandoffCallbackIsRefusedWithoutAPendingAttemptAndClaimsItOtherwise) {
  const std::string handoff = control().mint_handoff("acc_bob", "vaskor-pelvar-shell");
  const std::string link = "vaskor-pelvar://auth/callback?handoff=" + handoff;
  EXPECT_EQ(complete_callback(*state_, link).error(), "Rejected unexpected authentication callback");
  EXPECT_TRUE(control().log().empty()) << "no request was sent";

  // The page is not followed: a handoff only needs an attempt to be pending, and the account comes
  // from the handoff code, here Bob's.
  begin();
  auto snapshot = complete_callback(*state_, link);
  ASSERT_TRUE(snapshot.ok()) << snapshot.error();
  EXPECT_EQ(snapshot.value()["email"], "bob@example.test");
  EXPECT_EQ(snapshot.value()["stats"], Json::parse(R"({"totalPrintedSheets":0})"));
  EXPECT_FALSE(state_->with_browser_login([](auto& l) { return l.pending.has_value(); }));
  // A freshly minted code, so the refusal can only be due to the claimed attempt and not to a code
  // that was already spent.
  EXPECT_EQ(complete_callback(*state_, "vaskor-pelvar://auth/callback?handoff=" + control().mint_handoff("acc_bob", "vaskor-pelvar-shell")).error(),
            "Rejected unexpected authentication callback") << "the attempt was claimed by the first";
}

// The losing attempt already has tokens of its own when it is overtaken, since the exchange comes
// before the profile read. None of them may end up in memory, in the store or with Plot.
TEST_F(AccountSession, ASignInSupersededDuringItsProfileReadLeavesThePreviousSessionInPlace) {
  signed_in();
  const std::string access = state_->access_token().value();
  const std::string refresh = stored_refresh_token();
  // Added after the first sign-in, whose own profile read would otherwise be held as well.
  const int hold = control().add_fault({{"path", "/v1/me"}, {"hold", true}, {"passThrough", true}});
  const std::string link = deep_link(begin());
  auto racing = std::async(std::launch::async, [&] { return deliver(link); });
  // The new attempt below must start while the old one is in its profile read; started earlier, it
  // would meet the old one at a different step.
  for (int i = 0; i < 500 && control().held(hold) == 0; ++i) std::this_thread::sleep_for(10ms);
  begin();  // the user starts again while the first attempt reads its profile
  control().release(hold);
  EXPECT_EQ(racing.get().error(), "browser_login_superseded");
  EXPECT_EQ(state_->access_token(), access);
  EXPECT_EQ(stored_refresh_token(), refresh);
  EXPECT_EQ(plot_session(), access);
  // Goes through the platform once more, because equal token texts alone would not show that the
  // old session was left valid there.
  EXPECT_EQ(account_status(*state_).value()["email"], "alice@example.test") << "the previous family still works";
}

TEST_F(AccountSession, StartUpWithAStoredTokenRefreshesOnceAndStoresTheRotatedToken) {
  const json minted = control().mint_session("acc_alice");
  // Only the store knows the session and memory has no access token, so the status call must
  // refresh first and can then read the profile in a single try.
  store_session(minted["refreshToken"]);
  auto snapshot = account_status(*state_);
  ASSERT_TRUE(snapshot.ok()) << snapshot.error();
  EXPECT_EQ(snapshot.value()["authenticated"], true);
  EXPECT_EQ(count("POST", "/v1/auth/token/refresh"), 1u);
  EXPECT_EQ(count("GET", "/v1/me"), 1u);
  // The platform hands out a new refresh token with each refresh seen here, so keeping the old one
  // in the store would break the next start.
  EXPECT_NE(stored_refresh_token(), minted["refreshToken"].get<std::string>());
  EXPECT_EQ(plot_session(), state_->access_token().value());
}

TEST_F(AccountSession, AStoredTokenIsSentByteForByte) {
  // The token ends in a newline. Trimming it on the way out of the store or into the request would
  // send a token the platform did not mint.
  store_session(control().mint_session("acc_alice", "rt_with_newline\n")["refreshToken"]);
  EXPECT_EQ(account_status(*state_).value()["authenticated"], true);
}

// First an expired token that one refresh repairs, then a 401 that outlasts the refresh and signs
// the user out.
TEST_F(AccountSession, A401IsRefreshedOnceAndASecond401EndsTheSession) {
  signed_in();
  control().expire_access_tokens();
  ASSERT_TRUE(account_status(*state_).value()["authenticated"]);
  // One read from the sign-in, one answered 401 and one repeated after the refresh make three.
  EXPECT_EQ(count("GET", "/v1/me"), 3u) << "the sign-in's read, then the request sent exactly twice";
  EXPECT_EQ(count("POST", "/v1/auth/token/refresh"), 1u);

  // Two answers, so that both the request and its repeat after the refresh get a 401; with one,
  // the repeat would succeed.
  control().add_fault({{"path", "/v1/me"}, {"times", 2}, {"respond", {{"status", 401}, {"json", {{"error", "unauthorized"}}}}}});
  auto anonymous = account_status(*state_);
  // The end of a session is reported as an anonymous snapshot, not as an error.
  ASSERT_TRUE(anonymous.ok()) << anonymous.error();
  EXPECT_EQ(anonymous.value()["authenticated"], false);
  // A running total: one from the repaired request above and one from this call.
  EXPECT_EQ(count("POST", "/v1/auth/token/refresh"), 2u) << "one refresh for the two 401s";
  EXPECT_EQ(stored_refresh_token(), "") << "the stored key was deleted";
  EXPECT_TRUE(plot_session().is_null());
  EXPECT_FALSE(state_->access_token());
}

// A 500 says nothing about the token itself, so the call fails but the sign-in stays stored for a
// later try, unlike the repeated 401 above.
TEST_F(AccountSession, ARefreshAnswered500KeepsTheStoredToken) {
  const json minted = control().mint_session("acc_alice");
  store_session(minted["refreshToken"]);
  control().add_fault({{"path", "/v1/auth/token/refresh"}, {"respond", {{"status", 500}, {"json", {{"error", "x"}}}}}});
  EXPECT_EQ(account_status(*state_).error(), "service_unavailable");
  EXPECT_EQ(stored_refresh_token(), minted["refreshToken"].get<std::string>());
}

TEST_F(AccountSession, TwoRequestsAtOnceDuringARefreshShareOneRefresh) {
  // No access token is in memory, so the first request cannot go out before it has refreshed.
  store_session(control().mint_session("acc_alice")["refreshToken"]);
  const int hold = control().add_fault({{"path", "/v1/auth/token/refresh"}, {"hold", true}, {"passThrough", true}});
  auto first = std::async(std::launch::async, [&] { return state_->request("GET", "/v1/me"); });
  for (int i = 0; i < 500 && control().held(hold) == 0; ++i) std::this_thread::sleep_for(10ms);
  auto second = std::async(std::launch::async, [&] { return state_->request("GET", "/v1/me"); });
  // Gives the second request time to queue behind the refresh. If it comes later it finds the new
  // token ready, and the counts below are the same.
  std::this_thread::sleep_for(100ms);
  control().release(hold);
  EXPECT_EQ(first.get().value().status, 200);
  EXPECT_EQ(second.get().value().status, 200);
  EXPECT_EQ(count("POST", "/v1/auth/token/refresh"), 1u) << "the waiting request used the new token";
  // One per request: neither was sent early with no token and then repeated.
  EXPECT_EQ(count("GET", "/v1/me"), 2u);
}

TEST_F(AccountSession, ARequestThatWaitedThroughASignOutIsRefused) {
  signed_in();
  // Holding the session lock makes the request below wait, as it would behind a sign-out in
  // progress.
  std::unique_lock held(state_->session_lock());
  // Read before the bump. The request carries this old value, so it is refused even if its thread
  // only starts after the epoch has moved on.
  const std::uint64_t epoch = state_->session_epoch();
  auto waiting = std::async(std::launch::async, [&] { return state_->request_at_epoch("GET", "/v1/me", std::nullopt, epoch); });
  state_->bump_session_epoch();  // what a sign-out does first, while the request waits
  // The request needs this lock to finish, so get() would block for good if it were still held.
  held.unlock();
  EXPECT_EQ(waiting.get().error(), "authentication_required");
}

TEST_F(AccountSession, ResponseErrorTextsOfTheProfile) {
  signed_in();
  // Pairs a preset reply with the start of the text that response_error makes of it. Without a
  // usable text the status form appears, hence "(" for the empty body; a message that is a number
  // is passed over and the raw JSON follows, hence "{".
  const std::vector<std::pair<std::string, std::string>> presets = {
      {"emptyMessage500", "Profile failed (500 Internal Server Error)"},
      {"errorMember", "Profile failed: "},
      {"plainText", "Profile failed: "},
      {"emptyBody", "Profile failed ("},
      {"numericMessage", "Profile failed: {"}};
  for (const auto& [preset, start] : presets) {
    control().add_fault({{"path", "/v1/me"}, {"respond", {{"preset", preset}}}});
    const auto status = account_status(*state_);
    ASSERT_FALSE(status.ok()) << preset;
    EXPECT_TRUE(status.error().starts_with(start)) << preset << ": " << status.error();
  }
}

TEST_F(AccountSession, SignOutTellsThePlatformAndClearsTheHandOverAndTheStore) {
  // Signing out while signed out succeeds, so callers need not check first.
  EXPECT_TRUE(state_->logout().ok());
  EXPECT_TRUE(control().log().empty()) << "no token, no platform request";
  signed_in();
  EXPECT_TRUE(state_->logout().ok());
  EXPECT_EQ(count("POST", "/v1/auth/logout"), 1u);
  EXPECT_EQ(stored_refresh_token(), "");
  EXPECT_TRUE(plot_session().is_null());
  EXPECT_EQ(account_status(*state_).value()["authenticated"], false);
}

TEST_F(AccountSession, SignOutWithThePlotServiceDownEndsTheSessionAndDeletesTheStoredTokenOnceItIsBack) {
  signed_in();
  ASSERT_TRUE(stored_refresh_token().starts_with("rt_"));
  const auto endpoint = plot_service::current_endpoint().value();
  // The process keeps running with the token in its store; only the way to it is gone, so the
  // endpoint saved above can be put back later.
  plot_service::set_current_endpoint(std::nullopt);  // the store cannot be reached
  EXPECT_TRUE(state_->logout().ok()) << "the platform was told: the sign-out is done";
  EXPECT_FALSE(state_->access_token());
  EXPECT_EQ(count("POST", "/v1/auth/logout"), 1u);
  // Contrast with the next test: an unreachable store is normally an error, but after a sign-out
  // the answer is known without reading it.
  auto status = account_status(*state_);
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(status.value()["authenticated"], false) << "the token left in the store is no sign-in";

  plot_service::set_current_endpoint(endpoint);
  // Carries out the deletion that the sign-out could not do; setting the endpoint alone does not
  // trigger it.
  state_->plot_service_ready();
  EXPECT_EQ(stored_refresh_token(), "") << "deleted as soon as the service is reachable";
  EXPECT_EQ(account_status(*state_).value()["authenticated"], false);
}

// Before a sign-in the unreachable store makes the status an error; a sign-in then succeeds on
// memory alone, and the snapshot says so.
TEST_F(AccountSession, WithThePlotServiceDownASignInHoldsTheSessionInMemoryAndHandsItOverLater) {
  const auto endpoint = plot_service::current_endpoint().value();
  plot_service::set_current_endpoint(std::nullopt);
  auto status = account_status(*state_);
  ASSERT_FALSE(status.ok()) << "a stored sign-in can be neither found nor ruled out";
  EXPECT_EQ(status.error(), "Plot service is not ready");

  auto snapshot = signed_in();
  EXPECT_EQ(snapshot["persistentLoginAvailable"], false);
  EXPECT_EQ(snapshot["credentialPersistence"], "memory");
  plot_service::set_current_endpoint(endpoint);
  // Being reachable again is not enough: the hand-over and the storage wait for
  // plot_service_ready.
  EXPECT_TRUE(plot_session().is_null());
  state_->plot_service_ready();
  EXPECT_EQ(plot_session(), state_->access_token().value());
  EXPECT_TRUE(stored_refresh_token().starts_with("rt_")) << "the session now survives a restart";
}

TEST_F(AccountSession, ARefusedStoreWriteKeepsTheTokenInMemory) {
  // The fault names only the beginning of the preference path, and just for PUT, so the hand-over
  // of the access token still works while the refresh token cannot be stored.
  ASSERT_EQ(plot("POST", "/api/test/faults", R"({"fail":{"PUT /api/userprefs/__platform":500}})").status, 204);
  auto snapshot = signed_in();
  EXPECT_EQ(snapshot["credentialPersistence"], "memory");
  // Forces a refresh. The store has no token to offer, so success shows that the one in memory was
  // used.
  control().expire_access_tokens();
  EXPECT_EQ(account_status(*state_).value()["authenticated"], true) << "the refresh used the token in memory";
}

TEST_F(AccountSession, EmailCodeAndPasswordSignIns) {
  // Blanks and capitals are typed on purpose; the challenge must come back with the trimmed
  // address in lower case.
  auto challenge = request_email_code(*state_, "  Alice@Example.TEST ");
  ASSERT_TRUE(challenge.ok()) << challenge.error();
  EXPECT_EQ(challenge.value()["email"], "alice@example.test");
  const json sent = control().log({{"path", "/v1/auth/email/challenges"}}).at(0);
  EXPECT_NE(std::find(sent["headerNames"].begin(), sent["headerNames"].end(), "X-VAskor-Client"), sent["headerNames"].end());
  const std::string code = control().mailbox("alice@example.test").at(0)["code"];
  // The code is accepted with blanks around it, as pasted text often has them.
  auto snapshot = verify_email_code(*state_, " " + code + " ");
  ASSERT_TRUE(snapshot.ok()) << snapshot.error();
  EXPECT_EQ(snapshot.value()["accountId"], "acc_alice");
  // The successful sign-in used up the challenge, so the same code now fails for want of a
  // request.
  EXPECT_EQ(verify_email_code(*state_, code).error(), "Request an email code first");

  EXPECT_EQ(password_login(*state_, "carol@example.test", "wrong").error(), "Password sign-in failed: invalid_credentials");
  EXPECT_EQ(password_login(*state_, "carol@", "x").error(), "Enter a valid email address");
  std::ifstream seed_file(fs::path(pelvar_test::web_platform_seed()));
  const json seed = json::parse(seed_file);
  std::string password;
  // The password comes from the seed that the platform's accounts are described in, so it need not
  // be repeated here.
  for (const auto& account : seed["accounts"]) {
    if (account["email"] == "carol@example.test") password = account["password"];
  }
  auto carol = password_login(*state_, "Carol@Example.test", password);
  ASSERT_TRUE(carol.ok()) << carol.error();
  // A profile whose stats are null keeps the null; the zero count stands in only when the member
  // is missing.
  EXPECT_TRUE(carol.value()["stats"].is_null());
  EXPECT_EQ(control().log().dump().find(password), std::string::npos);
}

TEST_F(AccountSession, PasswordGuessingEndsInTheLockoutError) {
  control().set_signin_limits(2, 50, 600);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(password_login(*state_, "bob@example.test", "guess").error(), "Password sign-in failed: invalid_credentials");
  }
  // The third try has the right password and another spelling of the address, so neither gets
  // round the two failures already counted.
  const auto locked_out = password_login(*state_, "Bob@example.test", "bob-test-pass");
  ASSERT_FALSE(locked_out.ok()) << "the right password waits out the lockout";
  EXPECT_EQ(locked_out.error(), "Password sign-in failed: too_many_attempts");
  // The refused try must leave no trace of a session behind.
  EXPECT_EQ(account_status(*state_).value()["authenticated"], false);
  EXPECT_FALSE(state_->access_token().has_value());

  control().advance_clock(600);
  auto bob = password_login(*state_, "bob@example.test", "bob-test-pass");
  ASSERT_TRUE(bob.ok()) << bob.error();
  EXPECT_EQ(bob.value()["accountId"], "acc_bob");
}

TEST_F(AccountSession, AccountPagesOpenSignedOutThroughLoginAndSignedInThroughAHandoff) {
  std::string opened;
  // Replaces the browser and keeps only the last address, so each opening must be checked before
  // the next.
  const UrlOpener record = [&](const std::string& url) { opened = url; return desktop::Status(); };
  ASSERT_TRUE(open_account_destination(*state_, record, "/account/?lang=en#security").ok());
  // The whole destination is percent-encoded into returnTo, so its "?" and "#" (%3F and %23) do
  // not end the outer address, while lang is also repeated outside for the login page.
  EXPECT_EQ(opened, platform_->origins().site + "/api/v2/session/login?lang=en&returnTo=%2Faccount%2F%3Flang%3Den%23security");

  signed_in();
  ASSERT_TRUE(open_account_destination(*state_, record, "/account/?lang=en#security").ok());
  EXPECT_TRUE(opened.starts_with(platform_->origins().site + "/api/v2/session/handoff?lang=en&code=")) << opened;
  // Opening the link shows more than its form does: the code has to sign the browser in as Alice
  // and lead on to the account page.
  const json walk = platform_->browser().follow(opened);
  EXPECT_EQ(walk["finalStatus"], 200) << walk.dump();
  const json visits = control().visits();
  EXPECT_EQ(visits.back()["path"], "/account/");
  EXPECT_EQ(visits.back()["account"], "acc_alice");
  const std::string code = shell::first_query_value(*shell::parse_absolute_url(opened), "code").value();
  EXPECT_EQ(control().log().dump().find(code), std::string::npos);
}

TEST_F(AccountSession, APrintJobReportIsSentOnlyWithATokenAndNeverWaitsLongerThanTwoSeconds) {
  const json payload = json::parse(R"({"jobId":"job_0123456789abcdef0123456789abcdef","mode":"current_document",
      "namingResults":[{"expression":"{Title}","result":"A-101.pdf"}],"outputCount":2,"successCount":2,
      "failureCount":0,"durationMs":1200,"clientVersion":"1.0.1"})");
  report_print_job(*state_, payload);
  EXPECT_TRUE(control().log().empty()) << "signed out: nothing sent";

  signed_in();
  // The answer takes three seconds, longer than the reporter may wait, so the reporter has to give
  // up by itself.
  control().add_fault({{"path", "/v1/telemetry/print-jobs"}, {"delayMs", 3000}, {"passThrough", true}});
  const auto started = std::chrono::steady_clock::now();
  report_print_job(*state_, payload);
  // The bound leaves 800 ms of slack over the two seconds, yet stays below the three that waiting
  // for the answer would take.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2800ms);
  // The reporter returned before the platform had finished, so the report may be recorded only
  // after that.
  ASSERT_TRUE(control().wait_for({{"path", "/v1/telemetry/print-jobs"}}, 1, 10'000));
  const json reports = control().reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]["valid"], true);
  EXPECT_EQ(reports[0]["clientGone"], true);
  // Alice started with 12 sheets and the payload reports 2, so the report counted although its
  // sender had gone.
  EXPECT_EQ(account_status(*state_).value()["stats"]["totalPrintedSheets"], 14);
}

TEST_F(AccountSession, AFileThatGrewSinceItsSelectionIsRefusedBeforeAnyRequest) {
  const fs::path file = fs::path(std::getenv("HOME")) / "report.txt";
  // The stream is a temporary, closed at the end of the statement, so all five bytes are on disk
  // before the upload looks at the file.
  std::ofstream(file) << "12345";
  // The selection recorded 4 bytes and the file now has 5; sending it would not match the size
  // that was announced.
  EXPECT_EQ(state_->upload("PUT", api_origin() + "/v1/support/uploads/upl_x/content", "at_x", "text/plain", 4, file).error(),
            "attachment_changed");
  EXPECT_EQ(state_->upload("PUT", api_origin() + "/x", "at_x", "text/plain", 4, file.string() + ".gone").error(),
            "attachment_unavailable");
  EXPECT_TRUE(control().log().empty());
}

}  // namespace
}  // namespace platform_auth
