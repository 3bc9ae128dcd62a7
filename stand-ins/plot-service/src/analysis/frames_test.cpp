#include "analysis/frames.h"

#include <gtest/gtest.h>

namespace plot::analysis {
namespace {

// Builds recognition input from boxes drawn as four lines, optionally dashed.
struct Drawing {
  RecognitionInput in;
  void box(double x0, double y0, double x1, double y1, int dashes = 1) {
    for (int i = 0; i < dashes; ++i) {
      const double a = static_cast<double>(i) / dashes, b = (i + 0.8) / dashes;
      const double gap_end = dashes == 1 ? 1.0 : b;
      in.horizontals.push_back({y0, x0 + (x1 - x0) * a, x0 + (x1 - x0) * gap_end});
      in.horizontals.push_back({y1, x0 + (x1 - x0) * a, x0 + (x1 - x0) * gap_end});
      in.verticals.push_back({x0, y0 + (y1 - y0) * a, y0 + (y1 - y0) * gap_end});
      in.verticals.push_back({x1, y0 + (y1 - y0) * a, y0 + (y1 - y0) * gap_end});
    }
  }
};

std::vector<std::array<double, 4>> bounds(const std::vector<Rect>& frames) {
  std::vector<std::array<double, 4>> out;
  for (const auto& f : frames) out.push_back({f.min_x, f.min_y, f.max_x, f.max_y});
  return out;
}

using Boxes = std::vector<std::array<double, 4>>;

TEST(FrameRecognition, FourLinesMakeOneFrame) {
  Drawing d;
  d.box(0, 0, 420, 297);
  EXPECT_EQ(bounds(recognise_frames(d.in)), (Boxes{{0, 0, 420, 297}}));
}

TEST(FrameRecognition, DashedBordersAreJoinedWithinTheTolerance) {
  Drawing d;
  d.in.settings.tolerance = 30;  // the gaps of 0.2/10 of 420 are 8.4 units
  d.box(0, 0, 420, 297, 10);
  EXPECT_EQ(bounds(recognise_frames(d.in)), (Boxes{{0, 0, 420, 297}}));
  Drawing wide;
  wide.box(0, 0, 420, 297, 10);  // tolerance 1: gaps stay open
  EXPECT_TRUE(recognise_frames(wide.in).empty());
}

TEST(FrameRecognition, SharedEdgesSeparateNeighboursInReadingOrder) {
  Drawing d;
  // Two rows of two frames; each pair shares its middle edge, the rows lie 20 units apart.
  d.box(0, 317, 420, 614);
  d.box(420, 317, 840, 614);
  d.box(0, 0, 420, 297);
  d.box(420, 0, 840, 297);
  EXPECT_EQ(bounds(recognise_frames(d.in)),
            (Boxes{{0, 317, 420, 614}, {420, 317, 840, 614}, {0, 0, 420, 297}, {420, 0, 840, 297}}));
}

// `n` horizontals and `n` verticals, `step` apart, each spanning the whole grid.
RecognitionInput grid(int n, double step) {
  RecognitionInput in;
  const double end = step * (n - 1);
  for (int i = 0; i < n; ++i) {
    in.horizontals.push_back({i * step, 0, end});
    in.verticals.push_back({i * step, 0, end});
  }
  return in;
}

TEST(FrameRecognition, EveryCellOfAGridOfFrameSizedCellsIsAFrame) {
  const auto frames = recognise_frames(grid(31, 500));
  ASSERT_EQ(frames.size(), 900u);
  EXPECT_EQ(bounds({frames.front()}), (Boxes{{0, 14500, 500, 15000}}));
  EXPECT_EQ(bounds({frames.back()}), (Boxes{{14500, 0, 15000, 500}}));
}

TEST(FrameRecognition, AFrameAroundAFineLineFieldIsFoundAndTheFieldAddsNone) {
  // A hatch drawn as lines: 1,000 x 1,000 lines 10 units apart cross a million times.
  Drawing d;
  d.in = grid(1000, 10);
  d.box(-100, -100, 10090, 10090);
  EXPECT_EQ(bounds(recognise_frames(d.in)), (Boxes{{-100, -100, 10090, 10090}}));
}

TEST(FrameRecognition, AGridCuttingTooManyEdgePiecesIsRefusedAtTheLimit) {
  // 448 x 448 lines cut 447 x 448 = 200,256 pieces, just past the limit; 447 stay below it.
  EXPECT_THROW(recognise_frames(grid(448, 200)), TooComplex);
  EXPECT_NO_THROW(recognise_frames(grid(447, 200)));
  try {
    recognise_frames(grid(448, 200));
  } catch (const TooComplex& e) {
    EXPECT_STREQ(e.what(), "Frame recognition input is too complex: its lines cross into more than 200000 edge pieces");
  }
}

TEST(FrameRecognition, StackedFramesSharingAHorizontalEdgeStaySeparate) {
  // A column of three frames, each drawn with its own four lines: their verticals touch and
  // merge into one line per side.
  Drawing column;
  column.box(0, 594, 420, 891);
  column.box(0, 297, 420, 594);
  column.box(0, 0, 420, 297);
  EXPECT_EQ(bounds(recognise_frames(column.in)), (Boxes{{0, 594, 420, 891}, {0, 297, 420, 594}, {0, 0, 420, 297}}));
  // A two by two block without gaps: every inner edge is shared, the middle lines cross.
  Drawing block;
  block.in.horizontals = {{0, 0, 840}, {297, 0, 840}, {594, 0, 840}};
  block.in.verticals = {{0, 0, 594}, {420, 0, 594}, {840, 0, 594}};
  EXPECT_EQ(bounds(recognise_frames(block.in)),
            (Boxes{{0, 297, 420, 594}, {420, 297, 840, 594}, {0, 0, 420, 297}, {420, 0, 840, 297}}));
  // A title-block line that meets only one border splits nothing.
  Drawing titled;
  titled.box(0, 0, 420, 297);
  titled.in.horizontals.push_back({60, 230, 420});
  titled.in.verticals.push_back({230, 0, 60});
  EXPECT_EQ(bounds(recognise_frames(titled.in)), (Boxes{{0, 0, 420, 297}}));
}

TEST(FrameRecognition, TitleBlocksInsideAndInnerBordersDisappear) {
  Drawing d;
  d.box(0, 0, 420, 297);
  d.box(10, 10, 410, 287);    // inner border a few units inside: similar to the frame
  d.box(230, 10, 410, 60);    // title block inside
  d.box(1000, 0, 1420, 297);  // a second frame to the right
  d.box(1000, 500, 1050, 520);  // small box below the size threshold
  EXPECT_EQ(bounds(recognise_frames(d.in)), (Boxes{{0, 0, 420, 297}, {1000, 0, 1420, 297}}));
}

TEST(FrameRecognition, CornersOvershootingByLessThanTheCornerToleranceStillClose) {
  Drawing d;
  d.in.horizontals = {{0, -20, 440}, {297, -20, 440}};      // horizontals run past freely
  d.in.verticals = {{0, -3, 297 + 4}, {420, 2, 297}};       // within 5 x tolerance
  EXPECT_EQ(bounds(recognise_frames(d.in)), (Boxes{{0, 0, 420, 297}}));
  d.in.verticals = {{0, -8, 297}, {420, 0, 297}};           // 8 > 5: no common bottom
  EXPECT_TRUE(recognise_frames(d.in).empty());
}

TEST(FrameRecognition, PolylineBoxesAreCandidates) {
  Drawing d;
  d.in.polyline_bounds.push_back({841, 594, 0, 0, {}});
  EXPECT_EQ(bounds(recognise_frames(d.in)), (Boxes{{0, 0, 841, 594}}));
}

TEST(RectangleLines, LayoutIsTheRestOfTheLineAndNestedOnesDrop) {
  const auto frames = frames_from_rectangle_lines(
      "R;420;297;0;0;A;1\r\nR;10;10;100;50;A;1\nR;0;0;420;297;A;1\nR;500;0;920;297;B\nbad line\nR;x;0;1;1;A\n"
      "R;0;0;0;5;A\nR;10;10;100;50;B");
  ASSERT_EQ(frames.size(), 3u);
  // One row (every centre lies within the first frame's height), left to right.
  EXPECT_EQ(bounds(frames), (Boxes{{0, 0, 420, 297}, {10, 10, 100, 50}, {500, 0, 920, 297}}));
  EXPECT_EQ(frames[0].layout, "A;1");
  EXPECT_EQ(frames[1].layout, "B");  // inside a frame of another layout: kept
}

TEST(RawData, FormsAndErrors) {
  EXPECT_TRUE(analyse_raw_data("  None ").value().empty());
  EXPECT_TRUE(analyse_raw_data("").value().empty());
  EXPECT_EQ(analyse_raw_data("Error: Cannot get CTAB").error(), "Unrecognised frame data: Error: Cannot get CTAB");
  EXPECT_EQ(analyse_raw_data(R"({"SchemaVersion":1,"CoordinateSystem":"WCS"})").error(),
            "Unsupported frame-recognition input: SchemaVersion must be 2 and CoordinateSystem WCS");
  const auto frames = analyse_raw_data(
      R"({"SchemaVersion":2,"DrawingFileName":"a.dwg","CoordinateSystem":"WCS","Settings":{"IgnoreLengthThreshold":100},)"
      R"("RecognitionInput":{"HorizontalLines":[{"StartPoint":{"X":420,"Y":0},"EndPoint":{"X":0,"Y":0}},)"
      R"({"StartPoint":{"X":0,"Y":297},"EndPoint":{"X":420,"Y":297}}],)"
      R"("VerticalLines":[{"StartPoint":{"X":0,"Y":0},"EndPoint":{"X":0,"Y":297}},)"
      R"({"StartPoint":{"X":420,"Y":297},"EndPoint":{"X":420,"Y":0}}],"PolylineBounds":[]}})");
  ASSERT_TRUE(frames) << frames.error();
  EXPECT_EQ(bounds(frames.value()), (Boxes{{0, 0, 420, 297}}));
}

}  // namespace
}  // namespace plot::analysis
