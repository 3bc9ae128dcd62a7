// Reading fixed JSON records strictly: every listed key exactly once, in any order, other
// keys ignored, values of the declared type; an array holding the values in declaration
// order stands for the object. Errors are one line naming the key or the record.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/result.h"

namespace mac_cad_install::record {

using Json = nlohmann::json;

// Parses JSON text; a syntax error or a key repeated inside one object fails with the
// reader's text (syntax errors carry their line and column).
desktop::Result<Json> parse(std::string_view text);

struct Field {
  std::string_view name;
  bool optional = false;  // may be missing (answered as null)
};

// The field values of `value` read as the record `record_name` ("struct Journal"), in
// the order of `fields`; a missing optional field is answered as a null pointer.
desktop::Result<std::vector<const Json*>> fields(const Json& value, std::string_view record_name,
                                                 std::initializer_list<Field> fields);

// Typed values; the error names the expected type ("invalid type: string \"1\", expected u32").
desktop::Result<std::uint32_t> as_u32(const Json& value);
desktop::Result<std::uint64_t> as_u64(const Json& value);
desktop::Result<std::string> as_string(const Json& value);
desktop::Result<bool> as_bool(const Json& value);
// An array of numbers 0 to 255, as bytes.
desktop::Result<std::string> as_bytes(const Json& value);

// "invalid type: <what value is>, expected <expected>".
std::string invalid_type(const Json& value, std::string_view expected);

}  // namespace mac_cad_install::record
