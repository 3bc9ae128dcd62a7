/*
 * Turns sign-in callback links into typed values and keeps their codes out of logs.
 * browser_callback parses the text, checks the address and then the query, and yields either a
 * code or an error together with its state; callback_fingerprint reduces that result to a digest
 * for spotting repeats. auth_callback_args and redact_callback_args work on argument lists: the
 * first needs a link that parses, the second also catches text that merely begins like one.
 */
#include "platform_auth/callback_url.h"

#include <openssl/evp.h>

#include <algorithm>

namespace platform_auth {
namespace {

bool has_control_character(std::string_view value) {
  // Below U+0020, U+007F, and the C1 controls U+0080..U+009F (UTF-8: C2 80..C2 9F).
  for (std::size_t i = 0; i < value.size(); ++i) {
    const auto c = static_cast<unsigned char>(value[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // The two-byte C1 form needs a following byte, so a C2 at the very end is passed over; C2 A0
    // lies outside the range and is accepted.
    if (c == 0xC2 && i + 1 < value.size()) {
      const auto next = static_cast<unsigned char>(value[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

}  // namespace

std::array<std::uint8_t, 32> callback_fingerprint(const Callback& callback) {
  std::string data;
  if (const auto* code = std::get_if<CodeCallback>(&callback)) {
    // The tag byte keeps a code and an error with equal text apart. The zero byte marks where the
    // state ends: browser_callback admits no control characters, so it cannot occur inside a value
    // from there.
    data = code->state + '\0' + '\x01' + code->code;
  } else {
    const auto& error = std::get<ErrorCallback>(callback);
    data = error.state + '\0' + '\x02' + error.error;
  }
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return digest;
}

bool is_auth_callback_url(const shell::ParsedUrl& url) {
  return url.scheme == "vaskor-pelvar" && url.host == "auth" && url.path == "/callback";
}

std::optional<Callback> browser_callback(std::string_view text) {
  if (text.size() > kMaxCallbackUrlBytes) return std::nullopt;
  const auto url = shell::parse_absolute_url(text);
  if (!url || !is_auth_callback_url(*url)) return std::nullopt;
  if (url->has_user || url->has_password || url->has_port || url->has_fragment) {
    return std::nullopt;
  }
  std::optional<std::string> code, state, error;
  for (const auto& [key, value] : url->query) {
    // Stays null for unknown keys, which are skipped unchecked; a known key may appear once, with
    // a non-empty value.
    std::optional<std::string>* slot = nullptr;
    if (key == "code") slot = &code;
    if (key == "state") slot = &state;
    if (key == "error") slot = &error;
    if (key == "handoff" || key == "verifier") return std::nullopt;
    if (slot == nullptr) continue;
    if (slot->has_value() || value.empty() || has_control_character(value)) return std::nullopt;
    *slot = value;
  }
  if (!state || state->size() > kMaxStateBytes) return std::nullopt;
  // Both present or both absent is refused, so below this line exactly one holds a value and error
  // can be read without a test.
  if (code.has_value() == error.has_value()) return std::nullopt;
  if (code) {
    if (code->size() > kMaxCodeBytes) return std::nullopt;
    return CodeCallback{*code, *state};
  }
  if (error->size() > kMaxErrorBytes) return std::nullopt;
  return ErrorCallback{*error, *state};
}

std::vector<shell::ParsedUrl> auth_callback_args(const std::vector<std::string>& args) {
  std::vector<shell::ParsedUrl> out;
  for (const std::string& arg : args) {
    if (auto url = shell::parse_absolute_url(arg); url && is_auth_callback_url(*url)) {
      out.push_back(std::move(*url));
    }
  }
  return out;
}

namespace {

// The callback's scheme and host in any case, then its path: whatever follows (a query, a
// fragment, text no URL parser accepts) may hold a code, so it is never judged further.
bool starts_like_a_callback(std::string_view arg) {
  constexpr std::string_view kAuthority = "vaskor-pelvar://auth";
  constexpr std::string_view kPath = "/callback";
  if (arg.size() < kAuthority.size() + kPath.size()) return false;
  for (std::size_t i = 0; i < kAuthority.size(); ++i) {
    char c = arg[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kAuthority[i]) return false;
  }
  return arg.substr(kAuthority.size(), kPath.size()) == kPath;
}

}  // namespace

std::vector<std::string> redact_callback_args(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  out.reserve(args.size());
  for (const std::string& arg : args) {
    const auto url = shell::parse_absolute_url(arg);
    // Either test covers what the other misses: the prefix test takes links the parser rejects,
    // the parsed one takes forms such as auth/./callback, whose path becomes /callback only once
    // resolved.
    const bool callback = starts_like_a_callback(arg) || (url && is_auth_callback_url(*url));
    out.push_back(callback ? std::string(kRedactedCallback) : arg);
  }
  return out;
}

}  // namespace platform_auth
