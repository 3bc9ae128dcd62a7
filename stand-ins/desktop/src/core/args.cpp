// Argument extraction from a page call's arguments.
#include <cstdint>
#include <limits>
#include <type_traits>

#include "desktop/invocation.h"

namespace desktop::args {

// The reason goes in unescaped after the key and command, so a bad revision for
// present_launch_intent reads: invalid args `revision` for command `present_launch_intent`:
// missing required key. The tests compare this text in full, so its wording is fixed by them.
std::string error_text(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

namespace {

// A number that is the wrong kind of number is shown by its value, anything else by its type.
template <class T>
Result<T> wrong(std::string_view key, std::string_view command, std::string_view expected, const Json& v) {
  // bool counts as arithmetic in C++ and has to be excluded by hand. Asking for a bool and finding
  // 1 thus reports "got number", while asking for an unsigned integer and finding 1.5 reports "got
  // 1.5".
  const bool numeric = std::is_arithmetic_v<T> && !std::is_same_v<T, bool>;
  const std::string got = numeric && v.is_number() ? v.dump() : std::string(v.type_name());
  return fail(error_text(key, command, "expected " + std::string(expected) + ", got " + got));
}

// A non-negative integer, however the JSON value stores it.
bool is_unsigned(const Json& v) {
  // Parsed text stores 5 as unsigned, but a Json built from an int stores it as signed, so both
  // forms are accepted. Numbers stored as floating point fail both tests, even 1.0. The signed
  // read happens only when the value isn't unsigned, so a huge unsigned value is never wrapped
  // into a negative one.
  return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
}

}  // namespace

// Returns from the enclosing function and relies on its parameter names value, key and command. It
// has to come before the first dereference. A null pointer means the key is absent; a JSON null
// arrives as a valid pointer and is left to the type check.
#define DESKTOP_MISSING_CHECK                                                  \
  if (value == nullptr) return fail(error_text(key, command, "missing required key"))

template <>
Result<std::string> from_json<std::string>(const Json* value, std::string_view key, std::string_view command) {
  DESKTOP_MISSING_CHECK;
  if (!value->is_string()) return wrong<std::string>(key, command, "a string", *value);
  return value->get<std::string>();
}

template <>
Result<bool> from_json<bool>(const Json* value, std::string_view key, std::string_view command) {
  DESKTOP_MISSING_CHECK;
  if (!value->is_boolean()) return wrong<bool>(key, command, "a boolean", *value);
  return value->get<bool>();
}

template <>
Result<std::uint64_t> from_json<std::uint64_t>(const Json* value, std::string_view key, std::string_view command) {
  DESKTOP_MISSING_CHECK;
  if (!is_unsigned(*value)) return wrong<std::uint64_t>(key, command, "an unsigned integer", *value);
  return value->get<std::uint64_t>();
}

template <>
Result<std::uint32_t> from_json<std::uint32_t>(const Json* value, std::string_view key, std::string_view command) {
  DESKTOP_MISSING_CHECK;
  // The order matters: is_unsigned keeps strings and negative values away from the 64-bit read,
  // which would throw on the former and wrap the latter. 4294967295 passes and 4294967296 is
  // refused, not truncated to 0.
  if (!is_unsigned(*value) || value->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
    return wrong<std::uint32_t>(key, command, "an unsigned 32-bit integer", *value);
  }
  return static_cast<std::uint32_t>(value->get<std::uint64_t>());
}

template <>
Result<std::int64_t> from_json<std::int64_t>(const Json* value, std::string_view key, std::string_view command) {
  DESKTOP_MISSING_CHECK;
  // is_number_integer is also true for unsigned storage, where values above 9223372036854775807
  // would turn negative on conversion. Values in signed storage fit by definition and skip the
  // comparison.
  const bool fits = value->is_number_integer() &&
                    (!value->is_number_unsigned() ||
                     value->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
  if (!fits) return wrong<std::int64_t>(key, command, "an integer", *value);
  return value->get<std::int64_t>();
}

template <>
Result<double> from_json<double>(const Json* value, std::string_view key, std::string_view command) {
  DESKTOP_MISSING_CHECK;
  // Integers are accepted too and converted, so 3 reads as 3.0.
  if (!value->is_number()) return wrong<double>(key, command, "a number", *value);
  return value->get<double>();
}

template <>
Result<std::vector<std::string>> from_json<std::vector<std::string>>(const Json* value, std::string_view key,
                                                                     std::string_view command) {
  DESKTOP_MISSING_CHECK;
  bool ok = value->is_array();
  // Testing ok first keeps a non-array from being indexed, and it stops the loop at the first
  // element that isn't a string. An empty array passes and gives an empty vector.
  for (std::size_t i = 0; ok && i < value->size(); ++i) ok = (*value)[i].is_string();
  if (!ok) return wrong<std::vector<std::string>>(key, command, "an array of strings", *value);
  return value->get<std::vector<std::string>>();
}

// The one conversion with no type check: a JSON null succeeds here, and only an absent key is an
// error.
template <>
Result<Json> from_json<Json>(const Json* value, std::string_view key, std::string_view command) {
  DESKTOP_MISSING_CHECK;
  return *value;
}

#undef DESKTOP_MISSING_CHECK

}  // namespace desktop::args
