// Frame extraction in the simulated host with the plug-in linked in: the Schema 2 input of
// Model space (lengths, axis tolerance, direction, vertex limits, scaling, rotation,
// clipping, nesting, layer visibility), its settings and number format, and the frame
// rectangles of each layout.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "frame_recognition.h"
#include "queue_test_fixture.h"
#include "test_build_paths.h"

using namespace vkplugin;

namespace {

using namespace queue_test;

class FrameExtraction : public CommandQueue {
 protected:
  std::string Open(const std::string& fixture) { return OpenFixture(fixture); }
  AcDbDatabase* Database(const std::string& doc) { return host_->document(doc)->database(); }
};

struct Line {
  double x1, y1, x2, y2;
};

void ExpectLines(const json& actual, const std::vector<Line>& expected, const char* what) {
  ASSERT_EQ(actual.size(), expected.size()) << what << ": " << actual.dump();
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const json& a = actual[i];
    const double got[] = {a["StartPoint"]["X"], a["StartPoint"]["Y"], a["EndPoint"]["X"], a["EndPoint"]["Y"]};
    const double want[] = {expected[i].x1, expected[i].y1, expected[i].x2, expected[i].y2};
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], want[k], 1e-4) << what << " #" << i << ": " << a.dump();
  }
}

TEST_F(FrameExtraction, ModelSpaceInputFollowsEveryCollectionRule) {
  Open("model-frames.dwg");
  const auto result = Call("req-1", "extractFrames", "");
  ASSERT_TRUE(result.has_value());
  ASSERT_EQ(result->ok, "true") << result->text;
  const json input = json::parse(result->text);
  EXPECT_EQ(input["SchemaVersion"], 2);
  EXPECT_EQ(input["DrawingFileName"], "model-frames.dwg");
  EXPECT_EQ(input["CoordinateSystem"], "WCS");
  // The settings with the number format the Plot service parses: %.17g with a point.
  EXPECT_NE(result->text.find(
                R"("Settings":{"IgnoreLengthThreshold":100,"IgnoreLayerNames":[],"MaximumEntityLevel":3,)"
                R"("AxisCoordinateTolerance":1,"LineComparisonTolerance":1,"EndpointKeyDecimalPlaces":4,)"
                R"("EndpointKeyCulture":"zh-CN","OrthogonalBlockRotationToleranceDegrees":9.9999999999999995e-07,)"
                R"("SimilarBoundsRelativeTolerance":0.10000000000000001,"MinimumPolylineVertexCount":4,)"
                R"("MaximumPolylineVertexCount":6},"RecognitionInput":{)"),
            std::string::npos)
      << result->text;
  const json& lines = input["RecognitionInput"];
  // Dropped: the 99.9 line, the line off the axis by 1.2, the 50-long line of the block at
  // scale 10, the blocks at 45° and a hair below 360°, the clipped block, the fourth nesting
  // level, the line on a hidden layer at the root, the off and frozen layers.
  ExpectLines(lines["HorizontalLines"],
              {{0, 0, 100, 0},        {0, 0, 500, 0.8},      {300, 50, 200, 50},    {0, 630, 100, 630},
               {0, 620, 100, 620},    {0, 610, 100, 610},    {0, 900, 100, 900},    {2000, 0, 2120, 0},
               {2120, 80, 2000, 80},  {2200, 0, 2320, 0},    {2320, 80, 2200, 80},  {0, 0, 100, 0},
               {3000, 0, 3420, 0},    {3420, 297, 3000, 297}},
              "horizontal");
  ExpectLines(lines["VerticalLines"],
              {{600, 0, 600, 100},
               {620, 0, 620, 100},
               {1000, 0, 1000, 100},  // the block at 90.0000005° is followed
               {950, 100, 950, 0},
               {3420, 0, 3420, 297},
               {3000, 297, 3000, 0}},
              "vertical");
  // Only the polylines with 4 and 6 vertices.
  EXPECT_EQ(lines["PolylineBounds"],
            json::parse(R"([{"MinPoint":{"X":200,"Y":200},"MaxPoint":{"X":300,"Y":260}},
                            {"MinPoint":{"X":400,"Y":200},"MaxPoint":{"X":500,"Y":280}}])"));
  EXPECT_NE(host_->consoleText().find("\n[Vaskor] Schema 2 input collected: H=14, V=6, PolylineBounds=2.\n"),
            std::string::npos)
      << host_->consoleText();
  EXPECT_NE(InputEvents().find("_.vaskor-native-extract\nvk-"), std::string::npos) << InputEvents();
}

