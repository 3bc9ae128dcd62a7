// Browser sign-in callbacks (vaskor-pelvar://auth/callback?...): recognising them,
// validating them, and keeping their codes out of the shell's logs.
#pragma once

#include <array>
#include <cstdint>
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

// SHA-256 over the state, 0x00, 0x01 (code) or 0x02 (error), and the code or error: two
// deliveries of one callback share it, whatever else their URLs carry.
std::array<std::uint8_t, 32> callback_fingerprint(const Callback& callback);

// The arguments that parse as absolute URLs and are sign-in callbacks, in order.
std::vector<shell::ParsedUrl> auth_callback_args(const std::vector<std::string>& args);

// The list with every sign-in callback replaced by kRedactedCallback, for the logs.
std::vector<std::string> redact_callback_args(const std::vector<std::string>& args);

}  // namespace platform_auth
