/*
 * Carries support traffic over the shell's account session. Ordinary requests are left to
 * request_at_epoch, while attachment content is sent here with its own token refresh and a single
 * retry. Both paths are tied to a session epoch, so content chosen under one session is not sent
 * under the next. The wrapper only refers to the PlatformAuthState, which must outlive it.
 */
#include "support/platform_session.h"

#include <variant>

namespace support {
namespace {

using platform_auth::PlatformAuthState;

PlatformReply reply_of(const platform_http::Response& r) { return {r.status, r.body}; }

class AccountSession : public SupportSession {
 public:
  explicit AccountSession(PlatformAuthState& state) : state_(state) {}

  std::uint64_t session_epoch() const override { return state_.session_epoch(); }

  desktop::Result<PlatformReply> request(std::string_view method, std::string_view path,
                                         const std::optional<nlohmann::ordered_json>& body,
                                         std::optional<std::uint64_t> epoch) override {
    // A caller that names no epoch gets the one current at this moment.
    auto r = state_.request_at_epoch(method, path, body, epoch ? epoch : std::optional(state_.session_epoch()));
    if (!r) return desktop::fail(r.error());
    return reply_of(r.value());
  }

  // The bytes come from the descriptor the caller checked, never from the path again.
  desktop::Result<PlatformReply> upload_content(std::string_view path, const std::string& content_type,
                                                const std::string& bytes, std::uint64_t epoch) override {
    // Held over the epoch check, the refreshes and both sends, so code taking the same lock cannot
    // change the session in between; it may have to wait for two sends of up to 90 seconds each.
    std::lock_guard hold(state_.session_lock());
    if (epoch != state_.session_epoch()) return desktop::fail("authentication_required");
    std::optional<std::string> token = state_.access_token();
    if (!token) {
      auto refreshed = state_.refresh_access_token();
      if (!refreshed) return desktop::fail(refreshed.error());
      token = refreshed.value();
    }
    const std::string url = platform_auth::api_origin() + std::string(path);
    auto first = put(url, *token, content_type, bytes);
    // Only a 401 leads to a second attempt; transport failures and other statuses go back to the
    // caller as they are.
    if (!first || first.value().status != 401) return first;
    auto refreshed = state_.refresh_access_token();
    if (!refreshed) return desktop::fail(refreshed.error());
    auto second = put(url, refreshed.value(), content_type, bytes);
    // A token refreshed a moment ago was refused too, so the session is ended instead of trying
    // again.
    if (second && second.value().status == 401) {
      state_.invalidate_session();
      return desktop::fail("authentication_required");
    }
    return second;
  }

 private:
  desktop::Result<PlatformReply> put(const std::string& url, const std::string& token, const std::string& type,
                                     const std::string& bytes) const {
    auto request = state_.api_client().request("PUT", url);
    request.header("Authorization", "Bearer " + token)
        .header("Content-Type", type)
        .body(bytes)
        .timeout(std::chrono::seconds(90));
    platform_http::Outcome outcome = request.send();
    // Only a missing reply is an error here; a reply with an error status, such as 410, is
    // returned as a value.
    if (std::holds_alternative<platform_http::TransportError>(outcome)) return desktop::fail("network_error");
    return reply_of(std::get<platform_http::Response>(outcome));
  }

  PlatformAuthState& state_;
};

}  // namespace

std::shared_ptr<SupportSession> platform_session(PlatformAuthState& state) {
  return std::make_shared<AccountSession>(state);
}

}  // namespace support
