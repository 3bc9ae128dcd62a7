// Runs every case of the naming case table that the web UI's engine runs as well.
#include "build_paths.h"
#include "naming/api.h"
#include "naming/evaluator.h"
#include "naming/parser.h"
#include "naming/transforms.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace plot::naming {
namespace {

// Reads the case table once, on the first call, and keeps it for the whole run; each test then
// loops over a section of the same parsed object. A file that cannot be opened hands parse an
// empty text, so the failure shows up there and not at the open.
const ojson& cases() {
  static const ojson table = [] {
    std::ifstream in(plot_test::naming_cases_file());
    std::stringstream ss;
    ss << in.rdbuf();
    return ojson::parse(ss.str());
  }();
  return table;
}

// JSON has no literal for NaN, so the table spells such a width as the text "NaN"; other widths
// are plain numbers.
double width_of(const ojson& w) {
  if (w.is_string() && w.get<std::string>() == "NaN") return std::nan("");
  return w.get<double>();
}

// A total given as text goes through std::stod, which also reads "NaN" and "Infinity", values a
// JSON number cannot hold, and throws on text that starts with no number. The result always holds
// a value; the optional only fits the parameter of frame_index_width.
std::optional<double> total_of(const ojson& t) {
  if (t.is_number()) return t.get<double>();
  return std::stod(t.get<std::string>());
}

TEST(NamingCases, TableIsComplete) {
  const auto& t = cases();
  EXPECT_EQ(t["format"], "vaskor-naming-cases");
  EXPECT_EQ(t["version"], 1);
  // The tests below loop over these sections, and a loop over an empty one would pass without
  // checking a thing.
  for (const char* section : {"brackets", "tokens", "transforms", "padding", "frameIndexWidth", "evaluate", "paths"}) {
    EXPECT_FALSE(t[section].empty()) << section;
  }
  EXPECT_EQ(check_expression(t["defaultTopLevelSubsetNameExpression"].get<std::string>()), "");
}

TEST(NamingCases, Brackets) {
  for (const auto& c : cases()["brackets"]) {
    // A null error marks a valid expression and maps to the empty text that check_expression
    // returns for one.
    const auto expected = c["error"].is_null() ? std::string() : c["error"].get<std::string>();
    EXPECT_EQ(check_expression(c["expression"].get<std::string>()), expected) << c.dump();
  }
}

TEST(NamingCases, Tokens) {
  for (const auto& c : cases()["tokens"]) {
    const auto t = parse_token_content(c["content"].get<std::string>());
    // A valid case must match in key and in the order of its transforms; for a refused one only
    // the error text is compared.
    if (c["valid"].get<bool>()) {
      EXPECT_EQ(t.error, "") << c.dump();
      EXPECT_EQ(t.key, c["key"].get<std::string>()) << c.dump();
      EXPECT_EQ(t.transforms, c["transforms"].get<std::vector<std::string>>()) << c.dump();
    } else {
      EXPECT_EQ(t.error, c["error"].get<std::string>()) << c.dump();
    }
  }
}

TEST(NamingCases, Transforms) {
  for (const auto& c : cases()["transforms"]) {
    // The width matters to zeroPadding alone, and the locale only to the transforms that change
    // case.
    EXPECT_EQ(apply_transform(c["value"].get<std::string>(), c["transform"].get<std::string>(),
                              c["width"].get<int>(), c["locale"].get<std::string>()),
              c["expected"].get<std::string>())
        << c.dump();
  }
}

TEST(NamingCases, Padding) {
  for (const auto& c : cases()["padding"]) {
    EXPECT_EQ(pad_number_text(c["value"].get<std::string>(), width_of(c["width"])), c["expected"].get<std::string>())
        << c.dump();
  }
}

TEST(NamingCases, FrameIndexWidth) {
  for (const auto& c : cases()["frameIndexWidth"]) {
    // With a frame count of 0, a total that is refused gives the minimum width of 2, while a total
    // of 1000 gives 4.
    EXPECT_EQ(frame_index_width(total_of(c["total"]), 0), c["expected"].get<int>()) << c.dump();
  }
}

TEST(NamingCases, Evaluate) {
  for (const auto& c : cases()["evaluate"]) {
    auto frame = frame_from_json(c["frame"], "frame");
    // ASSERT ends the test here, because the frame's value is read further down.
    ASSERT_TRUE(frame) << frame.error();
    NamingContext ctx;
    std::optional<double> total;
    // Without a total the optional stays empty, so the width comes from the frame count, which is
    // 1 unless the case sets it.
    if (c.contains("frameIndexTotal")) total = total_of(c["frameIndexTotal"]);
    ctx.index_width = frame_index_width(total, c.value("frameCount", 1));
    ctx.preserve_block_references = c.value("preserve", false);
    if (c.contains("system")) {
      for (const auto& [k, v] : c["system"].items()) ctx.system[k] = v.get<std::string>();
    }
    const auto e = parse_expression(c["expression"].get<std::string>());
    // The pieces are evaluated only once the parse is known to have succeeded; after an error they
    // stop at the point of failure.
    ASSERT_EQ(e.error, "") << c.dump();
    EXPECT_EQ(evaluate(e, frame.value(), ctx, Target::text), c["expected"].get<std::string>()) << c.dump();
  }
}

// Each listed field of an expected object equals the same field of the actual one.
void expect_fields(const ojson& expected, const ojson& actual, const std::string& where) {
  // Fields that only the actual object has are ignored. A failed ASSERT leaves this call alone, so
  // the caller's loop still goes on to the next element.
  for (const auto& [key, value] : expected.items()) {
    ASSERT_TRUE(actual.contains(key)) << where << ": no " << key << " in " << actual.dump();
    // The first element decides: an array of objects is compared element by element with the same
    // leniency, while empty arrays and arrays of plain values must be equal as a whole.
    if (value.is_array() && !value.empty() && value[0].is_object()) {
      // Equal sizes are required before the loop indexes both arrays.
      ASSERT_EQ(actual[key].size(), value.size()) << where << "." << key << ": " << actual[key].dump();
      for (std::size_t i = 0; i < value.size(); ++i) {
        expect_fields(value[i], actual[key][i], where + "." + key + "[" + std::to_string(i) + "]");
      }
    } else {
      EXPECT_EQ(actual[key], value) << where << "." << key;
    }
  }
}

// Runs the request entry points from JSON text to JSON reply, so parsing, evaluation and path
// planning are tested together.
TEST(NamingCases, Paths) {
  NamingEnv env;
  env.system = {{"system.year", "2026"}};
  for (const auto& c : cases()["paths"]) {
    ojson body{{"rootPath", c["rootPath"]},
               {"pathExpression", c["pathExpression"]},
               {"fileExpression", c["fileExpression"]},
               {"pageExpression", c["pageExpression"]},
               {"frames", c["frames"]},
               {"preserveUnresolvedBlockReferences", c.value("preserve", false)}};
    // The key is left out when the case has none, so the request with no total at all is covered
    // as well.
    if (c.contains("frameIndexTotal")) body["frameIndexTotal"] = c["frameIndexTotal"];
    const bool merge = c["mode"] == "merge";
    const auto reply = merge ? name_merge(body.dump(), env) : name_single(body.dump(), env);
    ASSERT_EQ(reply.status, 200) << reply.body << " for " << c.dump();
    const auto actual = ojson::parse(reply.body);
    // A merge case expects one object, a single case an array with one entry per expected file,
    // compared in order.
    if (merge) {
      expect_fields(c["expected"], actual, c["fileExpression"].get<std::string>());
    } else {
      ASSERT_EQ(actual.size(), c["expected"].size()) << reply.body;
      for (std::size_t i = 0; i < actual.size(); ++i) expect_fields(c["expected"][i], actual[i], c.dump());
    }
  }
}

}  // namespace
}  // namespace plot::naming
