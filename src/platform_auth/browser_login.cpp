/*
 * Keeps the state of one browser sign-in attempt and produces the secrets and the URL it needs.
 * Starting an attempt draws fresh random tokens; a callback must then claim it by its state value,
 * and the holder of that claim can check later that it still stands. A generation counter moves
 * whenever an attempt starts or ends, which makes claims from earlier attempts detectable.
 * Callback texts wait in a bounded queue beside it, with fingerprints to refuse repeats. None of
 * the methods locks, so callers have to serialise access to the shared state.
 */
#include "platform_auth/browser_login.h"

#include "platform_auth/form.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <boost/url.hpp>
#include <stdexcept>

namespace platform_auth {

std::string base64url(const unsigned char* data, std::size_t size) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  // This is 4/3 of the size rounded up, the exact length without padding: 32 bytes give 130 / 3 =
  // 43 characters and 48 bytes give 194 / 3 = 64.
  out.reserve((size * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One leftover byte fills two characters and two leftover bytes fill three; the unused low bits
  // are zero and no = is added.
  if (size - i == 1) {
    const unsigned v = data[i] << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (size - i == 2) {
    const unsigned v = (data[i] << 16) | (data[i + 1] << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

std::string random_token(std::size_t bytes) {
  std::string raw(bytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1) {
    // Without the system's random source no secret can be drawn at all.
    throw std::runtime_error("secure random source unavailable");
  }
  return base64url(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
}

// The hash covers the verifier's Base64url characters, not the random bytes behind them, because
// the server hashes the text it receives.
std::string code_challenge(std::string_view verifier) {
  unsigned char digest[32];
  unsigned int length = 0;
  EVP_Digest(verifier.data(), verifier.size(), digest, &length, EVP_sha256(), nullptr);
  return base64url(digest, length);
}

bool BrowserLoginState::enqueue(std::string_view text) {
  const auto callback = browser_callback(text);
  if (!callback) return false;
  const auto digest = callback_fingerprint(*callback);
  if (std::find(seen_callbacks.begin(), seen_callbacks.end(), digest) != seen_callbacks.end()) return false;
  // A full queue refuses before the fingerprint is stored, so the same callback can still be
  // queued once there is room.
  if (pending_callbacks.size() >= kCallbackQueueLimit) return false;
  pending_callbacks.emplace_back(text);
  seen_callbacks.push_back(digest);
  // Only the newest fingerprints are kept; a callback whose fingerprint has dropped out would be
  // accepted again. Starting or ending an attempt does not clear this list.
  if (seen_callbacks.size() > kSeenCallbackLimit) seen_callbacks.pop_front();
  return true;
}

// Returns a reference into pending, valid only until the attempt is replaced or ended, so callers
// that keep the data need a copy.
const PendingAuthorization& BrowserLoginState::start(std::uint64_t session_epoch, SteadyTime now) {
  ++attempt_generation;
  pending_callbacks.clear();
  PendingAuthorization attempt;
  attempt.attempt_id = random_token(24);
  attempt.state = random_token(24);
  attempt.code_verifier = random_token(48);
  attempt.started_at = now;
  attempt.session_epoch = session_epoch;
  attempt.generation = attempt_generation;
  pending = std::move(attempt);
  return *pending;
}

void BrowserLoginState::end_attempt() {
  ++attempt_generation;
  pending.reset();
  pending_callbacks.clear();
}

// The order of the checks matters. State comes first, so a callback with a foreign state cannot
// end the attempt, not even as an error. Age comes before the claimed flag, so an expired attempt
// ends even if it was claimed.
desktop::Result<PendingAuthorization> BrowserLoginState::claim(const Callback& callback, SteadyTime now) {
  if (!pending) return desktop::fail("browser_login_not_pending");
  const std::string& state = std::visit([](const auto& c) -> const std::string& { return c.state; }, callback);
  if (state != pending->state) return desktop::fail("oauth_state_mismatch");
  // The limit itself is too late: 599 s passes and 600 s expires.
  if (now - pending->started_at >= kAttemptLifetime) {
    end_attempt();
    return desktop::fail("browser_login_expired");
  }
  if (pending->claimed) return desktop::fail("browser_login_in_progress");
  if (const auto* error = std::get_if<ErrorCallback>(&callback)) {
    const bool denied = error->error == "access_denied";
    end_attempt();
    return desktop::fail(denied ? "browser_login_cancelled" : "browser_login_failed");
  }
  pending->claimed = true;
  return *pending;
}

desktop::Status BrowserLoginState::validate_claim(const PendingAuthorization& claim, std::uint64_t session_epoch,
                                                  SteadyTime now) const {
  // Id, generation and session epoch must all be unchanged, so a newer attempt or a changed
  // session defeats an old claim.
  const bool stands = pending && pending->attempt_id == claim.attempt_id && pending->generation == claim.generation &&
                      pending->claimed && session_epoch == pending->session_epoch;
  if (!stands) return desktop::fail("browser_login_superseded");
  // Unlike claim, this const check reports expiry without ending the attempt.
  if (now - pending->started_at >= kAttemptLifetime) return desktop::fail("browser_login_expired");
  return {};
}

void BrowserLoginState::cancel(std::optional<std::string_view> attempt_id) {
  // A stale id does nothing, so cancelling an old attempt leaves its successor and the queue
  // alone.
  if (attempt_id && (!pending || pending->attempt_id != *attempt_id)) return;
  end_attempt();
}

// An empty optional equals none of the literals and falls through to zh-CN. Matching is exact, so
// en-GB lands there too.
std::string web_language(std::optional<std::string_view> language) {
  if (language == "zh-Hant" || language == "zh-TW") return "zh-Hant";
  if (language == "en" || language == "en-US") return "en";
  return "zh-CN";
}

desktop::Result<std::string> browser_authorization_url(std::string_view auth_origin,
                                                       std::optional<std::string_view> language,
                                                       std::string_view state, std::string_view challenge,
                                                       std::optional<std::string_view> theme) {
  if (theme && *theme != "light" && *theme != "dark") return desktop::fail("invalid_theme");
  auto origin = boost::urls::parse_absolute_uri(auth_origin);
  if (!origin) return desktop::fail("invalid_origin");
  boost::urls::url url(*origin);
  url.set_path("/oauth/authorize");
  // The pairs are written in this order, with theme last and only when given.
  std::vector<std::pair<std::string, std::string>> pairs = {
      {"client_id", std::string(kClientId)},
      {"redirect_uri", std::string(kRedirectUri)},
      {"response_type", "code"},
      {"scope", "openid profile email offline_access"},
      {"state", std::string(state)},
      {"code_challenge", std::string(challenge)},
      {"code_challenge_method", "S256"},
      {"lang", web_language(language)},
  };
  if (theme) pairs.emplace_back("theme", std::string(*theme));
  url.set_encoded_query(form_pairs(pairs));
  return std::string(url.buffer());
}

}  // namespace platform_auth
