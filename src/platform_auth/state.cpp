/*
 * Keeps one account signed in to the platform: it sends bearer requests, renews the access token
 * when it is absent or refused, and decides whether the refresh token sits in the credential store
 * or in memory. A request takes session_lock_, compares epochs, sends, and on a 401 refreshes and
 * sends once more. Ending the session raises the epoch first, so work still waiting for the lock
 * finds itself outdated. Smaller mutexes guard single fields and may be taken inside
 * session_lock_, which is not recursive: the refresh and invalidate paths rely on their caller
 * holding it.
 */
#include "platform_auth/state.h"

#include <fstream>

#include "platform_auth/plot_session.h"
#include "platform_auth/snapshot.h"
#include "platform_endpoints/endpoints.h"

namespace platform_auth {
namespace {

using platform_http::Outcome;
using platform_http::TransportError;

bool is_2xx(long status) { return status >= 200 && status <= 299; }

}  // namespace

// Compact output on one line. The replace handler puts U+FFFD in place of broken UTF-8, where the
// library's default handler would throw from dump().
std::string json_body(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string api_origin() { return platform_endpoints::settings().endpoints.api; }

PlatformAuthState::PlatformAuthState() : api_client_(platform_http::PlatformHttpClient::for_platform()) {}

// --- the session -----------------------------------------------------------------------

Outcome PlatformAuthState::send_bearer(std::string_view method, const std::string& url, const std::string& token,
                                       const std::optional<Json>& body) const {
  auto request = api_client_.request(std::string(method), url);
  // The header value is never logged: the HTTP client writes no request line anywhere.
  request.header("Authorization", "Bearer " + token);
  // Without a body neither a content type nor a body is set.
  if (body) request.header("Content-Type", "application/json").body(json_body(*body));
  return request.send();
}

// Sends at most twice. The lock is held from the epoch check to the final answer, so a second
// request with the same expired token waits and then picks up the token the first one fetched,
// rather than refreshing again. Statuses such as 404 or 500 come back as responses; the error side
// carries transport, refresh and session failures.
desktop::Result<Response> PlatformAuthState::request_at_epoch(std::string_view method, std::string_view path,
                                                             const std::optional<Json>& body,
                                                             std::optional<std::uint64_t> epoch) {
  std::lock_guard session(session_lock_);
  // A request begun at epoch 3 that waited through a sign-out sees 4 here and stops before it can
  // go out under a later session's token. An empty epoch skips the check.
  if (epoch && *epoch != session_epoch()) return desktop::fail("authentication_required");
  std::optional<std::string> token = access_token();
  if (!token) {
    auto refreshed = refresh_access_token();
    if (!refreshed) return desktop::fail(refreshed.error());
    token = refreshed.value();
  }
  const std::string url = api_origin() + std::string(path);
  Outcome outcome = send_bearer(method, url, *token, body);
  if (std::holds_alternative<TransportError>(outcome)) return desktop::fail("network_error");
  if (std::get<Response>(outcome).status != 401) return std::get<Response>(std::move(outcome));

  // First 401: renew the token and repeat the same request. A failed refresh is returned with its
  // own error, so a 503 from the refresh route gives service_unavailable and leaves the session in
  // place.
  auto refreshed = refresh_access_token();
  if (!refreshed) return desktop::fail(refreshed.error());
  outcome = send_bearer(method, url, refreshed.value(), body);
  if (std::holds_alternative<TransportError>(outcome)) return desktop::fail("network_error");
  // Even the token issued a moment ago was refused, so the session ends instead of looping through
  // further refreshes.
  if (std::get<Response>(outcome).status == 401) {
    invalidate_session();
    return desktop::fail("authentication_required");
  }
  return std::get<Response>(std::move(outcome));
}

desktop::Result<Response> PlatformAuthState::request(std::string_view method, std::string_view path,
                                                    const std::optional<Json>& body) {
  // The epoch is read before the lock is taken; a sign-out during the wait is therefore noticed in
  // request_at_epoch.
  return request_at_epoch(method, path, body, session_epoch());
}

// Trades the refresh token for a new pair. A 400 or 401 ends the session; a transport error,
// another status or an unreadable reply returns an error and keeps the refresh token for a later
// try.
desktop::Result<std::string> PlatformAuthState::refresh_access_token() {
  auto found = find_refresh_token();
  if (!found) return desktop::fail(found.error());
  if (!found.value()) return desktop::fail("authentication_required");

  auto request = api_client_.request("POST", api_origin() + "/v1/auth/token/refresh");
  request.header("Content-Type", "application/json").body(json_body(Json{{"refreshToken", *found.value()}}));
  const Outcome outcome = request.send();
  if (std::holds_alternative<TransportError>(outcome)) return desktop::fail("network_error");
  const auto& response = std::get<Response>(outcome);
  if (response.status == 400 || response.status == 401) {
    invalidate_session();
    return desktop::fail("authentication_required");
  }
  if (!is_2xx(response.status)) return desktop::fail("service_unavailable");
  auto tokens = parse_direct_tokens(response.body);
  if (!tokens) return desktop::fail("invalid_response");

  // The new refresh token is put away before the hand-over, which may fail.
  persist_refresh_token(tokens.value().refresh_token);
  const auto handed = sync_plot_session(tokens.value().access_token);  // a failure is not the caller's
  // Written on success too, which clears a hand-over still pending from an earlier failure.
  // Failures that plot_service_down does not recognise are not left for plot_service_ready.
  set_plot_handover_pending(!handed && plot_service_down(handed.error()));
  set_access_token(tokens.value().access_token);
  return tokens.value().access_token;
}

// The epoch goes up before anything is cleared, so requests bound to the old number are refused
// from this point. The caller already holds session_lock_; taking it here would deadlock.
void PlatformAuthState::invalidate_session() {
  bump_session_epoch();
  set_plot_handover_pending(false);
  invalidate_browser_login();
  clear_refresh_token();
  set_access_token(std::nullopt);
  clear_plot_session();
}

void PlatformAuthState::plot_service_ready() {
  // Tested without the lock to keep the usual call cheap, then again under it: a new token may
  // have been written meanwhile, and removing it would lose a live sign-in.
  if (stored_token_ended_.load()) {
    std::lock_guard session(session_lock_);
    if (stored_token_ended_.load() && store_.remove()) stored_token_ended_.store(false);
    if (!access_token()) clear_plot_session();  // the hand-over of the ended session, too
  }
  // The exchange lets just one of several simultaneous callers take the pending hand-over. The
  // flag is set again below if the service turns out to be down once more.
  if (!plot_handover_pending_.exchange(false)) return;
  std::lock_guard session(session_lock_);
  const auto token = access_token();
  if (!token) return;  // signed out meanwhile
  if (const auto handed = sync_plot_session(*token); !handed) {
    set_plot_handover_pending(plot_service_down(handed.error()));
    return;
  }
  // Copied out in a block of its own because persist_refresh_token locks the same mutex and
  // changes the field its argument would otherwise refer to.
  std::optional<std::string> in_memory;
  {
    std::lock_guard lock(memory_refresh_token_mutex_);
    in_memory = memory_refresh_token_;
  }
  if (in_memory) persist_refresh_token(*in_memory);
}

// Unlike invalidate_session, this takes the lock itself and tells the platform while the access
// token is still at hand. No refresh is tried: without an access token the platform is not called.
desktop::Status PlatformAuthState::logout() {
  std::lock_guard session(session_lock_);
  bump_session_epoch();
  set_plot_handover_pending(false);
  invalidate_browser_login();
  if (const auto token = access_token()) {
    auto request = api_client_.request("POST", api_origin() + "/v1/auth/logout");
    request.header("Authorization", "Bearer " + *token);
    (void)request.send();  // the platform's answer changes nothing here
  }
  clear_plot_session();
  clear_refresh_token();
  set_access_token(std::nullopt);
  return {};
}

// The caller supplies the token and receives a 401 like any other status. session_lock_ is not
// taken, so a long upload does not hold up other requests. The whole file is in memory before
// sending starts.
desktop::Result<Response> PlatformAuthState::upload(std::string_view method, const std::string& url,
                                                   const std::string& token, const std::string& content_type,
                                                   std::uint64_t expected_size, const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::error_code error;
  const auto status = std::filesystem::status(file, error);
  if (!in || error || !std::filesystem::is_regular_file(status)) return desktop::fail("attachment_unavailable");
  const auto size = std::filesystem::file_size(file, error);
  if (error) return desktop::fail("attachment_unavailable");
  if (size != expected_size) return desktop::fail("attachment_changed");

  std::string bytes(static_cast<std::size_t>(expected_size), '\0');
  std::size_t read = 0;
  // With expected_size 10000 the chunks are 4096, 4096 and 1808. A file that shrank after the size
  // check makes read() fail; bytes appended since then are left out.
  while (read < bytes.size()) {  // 4 KiB at a time, stopping at the selected size
    const std::size_t chunk = std::min<std::size_t>(4096, bytes.size() - read);
    if (!in.read(bytes.data() + read, static_cast<std::streamsize>(chunk))) return desktop::fail("attachment_changed");
    read += chunk;
  }
  auto request = api_client_.request(std::string(method), url);
  request.header("Authorization", "Bearer " + token)
      .header("Content-Type", content_type)
      .body(std::move(bytes))
      .timeout(std::chrono::seconds(90));
  Outcome outcome = request.send();
  if (std::holds_alternative<TransportError>(outcome)) return desktop::fail("network_error");
  return std::get<Response>(std::move(outcome));
}

// Returns a copy, so the caller's string stays intact when another thread clears the field.
std::optional<std::string> PlatformAuthState::access_token() const {
  std::lock_guard lock(access_token_mutex_);
  return access_token_;
}

void PlatformAuthState::set_access_token(std::optional<std::string> token) {
  std::lock_guard lock(access_token_mutex_);
  access_token_ = std::move(token);
}

// --- where the refresh token lives -----------------------------------------------------

CredentialPersistence PlatformAuthState::credential_persistence() const {
  std::lock_guard lock(persistence_mutex_);
  return persistence_;
}

void PlatformAuthState::set_credential_persistence(CredentialPersistence persistence) {
  std::lock_guard lock(persistence_mutex_);
  persistence_ = persistence;
}

// Looks in memory, then at the ended flag, then in the store. An empty value means there is no
// sign-in to continue; an error means the store could not be read.
desktop::Result<std::optional<std::string>> PlatformAuthState::find_refresh_token() {
  {
    std::lock_guard lock(memory_refresh_token_mutex_);
    if (memory_refresh_token_) {
      // The persistence mutex is taken while the memory mutex is held; code that needs both must
      // keep this order.
      set_credential_persistence(CredentialPersistence::memory);
      return std::optional<std::string>(*memory_refresh_token_);
    }
  }
  if (stored_token_ended_.load()) {
    // The stored token belongs to a session that was ended while the store was out of
    // reach: it is no sign-in, and this is a chance to delete it.
    if (store_.remove()) stored_token_ended_.store(false);
    return std::optional<std::string>();
  }
  auto stored = store_.read();
  set_credential_persistence(stored ? CredentialPersistence::local_sqlite : CredentialPersistence::memory);
  return stored;
}

CredentialPersistence PlatformAuthState::persist_refresh_token(const std::string& token) {
  if (store_.write(token)) {
    // The store now holds a current token. Were the flag left set, find_refresh_token would ignore
    // and delete it.
    stored_token_ended_.store(false);
    {
      // Memory wins over the store in find_refresh_token, so a leftover copy would hide the newer
      // stored token.
      std::lock_guard lock(memory_refresh_token_mutex_);
      memory_refresh_token_.reset();
    }
    set_credential_persistence(CredentialPersistence::local_sqlite);
    return CredentialPersistence::local_sqlite;
  }
  (void)store_.remove();  // an older token must never be picked up later
  {
    std::lock_guard lock(memory_refresh_token_mutex_);
    memory_refresh_token_ = token;
  }
  set_credential_persistence(CredentialPersistence::memory);
  return CredentialPersistence::memory;
}

void PlatformAuthState::clear_refresh_token() {
  {
    std::lock_guard lock(memory_refresh_token_mutex_);
    memory_refresh_token_.reset();
  }
  // After a failed delete the flag makes find_refresh_token treat the stored token as absent until
  // a remove or a new write succeeds.
  if (!store_.remove()) stored_token_ended_.store(true);
  set_credential_persistence(CredentialPersistence::local_sqlite);
}

// --- the browser sign-in attempt -------------------------------------------------------

bool PlatformAuthState::enqueue_browser_callback(std::string_view text) {
  return with_browser_login([&](BrowserLoginState& login) { return login.enqueue(text); });
}

// Oldest callback first. It is moved out and popped under one lock, so two callers cannot receive
// the same entry.
std::optional<std::string> PlatformAuthState::take_pending_callback() {
  return with_browser_login([](BrowserLoginState& login) -> std::optional<std::string> {
    if (login.pending_callbacks.empty()) return std::nullopt;
    std::string url = std::move(login.pending_callbacks.front());
    login.pending_callbacks.pop_front();
    return url;
  });
}

desktop::Status PlatformAuthState::browser_checkpoint(const std::optional<PendingAuthorization>& claim) {
  // Without a claim there is nothing to check, and the step succeeds.
  if (!claim) return {};
  return with_browser_login([&](BrowserLoginState& login) {
    // The epoch is atomic and needs no session_lock_ here. steady_clock does not jump when the
    // system time is changed.
    return login.validate_claim(*claim, session_epoch(), std::chrono::steady_clock::now());
  });
}

void PlatformAuthState::abort_browser_attempt(const std::string& attempt_id) {
  with_browser_login([&](BrowserLoginState& login) { login.cancel(attempt_id); });
}

void PlatformAuthState::invalidate_browser_login() {
  with_browser_login([](BrowserLoginState& login) { login.end_attempt(); });
}

// --- the e-mail challenge --------------------------------------------------------------

void PlatformAuthState::set_email_challenge(std::optional<PendingEmailChallenge> challenge) {
  // An empty value forgets the challenge.
  std::lock_guard lock(email_challenge_mutex_);
  email_challenge_ = std::move(challenge);
}

std::optional<PendingEmailChallenge> PlatformAuthState::email_challenge() const {
  std::lock_guard lock(email_challenge_mutex_);
  return email_challenge_;
}

}  // namespace platform_auth
