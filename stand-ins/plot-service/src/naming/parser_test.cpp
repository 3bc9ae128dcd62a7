/*
 * Pins the parser's exact error texts, its canonical transform names and its Unicode trimming,
 * with the cases written out here so that no table file is needed.
 */
#include "naming/parser.h"

#include <gtest/gtest.h>

namespace plot::naming {
namespace {

TEST(BracketCheck, SharedCases) {
  struct Case {
    std::string_view expression;
    std::string error;
  };
  // Where an expression has several faults, the leftmost is expected: "a]b[c" also leaves a token
  // open, but its "]" comes first.
  const Case cases[] = {
      {"", ""},
      {"[sheet.name]/[sheet.title", "unclosed_token"},
      {"a]b", "unexpected_closing_bracket"},
      {"[a[b]]", "nested_token"},
      {"a|b", "literal_pipe"},
      {"[]", "empty_key"},
      {"[ \u3000 ]", "empty_key"},
      {"[sheet.name|]", "unknown_transform:"},
      {"[sheet.name|Pad3]", "unknown_transform:Pad3"},
      {"[x|y]", "unknown_transform:y"},
      {"[x| y z ]", "unknown_transform:y z"},
      {"[FRAME.INDEX|Pad3]", ""},
      {"[frame.dwgname]-[frame.index]", ""},
      {"a]b[c", "unexpected_closing_bracket"},
  };
  for (const auto& c : cases) EXPECT_EQ(check_expression(c.expression), c.error) << c.expression;
}

TEST(TokenContent, KeysAndCanonicalTransforms) {
  struct Case {
    std::string_view content;
    std::string key;
    std::vector<std::string> transforms;
  };
  // Keys come back in the case they were written in, transforms in canonical spelling and in
  // written order.
  const Case cases[] = {
      {"FRAME.INDEX|Pad3", "FRAME.INDEX", {"pad3"}},
      {" sheet.name | UPPER | trim ", "sheet.name", {"upper", "trim"}},
      {"frame.index|noPadding|zeroPadding", "frame.index", {"noPadding", "zeroPadding"}},
      {"Block::TB::DWG_NO|lower", "Block::TB::DWG_NO", {"lower"}},
      {"sheet.title|linebreakstohyphen", "sheet.title", {"lineBreaksToHyphen"}},
  };
  for (const auto& c : cases) {
    auto t = parse_token_content(c.content);
    EXPECT_EQ(t.error, "") << c.content;
    EXPECT_EQ(t.key, c.key);
    EXPECT_EQ(t.transforms, c.transforms);
  }
  // The same name passes for frame.index above; with another key it counts as unknown.
  EXPECT_EQ(parse_token_content("sheet.name|pad3").error, "unknown_transform:pad3");
}

TEST(TrimUnicode, RemovesWhiteSpaceCodePoints) {
  EXPECT_EQ(trim_unicode("\u3000a b\u3000"), "a b");
  // These three blanks take two, three and two bytes in UTF-8, so trimming has to step by whole
  // code points.
  EXPECT_EQ(trim_unicode("\u00a0\u2028x\u0085"), "x");
  EXPECT_EQ(trim_unicode("  "), "");
  EXPECT_EQ(trim_unicode("中"), "中");
}

}  // namespace
}  // namespace plot::naming
