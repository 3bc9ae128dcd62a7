/*
 * Runs match_paper on fixed paper lists, without a database or JSON, to pin down its order of
 * preference, the cache override and the edges of the ratio tolerance.
 */
#include "analysis/papermatch.h"

#include <gtest/gtest.h>

namespace plot::analysis {
namespace {

const std::vector<Paper> kIso = {{"ISO_A4", "A4", 210, 297}, {"ISO_A3", "A3", 297, 420}, {"ISO_A2", "A2", 420, 594},
                                 {"ISO_A1", "A1", 594, 841}, {"ISO_A0", "A0", 841, 1189}};

// Covers ties too: a 420 x 594 frame fits A4 at 2 and A2 at 1 with the same ratio. A4 comes first
// in the list, so only the rank of the scale lets A2 replace it.
TEST(PaperMatch, EveryStandardSizeInBothOrientations) {
  for (const auto& p : kIso) {
    for (double scale : {1.0, 100.0}) {
      for (bool landscape : {true, false}) {
        const double w = (landscape ? p.height : p.width) * scale, h = (landscape ? p.width : p.height) * scale;
        const auto m = match_paper(w, h, kIso, std::nullopt);
        EXPECT_TRUE(m.matched);
        EXPECT_EQ(m.canonical_name, p.canonical_name) << w << " x " << h;
        EXPECT_EQ(m.scale, scale);
      }
    }
  }
}

TEST(PaperMatch, ExactRatioBeatsAnotherStandardScaleAndTheCacheWins) {
  // 42000 x 29700 is A3 at 100, not A1 at 50 (whose ratio is slightly off).
  auto m = match_paper(42000, 29700, kIso, std::nullopt);
  EXPECT_EQ(m.canonical_name, "ISO_A3");
  EXPECT_EQ(m.scale, 100);
  // A remembered choice wins, whatever the ratio.
  m = match_paper(42000, 29700, kIso, std::string("ISO_A0"));
  EXPECT_EQ(m.canonical_name, "ISO_A0");
  // 29700 / 841 is 35.315, so this also checks the rounding to two decimals.
  EXPECT_EQ(m.scale, 35.32);
  // A remembered name the printer no longer offers is ignored.
  EXPECT_EQ(match_paper(42000, 29700, kIso, std::string("ANSI_B")).canonical_name, "ISO_A3");
}

TEST(PaperMatch, RatioToleranceAndNoMatch) {
  const std::vector<Paper> a3 = {{"ISO_A3", "A3", 297, 420}};
  const double ratio = 420.0 / 297.0;
  // The long side is 420 stretched by 1.99%, just inside the 2% limit; the next line stretches it
  // by 2.01%.
  EXPECT_TRUE(match_paper(297 * ratio * 1.0199, 297, a3, std::nullopt).matched);
  EXPECT_FALSE(match_paper(297 * ratio * 1.0201, 297, a3, std::nullopt).matched);
  // A ratio of 1 is about 29% away from that of the ISO papers.
  const auto none = match_paper(500, 500, kIso, std::nullopt);  // a square frame
  EXPECT_FALSE(none.matched);
  EXPECT_EQ(none.canonical_name, "");
  EXPECT_EQ(none.scale, 0);
  // A zero side must be skipped before the ratio is computed, since it would be the divisor.
  EXPECT_FALSE(match_paper(420, 297, {{"Bad", "Bad", 0, 297}}, std::nullopt).matched);
}

}  // namespace
}  // namespace plot::analysis
