/*
 * Turns fresh tokens into a signed-in session. Under the session lock it fetches the profile,
 * hands the access token to the Plot service, stores the refresh token and finally commits the
 * access token to the state. A browser sign-in brings a claim, which is checked again between the
 * steps and can end the sign-in; the earlier session is then put back as far as it was read.
 */
#include "platform_auth/login.h"

#include "platform_auth/plot_session.h"
#include "platform_auth/snapshot.h"

namespace platform_auth {
namespace {

// The previous refresh token goes back where it was (none: the stored key is cleared).
void restore_refresh_token(PlatformAuthState& state, const std::optional<std::string>& previous) {
  if (previous) {
    state.persist_refresh_token(*previous);
  } else {
    state.clear_refresh_token();
  }
}

}  // namespace

desktop::Result<Json> complete_login(PlatformAuthState& state, const DirectTokenResponse& tokens,
                                     const std::optional<PendingAuthorization>& claim) {
  std::lock_guard session(state.session_lock());
  if (auto s = state.browser_checkpoint(claim); !s) return desktop::fail(s.error());

  const std::optional<std::string> previous_access = state.access_token();
  // Serves for the snapshot until the refresh token has been stored; the value returned by that
  // step replaces it at the end.
  const CredentialPersistence before = state.credential_persistence();

  auto request = state.api_client().request("GET", api_origin() + "/v1/me");
  // The new token is used directly, as the state keeps the old one until the commit.
  request.header("Authorization", "Bearer " + tokens.access_token);
  const auto outcome = request.send();
  if (const auto* error = std::get_if<platform_http::TransportError>(&outcome)) return desktop::fail(error->message);
  const auto& response = std::get<Response>(outcome);
  if (response.status < 200 || response.status > 299) {
    return desktop::fail(response_error("Platform profile request failed", response));
  }
  const auto profile = Json::parse(response.body, nullptr, false);
  if (profile.is_discarded()) return desktop::fail("the profile reply is not valid JSON");
  Json snapshot = snapshot_from_value(profile, before);
  if (auto s = state.browser_checkpoint(claim); !s) return desktop::fail(s.error());

  // With the Plot service down the previous token cannot be read; nothing is put back then.
  std::optional<std::optional<std::string>> previous_refresh;
  // The outer optional tells whether the old token could be read, the inner one whether there was
  // any. Without a claim it is not read.
  if (claim) {
    auto found = state.find_refresh_token();
    if (found) {
      previous_refresh = found.value();
    } else if (!plot_service_down(found.error())) {
      return desktop::fail(found.error());
    }
  }
  if (auto s = state.browser_checkpoint(claim); !s) return desktop::fail(s.error());

  // A Plot service that is down gets the token once it is up again; a refusal aborts.
  desktop::Status handed = sync_plot_session(tokens.access_token);
  const bool handover_deferred = !handed && plot_service_down(handed.error());
  // A deferred handover counts as success here, so the sign-in goes on to the claim check.
  if (handover_deferred) handed = {};
  if (handed) handed = state.browser_checkpoint(claim);
  if (!handed) {
    if (claim) restore_plot_session(previous_access);
    return desktop::fail(handed.error());
  }

  // Stored before the commit, which is why a commit that fails has to undo it below.
  const CredentialPersistence after = state.persist_refresh_token(tokens.refresh_token);
  const desktop::Status committed = state.with_browser_login([&](BrowserLoginState& login) -> desktop::Status {
    if (claim) {
      // The last check shares one with_browser_login call with the commit, and a refused claim
      // returns before the access token or the epoch changes.
      if (auto s = login.validate_claim(*claim, state.session_epoch(), std::chrono::steady_clock::now()); !s) return s;
    }
    state.set_access_token(tokens.access_token);
    state.bump_session_epoch();
    login.cancel(std::nullopt);
    return {};
  });
  if (!committed) {
    if (claim) {
      // Skipped when the old token could not be read, because clearing the store would then be a
      // guess.
      if (previous_refresh) restore_refresh_token(state, *previous_refresh);
      restore_plot_session(previous_access);
    }
    return desktop::fail(committed.error());
  }
  state.set_plot_handover_pending(handover_deferred);
  set_snapshot_persistence(snapshot, after);
  return snapshot;
}

}  // namespace platform_auth
