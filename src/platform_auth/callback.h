// Intake of browser sign-in callbacks (vaskor-pelvar://auth/callback?...): recognising
// them, validating them, queueing each one once for the front end, and keeping their
// codes out of the shell's logs. The sign-in flow itself builds on this state.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/url.h"

namespace platform_auth {

inline constexpr std::size_t kMaxCallbackUrlBytes = 8192;
inline constexpr std::size_t kMaxCodeBytes = 4096;
inline constexpr std::size_t kMaxStateBytes = 256;
inline constexpr std::size_t kMaxErrorBytes = 128;
inline constexpr std::size_t kCallbackQueueLimit = 16;
inline constexpr std::size_t kSeenCallbackLimit = 64;
inline constexpr std::string_view kRedactedCallback = "vaskor-pelvar://auth/callback?[redacted]";

struct CodeCallback {
  std::string code, state;
};
struct ErrorCallback {
  std::string error, state;
};
using Callback = std::variant<CodeCallback, ErrorCallback>;

// Scheme "vaskor-pelvar", host "auth", path "/callback"; nothing else is looked at.
bool is_auth_callback_url(const shell::ParsedUrl& url);

// A usable callback, or none ("invalid_auth_callback").
std::optional<Callback> browser_callback(std::string_view text);

// The arguments that parse as absolute URLs and are sign-in callbacks, in order.
std::vector<shell::ParsedUrl> auth_callback_args(const std::vector<std::string>& args);

// The list with every sign-in callback replaced by kRedactedCallback, for the logs.
std::vector<std::string> redact_callback_args(const std::vector<std::string>& args);

struct BrowserLoginState {
  std::deque<std::string> pending_callbacks;
  std::deque<std::array<std::uint8_t, 32>> seen_callbacks;
  std::uint64_t attempt_generation = 0;
};

// The sign-in state object. Its default form is signed out with an empty callback queue.
class PlatformAuthState {
 public:
  // Queues a validated callback once; false for an unusable, repeated or excess callback.
  bool enqueue_browser_callback(std::string_view text);
  // The oldest waiting callback URL, removed from the queue.
  std::optional<std::string> take_pending_callback();

 private:
  std::mutex browser_login_mutex_;
  BrowserLoginState browser_login_;
};

}  // namespace platform_auth
