// Font repair in the host: exactly the styles whose font or big-font file is missing get the
// SHX pair, a TrueType style is judged by its typeface, a write-locked style is neither
// changed nor counted, and one regeneration follows.
#include <gtest/gtest.h>

#include "queue_test_fixture.h"

using namespace vkplugin;

namespace {

using namespace queue_test;

class FontRepair : public CommandQueue {
 protected:
  std::string Open(const std::string& fixture) { return OpenFixture(fixture); }
  // name -> "font|bigFont|typeface" of every text style of the drawing.
  std::map<std::string, std::string> Styles(const std::string& doc) {
    std::map<std::string, std::string> styles;
    AcDbTextStyleTable* table = nullptr;
    EXPECT_EQ(host_->document(doc)->database()->getTextStyleTable(table, AcDb::kForRead), Acad::eOk);
    AcDbTextStyleTableIterator* it = nullptr;
    table->newIterator(it);
    for (; !it->done(); it->step()) {
      AcDbTextStyleTableRecord* style = nullptr;
      if (it->getRecord(style, AcDb::kForRead) != Acad::eOk) continue;
      AcString name, typeface;
      style->getName(name);
      const ACHAR *font = nullptr, *big = nullptr;
      style->fileName(font);
      style->bigFontFileName(big);
      bool b, i;
      int c, p, f;
      style->font(typeface, b, i, c, p, f);
      styles[name.utf8Ptr()] = std::string(AcString(font).utf8Ptr()) + "|" + AcString(big).utf8Ptr() + "|" +
                               typeface.utf8Ptr();
      style->close();
    }
    delete it;
    table->close();
    return styles;
  }
  int Regens(const std::string& doc) {
    for (const auto& d : host_->documents()) {
      if (d["doc"] == doc) return d["regens"];
    }
    return -1;
  }
};

TEST_F(FontRepair, RepairsExactlyTheBrokenStylesAndRegeneratesOnce) {
  const std::string doc = Open("fonts.dwg");
  host_->faults().add(json::parse(R"({"call":"open","match":{"handle":"60"},"status":12})"));
  const auto result = Call("req-1", "fixMissingFonts", "");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->text, "FIXED:3");
  ASSERT_TRUE(host_->runUntilIdle(5000ms, 20ms));
  EXPECT_EQ(Regens(doc), 1);
  EXPECT_NE(host_->consoleText().find("\n[Vaskor] Repaired and refreshed 3 text style(s).\n"), std::string::npos);
  const auto styles = Styles(doc);
  EXPECT_EQ(styles.at("Standard"), "txt.shx||");
  EXPECT_EQ(styles.at("MissingMain"), "txt.shx|gbcbig.shx|");
  EXPECT_EQ(styles.at("MissingBig"), "txt.shx|gbcbig.shx|");
  EXPECT_EQ(styles.at("EmptyFile"), "txt.shx|gbcbig.shx|");
  EXPECT_EQ(styles.at("TrueType"), "||DejaVu Sans");  // a working TrueType style is left alone
  EXPECT_EQ(styles.at("Locked"), "missing-lock.shx||");

  // Nothing is left that can be repaired: the locked style is not counted.
  const auto again = Call("req-2", "fixMissingFonts", "");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->text, "OK");
  EXPECT_NE(host_->consoleText().find("\n[Vaskor] All text-style fonts are available; no replacement is needed.\n"),
            std::string::npos);
  ASSERT_TRUE(host_->runUntilIdle(5000ms, 20ms));
  EXPECT_EQ(Regens(doc), 1);
}

TEST_F(FontRepair, AStyleThatCannotBeUpgradedLeavesNothingRepaired) {
  const std::string doc = Open("fonts-one.dwg");
  host_->faults().add(json::parse(R"({"call":"open","match":{"handle":"60"},"status":12})"));
  const auto result = Call("req-1", "fixMissingFonts", "");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->text, "OK");
  EXPECT_EQ(Styles(doc).at("Lonely"), "missing-one.shx||");
}

}  // namespace
