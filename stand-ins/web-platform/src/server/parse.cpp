/*
 * Turns client input into values that handlers can use and reports malformed input through the
 * result: nullopt, a flag or a ready error reply. read_json_body checks the content type before it
 * parses and leaves exactly one of value and refusal set. The form reader only flags a repeated
 * key or bad encoding, so its caller has to look at both flags before relying on the pairs.
 */
#include "server/parse.h"

#include <boost/url/parse_query.hpp>
#include <boost/url/params_encoded_view.hpp>

#include <set>

namespace webplatform {
namespace {

// Thrown out of the parser callback to stop at the first repeated member, and caught again in
// parse_strict_json.
struct DuplicateMember {};

}  // namespace

std::optional<nlohmann::ordered_json> parse_strict_json(std::string_view text) {
  // One set of member names for each object still open. {"a":{"a":1}} passes because the inner
  // name lands in its own set, while {"a":1,"a":2} fails on the second insert.
  std::vector<std::set<std::string>> seen;
  auto callback = [&seen](int, nlohmann::ordered_json::parse_event_t event, nlohmann::ordered_json& parsed) {
    using Event = nlohmann::ordered_json::parse_event_t;
    if (event == Event::object_start) seen.emplace_back();
    if (event == Event::object_end) seen.pop_back();
    if (event == Event::key && !seen.empty()) {
      if (!seen.back().insert(parsed.get<std::string>()).second) throw DuplicateMember{};
    }
    return true;
  };
  try {
    return nlohmann::ordered_json::parse(text.begin(), text.end(), callback);
  } catch (const DuplicateMember&) {
    return std::nullopt;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

const std::string* FormPairs::find(std::string_view key) const {
  for (const auto& [k, v] : pairs) {
    if (k == key) return &v;
  }
  return nullptr;
}

std::vector<std::string> FormPairs::keys() const {
  std::vector<std::string> out;
  for (const auto& pair : pairs) out.push_back(pair.first);
  return out;
}

FormPairs parse_form(std::string_view encoded) {
  FormPairs form;
  // Empty input is a well-formed form with no pairs, whatever the query parser would make of it.
  if (encoded.empty()) return form;
  auto parsed = boost::urls::parse_query(encoded);
  if (!parsed) {
    form.malformed = true;
    return form;
  }
  boost::urls::encoding_opts plus_is_space(true, false, false);
  std::set<std::string> seen;
  for (const auto& param : *parsed) {
    std::string key = param.key.decode(plus_is_space);
    // A key without "=" reads the same as one with an empty value.
    std::string value = param.has_value ? param.value.decode(plus_is_space) : std::string();
    // Keys are compared after decoding, so "a" and "%61" count as the same key. Both pairs are
    // kept, and find returns the first.
    if (!seen.insert(key).second) form.duplicate = true;
    form.pairs.emplace_back(std::move(key), std::move(value));
  }
  return form;
}

bool is_json_content_type(const Request& request) {
  const auto type = request.header("Content-Type");
  if (!type) return false;
  // Without a ";" find gives npos and substr takes the whole value. "Application/JSON ;
  // charset=utf-8" becomes "application/json " here, and the loop below drops the space.
  const std::string media = lower(type->substr(0, type->find(';')));
  auto trimmed = media;
  while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
  return trimmed == "application/json";
}

JsonBody read_json_body(const Request& request, std::string_view invalid_code) {
  JsonBody result;
  if (!is_json_content_type(request)) {
    result.refusal = error_reply(415, "unsupported_media_type");
    return result;
  }
  result.value = parse_strict_json(request.body);
  if (!result.value) result.refusal = error_reply(400, invalid_code);
  return result;
}

bool is_safe_id(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  for (char c : id) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool is_plain_decimal(std::string_view text) {
  // Nineteen digits fit an unsigned 64-bit integer. Leading zeros pass, signs do not.
  if (text.empty() || text.size() > 19) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace webplatform
