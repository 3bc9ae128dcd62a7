// JSON reading that refuses what nlohmann would silently accept: a key repeated inside one
// object. Durable files and service descriptors must never have two readers disagree on
// which of two values counts.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <variant>

namespace shell {

struct JsonError {
  std::string message;
};

// The parsed value, or the reader's error text (syntax errors and repeated keys alike).
std::variant<nlohmann::ordered_json, JsonError> parse_strict_json(std::string_view text);

// True when `value` is a JSON integer written without sign, fraction or exponent.
bool is_plain_unsigned(const nlohmann::ordered_json& value);

}  // namespace shell
