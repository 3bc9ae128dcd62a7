/*
 * Turns JSON text into a DOM and reads typed values out of it, answering failures as text in a
 * desktop::Result. The path runs from parse to fields, which picks out the members of one record,
 * and on to the as_ converters, which take one value each. fields answers pointers into the parsed
 * document, so that document must outlive them and stay unmodified. The converters check the
 * stored type before reading, so a number is not turned into a string or the other way round.
 */
#include "mac_cad_install/record_json.h"

#include <limits>
#include <set>

namespace mac_cad_install::record {
namespace {

// Finds keys repeated inside one object; nlohmann's DOM parser would keep the last one.
class DuplicateKeyFinder : public nlohmann::json_sax<Json> {
 public:
  // Set just before key() stops the parse; parse() uses it to tell a repeated key from a syntax
  // error.
  std::optional<std::string> duplicate;

  // Scalars are accepted unseen, since just keys matter here; answering false from a handler would
  // stop the parse.
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    // Each open object gets its own set, so {"a":{"a":1}} passes while {"a":1,"a":2} stops at the
    // second key.
    keys_.emplace_back();
    return true;
  }
  bool key(string_t& k) override {
    if (!keys_.back().insert(k).second) {
      duplicate = k;
      return false;
    }
    return true;
  }
  bool end_object() override {
    keys_.pop_back();
    return true;
  }
  // Arrays need no level of their own, because an object inside one pushes its own set.
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error = ex.what();
    return false;
  }
  std::optional<std::string> error;

 private:
  // Keys seen so far in the open objects, innermost last.
  std::vector<std::set<std::string>> keys_;
};

std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer: return "integer `" + v.dump() + "`";
    case Json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
    // By default dump() throws on a string that is not valid UTF-8; with replace, bad bytes become
    // U+FFFD and the error text can still be built.
    case Json::value_t::string: return "string " + v.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

}  // namespace

// Reads the text twice: a first pass finds syntax errors and repeated keys without building
// anything, then a second builds the DOM.
desktop::Result<Json> parse(std::string_view text) {
  DuplicateKeyFinder finder;
  const bool clean = Json::sax_parse(text.begin(), text.end(), &finder);
  if (!clean) {
    if (finder.duplicate) return desktop::fail("duplicate field `" + *finder.duplicate + "`");
    return desktop::fail(finder.error.value_or("invalid JSON"));
  }
  // Unlike the SAX call, this parse reports failure by throwing, so the exception is turned into a
  // failed Result here.
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception& ex) {
    return desktop::fail(ex.what());
  }
}

std::string invalid_type(const Json& value, std::string_view expected) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

desktop::Result<std::vector<const Json*>> fields(const Json& value, std::string_view record_name,
                                                 std::initializer_list<Field> list) {
  std::vector<const Json*> out;
  if (value.is_array()) {
    std::size_t required = 0;
    // Array elements are matched by position, so optional fields belong at the end of the list.
    // With two required fields and one optional, sizes 2 and 3 pass, and size 2 leaves the third
    // pointer null.
    for (const Field& f : list) required += f.optional ? 0 : 1;
    if (value.size() < required || value.size() > list.size()) {
      return desktop::fail("invalid length " + std::to_string(value.size()) + ", expected " +
                           std::string(record_name) + " with " + std::to_string(list.size()) + " elements");
    }
    std::size_t i = 0;
    for (const Field& f : list) {
      (void)f;
      out.push_back(i < value.size() ? &value[i] : nullptr);
      ++i;
    }
    return out;
  }
  if (!value.is_object()) return desktop::fail(invalid_type(value, record_name));
  for (const Field& f : list) {
    auto it = value.find(std::string(f.name));
    if (it == value.end()) {
      if (!f.optional) return desktop::fail("missing field `" + std::string(f.name) + "`");
      out.push_back(nullptr);
    } else {
      out.push_back(&*it);
    }
  }
  return out;
}

desktop::Result<std::uint64_t> as_u64(const Json& value) {
  // The parser stores non-negative integers as unsigned, so -1 and 1.0 are refused. A Json built
  // in code from a signed int is refused too, even when positive.
  if (!value.is_number_unsigned()) return desktop::fail(invalid_type(value, "u64"));
  return value.get<std::uint64_t>();
}

desktop::Result<std::uint32_t> as_u32(const Json& value) {
  // The type test must come first, as get would convert a negative number. 4294967295 passes and
  // 4294967296 is refused.
  if (!value.is_number_unsigned() || value.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
    return desktop::fail(invalid_type(value, "u32"));
  }
  return static_cast<std::uint32_t>(value.get<std::uint64_t>());
}

desktop::Result<std::string> as_string(const Json& value) {
  if (!value.is_string()) return desktop::fail(invalid_type(value, "a string"));
  return value.get<std::string>();
}

desktop::Result<bool> as_bool(const Json& value) {
  if (!value.is_boolean()) return desktop::fail(invalid_type(value, "a boolean"));
  return value.get<bool>();
}

desktop::Result<std::string> as_bytes(const Json& value) {
  if (!value.is_array()) return desktop::fail(invalid_type(value, "a sequence"));
  std::string out;
  out.reserve(value.size());
  for (const Json& b : value) {
    // The error describes the offending element, not the array: [1,256] gives "invalid type:
    // integer `256`, expected u8".
    if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255) return desktop::fail(invalid_type(b, "u8"));
    out.push_back(static_cast<char>(b.get<std::uint64_t>()));
  }
  return out;
}

}  // namespace mac_cad_install::record