// Model space seen through the current layout's active viewport: a layer frozen in that
// viewport is left out, and the same layer counts again once a viewport without it (or
// Model itself) is current.
TEST_F(FrameExtraction, LayersFrozenInTheCurrentViewportAreLeftOut) {
  Open("viewport-frozen.dwg");
  const auto collected = [&](const std::string& reqId) {
    const auto result = Call(reqId, "extractFrames", "\"model\"");
    EXPECT_TRUE(result.has_value());
    if (!result) return std::pair<std::size_t, std::size_t>{};
    EXPECT_EQ(result->ok, "true") << result->text;
    const json input = json::parse(result->text)["RecognitionInput"];
    return std::pair{input["HorizontalLines"].size(), input["VerticalLines"].size()};
  };
  using Counts = std::pair<std::size_t, std::size_t>;
  EXPECT_EQ(collected("req-1"), (Counts{1, 1}));  // the NOTES lines are frozen in "Frames only"
  ASSERT_EQ(Call("req-2", "switchSpace", "Everything")->text, "OK");
  EXPECT_EQ(collected("req-3"), (Counts{2, 2}));
  ASSERT_EQ(Call("req-4", "switchSpace", "Model")->text, "OK");
  EXPECT_EQ(collected("req-5"), (Counts{2, 2}));
  ASSERT_EQ(Call("req-6", "switchSpace", "Frames only")->text, "OK");
  EXPECT_EQ(collected("req-7"), (Counts{1, 1}));
}

// A viewport whose frozen-layer list cannot be read fails the extraction with its step.
TEST_F(FrameExtraction, AnUnreadableViewportLayerListFailsTheExtraction) {
  Open("viewport-frozen.dwg");
  host_->faults().add(json::parse(R"({"call":"getFrozenLayerList","status":5})"));
  const auto result = Call("req-1", "extractFrames", "");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->ok, "false");
  EXPECT_EQ(result->text,
            "Error: Frame recognition extraction failed: Frame recognition input: read active viewport frozen layers "
            "failed, ObjectARX status=5");
}

TEST_F(FrameExtraction, AnEmptyModelSpaceGivesThreeEmptyArrays) {
  Open("empty.dwg");
  const auto result = Call("req-1", "extractFrames", "\"model\"");
  ASSERT_TRUE(result.has_value());
  EXPECT_NE(result->text.find(R"("RecognitionInput":{"HorizontalLines":[],"VerticalLines":[],"PolylineBounds":[]}})"),
            std::string::npos)
      << result->text;
}

TEST_F(FrameExtraction, ACollectionFailureFailsTheWholeExtraction) {
  Open("model-frames.dwg");
  host_->faults().add(json::parse(R"({"call":"open","match":{"class":"AcDbLayerTableRecord"},"skip":3})"));
  const auto result = Call("req-1", "extractFrames", "");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->ok, "false");
  EXPECT_EQ(result->text,
            "Error: Frame recognition extraction failed: Frame recognition input: open entity layer failed, "
            "ObjectARX status=99");
}

struct SettingsCase {
  const char* name;
  std::function<void(VkFrameRecognition::Settings&)> change;
  std::size_t horizontal, vertical, bounds;
  const char* error;
};

void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }

class RecognitionSettings : public FrameExtraction, public testing::WithParamInterface<SettingsCase> {};

TEST_P(RecognitionSettings, SteerTheCollection) {
  const std::string doc = Open("model-frames.dwg");
  VkFrameRecognition::Settings settings;
  GetParam().change(settings);
  try {
    const auto fixture = VkFrameRecognition::Extract(Database(doc), settings, "x.dwg");
    ASSERT_EQ(GetParam().error, nullptr);
    EXPECT_EQ(fixture.RecognitionInput.HorizontalLines.size(), GetParam().horizontal);
    EXPECT_EQ(fixture.RecognitionInput.VerticalLines.size(), GetParam().vertical);
    EXPECT_EQ(fixture.RecognitionInput.PolylineBounds.size(), GetParam().bounds);
  } catch (const std::runtime_error& e) {
    ASSERT_NE(GetParam().error, nullptr) << e.what();
    EXPECT_EQ(std::string(e.what()), GetParam().error);
  }
  EXPECT_TRUE(host_->diagnosticsEmpty()) << host_->diagnostics().dump();
}

