// Small helpers shared by every module: times, random ids, text checks and JSON output.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace plot {

using ojson = nlohmann::ordered_json;

// A value or an error message; used where a failure is an expected outcome.
template <typename T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  static Result failure(std::string message) { return Result(Error{std::move(message)}); }
  explicit operator bool() const { return v_.index() == 0; }
  const T& value() const { return std::get<0>(v_); }
  T& value() { return std::get<0>(v_); }
  const std::string& error() const { return std::get<1>(v_).message; }

 private:
  struct Error {
    std::string message;
  };
  explicit Result(Error e) : v_(std::move(e)) {}
  std::variant<T, Error> v_;
};

// UTC ISO 8601 with milliseconds and "Z", for example 2026-12-15T19:10:00.123Z.
std::string iso8601_utc(std::chrono::system_clock::time_point t);
std::string iso8601_utc_now();

// Lower-case hexadecimal text of `bytes` random bytes from the system's CSPRNG.
std::string random_hex(std::size_t bytes);

// Compares two secrets without leaking where they differ; a length difference is a difference.
bool constant_time_equal(std::string_view a, std::string_view b);

bool is_valid_utf8(std::string_view s);
// Replaces every invalid UTF-8 sequence by U+FFFD.
std::string sanitize_utf8(std::string_view s);
// True when `s` holds a byte below 0x20 or 0x7F.
bool has_control_chars(std::string_view s);
// The bytes of the control character (C0, DEL or C1, in UTF-8) that starts at `i`; 0 when
// none does.
std::size_t control_length(std::string_view s, std::size_t i);

// Compact JSON with raw UTF-8 (no \u escapes for non-ASCII); invalid UTF-8 is replaced.
std::string dump_json(const ojson& j);

// Deepest nesting of arrays and objects any request, record or stored text may have.
inline constexpr int kMaxJsonDepth = 64;
bool json_nesting_exceeds(std::string_view text, int max_depth);

// Parses JSON text; nullopt for empty, invalid JSON, invalid UTF-8 or nesting deeper than
// kMaxJsonDepth.
std::optional<ojson> parse_json(std::string_view text);

// Percent-decodes one path segment or query value ("+" stays "+"); nullopt when malformed.
std::optional<std::string> percent_decode(std::string_view s);

// Every byte outside A-Z a-z 0-9 - . _ ~ as %XX (upper case).
std::string percent_encode_all(std::string_view s);

// 1-128 characters of ASCII letters, digits and the given extra punctuation.
bool is_safe_name(std::string_view s, std::string_view extra);

std::string trim_ascii(std::string_view s);

// True when the name ends in ".pdf" in any letter case.
bool ends_with_pdf(std::string_view name);

}  // namespace plot
