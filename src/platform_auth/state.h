// The shell's single account session: the access token (memory only), the refresh token's
// whereabouts, the browser sign-in attempt and the e-mail challenge. Every authenticated
// platform request goes through `request_at_epoch`, which refreshes the token once on 401
// under the session lock; the session epoch binds a request to the session it began in.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "credential_store/credential_store.h"
#include "desktop/result.h"
#include "platform_auth/browser_login.h"
#include "platform_http/client.h"

namespace platform_auth {

// Where the refresh token lives. The shell itself only sets local_sqlite and memory.
enum class CredentialPersistence { system_secure, local_sqlite, memory };
std::string_view to_text(CredentialPersistence persistence);

struct DirectTokenResponse {
  std::string access_token;
  std::string refresh_token;
};

struct PendingEmailChallenge {
  std::string challenge_id;
  std::string email;
};

using Json = desktop::Json;
using platform_http::Response;

class PlatformAuthState {
 public:
  PlatformAuthState();
  PlatformAuthState(const PlatformAuthState&) = delete;
  PlatformAuthState& operator=(const PlatformAuthState&) = delete;

  // --- the session -------------------------------------------------------------------
  std::uint64_t session_epoch() const { return session_epoch_.load(); }
  // Held for a whole authenticated exchange (with its refresh and retry), a sign-in commit
  // and a sign-out. `refresh_access_token` and `invalidate_session` expect their caller
  // to hold it.
  std::mutex& session_lock() { return session_lock_; }

  // An authenticated request to the api origin + path; "authentication_required" when the
  // session moved past `epoch` while it waited. Any status but the handled 401 comes back.
  desktop::Result<Response> request_at_epoch(std::string_view method, std::string_view path,
                                             const std::optional<Json>& body,
                                             std::optional<std::uint64_t> epoch);
  desktop::Result<Response> request(std::string_view method, std::string_view path,
                                    const std::optional<Json>& body = std::nullopt);
  desktop::Result<std::string> refresh_access_token();
  void invalidate_session();
  // Streams a local file of exactly `expected_size` bytes; no refresh happens here.
  desktop::Result<Response> upload(std::string_view method, const std::string& url, const std::string& access_token,
                                   const std::string& content_type, std::uint64_t expected_size,
                                   const std::filesystem::path& file);
  // Sign-out: tells the platform when a token existed, clears the hand-over and the store.
  // It never fails: the session ends here at once, and a stored token the Plot service could
  // not delete (it was down) is never used again and deleted once the service is back.
  desktop::Status logout();

  // The Plot service was down when the session began or was refreshed: once it is up,
  // it gets the access token, and a refresh token held in memory moves into its store.
  // A stored token of an ended session still waiting for its delete is deleted then.
  void set_plot_handover_pending(bool pending) { plot_handover_pending_.store(pending); }
  void plot_service_ready();

  std::optional<std::string> access_token() const;
  void set_access_token(std::optional<std::string> token);
  void bump_session_epoch() { session_epoch_.fetch_add(1); }

  // --- where the refresh token lives ---------------------------------------------------
  CredentialPersistence credential_persistence() const;
  void set_credential_persistence(CredentialPersistence persistence);
  // The token in memory wins; otherwise the store is read. Sets the persistence.
  desktop::Result<std::optional<std::string>> find_refresh_token();
  CredentialPersistence persist_refresh_token(const std::string& token);
  // Forgets the refresh token; a stored key the delete could not reach is remembered as
  // ended, so that it never signs the user back in, and deleted at the next chance.
  void clear_refresh_token();

  // --- the browser sign-in attempt -----------------------------------------------------
  bool enqueue_browser_callback(std::string_view text);
  std::optional<std::string> take_pending_callback();
  // Runs `f(BrowserLoginState&)` under the attempt's lock (held only for short sections).
  template <class F>
  auto with_browser_login(F f) {
    std::lock_guard lock(browser_login_mutex_);
    return f(browser_login_);
  }
  desktop::Status browser_checkpoint(const std::optional<PendingAuthorization>& claim);
  void abort_browser_attempt(const std::string& attempt_id);
  void invalidate_browser_login();

  // --- the e-mail challenge ------------------------------------------------------------
  void set_email_challenge(std::optional<PendingEmailChallenge> challenge);
  std::optional<PendingEmailChallenge> email_challenge() const;

  const platform_http::PlatformHttpClient& api_client() const { return api_client_; }

 private:
  platform_http::Outcome send_bearer(std::string_view method, const std::string& url, const std::string& token,
                                     const std::optional<Json>& body) const;

  platform_http::PlatformHttpClient api_client_;
  credential_store::CredentialStore store_;
  std::atomic<std::uint64_t> session_epoch_{0};
  std::atomic<bool> plot_handover_pending_{false};
  std::atomic<bool> stored_token_ended_{false};
  std::mutex session_lock_;
  std::mutex browser_login_mutex_;
  BrowserLoginState browser_login_;
  mutable std::mutex email_challenge_mutex_;
  std::optional<PendingEmailChallenge> email_challenge_;
  mutable std::mutex access_token_mutex_;
  std::optional<std::string> access_token_;
  mutable std::mutex memory_refresh_token_mutex_;
  std::optional<std::string> memory_refresh_token_;
  mutable std::mutex persistence_mutex_;
  CredentialPersistence persistence_ = CredentialPersistence::local_sqlite;
};

// JSON request bodies; text that is not UTF-8 is replaced rather than refused.
std::string json_body(const Json& value);

// The platform origin of the REST API (and of the OAuth token endpoint).
std::string api_origin();

}  // namespace platform_auth
