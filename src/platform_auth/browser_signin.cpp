/*
 * Runs the browser sign-in from opening the authorisation page to a session snapshot. Starting it
 * creates the pending attempt and opens the URL with that attempt's state and challenge. The
 * callback comes back either with an OAuth code or with a handoff code; each path claims the
 * pending attempt, exchanges its code for tokens and passes tokens and claim to complete_login.
 * The attempt is touched only inside with_browser_login, and the network calls run outside it on a
 * copy of the claim. A failure after the claim aborts that attempt by its id.
 */
#include "platform_auth/browser_signin.h"

#include <boost/url.hpp>

#include "lib/url.h"
#include "platform_auth/form.h"
#include "platform_auth/login.h"
#include "platform_auth/snapshot.h"
#include "platform_endpoints/endpoints.h"

namespace platform_auth {
namespace {

using platform_http::TransportError;

// Values taken from a handoff callback; the verifier stays empty when the URL has none and is then
// sent as null.
struct Handoff {
  std::string code;
  std::optional<std::string> verifier;
};

// A handoff callback's own pairs: one non-empty handoff code, at most one verifier.
std::optional<Handoff> handoff_of(const shell::ParsedUrl& url) {
  Handoff handoff;
  // Counting the keys, and not just taking the first match, lets a URL with a repeated code or
  // verifier be refused as ambiguous.
  int codes = 0, verifiers = 0;
  for (const auto& [key, value] : url.query) {
    if (key == "handoff") {
      ++codes;
      handoff.code = value;
    } else if (key == "verifier") {
      ++verifiers;
      handoff.verifier = value;
    }
  }
  if (codes != 1 || verifiers > 1 || handoff.code.empty() || handoff.code.size() > kMaxCodeBytes) return std::nullopt;
  if (handoff.verifier && handoff.verifier->size() > 128) return std::nullopt;
  return handoff;
}

// Trades the OAuth code for tokens. The redirect URI must be the one used in the authorisation
// URL, and the verifier must belong to the challenge sent there, or the server refuses the
// exchange. Failures become fixed codes, so no server text reaches the caller.
desktop::Result<DirectTokenResponse> exchange_code(PlatformAuthState& state, const std::string& code,
                                                   const PendingAuthorization& claim) {
  auto request = state.api_client().request("POST", api_origin() + "/oauth/token");
  request.header("Content-Type", "application/x-www-form-urlencoded")
      .body(form_pairs({{"grant_type", "authorization_code"},
                        {"client_id", std::string(kClientId)},
                        {"code", code},
                        {"redirect_uri", std::string(kRedirectUri)},
                        {"code_verifier", claim.code_verifier}}));
  const auto outcome = request.send();
  if (std::holds_alternative<TransportError>(outcome)) return desktop::fail("network_error");
  const auto& response = std::get<Response>(outcome);
  if (response.status < 200 || response.status > 299) return desktop::fail("browser_token_exchange_failed");
  auto tokens = parse_oauth_tokens(response.body);
  if (!tokens) return desktop::fail("invalid_response");
  return tokens;
}

// Trades a handoff code for tokens. Unlike the OAuth exchange, it passes on the transport's
// message or the text taken from the server's reply.
desktop::Result<DirectTokenResponse> exchange_handoff(PlatformAuthState& state, const Handoff& handoff) {
  Json body = Json::object();
  body["code"] = handoff.code;
  body["targetClientId"] = std::string(kClientId);
  // The member is present in both cases, as text or as an explicit null.
  body["codeVerifier"] = handoff.verifier ? Json(*handoff.verifier) : Json(nullptr);
  auto request = state.api_client().request("POST", api_origin() + "/v1/auth/handoffs/exchange");
  request.header("Content-Type", "application/json").body(json_body(body));
  const auto outcome = request.send();
  if (const auto* error = std::get_if<TransportError>(&outcome)) return desktop::fail(error->message);
  const auto& response = std::get<Response>(outcome);
  if (response.status < 200 || response.status > 299) {
    return desktop::fail(response_error("Sign-in handoff failed", response));
  }
  return parse_direct_tokens(response.body);
}

// A handoff signs in only in place of the browser attempt that is waiting for it.
desktop::Result<Json> complete_handoff(PlatformAuthState& state, const shell::ParsedUrl& url) {
  const auto handoff = handoff_of(url);
  if (!handoff) return desktop::fail("invalid_auth_callback");
  // Testing and setting the flag in one visit to the state lets a second callback find nothing to
  // claim. The flag is set before the copy is made, so the copy carries it too.
  auto claim = state.with_browser_login([](BrowserLoginState& login) -> std::optional<PendingAuthorization> {
    if (!login.pending || login.pending->claimed) return std::nullopt;
    login.pending->claimed = true;
    return *login.pending;
  });
  if (!claim) return desktop::fail("Rejected unexpected authentication callback");
  auto tokens = exchange_handoff(state, *handoff);
  // Both a failed exchange and a failed completion end up in snapshot, so the single check below
  // aborts the attempt for either.
  desktop::Result<Json> snapshot =
      tokens ? complete_login(state, tokens.value(), claim) : desktop::Result<Json>(desktop::fail(tokens.error()));
  if (!snapshot) state.abort_browser_attempt(claim->attempt_id);
  return snapshot;
}

}  // namespace

desktop::Result<Json> start_browser_login(PlatformAuthState& state, const UrlOpener& open,
                                          const std::optional<std::string>& lang,
                                          const std::optional<std::string>& theme) {
  // Checked before start, because start replaces a running attempt; a bad theme must not cost the
  // user a sign-in already under way.
  if (theme && *theme != "light" && *theme != "dark") return desktop::fail("invalid_theme");
  // The lambda returns by value, so this is a copy that stays usable even if another call replaces
  // the attempt meanwhile.
  const PendingAuthorization attempt = state.with_browser_login([&](BrowserLoginState& login) {
    return login.start(state.session_epoch(), std::chrono::steady_clock::now());
  });
  auto url = browser_authorization_url(platform_endpoints::settings().endpoints.auth,
                                       lang ? std::optional<std::string_view>(*lang) : std::nullopt, attempt.state,
                                       code_challenge(attempt.code_verifier),
                                       theme ? std::optional<std::string_view>(*theme) : std::nullopt);
  if (!url) {
    state.abort_browser_attempt(attempt.attempt_id);
    return desktop::fail(url.error());
  }
  // The attempt already exists at this point, so it is aborted when no browser can show its page.
  if (!open(url.value())) {
    state.abort_browser_attempt(attempt.attempt_id);
    return desktop::fail("browser_open_failed");
  }
  // The caller gets the id, needed for cancelling, and the lifetime of 600 s; state and verifier
  // stay out of the reply.
  Json reply = Json::object();
  reply["attemptId"] = attempt.attempt_id;
  reply["expiresInSeconds"] = kAttemptLifetime.count();
  return reply;
}

// Turns a callback URL into a signed-in snapshot. Form and target are checked before the pending
// attempt is touched, so an unusable URL leaves the attempt waiting for the real one.
desktop::Result<Json> complete_callback(PlatformAuthState& state, const std::string& callback_url) {
  // The parser's description names the fault, never the URL and its code.
  if (auto parsed = boost::urls::parse_uri(shell::url_standard_text(callback_url)); !parsed) {
    return desktop::fail("Invalid callback URL: " + parsed.error().message());
  }
  const auto url = shell::parse_absolute_url(callback_url);
  if (!url || !is_auth_callback_url(*url)) return desktop::fail("Rejected unexpected authentication callback");
  // Handoff callbacks branch off here, before browser_callback, which reads the code and error
  // forms.
  if (shell::first_query_value(*url, "handoff")) return complete_handoff(state, *url);

  const auto callback = browser_callback(callback_url);
  if (!callback) return desktop::fail("invalid_auth_callback");
  auto claim = state.with_browser_login(
      [&](BrowserLoginState& login) { return login.claim(*callback, std::chrono::steady_clock::now()); });
  if (!claim) return desktop::fail(claim.error());

  // This get cannot throw: claim returns a failure for every error callback, so only a code
  // callback comes this far.
  const auto& code = std::get<CodeCallback>(*callback).code;
  auto tokens = exchange_code(state, code, claim.value());
  desktop::Result<Json> snapshot =
      tokens ? complete_login(state, tokens.value(), claim.value()) : desktop::Result<Json>(desktop::fail(tokens.error()));
  if (!snapshot) state.abort_browser_attempt(claim.value().attempt_id);
  return snapshot;
}

void cancel_browser_login(PlatformAuthState& state, const std::optional<std::string>& attempt_id) {
  state.with_browser_login([&](BrowserLoginState& login) {
    // Without an id any pending attempt is cancelled; an id that no longer matches has no effect.
    login.cancel(attempt_id ? std::optional<std::string_view>(*attempt_id) : std::nullopt);
  });
}

}  // namespace platform_auth
