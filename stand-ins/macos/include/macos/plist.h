// The project's only property-list reader: XML plists in UTF-8, nothing else, so no two
// readers can disagree about a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "macos/result.h"

namespace macos {

struct PlistDate {
  std::string text;  // ISO 8601 as written, e.g. "2026-12-15T19:10:00Z"
  bool operator==(const PlistDate&) const = default;
};

struct PlistData {
  std::vector<std::uint8_t> bytes;
  bool operator==(const PlistData&) const = default;
};

struct PlistEntry;
class PlistValue;
using PlistArray = std::vector<PlistValue>;
using PlistDict = std::vector<PlistEntry>;  // keys in file order, never repeated

class PlistValue {
 public:
  using Storage = std::variant<std::string, std::int64_t, double, bool, PlistDate, PlistData,
                               PlistArray, PlistDict>;

  PlistValue(Storage value) : value_(std::move(value)) {}

  const Storage& storage() const { return value_; }

  template <typename T>
  const T* get() const { return std::get_if<T>(&value_); }

  const std::string* as_string() const { return get<std::string>(); }
  const PlistDict* as_dict() const { return get<PlistDict>(); }
  const PlistArray* as_array() const { return get<PlistArray>(); }

  // In a dictionary: the value of the root's own key, compared byte for byte; nested
  // dictionaries are never searched. Null when missing or when this is no dictionary.
  const PlistValue* find(std::string_view key) const;

 private:
  Storage value_;
};

struct PlistEntry {
  std::string key;
  PlistValue value;
};

// Parses an XML property list. Anything else (binary, OpenStep, JSON, other encodings,
// malformed XML, unknown elements, stray text, a key without a value, bad numbers or
// Base64, a repeated key) fails with errc::not_a_plist and the reason as message.
Result<PlistValue> parse_plist(std::string_view document);

// Reads and parses a file of at most `max_bytes` bytes (larger: EFBIG "File too large").
Result<PlistValue> read_plist(const std::filesystem::path& file, std::size_t max_bytes);

// The text of a scalar value: a string exactly, an integer in decimal, a real as the
// shortest text that reads back the same, "true"/"false", a date as written, data as
// padded Base64. None for arrays and dictionaries.
std::optional<std::string> plist_scalar_text(const PlistValue& value);

}  // namespace macos
