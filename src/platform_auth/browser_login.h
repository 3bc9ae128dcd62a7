// The browser sign-in attempt: one pending authorisation (OAuth code with PKCE S256) and
// the queue of callbacks waiting for the front end. Claims, checkpoints and every way an
// attempt ends.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/result.h"
#include "platform_auth/callback_url.h"

namespace platform_auth {

using SteadyTime = std::chrono::steady_clock::time_point;

inline constexpr std::chrono::seconds kAttemptLifetime{600};
inline constexpr std::string_view kClientId = "vaskor-pelvar-shell";
inline constexpr std::string_view kRedirectUri = "vaskor-pelvar://auth/callback";

// `bytes` bytes of the system's secure random source, Base64url without padding.
std::string random_token(std::size_t bytes);
// Base64url without padding of SHA-256 of the verifier text (43 characters).
std::string code_challenge(std::string_view verifier);
std::string base64url(const unsigned char* data, std::size_t size);

struct PendingAuthorization {
  std::string attempt_id;
  std::string state;
  std::string code_verifier;
  SteadyTime started_at{};
  std::uint64_t session_epoch = 0;
  std::uint64_t generation = 0;
  bool claimed = false;
};

struct BrowserLoginState {
  std::deque<std::string> pending_callbacks;
  std::deque<std::array<std::uint8_t, 32>> seen_callbacks;
  std::optional<PendingAuthorization> pending;
  std::uint64_t attempt_generation = 0;

  // Queues a validated callback once; false for an unusable, repeated or excess one.
  bool enqueue(std::string_view text);
  // A new attempt replacing any earlier one (which is thereby superseded).
  const PendingAuthorization& start(std::uint64_t session_epoch, SteadyTime now);
  // Accepts a code callback for the pending attempt and hands back a copy as the claim.
  desktop::Result<PendingAuthorization> claim(const Callback& callback, SteadyTime now);
  // "browser_login_superseded" or "browser_login_expired" unless the claim still stands.
  desktop::Status validate_claim(const PendingAuthorization& claim, std::uint64_t session_epoch,
                                 SteadyTime now) const;
  // Ends the attempt when the id matches it (or when no id is given).
  void cancel(std::optional<std::string_view> attempt_id);
  // Ends whatever attempt there is and empties the queue.
  void end_attempt();
};

// The authorisation page for one attempt; "invalid_origin" or "invalid_theme" on failure.
desktop::Result<std::string> browser_authorization_url(std::string_view auth_origin,
                                                       std::optional<std::string_view> language,
                                                       std::string_view state, std::string_view challenge,
                                                       std::optional<std::string_view> theme);

// "zh-Hant" for zh-Hant and zh-TW, "en" for en and en-US, "zh-CN" for anything else.
std::string web_language(std::optional<std::string_view> language);

}  // namespace platform_auth
