// Strict readers of what clients send: JSON that refuses duplicate members and keeps the
// members' order, and form-encoded pairs ("+" is a space) that refuse a key given twice.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/http.h"

namespace webplatform {

// nullopt for text that is not JSON or repeats a member of one object.
std::optional<nlohmann::ordered_json> parse_strict_json(std::string_view text);

struct FormPairs {
  std::vector<std::pair<std::string, std::string>> pairs;  // decoded, in order
  bool duplicate = false;
  bool malformed = false;

  const std::string* find(std::string_view key) const;
  std::vector<std::string> keys() const;
};
FormPairs parse_form(std::string_view encoded);

// "application/json", parameters allowed.
bool is_json_content_type(const Request& request);

// Parses a JSON body of a JSON route: 415 for another content type, 400 with `invalid_code`
// for a body that is not strict JSON.
struct JsonBody {
  std::optional<nlohmann::ordered_json> value;
  std::optional<Response> refusal;
};
JsonBody read_json_body(const Request& request, std::string_view invalid_code);

// 1 to 128 of [A-Za-z0-9_-].
bool is_safe_id(std::string_view id);
bool is_plain_decimal(std::string_view text);

}  // namespace webplatform
