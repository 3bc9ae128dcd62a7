// Argument extraction: a table of JSON values and requested types.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "core/test_names.h"
#include "desktop/invocation.h"

namespace desktop {
namespace {

// One row of the table: which type to ask for, what the JSON holds and the exact outcome.
struct ArgCase {
  const char* what;
  std::function<std::string(const Json*)> read;  // "ok" or the error text
  // Json(nullptr) and std::nullopt are different inputs: the first is a key present with null, the
  // second no key at all.
  std::optional<Json> value;                     // none: the key is missing
  std::string expected;
};

// Hides T behind a common function type, so that rows for different C++ types fit in one table.
// The extracted value itself is dropped; a row only tells success from the exact error text.
template <class T>
std::function<std::string(const Json*)> as() {
  return [](const Json* v) {
    auto r = args::from_json<T>(v, "revision", "present_launch_intent");
    return r.ok() ? std::string("ok") : r.error();
  };
}

std::string text(const char* reason) {
  return std::string("invalid args `revision` for command `present_launch_intent`: ") + reason;
}

class Extraction : public ::testing::TestWithParam<ArgCase> {};
TEST_P(Extraction, Table) {
  const ArgCase& c = GetParam();
  // &*c.value points into the parameter that the test framework keeps, so the pointer stays valid
  // during the call.
  EXPECT_EQ(c.read(c.value ? &*c.value : nullptr), c.expected);
}
// The limits are tested on both sides: 4294967295 is the last value for 32 bits and 4294967296 the
// first refused, shown by its value. Non-numeric mismatches show a type name instead, which is why
// the array holding 1 reports "got array" and not the offending element.
INSTANTIATE_TEST_SUITE_P(
    Table, Extraction,
    ::testing::Values(
        ArgCase{"missing", as<std::uint64_t>(), std::nullopt, text("missing required key")},
        ArgCase{"null for required", as<std::uint64_t>(), Json(nullptr), text("expected an unsigned integer, got null")},
        ArgCase{"null as Json", as<Json>(), Json(nullptr), "ok"},
        ArgCase{"numeric string for u64", as<std::uint64_t>(), Json("1"),
                text("expected an unsigned integer, got string")},
        ArgCase{"negative for u64", as<std::uint64_t>(), Json(-1), text("expected an unsigned integer, got -1")},
        ArgCase{"fraction for u64", as<std::uint64_t>(), Json(1.5), text("expected an unsigned integer, got 1.5")},
        ArgCase{"2^64-1 for u64", as<std::uint64_t>(), Json(UINT64_MAX), "ok"},
        ArgCase{"u32 limit", as<std::uint32_t>(), Json(4294967295u), "ok"},
        ArgCase{"past u32", as<std::uint32_t>(), Json(4294967296u),
                text("expected an unsigned 32-bit integer, got 4294967296")},
        ArgCase{"fraction for i64", as<std::int64_t>(), Json(1.5), text("expected an integer, got 1.5")},
        ArgCase{"negative i64", as<std::int64_t>(), Json(-7), "ok"},
        ArgCase{"boolean for text", as<std::string>(), Json(true), text("expected a string, got boolean")},
        ArgCase{"number for bool", as<bool>(), Json(1), text("expected a boolean, got number")},
        ArgCase{"array with a number for text[]", as<std::vector<std::string>>(), Json::array({1}),
                text("expected an array of strings, got array")},
        ArgCase{"array of text", as<std::vector<std::string>>(), Json::array({"a", "b"}), "ok"},
        ArgCase{"integer for double", as<double>(), Json(3), "ok"}),
    test::CaseName());

// Optional reads forgive an absent key and a null, but not a wrong type: "3" is still an error for
// an integer.
TEST(Extraction, OptionalReadsMissingAndNullAsAbsent) {
  // Through an Invocation, as command handlers read them.
  Invocation call("x", Json{{"a", nullptr}, {"b", 2}, {"c", "3"}}, nullptr, 0, Responder(nullptr), nullptr);
  // Two layers are opened here: value() takes the successful result, and has_value() then asks
  // whether that result holds anything.
  EXPECT_FALSE(args::optional<std::uint64_t>(call, "a").value().has_value());
  EXPECT_FALSE(args::optional<std::uint64_t>(call, "missing").value().has_value());
  // Json stores this 2 as a signed integer, so the line also covers the signed branch of the
  // unsigned check.
  EXPECT_EQ(args::optional<std::uint64_t>(call, "b").value(), 2u);
  EXPECT_EQ(args::optional<std::uint64_t>(call, "c").error(),
            "invalid args `c` for command `x`: expected an unsigned integer, got string");
}

}  // namespace
}  // namespace desktop
