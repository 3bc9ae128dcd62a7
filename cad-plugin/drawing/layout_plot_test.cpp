// Layout PDF plots in the host: the layout's own page setup and each override (device,
// paper, style, custom scale, orientation) checked through the plot log and the PDF, the
// default path, the busy plot state, error codes from the leading text only, catalogue
// membership by field, no partial PDF after a failure, the simulation's checks and the
// user's layout given back.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "queue_test_fixture.h"

using namespace vkplugin;

namespace {

using namespace queue_test;
namespace fs = std::filesystem;

// Runs the command through the shell and returns its standard output, with error output discarded.
// A failed start, a non-zero exit or a missing tool all give an empty string, so a caller can
// treat "not empty" as "the tool ran and succeeded". A command that succeeds without printing
// looks like a failure here.
std::string CommandOutput(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    // pclose returns the exit status, so output printed before a failure is dropped. qpdf also
    // exits non-zero for mere warnings, which makes a PDF with warnings fail the checks below.
    if (pclose(pipe) != 0) out.clear();
  }
  return out;
}

class LayoutPlot : public CommandQueue {
 protected:
  // The ASSERTs matter here: a fatal failure in SetUp keeps gtest from running the test body,
  // which would otherwise work with an empty doc_. out_ is named but not created, so tests can
  // tell whether a plot wrote there.
  void SetUp() override {
    CommandQueue::SetUp();
    path_ = FixtureCopy("titleblock.dwg");
    const auto opened = host_->open(path_);
    ASSERT_TRUE(opened.ok());
    doc_ = opened.value();
    ASSERT_TRUE(host_->runUntilIdle(5000ms, 20ms));
    out_ = fs::path(std::getenv("HOME")) / "plots";
  }
  // Sends one request for the fixture drawing and returns the parsed result. The queue's own ok is
  // expected to be "true" even when the plot is refused; a refusal shows in the JSON as success
  // false with an errorCode. EXPECT is used because ASSERT cannot return from a function that has
  // a value; without an answer the result is a null JSON.
  json Plot(const std::string& action, json request) {
    // Replaces a dwgPath set by the caller, so a test that needs another path has to use Call
    // directly.
    request["dwgPath"] = path_;
    const auto result = Call("req-" + std::to_string(++serial_), action, request.dump(), 20000ms);
    EXPECT_TRUE(result.has_value());
    EXPECT_EQ(result ? result->ok : "", "true");
    return result ? json::parse(result->text) : json();
  }
  // Starts from a request that inherits everything and lays the overrides on top, so a case states
  // just what it changes.
  json Custom(json overrides) {
    json request = {{"layoutName", "A1: Plan/Section"},
                    {"layoutHandle", ""},
                    {"outputPath", (out_ / "custom.pdf").string()},
                    {"orientation", "inheritLayout"},
                    {"device", {{"mode", "inheritLayout"}, {"printer", ""}, {"paper", ""}}},
                    {"style", {{"mode", "inheritLayout"}, {"name", ""}}},
                    {"scale", {{"mode", "inheritLayout"}, {"units", "inheritLayout"}, {"denominator", 1}}}};
    // A merge patch goes into nested objects: {"scale":{"mode":"custom"}} would keep units and
    // denominator, where update() would replace the whole scale object. A null in the overrides
    // removes the key.
    request.merge_patch(overrides);
    return Plot("layoutPlotCustom", request);
  }
  // The newest entry of the host's plot log, or null JSON when nothing was plotted, since back()
  // on an empty array is undefined.
  json LastPlot() {
    const json plots = host_->plots();
    return plots.empty() ? json() : plots.back();
  }
  // CTAB holds the name of the current layout tab; comparing it before and after a plot shows
  // whether the user's layout was restored.
  std::string Ctab() { return host_->getvar(doc_, "CTAB")["value"]; }

  std::string path_, doc_;
  fs::path out_;
  // Keeps request ids distinct when one test sends several; gtest builds a new fixture per test,
  // so it starts again at "req-1".
  int serial_ = 0;
};

