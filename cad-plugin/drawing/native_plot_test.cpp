// The native window plot in the host, checked through the plot log and the PDF: the window
// in display coordinates of a twisted view, portrait rotation, a failed layout switch that
// plots the current layout (never a window computed in another space), and refused output
// paths that create nothing.
#include <gtest/gtest.h>

#include "queue_test_fixture.h"

namespace {

using namespace queue_test;
namespace fs = std::filesystem;

fs::path Home() { return fs::path(std::getenv("HOME")); }

class NativeWindowPlot : public CommandQueue {
 protected:
  std::string Open(const std::string& fixture) { return OpenFixture(fixture); }
  std::string Plot(json request) {
    request["printer"] = "DWG To PDF.pc3";
    if (!request.contains("paper")) request["paper"] = "ISO_A4_(297.00_x_210.00_MM)";
    const auto result = Call("req-" + std::to_string(++serial_), "nativePlot", request.dump(), 20000ms);
    EXPECT_TRUE(result.has_value());
    return result ? result->text : std::string();
  }
  json LastPlot() {
    const json plots = host_->plots();
    return plots.empty() ? json() : plots.back();
  }
  int serial_ = 0;
};

TEST_F(NativeWindowPlot, PortraitTurnsThePageAndTheWindowIsTheOneAskedFor) {
  Open("titleblock.dwg");
  const std::string out = (Home() / "plots" / "p.pdf").string();
  EXPECT_EQ(Plot({{"layout", "Model"}, {"xmin", 0}, {"ymin", 0}, {"xmax", 1000}, {"ymax", 800},
                  {"rotation", "portrait"}, {"outputPath", out}}),
            out);
  const json plot = LastPlot();
  EXPECT_EQ(plot["rotation"], 90);
  EXPECT_EQ(plot["window"], json::array({0, 0, 1000, 800}));
  EXPECT_EQ(plot["pages"][0]["widthPt"], 595.28);
  EXPECT_EQ(plot["pages"][0]["heightPt"], 841.89);
  EXPECT_EQ(plot["standardScale"], true);
  EXPECT_EQ(plot["stdScaleType"], "fit");
  // "Portrait" in another case plots unrotated.
  Plot({{"layout", "Model"}, {"rotation", "Portrait"}, {"outputPath", out}});
  EXPECT_EQ(LastPlot()["rotation"], 0);
}

TEST_F(NativeWindowPlot, ATwistedViewGetsTheWindowInDisplayCoordinates) {
  Open("twisted.dwg");
  const std::string out = (Home() / "plots" / "t.pdf").string();
  EXPECT_EQ(Plot({{"layout", "Model"}, {"xmin", 50}, {"ymin", 25}, {"xmax", 150}, {"ymax", 75}, {"outputPath", out}}),
            out);
  const json window = LastPlot()["window"];
  ASSERT_EQ(window.size(), 4u);
  // Twisted by 90 degrees: a 100 x 50 world window is 50 wide and 100 high on the display.
  EXPECT_NEAR(window[2].get<double>() - window[0].get<double>(), 50, 1e-6) << window.dump();
  EXPECT_NEAR(window[3].get<double>() - window[1].get<double>(), 100, 1e-6) << window.dump();
}

TEST_F(NativeWindowPlot, AfterAFailedSwitchTheCurrentLayoutIsPlotted) {
  const std::string doc = Open("titleblock.dwg");
  ASSERT_EQ(Call("req-s", "switchSpace", "A4 Portrait")->text, "OK");
  // Model space exists, but the switch to it fails: the window must not be taken for one of
  // model space.
  host_->faults().add(json::parse(R"({"call":"setCurrentLayout","status":99})"));
  host_->faults().add(json::parse(R"({"call":"acedSetVar","match":{"name":"CTAB"}})"));
  const std::string out = (Home() / "plots" / "f.pdf").string();
  EXPECT_EQ(Plot({{"layout", "Model"}, {"xmin", 10}, {"ymin", 10}, {"xmax", 200}, {"ymax", 287}, {"outputPath", out}}),
            out);
  EXPECT_NE(host_->consoleText().find("Warning: Unable to switch to layout [Model]; continuing with the current layout."),
            std::string::npos)
      << host_->consoleText();
  const json plot = LastPlot();
  EXPECT_EQ(plot["layout"]["name"], "A4 Portrait") << plot.dump();
  EXPECT_EQ(plot["layout"]["model"], false);
  EXPECT_EQ(plot["window"], json::array({10, 10, 200, 287}));
  EXPECT_EQ(host_->getvar(doc, "CTAB")["value"], "A4 Portrait");
}

TEST_F(NativeWindowPlot, RefusedOutputPathsCreateNothing) {
  Open("titleblock.dwg");
  for (const std::string& path : {(Home() / "bad" / "a.sh").string(), (Home() / "bad" / ".." / "b.pdf").string(),
                                 std::string("bad/c.pdf")}) {
    EXPECT_EQ(Plot({{"layout", "Model"}, {"outputPath", path}}).rfind("Error: outputPath must be an absolute path", 0), 0u)
        << path;
  }
  EXPECT_FALSE(fs::exists(Home() / "bad"));
  EXPECT_FALSE(fs::exists("bad"));
  EXPECT_TRUE(host_->plots().empty());
}

// A page the engine cannot finish (a write that fails as on a full disk, or a failing end
// step) is an error naming the step, and no file is left at the path.
TEST_F(NativeWindowPlot, AFailedWriteIsAnErrorAndLeavesNoFile) {
  Open("titleblock.dwg");
  const fs::path pdf = Home() / "out" / "frame.pdf";
  const json request = {{"layout", "Model"}, {"xmin", 0}, {"ymin", 0}, {"xmax", 1000}, {"ymax", 800},
                        {"outputPath", pdf.string()}};
  host_->faults().add(json{{"call", "writePlotFile"}});
  EXPECT_EQ(Plot(request), "Error: endDocument 60");
  EXPECT_FALSE(fs::exists(pdf));
  host_->faults().clear();
  host_->faults().add(json{{"call", "endPage"}, {"status", 99}});
  EXPECT_EQ(Plot(request), "Error: endPage 99");
  EXPECT_FALSE(fs::exists(pdf));
  host_->faults().clear();
  EXPECT_EQ(Plot(request), pdf.string());
  for (const auto& entry : fs::directory_iterator(pdf.parent_path())) EXPECT_EQ(entry.path(), pdf);
  EXPECT_EQ(AcPlPlotFactory::processPlotState(), AcPlPlotFactory::kNotPlotting);
}

}  // namespace
