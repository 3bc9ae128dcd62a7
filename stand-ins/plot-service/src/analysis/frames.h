// Frame recognition: title-block borders from the plug-in's geometry, in reading order.
#pragma once

#include "util.h"

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace plot::analysis {

struct Rect {
  double min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  std::string layout;
  double width() const { return max_x - min_x; }
  double height() const { return max_y - min_y; }
  double area() const { return width() * height(); }
};

struct HLine {
  double y, x0, x1;
};
struct VLine {
  double x, y0, y1;
};

struct RecognitionSettings {
  double ignore_length = 100;
  double tolerance = 1;
  int decimal_places = 4;
  double similar_tolerance = 0.1;
};

struct RecognitionInput {
  RecognitionSettings settings;
  std::vector<HLine> horizontals;
  std::vector<VLine> verticals;
  std::vector<Rect> polyline_bounds;
};

// Lines crossing one another cut the verticals into pieces, one per side of a frame that
// might stand there; past this many pieces (a grid of some 450 x 450 long lines) the input is
// refused rather than held in memory: no drawing of frames has that many.
inline constexpr std::size_t kMaxEdgePieces = 200000;

struct TooComplex : std::runtime_error {
  explicit TooComplex(std::size_t limit)
      : std::runtime_error("Frame recognition input is too complex: its lines cross into more than " +
                           std::to_string(limit) + " edge pieces") {}
};

// Frames from axis-aligned lines and polyline boxes; throws TooComplex past kMaxEdgePieces.
std::vector<Rect> recognise_frames(RecognitionInput input);

// Frames from "R;xmin;ymin;xmax;ymax;layout" lines.
std::vector<Rect> frames_from_rectangle_lines(std::string_view text);

// Sorts frames as the user reads them: rows from the top, left to right within a row.
void sort_reading_order(std::vector<Rect>& frames);

// The whole request: rawData text to frames, or an error sentence.
Result<std::vector<Rect>> analyse_raw_data(std::string_view raw);

// Parses frame-recognition input JSON (schema 2, WCS).
Result<RecognitionInput> parse_recognition_input(const ojson& j);

}  // namespace plot::analysis
