#include "sheetsets/publish_progress.h"

#include <gtest/gtest.h>

namespace plot::sheetsets {
namespace {

using Stage = ProgressMeter::Stage;

// Each source weighs its share of the items; the stages of a source fill its share.
TEST(ProgressMeter, SourcesWeighTheirItemsAndThePercentNeverGoesDownOrReaches100Early) {
  ProgressMeter m({1, 3});
  EXPECT_EQ(m.at(0, Stage::plotting, 0), 0);
  EXPECT_EQ(m.at(0, Stage::plotting, 1), 22);  // 90 % of a quarter
  EXPECT_EQ(m.at(0, Stage::merging), 22);
  EXPECT_EQ(m.at(0, Stage::finalizing), 23);
  EXPECT_EQ(m.at(0, Stage::cleanup), 24);
  EXPECT_EQ(m.at(0, Stage::done), 25);
  EXPECT_EQ(m.at(1, Stage::plotting, 1), 47);  // 25 + 90 % of a third of three quarters
  EXPECT_EQ(m.at(1, Stage::plotting, 0), 47);  // never backwards
  EXPECT_EQ(m.at(1, Stage::plotting, 3), 92);
  EXPECT_EQ(m.at(1, Stage::done), 99);
  EXPECT_EQ(m.finished(), 100);
}

TEST(ProgressRecord, KeysComeInTheOrderThePageReadsThem) {
  ProgressEvent e;
  e.progress_token = "t";
  e.source_index = 2;
  e.phase = "layout_completed";
  e.item_status = "completed";
  e.total_layouts = 3;
  e.completed_layouts = 1;
  e.percent = 40;
  e.dwg_path = "/d/平面.dwg";
  e.layout_name = "A-1";
  EXPECT_EQ(progress_record(e),
            "{\"type\":1,\"target\":\"SheetSetPublishProgress\",\"arguments\":[{\"progressToken\":\"t\",\"sourceIndex\":2,"
            "\"phase\":\"layout_completed\",\"itemStatus\":\"completed\",\"totalLayouts\":3,\"completedLayouts\":1,"
            "\"percent\":40,\"dwgPath\":\"/d/平面.dwg\",\"sourceName\":\"\",\"layoutName\":\"A-1\",\"pageName\":\"\"}]}\x1e");
}

}  // namespace
}  // namespace plot::sheetsets
