// The native window plot in the host, checked through the plot log and the PDF: the window
// in display coordinates of a twisted view, portrait rotation, a layout that cannot be made
// current (nothing is plotted), refused output paths that create nothing, failed plots that
// keep an earlier PDF, the longest names, and what a dead CAD process left behind.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "queue_test_fixture.h"

using namespace vkplugin;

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

// A layout that cannot be made current is never plotted: neither one the switch refuses
// (the window would be one of another space) nor one the drawing lacks.
TEST_F(NativeWindowPlot, ALayoutThatCannotBeMadeCurrentFailsAndPlotsNothing) {
  const std::string doc = Open("titleblock.dwg");
  ASSERT_EQ(Call("req-s", "switchSpace", "A4 Portrait")->text, "OK");
  const std::string out = (Home() / "plots" / "f.pdf").string();
  EXPECT_EQ(Plot({{"layout", "NoSuch"}, {"outputPath", out}}), "Error: Cannot find target layout ObjectId: NoSuch");
  EXPECT_NE(host_->consoleText().find("Warning: Unable to switch to layout [NoSuch]; continuing with the current layout."),
            std::string::npos)
      << host_->consoleText();
  // Model space exists, but the switch to it fails.
  host_->faults().add(json::parse(R"({"call":"setCurrentLayout","status":99})"));
  host_->faults().add(json::parse(R"({"call":"acedSetVar","match":{"name":"CTAB"}})"));
  EXPECT_EQ(Plot({{"layout", "Model"}, {"xmin", 10}, {"ymin", 10}, {"xmax", 200}, {"ymax", 287}, {"outputPath", out}}),
            "Error: Cannot find target layout ObjectId: Model");
  EXPECT_TRUE(host_->plots().empty()) << host_->plots().dump();
  EXPECT_FALSE(fs::exists(out));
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

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<fs::path> FolderEntries(const fs::path& folder) {
  std::vector<fs::path> entries;
  for (const auto& entry : fs::directory_iterator(folder)) entries.push_back(entry.path());
  return entries;
}

// A page the engine cannot finish (a write that fails as on a full disk, or a failing step)
// is an error naming the step; the user's earlier PDF of that name stays as it was, and no
// temporary file is left beside it.
TEST_F(NativeWindowPlot, AFailedPlotKeepsTheEarlierPdfAndLeavesNoTemporaryFile) {
  Open("titleblock.dwg");
  const fs::path pdf = Home() / "out" / "frame.pdf";
  fs::create_directories(pdf.parent_path());
  std::ofstream(pdf, std::ios::binary) << "the earlier PDF";
  const json request = {{"layout", "Model"}, {"xmin", 0}, {"ymin", 0}, {"xmax", 1000}, {"ymax", 800},
                        {"outputPath", pdf.string()}};
  const std::vector<std::pair<json, std::string>> failures = {
      {json{{"call", "writePlotFile"}}, "Error: endDocument 60"},
      {json{{"call", "beginPage"}, {"status", 99}}, "Error: beginPage 99"},
      {json{{"call", "endGenerateGraphics"}, {"status", 99}}, "Error: endGenerateGraphics 99"},
      {json{{"call", "endPage"}, {"status", 99}}, "Error: endPage 99"}};
  for (const auto& [rule, text] : failures) {
    host_->faults().add(rule);
    EXPECT_EQ(Plot(request), text) << rule.dump();
    host_->faults().clear();
    EXPECT_EQ(ReadText(pdf), "the earlier PDF") << rule.dump();
    EXPECT_EQ(FolderEntries(pdf.parent_path()), std::vector<fs::path>{pdf}) << rule.dump();
  }
  EXPECT_EQ(Plot(request), pdf.string());
  EXPECT_EQ(ReadText(pdf).rfind("%PDF-", 0), 0u);
  EXPECT_EQ(FolderEntries(pdf.parent_path()), std::vector<fs::path>{pdf});
  EXPECT_EQ(AcPlPlotFactory::processPlotState(), AcPlPlotFactory::kNotPlotting);
}

// The longest name the file system takes (255 bytes), in Chinese and in ASCII.
TEST_F(NativeWindowPlot, EveryNameTheFileSystemAcceptsIsPlotted) {
  Open("titleblock.dwg");
  std::string chinese;
  while (chinese.size() + 3 <= 251) chinese += "图";
  for (const std::string& name : {std::string(251, 'n') + ".pdf", chinese + ".pdf"}) {
    const fs::path pdf = Home() / "long" / name;
    EXPECT_EQ(Plot({{"layout", "Model"}, {"outputPath", pdf.string()}}), pdf.string()) << name.size();
    EXPECT_TRUE(fs::is_regular_file(pdf)) << name.size();
  }
}

pid_t AProcessThatNoLongerRuns() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  waitpid(child, &status, 0);
  return child;
}

// The CAD program died while writing: its hidden temporary file, and ours, are removed by the
// next plot into that folder; nothing of a running process or of another kind goes.
TEST_F(NativeWindowPlot, LeftoversOfAProcessThatNoLongerRunsAreRemovedByTheNextPlot) {
  Open("titleblock.dwg");
  const fs::path folder = Home() / "leftovers";
  fs::create_directories(folder);
  const std::string dead = std::to_string(AProcessThatNoLongerRuns());
  const std::string alive = std::to_string(getpid());
  const std::vector<std::string> gone = {".frame.pdf." + dead + ".part", ".vkplot-" + dead + "-3.pdf",
                                         "..vkplot-" + dead + "-4.pdf." + dead + ".part"};
  const std::vector<std::string> kept = {".frame.pdf." + alive + ".part", ".vkplot-" + alive + "-9.pdf",
                                         "frame.pdf." + dead + ".part", ".frame.pdf.part", ".notes." + dead + ".txt",
                                         ".frame.pdf.12ab.part"};
  for (const auto& name : gone) std::ofstream(folder / name) << "partial";
  for (const auto& name : kept) std::ofstream(folder / name) << "keep";
  fs::create_directory(folder / (".dir.pdf." + dead + ".part"));
  fs::create_symlink(folder / kept[0], folder / (".link.pdf." + dead + ".part"));
  const fs::path pdf = folder / "new.pdf";
  EXPECT_EQ(Plot({{"layout", "Model"}, {"outputPath", pdf.string()}}), pdf.string());
  for (const auto& name : gone) EXPECT_FALSE(fs::exists(fs::symlink_status(folder / name))) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(folder / name)) << name;
  EXPECT_TRUE(fs::is_directory(folder / (".dir.pdf." + dead + ".part")));
  EXPECT_TRUE(fs::is_symlink(folder / (".link.pdf." + dead + ".part")));
}

}  // namespace
