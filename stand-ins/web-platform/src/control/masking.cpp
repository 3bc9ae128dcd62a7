/*
 * Replaces secrets in JSON values, URLs and Authorization headers with masks fit for a log.
 * mask_value makes the decision from the member or parameter name, and mask_json and mask_url
 * apply it to each string member or query pair they visit. mask_authorization has no name to go by
 * and works from the shape of the value.
 */
#include "control/masking.h"

#include <array>

#include "crypto/tokens.h"
#include "server/http.h"
#include "server/parse.h"

namespace webplatform {
namespace {

// Names are compared exactly, case included, which is why both the snake_case and camelCase
// spellings are listed.
constexpr std::array<std::string_view, 8> kFingerprinted = {
    "access_token", "refresh_token", "accessToken", "refreshToken",
    "code_verifier", "codeVerifier", "verifier", "code"};
constexpr std::array<std::string_view, 2> kHidden = {"password", "sessionCookie"};

bool contains(const auto& table, std::string_view key) {
  for (auto entry : table) {
    if (entry == key) return true;
  }
  return false;
}

// Percent-encodes a query part but leaves '*' and '#' alone, so a mask stays readable as "***#"
// and its digits. A space becomes %20.
std::string form_escape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Bytes are read as unsigned so that c >> 4 stays within 0 to 15 for values above 127; a
  // negative char would index outside kHex.
  for (unsigned char c : text) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || c == '.' || c == '~' || c == '*' || c == '#' || c == ':' || c == '/';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

// Equal secrets give equal fingerprints, so one token can be followed across log entries.
std::string mask_fingerprint(std::string_view secret) {
  return "***#" + crypto::sha256_hex(secret).substr(0, 8);
}

std::string mask_value(std::string_view key, std::string_view value, bool email_code) {
  // Must come before the fingerprint test because "code" is in that table too. Six digits allow
  // only a million values, so a hash prefix could be turned back by trying them all.
  if (contains(kHidden, key) || (email_code && key == "code")) return "***";
  if (contains(kFingerprinted, key)) return mask_fingerprint(value);
  return std::string(value);
}

void mask_json(nlohmann::ordered_json& value, bool email_code) {
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (it.value().is_string()) {
        it.value() = mask_value(it.key(), it.value().get<std::string>(), email_code);
      } else {
        mask_json(it.value(), email_code);
      }
    }
  } else if (value.is_array()) {
    for (auto& item : value) mask_json(item, email_code);
  }
}

// Rebuilds the query pair by pair: "/cb?code=abc&state=x" keeps state=x, while abc becomes "***#"
// and eight hex digits. A URL without a query is returned unchanged.
std::string mask_url(std::string_view url) {
  // The fragment is split off first so that a '?' inside it is not mistaken for the start of the
  // query.
  const auto fragment_at = url.find('#');
  const std::string_view fragment = fragment_at == std::string_view::npos ? "" : url.substr(fragment_at);
  const std::string_view without_fragment = url.substr(0, fragment_at);
  const auto query_at = without_fragment.find('?');
  if (query_at == std::string_view::npos) return std::string(url);
  const FormPairs form = parse_form(without_fragment.substr(query_at + 1));
  // A query that cannot be parsed has no dependable names to judge by, so all of it is hidden.
  if (form.malformed) return std::string(without_fragment.substr(0, query_at)) + "?***" + std::string(fragment);
  std::string out(without_fragment.substr(0, query_at + 1));
  bool first = true;
  for (const auto& [key, value] : form.pairs) {
    if (!first) out += '&';
    first = false;
    out += form_escape(key) + "=" + form_escape(mask_value(key, value, false));
  }
  return out + std::string(fragment);
}

std::string mask_authorization(std::string_view value) {
  const auto space = value.find(' ');
  // Without a space the scheme cannot be told from the credential, so the whole value is hidden.
  if (space == std::string_view::npos) return "***";
  return std::string(value.substr(0, space)) + " " + mask_fingerprint(value.substr(space + 1));
}

}  // namespace webplatform
