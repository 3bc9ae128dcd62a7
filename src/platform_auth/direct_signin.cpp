/*
 * Signs in by e-mailed code or by password, talking to the API directly. Addresses are normalised
 * and then checked before a request goes out. The code path takes two calls: request_email_code
 * stores the challenge in the state, and verify_email_code reads it from there and clears it after
 * a full sign-in. Both paths fetch tokens through post_for_tokens and pass them to complete_login
 * without a browser claim.
 */
#include "platform_auth/direct_signin.h"

#include <array>

#include "platform_auth/login.h"
#include "platform_auth/snapshot.h"

namespace platform_auth {
namespace {

using platform_http::TransportError;

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Unicode white space beyond ASCII, as UTF-8 byte sequences.
constexpr std::array<std::string_view, 19> kWideSpaces = {
    "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
    "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
    "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};

// Gives the byte length of the white space that starts at i, or 0 if there is none. The index must
// lie inside the text. Near the end substr returns a shorter piece, which simply does not match a
// longer sequence.
std::size_t space_at(std::string_view text, std::size_t i) {
  if (is_ascii_space(text[i])) return 1;
  for (const auto space : kWideSpaces) {
    if (text.substr(i, space.size()) == space) return space.size();
  }
  return 0;
}

// Works on whole UTF-8 sequences, so a no-break space (C2 A0) goes as two bytes and no half
// character is left behind. Text of nothing but white space becomes empty. The result is a view
// into the caller's text and lives no longer than that does.
std::string_view trim(std::string_view text) {
  while (!text.empty()) {
    const std::size_t n = space_at(text, 0);
    if (n == 0) break;
    text.remove_prefix(n);
  }
  while (!text.empty()) {
    bool trimmed = false;
    if (is_ascii_space(text.back())) {
      text.remove_suffix(1);
      trimmed = true;
    } else {
      // From the back it is unknown where the last character starts, so the sequences are compared
      // as suffixes instead of using space_at.
      for (const auto space : kWideSpaces) {
        if (text.ends_with(space)) {
          text.remove_suffix(space.size());
          trimmed = true;
          break;
        }
      }
    }
    if (!trimmed) break;
  }
  return text;
}

std::string transport_text(std::string_view context, const TransportError& error) {
  return std::string(context) + ": " + error.message;
}

// Posts a JSON body and reads the tokens from a 2xx reply. The context opens the text for a
// transport failure and is passed on for a refused status, so the user can tell which step failed;
// a parsing error is returned as parse_direct_tokens words it.
desktop::Result<DirectTokenResponse> post_for_tokens(PlatformAuthState& state, const std::string& path, const Json& body,
                                                     std::string_view context) {
  auto request = state.api_client().request("POST", api_origin() + path);
  request.header("Content-Type", "application/json").body(json_body(body));
  const auto outcome = request.send();
  if (const auto* error = std::get_if<TransportError>(&outcome)) return desktop::fail(transport_text(context, *error));
  const auto& response = std::get<Response>(outcome);
  if (response.status < 200 || response.status > 299) return desktop::fail(response_error(context, response));
  return parse_direct_tokens(response.body);
}

}  // namespace

std::string normalize_email(std::string_view text) {
  std::string out(trim(text));
  for (char& c : out) {
    // Only ASCII letters are lowered; bytes of other characters stay as they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_valid_email(std::string_view address) {
  if (address.empty() || address.size() > 254) return false;
  for (std::size_t i = 0; i < address.size(); ++i) {
    // Looks at each byte offset, so white space inside the address is found too, including the
    // multi-byte kinds.
    if (space_at(address, i) != 0) return false;
  }
  const auto at = address.find('@');
  if (at == std::string_view::npos || at == 0 || at > 64) return false;
  const std::string_view domain = address.substr(at + 1);
  return domain.find('.') != std::string_view::npos && !domain.starts_with('.') &&
         domain.find('@') == std::string_view::npos && !address.ends_with('.');
}

desktop::Result<Json> request_email_code(PlatformAuthState& state, std::string_view email) {
  const std::string address = normalize_email(email);
  if (!is_valid_email(address)) return desktop::fail("Enter a valid email address");
  Json body = Json::object();
  body["email"] = address;
  body["purpose"] = "login";
  body["clientId"] = std::string(kClientId);
  auto request = state.api_client().request("POST", api_origin() + "/v1/auth/email/challenges");
  request.header("X-VAskor-Client", std::string(kClientId))
      .header("Content-Type", "application/json")
      .body(json_body(body));
  const auto outcome = request.send();
  constexpr std::string_view kContext = "Verification-code request failed";
  if (const auto* error = std::get_if<TransportError>(&outcome)) return desktop::fail(transport_text(kContext, *error));
  const auto& response = std::get<Response>(outcome);
  if (response.status < 200 || response.status > 299) return desktop::fail(response_error(kContext, response));
  // Parsed without exceptions, so malformed text arrives as a discarded value and is reported like
  // a reply of the wrong kind.
  const auto reply = nlohmann::json::parse(response.body, nullptr, false);
  if (reply.is_discarded() || !reply.is_object()) return desktop::fail("the reply is not a JSON object");
  for (const char* key : {"challengeId", "expiresAt"}) {
    // Presence is tested first because reading a missing key from a const JSON object is not
    // allowed in nlohmann::json.
    if (!reply.contains(key) || !reply[key].is_string()) return desktop::fail(std::string("missing text field `") + key + "`");
  }
  // Stored only once both fields are known to be text, so a failed request leaves an earlier
  // challenge in place.
  state.set_email_challenge(PendingEmailChallenge{reply["challengeId"].get<std::string>(), address});
  Json snapshot = Json::object();
  snapshot["email"] = address;
  snapshot["expiresAt"] = reply["expiresAt"].get<std::string>();
  return snapshot;
}

desktop::Result<Json> verify_email_code(PlatformAuthState& state, std::string_view code) {
  // Supplies the challenge id for the request below; without a stored challenge nothing is sent.
  const auto challenge = state.email_challenge();
  if (!challenge) return desktop::fail("Request an email code first");
  Json body = Json::object();
  body["challengeId"] = challenge->challenge_id;
  // Only white space around the code is removed, as pasted text often carries some; inner
  // characters are sent as typed.
  body["code"] = std::string(trim(code));
  body["clientId"] = std::string(kClientId);
  auto tokens = post_for_tokens(state, "/v1/auth/email/verify", body, "Verification failed");
  if (!tokens) return desktop::fail(tokens.error());
  auto snapshot = complete_login(state, tokens.value(), std::nullopt);
  if (!snapshot) return snapshot;
  // Cleared last: after a wrong code or a failed profile request the challenge is still there for
  // another try.
  state.set_email_challenge(std::nullopt);
  return snapshot;
}

desktop::Result<Json> password_login(PlatformAuthState& state, std::string_view email, const std::string& password) {
  const std::string address = normalize_email(email);
  if (!is_valid_email(address)) return desktop::fail("Enter a valid email address");
  Json body = Json::object();
  body["email"] = address;
  // Sent exactly as given, unlike the address, since blanks and letter case can be part of a
  // password.
  body["password"] = password;
  body["clientId"] = std::string(kClientId);
  auto tokens = post_for_tokens(state, "/v1/auth/password/login", body, "Password sign-in failed");
  if (!tokens) return desktop::fail(tokens.error());
  return complete_login(state, tokens.value(), std::nullopt);
}

}  // namespace platform_auth