TEST_F(LayoutPlot, TheLayoutsOwnPageSetupWritesAPdfAndTheUsersLayoutComesBack) {
  const std::string before = Ctab();
  // Neither out_ nor "sub" exists yet, so this also requires the plot to create the missing parent
  // folders.
  const json result = Plot("layoutPlot", {{"layoutName", "A1: Plan/Section"}, {"layoutHandle", ""},
                                          {"outputPath", (out_ / "sub" / "a1.pdf").string()}});
  ASSERT_EQ(result["success"], true) << result.dump();
  EXPECT_EQ(result["outputPath"], (out_ / "sub" / "a1.pdf").string());
  // The whole object is compared, so an added or missing key fails too. Modes stay inheritLayout
  // while printer, paper and style carry the page setup's actual values. The raw string needs its
  // J delimiter because the paper name ends in )" and would close a plain one.
  EXPECT_EQ(result["effectiveSettings"],
            json::parse(R"J({"deviceMode":"inheritLayout","printer":"DWG To PDF.pc3","paper":"ISO_A3_(420.00_x_297.00_MM)",
                            "styleMode":"inheritLayout","style":"monochrome.ctb","scaleMode":"inheritLayout",
                            "scaleDenominator":0,"units":"inheritLayout","orientation":"inheritLayout"})J"));
  const std::string file = (out_ / "sub" / "a1.pdf").string();
  EXPECT_NE(CommandOutput("qpdf --check '" + file + "'"), "");
  // A3 in points, at 72 per inch: 420 / 25.4 * 72 = 1190.55 and 297 / 25.4 * 72 = 841.89.
  EXPECT_NE(CommandOutput("pdfinfo '" + file + "'").find("1190.55 x 841.89 pts"), std::string::npos);
  EXPECT_NE(CommandOutput("pdftotext '" + file + "' -").find("A-101"), std::string::npos);
  EXPECT_EQ(Ctab(), before);
  // Nothing but the PDF is left in its folder.
  int files = 0;
  // The iterator also returns hidden files, so a leftover temporary file would raise the count.
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(out_ / "sub")) ++files;
  EXPECT_EQ(files, 1);
}

TEST_F(LayoutPlot, WithoutAnOutputPathTheFileGoesToTheDefaultFolder) {
  const json result = Plot("layoutPlot", {{"layoutName", "A1: Plan/Section"}});
  ASSERT_EQ(result["success"], true) << result.dump();
  // The colon and the slash each become an underscore and the space stays: "A1: Plan/Section"
  // gives "A1_ Plan_Section".
  const fs::path expected = fs::path(std::getenv("HOME")) / "Documents/VaskorPut/A1_ Plan_Section.pdf";
  EXPECT_EQ(result["outputPath"], expected.string());
  EXPECT_TRUE(fs::exists(expected));
  // A layout named with dots only gets the stem "Layout" (its page setup names no device).
  const json dots = Custom({{"layoutName", "..."}, {"outputPath", ""},
                            {"device", {{"mode", "override"}, {"printer", "DWG To PDF.pc3"},
                                        {"paper", "ISO_A4_(210.00_x_297.00_MM)"}}}});
  // An empty outputPath counts as none given, so the default folder applies here too.
  EXPECT_EQ(dots["outputPath"],
            (fs::path(std::getenv("HOME")) / "Documents/VaskorPut/Layout.pdf").string())
      << dots.dump();
}

struct OverrideCase {
  const char* name;
  json overrides;
  double widthPt, heightPt;
  int rotation;
  const char* styleMode;  // the plot log's drawing mode
  // Numerator and denominator as the plot log holds them, or null when no custom scale was set.
  json customScale;
};

// gtest finds this by argument lookup; without it a failing case would be printed as raw bytes.
void PrintTo(const OverrideCase& c, std::ostream* os) { *os << c.name; }

// Uses WithParamInterface because TestWithParam brings its own testing::Test base, which the
// fixture already has.
class LayoutOverrides : public LayoutPlot, public testing::WithParamInterface<OverrideCase> {};

// Checks what the host was actually told to plot, through its log, rather than the settings echoed
// in the result.
TEST_P(LayoutOverrides, PlotWithTheRequestedSettings) {
  const json result = Custom(GetParam().overrides);
  ASSERT_EQ(result["success"], true) << result.dump();
  const json plot = LastPlot();
  EXPECT_EQ(plot["pages"][0]["widthPt"], GetParam().widthPt) << plot.dump();
  EXPECT_EQ(plot["pages"][0]["heightPt"], GetParam().heightPt);
  EXPECT_EQ(plot["rotation"], GetParam().rotation);
  EXPECT_EQ(plot["styleMode"], GetParam().styleMode);
  EXPECT_EQ(plot["customScale"], GetParam().customScale);
  EXPECT_NE(CommandOutput("qpdf --check '" + (out_ / "custom.pdf").string() + "'"), "");
}

