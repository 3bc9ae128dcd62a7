/*
 * Decides whether a request proves that it knows the secret, and builds the 401 reply when it does
 * not. check_access drives the rest: needs_secret exempts a request first, then bearer or, on a
 * hub path, query_token extracts what was presented, and same_secret compares it. redact_query
 * cuts a query at the same places and compares the same raw name as query_token, so both agree on
 * which parameters hold a token.
 */
#include "http/auth.h"

#include <algorithm>
#include <cctype>

namespace plot::http {

namespace {

constexpr std::string_view kTokenParameter = "access_token";

bool same_secret(std::string_view presented, std::string_view secret) {
  // Without the emptiness check an empty token would equal an empty secret; with it, an unset
  // secret grants nothing.
  return !secret.empty() && constant_time_equal(presented, secret);
}

// "Bearer <token>", the scheme compared without regard to case.
std::optional<std::string_view> bearer(std::optional<std::string_view> header) {
  if (!header) return std::nullopt;
  constexpr std::string_view scheme = "bearer ";
  // "Bearer " alone is 7 characters, so it counts as no token: the verdict becomes missing, not
  // invalid. It also keeps the index below in range.
  if (header->size() <= scheme.size()) return std::nullopt;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>((*header)[i])) != scheme[i]) return std::nullopt;
  }
  return header->substr(scheme.size());
}

// The value of the first "access_token" parameter, percent-decoded.
std::optional<std::string> query_token(std::string_view query) {
  // An end without "&" is clamped to the size, so start ends one past it and stops the loop:
  // "a=1&b" gives starts 0, 4 and 6.
  for (std::size_t start = 0; start <= query.size();) {
    const auto end = std::min(query.find('&', start), query.size());
    const auto piece = query.substr(start, end - start);
    const auto eq = piece.find('=');
    if (eq != std::string_view::npos && piece.substr(0, eq) == kTokenParameter) {
      return percent_decode(piece.substr(eq + 1));
    }
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace

bool is_hub(std::string_view path) { return path == "/plotHub" || path == "/cadHub"; }

bool needs_secret(std::string_view method, std::string_view path) {
  if (method == "OPTIONS") return false;
  return !(method == "GET" && path == "/api/lifecycle/health");
}

Access check_access(const Credentials& c, std::string_view secret) {
  if (!needs_secret(c.method, c.path)) return Access::granted;
  std::optional<std::string> presented;
  // A bearer token in the header wins even on a hub; a wrong one is not rescued by a right one in
  // the query.
  if (auto token = bearer(c.authorization)) presented = std::string(*token);
  else if (is_hub(c.path)) presented = query_token(c.query);
  if (!presented) return Access::missing;
  return same_secret(*presented, secret) ? Access::granted : Access::invalid;
}

Reply refusal(Access verdict) {
  Reply r = text_reply(401, verdict == Access::missing ? "Missing connection token" : "Invalid connection token");
  r.headers.emplace_back("WWW-Authenticate", "Bearer");
  return r;
}

std::string redact_query(std::string_view query) {
  std::string out;
  for (std::size_t start = 0;;) {
    const auto end = std::min(query.find('&', start), query.size());
    const auto piece = query.substr(start, end - start);
    if (start > 0) out += '&';
    out += piece.substr(0, piece.find('=')) == kTokenParameter ? std::string(kTokenParameter) + "=[redacted]"
                                                                 : std::string(piece);
    // Leaving here rather than in the loop condition keeps empty pieces, so "a&" still ends in
    // "&".
    if (end == query.size()) break;
    start = end + 1;
  }
  return out;
}

}  // namespace plot::http
