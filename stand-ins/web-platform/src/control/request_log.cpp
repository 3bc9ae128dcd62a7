/*
 * Builds the JSON log entry for one handled request. make_log_entry walks the exchange and the
 * optional response, sending query values, headers and bodies through the masking functions before
 * they are stored in the entry. Bodies go through describe_body, which picks a representation from
 * the content type. Members keep insertion order, so the order of the assignments is the layout of
 * the entry.
 */
#include "control/request_log.h"

#include "control/masking.h"
#include "crypto/tokens.h"
#include "server/parse.h"
#include "state/clock.h"

namespace webplatform {
namespace {

// Yields one of four kinds: empty, form, json or bytes. The email_code flag is passed on so that
// "code" is masked correctly in each parsed form.
nlohmann::ordered_json describe_body(const std::string& body, const std::optional<std::string>& content_type,
                                     bool email_code) {
  if (body.empty()) return {{"kind", "empty"}};
  // Parameters are cut off and case is folded, so "Application/JSON; charset=utf-8" compares as
  // "application/json". A missing header gives an empty type and ends in the bytes case.
  const std::string type = content_type ? lower(content_type->substr(0, content_type->find(';'))) : "";
  if (type == "application/x-www-form-urlencoded") {
    const FormPairs form = parse_form(body);
    nlohmann::ordered_json fields = nlohmann::ordered_json::object();
    for (const auto& [key, value] : form.pairs) fields[key] = mask_value(key, value, email_code);
    return {{"kind", "form"}, {"keys", form.keys()}, {"fields", fields}};
  }
  if (type == "application/json") {
    // Text that fails strict parsing falls through to the bytes case below, so a broken JSON body
    // is logged by length and hash rather than by content.
    if (auto parsed = parse_strict_json(body)) {
      nlohmann::ordered_json keys = nlohmann::ordered_json::array();
      // Lists top-level names only; an array or a plain value leaves the list empty.
      if (parsed->is_object()) {
        for (auto it = parsed->begin(); it != parsed->end(); ++it) keys.push_back(it.key());
      }
      mask_json(*parsed, email_code);
      return {{"kind", "json"}, {"keys", keys}, {"value", *parsed}};
    }
  }
  return {{"kind", "bytes"}, {"length", body.size()}, {"sha256", crypto::sha256_hex(body)}};
}

// Compares the lowercased name, since HTTP header names are case-insensitive.
std::string masked_header(const std::string& name, const std::string& value) {
  const std::string key = lower(name);
  if (key == "authorization") return mask_authorization(value);
  if (key == "cookie" || key == "set-cookie") return "***";
  if (key == "location") return mask_url(value);
  return value;
}

}  // namespace

nlohmann::ordered_json make_log_entry(const Exchange& exchange, const Response* response, std::string_view outcome,
                                      std::optional<int> fault_id, std::int64_t duration_ms, std::int64_t at_ms) {
  const Request& request = exchange.request;
  // The exact path decides what "code" means for the query, the request body and the response body
  // alike.
  const bool email_code = request.path == "/v1/auth/email/verify";
  nlohmann::ordered_json entry;
  entry["at"] = rfc3339(at_ms);
  entry["listener"] = listener_name(exchange.listener);
  entry["method"] = request.method;
  entry["path"] = request.path;
  nlohmann::ordered_json query = nlohmann::ordered_json::object();
  for (const auto& [key, value] : parse_form(request.query).pairs) query[key] = mask_value(key, value, email_code);
  entry["query"] = query;
  nlohmann::ordered_json names = nlohmann::ordered_json::array();
  nlohmann::ordered_json headers = nlohmann::ordered_json::object();
  // A repeated header appears each time in headerNames, but in headers the last value replaces
  // earlier ones, as both share one lowercased key.
  for (const auto& [name, value] : request.headers) {
    names.push_back(name);
    headers[lower(name)] = masked_header(name, value);
  }
  entry["headerNames"] = names;
  entry["headers"] = headers;
  entry["body"] = describe_body(request.body, request.header("Content-Type"), email_code);
  // A null response means none to log: status becomes null, and "response" and "location" are left
  // out. Otherwise Location is the only response header copied to the entry.
  if (response) {
    entry["status"] = response->status;
    entry["response"] = describe_body(response->body, response->header("Content-Type"), email_code);
    if (auto location = response->header("Location")) entry["location"] = mask_url(*location);
  } else {
    entry["status"] = nullptr;
  }
  // Serialising and parsing again turns the checks into the ordered JSON type the entry uses.
  entry["checks"] = nlohmann::ordered_json::parse(exchange.checks.dump());
  // An empty account and an absent fault id are both written as null, so the two members are
  // present in every entry.
  entry["account"] = exchange.account.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(exchange.account);
  entry["fault"] = fault_id ? nlohmann::ordered_json(*fault_id) : nlohmann::ordered_json();
  entry["outcome"] = outcome;
  entry["durationMs"] = duration_ms;
  return entry;
}

}  // namespace webplatform