using S = VkFrameRecognition::Settings;
INSTANTIATE_TEST_SUITE_P(
    Table, RecognitionSettings,
    testing::Values(
        SettingsCase{"defaults", [](S&) {}, 14, 6, 2, nullptr},
        // Only what lies directly in Model space: blocks are tested but their content dropped.
        SettingsCase{"level_zero", [](S& s) { s.MaximumEntityLevel = 0; }, 6, 4, 2, nullptr},
        SettingsCase{"deepest_level", [](S& s) { s.MaximumEntityLevel = 64; }, 15, 6, 2, nullptr},
        SettingsCase{"level_65", [](S& s) { s.MaximumEntityLevel = 65; }, 0, 0, 0,
                     "Frame recognition input: invalid MaximumEntityLevel"},
        // Layer names compare case-sensitively.
        SettingsCase{"ignored_layer_by_case", [](S& s) { s.IgnoreLayerNames = {"ignore"}; }, 14, 6, 2, nullptr},
        SettingsCase{"ignored_layer", [](S& s) { s.IgnoreLayerNames = {"Ignore", "FRAME"}; }, 12, 6, 2, nullptr},
        SettingsCase{"threshold", [](S& s) { s.IgnoreLengthThreshold = 99.9; }, 15, 6, 2, nullptr},
        SettingsCase{"seven_vertices", [](S& s) { s.MaximumPolylineVertexCount = 7; }, 14, 6, 3, nullptr},
        SettingsCase{"vertex_limits", [](S& s) { s.MinimumPolylineVertexCount = 7; }, 0, 0, 0,
                     "Frame recognition input: invalid polyline vertex limits"},
        SettingsCase{"rotation_tolerance", [](S& s) { s.OrthogonalBlockRotationToleranceDegrees = 0; }, 0, 0, 0,
                     "Frame recognition input: invalid OrthogonalBlockRotationToleranceDegrees"},
        SettingsCase{"decimal_places", [](S& s) { s.EndpointKeyDecimalPlaces = 16; }, 0, 0, 0,
                     "Frame recognition input: invalid EndpointKeyDecimalPlaces"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FrameRecognitionJson, EscapesTheFileNameAndRefusesWhatItCannotWrite) {
  VkFrameRecognition::Fixture fixture;
  fixture.DrawingFileName = "a\"b\\c\td.dwg";
  EXPECT_NE(VkFrameRecognition::Serialize(fixture).find(R"("DrawingFileName":"a\"b\\c\u0009d.dwg")"),
            std::string::npos);
  fixture.RecognitionInput.PolylineBounds.push_back({{0, 0}, {NAN, 1}});
  EXPECT_THROW(VkFrameRecognition::Serialize(fixture), std::runtime_error);
  fixture.RecognitionInput.PolylineBounds.clear();
  fixture.CoordinateSystem = "UCS";
  try {
    VkFrameRecognition::Serialize(fixture);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Frame recognition input: unsupported output contract");
  }
}

struct PaperCase {
  const char* layout;
  std::string text;
  const char* message;
};

void PrintTo(const PaperCase& c, std::ostream* os) { *os << c.layout; }

class PaperFrames : public FrameExtraction, public testing::WithParamInterface<PaperCase> {};

TEST_P(PaperFrames, TheRectanglesOfTheCurrentLayout) {
  Open("paper-frames.dwg");
  const auto switched = Call("req-0", "switchSpace", GetParam().layout);
  ASSERT_TRUE(switched.has_value());
  ASSERT_EQ(switched->text, "OK");
  const auto result = Call("req-1", "extractFrames", "\"paper\"");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->ok, "true");
  EXPECT_EQ(result->text, GetParam().text);
  EXPECT_NE(host_->consoleText().find(GetParam().message), std::string::npos) << host_->consoleText();
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, PaperFrames,
    testing::Values(
        PaperCase{"Layout1", "R;0.0000;0.0000;420.0000;297.0000;Layout1\n",
                  "\n[Vaskor] Layout extraction completed: 1 frame(s) returned.\n"},
        // The border of four lines is larger than the title-block polyline beside it.
        PaperCase{"Border", "R;0.0000;0.0000;420.0000;297.0000;Border\n", "1 frame(s)"},
        // Lines 6 short of the corners form no border: the polyline wins.
        PaperCase{"Short", "R;300.0000;10.0000;400.0000;60.0000;Short\n", "1 frame(s)"},
        PaperCase{"Overshoot", "R;0.0000;0.0000;420.0000;297.0000;Overshoot\n", "1 frame(s)"},
        // The corners are turned before the bounds are taken: width and height swap.
        PaperCase{"Rotated", "R;0.0000;0.0000;297.0000;420.0000;Rotated\n", "1 frame(s)"},
        PaperCase{"Circles", "None", "\n[Warning] The current layout contains no matching frame entities.\n"},
        // A MINSERT is selected as INSERT but is not of the block-reference class.
        PaperCase{"Arrays", "None", "\n[Vaskor] Current-layout scan completed; no matching frames were found.\n"},
        // Two definition levels below the selected reference count; the larger border one
        // level deeper is not looked at.
        PaperCase{"Deep", "R;10.0000;10.0000;210.0000;110.0000;Deep\n", "1 frame(s)"},
        PaperCase{"Model", "R;0.0000;0.0000;420.0000;297.0000;Model\n", "1 frame(s)"}),
    [](const auto& info) { return std::string(info.param.layout); });

struct NamedLayoutCase {
  const char* name;
  std::string layout;  // Layout1 (one frame 420 x 297) takes this name
  std::string decoy;   // Short (one frame elsewhere) takes this one
};

void PrintTo(const NamedLayoutCase& c, std::ostream* os) { *os << c.name; }

class NamedLayoutFrames : public FrameExtraction, public testing::WithParamInterface<NamedLayoutCase> {};

// The current layout's own frames whatever its name: a long one is not shortened in the
// filter, and characters the CAD program reads as wildcards select neither nothing nor a
// layout whose name the pattern would match.
TEST_P(NamedLayoutFrames, AreFoundUnderTheLayoutsWholeName) {
  std::ifstream in(std::string(plugin_test::fixtures_dir()) + "/paper-frames.dwg");
  json drawing = json::parse(in);
  for (auto& layout : drawing["layouts"]) {
    if (layout["name"] == "Layout1") layout["name"] = GetParam().layout;
    if (layout["name"] == "Short") layout["name"] = GetParam().decoy;
  }
  const std::filesystem::path path = std::filesystem::path(std::getenv("HOME")) / "named-layouts.dwg";
  std::ofstream(path) << drawing.dump();
  ASSERT_TRUE(host_->open(path).ok());
  ASSERT_TRUE(host_->runUntilIdle(5000ms, 20ms));
  ASSERT_EQ(Call("req-0", "switchSpace", json(GetParam().layout).dump())->text, "OK");
  const auto result = Call("req-1", "extractFrames", "\"paper\"");
  ASSERT_TRUE(result.has_value());
  std::string shown = GetParam().layout;
  // The line itself keeps its 127-byte name, cut between characters.
  if (shown.size() > 127) {
    std::size_t cut = 127;
    while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) --cut;
    shown.resize(cut);
  }
  EXPECT_EQ(result->text, "R;0.0000;0.0000;420.0000;297.0000;" + shown + "\n");
}

std::string LongChineseName() {
  std::string name;
  for (int i = 0; i < 44; ++i) name += "图";
  return name;
}

INSTANTIATE_TEST_SUITE_P(
    Names, NamedLayoutFrames,
    testing::Values(NamedLayoutCase{"long_chinese", LongChineseName(), "Other"},
                    NamedLayoutCase{"hash", "Sheet #1", "Sheet 21"},
                    NamedLayoutCase{"at", "@1", "a1"},
                    NamedLayoutCase{"dot", "A.1", "A-1"},
                    NamedLayoutCase{"star", "A*", "AB"},
                    NamedLayoutCase{"question", "x?y", "xzy"},
                    NamedLayoutCase{"tilde", "~Sheet", "Sheet"},
                    NamedLayoutCase{"brackets", "[x]", "x"},
                    NamedLayoutCase{"backquote", "`q", "q"},
                    NamedLayoutCase{"comma", "a,b", "b"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
