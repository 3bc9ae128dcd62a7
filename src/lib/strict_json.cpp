/*
 * Parses JSON through nlohmann's callback parser while keeping a stack with one set of keys per
 * open object. A key already in the top set marks the text as refused, but parsing runs on, so a
 * later syntax error is the one reported. Errors from nlohmann come back as JsonError and do not
 * leave parse_strict_json as exceptions.
 */
#include "lib/strict_json.h"

#include <set>
#include <vector>

namespace shell {

std::variant<nlohmann::ordered_json, JsonError> parse_strict_json(std::string_view text) {
  using json = nlohmann::ordered_json;
  std::vector<std::set<std::string>> keys;
  std::string repeated;
  auto callback = [&](int /*depth*/, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        keys.emplace_back();
        break;
      case json::parse_event_t::object_end:
        if (!keys.empty()) keys.pop_back();
        break;
      case json::parse_event_t::key:
        if (!keys.empty() && !keys.back().insert(parsed.get<std::string>()).second &&
            repeated.empty()) {
          repeated = parsed.get<std::string>();
        }
        break;
      default:
        break;
    }
    // True keeps the value just parsed; false would drop it from the result.
    return true;
  };
  try {
    json value = json::parse(text.begin(), text.end(), callback);
    if (!repeated.empty()) {
      return JsonError{"duplicate key \"" + repeated + "\""};
    }
    return value;
  } catch (const json::exception& e) {
    return JsonError{e.what()};
  }
}

bool is_plain_unsigned(const nlohmann::ordered_json& value) {
  // The parser stores non-negative integer literals as unsigned; "1.0", "1e0" and "-1"
  // become floats or signed values and never count.
  return value.is_number_unsigned();
}

}  // namespace shell
