// The frame-recognition input of Model space: horizontal and vertical lines and the bounding
// boxes of small lightweight polylines, collected in world coordinates through block
// references that are neither clipped nor rotated off the right angles, and written with the
// recognition settings as one "Schema 2" JSON document for the Plot service, which does the
// recognition itself. The drawing is only read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class AcDbDatabase;

namespace vkplugin {

namespace VkFrameRecognition {

// Field names are the JSON keys, in the JSON's order.
struct Settings {
  double IgnoreLengthThreshold = 100.0;
  std::vector<std::string> IgnoreLayerNames;
  std::int32_t MaximumEntityLevel = 3;
  double AxisCoordinateTolerance = 1.0;
  double LineComparisonTolerance = 1.0;
  std::int32_t EndpointKeyDecimalPlaces = 4;
  std::string EndpointKeyCulture = "zh-CN";
  double OrthogonalBlockRotationToleranceDegrees = 1e-6;
  double SimilarBoundsRelativeTolerance = 0.1;
  std::int32_t MinimumPolylineVertexCount = 4;
  std::int32_t MaximumPolylineVertexCount = 6;
};

struct Point2d {
  double X = 0, Y = 0;
};
struct Line2d {
  Point2d StartPoint, EndPoint;
};
struct Bounds2d {
  Point2d MinPoint, MaxPoint;
};
// Each list keeps the order in which the walk met its items.
struct RecognitionInput {
  std::vector<Line2d> HorizontalLines, VerticalLines;
  std::vector<Bounds2d> PolylineBounds;
};

struct Fixture {
  std::int32_t SchemaVersion = 2;
  std::string DrawingFileName;
  std::string CoordinateSystem = "WCS";
  vkplugin::VkFrameRecognition::Settings Settings;
  vkplugin::VkFrameRecognition::RecognitionInput RecognitionInput;
};

// The settings the plug-in extracts with (always the defaults).
Settings GetProductionSettings();
// Collects Model space of `database`. Every failure throws std::runtime_error with a message
// beginning "Frame recognition input: "; there is never a partial result.
Fixture Extract(AcDbDatabase* database, const Settings& settings, const std::string& drawingFileName);
// The Schema 2 JSON text: one line, no white space, numbers as %.17g with a point.
std::string Serialize(const Fixture& fixture);

}  // namespace VkFrameRecognition

// The input of the current document's Model space, with its file name (no folder); throws
// std::runtime_error("No active document for frame recognition extraction.") without one.
VkFrameRecognition::Fixture ExtractModelRecognitionInput();

}  // namespace vkplugin