// Orientation is judged against the shape of the medium: if they agree the rotation is 0,
// otherwise it is 90 and the page sides swap, as A4 going from 595.28 x 841.89 to 841.89 x 595.28.
// The style case passes a folder path and still ends up with grayscale. The case names become test
// names, so they must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, LayoutOverrides,
    testing::Values(
        OverrideCase{"inherited", json::object(), 1190.55, 841.89, 0, "monochrome", nullptr},
        OverrideCase{"device_and_paper",
                     {{"device", {{"mode", "override"}, {"printer", "Stand-in PDF Writer.pc3"},
                                  {"paper", "ISO_A4_(210.00_x_297.00_MM)"}}}},
                     595.28, 841.89, 0, "monochrome", nullptr},
        OverrideCase{"style", {{"style", {{"mode", "override"}, {"name", "/some/folder/grayscale.ctb"}}}}, 1190.55,
                     841.89, 0, "grayscale", nullptr},
        OverrideCase{"custom_scale", {{"scale", {{"mode", "custom"}, {"units", "inheritLayout"}, {"denominator", 50}}}},
                     1190.55, 841.89, 0, "monochrome", json::array({1, 50})},
        // A3 defined 420 x 297 is landscape-shaped: portrait turns it.
        OverrideCase{"portrait_on_landscape_media", {{"orientation", "portrait"}}, 841.89, 1190.55, 90, "monochrome",
                     nullptr},
        OverrideCase{"landscape_on_landscape_media", {{"orientation", "landscape"}}, 1190.55, 841.89, 0, "monochrome",
                     nullptr},
        // A4 defined 210 x 297 is portrait-shaped.
        OverrideCase{"portrait_on_portrait_media", {{"layoutName", "A4 Portrait"}, {"orientation", "portrait"}},
                     595.28, 841.89, 0, "colour", nullptr},
        OverrideCase{"landscape_on_portrait_media", {{"layoutName", "A4 Portrait"}, {"orientation", "landscape"}},
                     841.89, 595.28, 90, "colour", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

struct FailureCase {
  const char* name;
  json overrides;
  const char* fault;  // a host fault rule, or null
  std::string code, messagePrefix;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class LayoutPlotFailures : public LayoutPlot, public testing::WithParamInterface<FailureCase> {};

TEST_P(LayoutPlotFailures, AnswerWithTheirCodeAndWriteNothing) {
  // The fault has to be in place before the request is sent.
  if (GetParam().fault != nullptr) host_->faults().add(json::parse(GetParam().fault));
  const std::string before = Ctab();
  const json result = Custom(GetParam().overrides);
  EXPECT_EQ(result["success"], false) << result.dump();
  EXPECT_EQ(result["errorCode"], GetParam().code) << result.dump();
  // rfind from position 0 can match only at the start, so this is a "starts with" test and later
  // details in the message may vary.
  EXPECT_EQ(result["message"].get<std::string>().rfind(GetParam().messagePrefix, 0), 0u) << result.dump();
  // A folder that was created but left empty is accepted. exists() comes first because is_empty()
  // throws on a missing path.
  EXPECT_FALSE(fs::exists(out_) && !fs::is_empty(out_)) << "something was written";
  EXPECT_EQ(Ctab(), before);
}

// An unknown printer is reported as such even though its paper name is not a listed one either. A
// bad orientation and a failing plot step share the general layout_plot_failed code, so there the
// message tells them apart.
INSTANTIATE_TEST_SUITE_P(
    Table, LayoutPlotFailures,
    testing::Values(
        FailureCase{"plot_busy", json::object(), R"({"call":"processPlotState","result":"foreground"})", "plot_busy",
                    "Another plot is already in progress."},
        // A locale name passes the catalogue check and is refused when the medium is set.
        FailureCase{"paper_by_locale_name",
                    {{"device", {{"mode", "override"}, {"printer", "DWG To PDF.pc3"},
                                 {"paper", "ISO A4 (210.00 x 297.00 mm)"}}}},
                    nullptr, "set_plot_media_failed", "set canonical media failed (Acad::ErrorStatus=21)."},
        // Membership is checked on the paper names, not by a text search of the list.
        FailureCase{"paper_named_like_a_key",
                    {{"device", {{"mode", "override"}, {"printer", "DWG To PDF.pc3"}, {"paper", "width"}}}}, nullptr,
                    "paper_not_found", "paper was not found for the selected printer."},
        FailureCase{"unknown_printer", {{"device", {{"mode", "override"}, {"printer", "Nope.pc3"}, {"paper", "A4"}}}},
                    nullptr, "printer_not_found", "printer was not found."},
        FailureCase{"style_normal", {{"style", {{"mode", "override"}, {"name", "Normal"}}}}, nullptr, "style_not_found",
                    "plot style was not found."},
        FailureCase{"model", {{"layoutName", "Model"}}, nullptr, "model_not_supported", "Model space is not supported."},
        // The code comes from the leading text: a handle that reads like other messages
        // ("Another plot", "active DWG") is neither a busy plot nor another drawing.
        FailureCase{"user_data_in_the_message", {{"layoutHandle", "Another plot, active DWG"}}, nullptr,
                    "layout_not_found", "authoritative layoutHandle could not be resolved; layoutHandle=Another plot"},
        FailureCase{"relative_output", {{"outputPath", "plots/x.pdf"}}, nullptr, "output_path_invalid", "outputPath"},
        FailureCase{"dot_dot_output", {{"outputPath", "/tmp/a/../b.pdf"}}, nullptr, "output_path_invalid",
                    "outputPath"},
        FailureCase{"bad_orientation", {{"orientation", "sideways"}}, nullptr, "layout_plot_failed",
                    "orientation must be inheritLayout, landscape or portrait."},
        // A failure after the document was written leaves no PDF behind.
        FailureCase{"generate_fails", json::object(), R"({"call":"endPlot","status":99})",
                    "layout_plot_failed", "generate plot failed (Acad::ErrorStatus=99)."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LayoutPlot, AFailedPlotKeepsAnEarlierFileIntact) {
  fs::create_directories(out_);
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // plot starts. The name is Custom's default output, which makes the plot aim at this very file.
  std::ofstream(out_ / "custom.pdf") << "earlier";
  host_->faults().add(json::parse(R"({"call":"endDocument","status":60})"));
  EXPECT_EQ(Custom(json::object())["errorCode"], "layout_plot_failed");
  std::ifstream in(out_ / "custom.pdf");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "earlier");
  int files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(out_)) ++files;
  // The earlier file alone remains, so the failed plot left no temporary file beside it.
  EXPECT_EQ(files, 1);
}

// The longest name the file system takes (255 bytes): the temporary names beside it stay
// short, so they never push it over the limit.
TEST_F(LayoutPlot, EveryNameTheFileSystemAcceptsIsPlotted) {
  // The character takes three bytes in UTF-8, so the loop stops at 83 of them, 249 bytes, and the
  // name with ".pdf" has 253. The limit of 251 is 255 less the extension.
  std::string chinese;
  while (chinese.size() + 3 <= 251) chinese += "图";
  // The names are 230, 255 and 253 bytes long. At 230 there are 25 bytes to spare, so a temporary
  // name that adds more than that to the full name fails even there.
  for (const std::string& name : {std::string(226, 'n') + ".pdf", std::string(251, 'n') + ".pdf", chinese + ".pdf"}) {
    const fs::path pdf = out_ / name;
    const json result = Custom({{"outputPath", pdf.string()}});
    EXPECT_EQ(result.value("success", false), true) << name.size() << " " << result.dump();
    EXPECT_TRUE(fs::is_regular_file(pdf)) << name.size();
  }
  // The plotted names begin with "n" or the Chinese character, so an entry with a leading dot can
  // only be a leftover.
  for (const auto& entry : fs::directory_iterator(out_)) {
    EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
  }
}

struct SimulationCase {
  const char* name;
  json request;
  std::string code;  // empty: success
  std::string messagePrefix;
};

void PrintTo(const SimulationCase& c, std::ostream* os) { *os << c.name; }

class Simulation : public LayoutPlot, public testing::WithParamInterface<SimulationCase> {};

TEST_P(Simulation, ChecksTheRequestWithoutPlotting) {
  // A request that passes as it stands: an empty rotation and a denominator of 0 are accepted
  // while the scale is inherited. Each case patches one or two fields of it.
  json request = {{"spaceType", "layout"}, {"layoutName", "A1: Plan/Section"}, {"printer", "DWG To PDF.pc3"},
                  {"outputMode", "single"}, {"outputPath", "/out/a.pdf"}, {"rotation", ""},
                  {"scale", {{"mode", "inheritLayout"}, {"denominator", 0}}}};
  request.merge_patch(GetParam().request);
  const json result = Plot("simulateLayoutPlot", request);
  if (GetParam().code.empty()) {
    EXPECT_EQ(result["success"], true) << result.dump();
    EXPECT_EQ(result["simulated"], true);
  } else {
    EXPECT_EQ(result["errorCode"], GetParam().code) << result.dump();
    EXPECT_EQ(result["message"].get<std::string>().rfind(GetParam().messagePrefix, 0), 0u) << result.dump();
  }
  // Holds for passing and failing cases alike: the simulation must not reach the plotter.
  EXPECT_TRUE(host_->plots().empty());
}

// A pass does not promise a plot: the locale paper name is accepted here, while the real plot
// refuses such a name when it sets the medium. In unknown_handle the layoutName is valid, yet the
// unresolved handle fails the request instead of falling back to the name. The available layouts
// in the message leave out Model.
INSTANTIATE_TEST_SUITE_P(
    Table, Simulation,
    testing::Values(
        SimulationCase{"passes", {{"rotation", "90"}, {"scale", {{"mode", "fitToPaper"}}}}, "", ""},
        SimulationCase{"upper_case_extension", {{"outputPath", "C:\\out\\A.PDF"}}, "", ""},
        SimulationCase{"paper_by_locale_name", {{"paper", "ISO A3 (420.00 x 297.00 mm)"}}, "", ""},
        SimulationCase{"rotation_45", {{"rotation", "45"}}, "rotation_invalid", "unsupported rotation."},
        SimulationCase{"custom_without_denominator", {{"scale", {{"mode", "custom"}, {"denominator", 0}}}},
                       "scale_denominator_invalid", "custom scale denominator must be greater than zero."},
        SimulationCase{"not_a_pdf", {{"outputPath", "/out/a.png"}}, "output_path_invalid", "outputPath must end with .pdf."},
        SimulationCase{"paper_named_like_a_key", {{"paper", "width"}}, "paper_not_found", "paper was not found"},
        SimulationCase{"unknown_handle", {{"layoutHandle", "FFFF"}}, "layout_not_found",
                       "authoritative layoutHandle could not be resolved; layoutHandle=FFFF"},
        SimulationCase{"unknown_name", {{"layoutName", "Nope"}}, "layout_not_found",
                       "layout was not found. requestedName=Nope; availableLayouts=[\"A1: Plan/Section\",\"A4 Portrait\",\"...\"]"},
        SimulationCase{"model", {{"layoutName", "模型"}}, "model_not_supported", "A paper-space layoutName is required"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LayoutPlot, TheDrawingIsBoundByTheSameFileRuleAsTheDocumentTasks) {
  // The same file through a link is the open drawing; a path that differs only in case is
  // another file here.
  const fs::path link = fs::path(std::getenv("HOME")) / "linked.dwg";
  fs::create_symlink(path_, link);
  json request = {{"spaceType", "layout"}, {"layoutName", "A4 Portrait"}, {"printer", "DWG To PDF.pc3"},
                  {"outputMode", "merge"}, {"outputPath", "/out/a.pdf"}, {"scale", {{"mode", "inheritLayout"}}}};
  // Set by hand and sent with Call, because Plot would put path_ back and the link would go
  // untested.
  request["dwgPath"] = link.string();
  auto result = Call("req-1", "simulateLayoutPlot", request.dump());
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(json::parse(result->text)["success"], true) << result->text;
  // The request named "A4 Portrait", yet the current tab is still Model after the simulation.
  EXPECT_EQ(Ctab(), "Model");
}

}  // namespace
