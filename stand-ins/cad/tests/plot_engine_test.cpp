// The plot engine through the SDK calls: real PDF files checked with qpdf and pdfinfo, the plot
// log and the PDF metadata, and the failures that must leave no file behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <regex>

#include "test_support.h"


using namespace cadhost;
using namespace cadhost::testing;
using ::testing::HasSubstr;

namespace {

using PS = AcDbPlotSettings;


// Finds the first place where the label is followed by a colon, skips the padding spaces and
// returns the rest of that line. A label that does not occur gives an empty string, so a
// comparison fails with a readable message instead of an exception.
std::string pdfinfo_field(const std::string& info, const std::string& field) {
  const auto p = info.find(field + ":");
  if (p == std::string::npos) return {};
  auto start = info.find_first_not_of(' ', p + field.size() + 1);
  return info.substr(start, info.find('\n', start) - start);
}

// Each test gets its own Host with titleblock.dwg open, so plot records and sequence numbers start
// afresh. Several tests list the output directory and expect nothing there, so setup must not
// leave files in it.
struct Plotter : ::testing::Test {
  Host host;
  DocId doc;
  AcDbDatabase* db = nullptr;
  std::filesystem::path out = temp_root() / "plots";

  void SetUp() override {
    std::filesystem::create_directories(out);
    auto d = host.open(fixture("titleblock.dwg"));
    ASSERT_TRUE(d);
    doc = d.value();
    db = host.document(doc)->database();
  }

  // Searches the title block drawing only. Tests that open another drawing ask the layout manager
  // with that drawing's database instead.
  AcDbObjectId layout(const wchar_t* name) { return acdbHostApplicationServices()->layoutManager()->findLayoutNamed(name, db); }

  // Plots one page of the layout with the settings `change` makes; returns the last status.
  int plot(AcDbObjectId layoutId, const std::function<void(AcDbPlotSettingsValidator*, PS*)>& change,
           const std::filesystem::path& file) {
    // The layout is opened for reading just long enough to copy its settings, and closed before
    // validation and plotting. Any failure to open it comes back as -1, not as the original
    // status.
    AcDbLayout* l = nullptr;
    if (acdbOpenObject(l, layoutId, AcDb::kForRead) != 0) return -1;
    PS ps(l->modelType());
    ps.copyFrom(l);
    l->close();
    // The callback edits the copy, so the layout keeps its stored settings and later plots in the
    // same test start from them again. A null callback plots the layout as it is stored.
    if (change) change(acdbHostApplicationServices()->plotSettingsValidator(), &ps);
    AcPlPlotInfo info;
    info.setLayout(layoutId);
    // The override is passed by address. The copy is a local of this method, so it outlives both
    // the validation and the engine calls below.
    info.setOverrideSettings(&ps);
    AcPlPlotInfoValidator validator;
    validator.setMediaMatchingPolicy(AcPlPlotInfoValidator::kMatchEnabled);
    // Validation comes before the engine is created, so this early return has no engine to
    // destroy.
    if (int es = validator.validate(info)) return es;
    AcPlPlotEngine* engine = nullptr;
    if (int es = AcPlPlotFactory::createPublishEngine(engine)) return es;
    AcPlPlotPageInfo page;
    const std::wstring name = AcString::fromUtf8(file.c_str()).kwszPtr();
    // From here on the first non-zero status skips the remaining steps but still reaches destroy.
    // That matters because only one engine may exist at a time: one left alive would make the next
    // plot fail with ePlotAlreadyActive.
    int es = engine->beginPlot(nullptr);
    if (!es) es = engine->beginDocument(info, L"titleblock", nullptr, 1, true, name.c_str());
    if (!es) es = engine->beginPage(page, info, true);
    if (!es) es = engine->beginGenerateGraphics();
    if (!es) es = engine->endGenerateGraphics();
    if (!es) es = engine->endPage();
    if (!es) es = engine->endDocument();
    if (!es) es = engine->endPlot();
    engine->destroy();
    return es;
  }

  // Checks that qpdf accepts the file and that the page has the expected size in points, 72 to the
  // inch. An A3 sheet 420 mm wide gives 420 / 25.4 * 72 = 1190.55. The tolerance absorbs the
  // rounding in the printed figures.
  void expect_page(const std::filesystem::path& pdf, double wPt, double hPt) {
    EXPECT_EQ(run({"qpdf", "--check", pdf.string()}).code, 0);
    const auto info = run({"pdfinfo", pdf.string()}).out;
    std::smatch m;
    // The match results point into this string, so it has to stay a named variable for as long as
    // they are read.
    const std::string size = pdfinfo_field(info, "Page size");
    ASSERT_TRUE(std::regex_search(size, m, std::regex(R"(([\d.]+) x ([\d.]+) pts)"))) << info;
    EXPECT_NEAR(std::stod(m[1]), wPt, 0.05);
    EXPECT_NEAR(std::stod(m[2]), hPt, 0.05);
  }
};

TEST_F(Plotter, AWholeLayoutPlotsToAPdfThatRecordsItsSettings) {
  const auto pdf = out / "layout.pdf";
  ASSERT_EQ(plot(layout(L"A1: Plan/Section"), nullptr, pdf), 0);
  expect_page(pdf, 1190.55, 841.89);
  const auto info = run({"pdfinfo", pdf.string()}).out;
  EXPECT_EQ(pdfinfo_field(info, "Title"), "titleblock.dwg - A1: Plan/Section");
  EXPECT_EQ(pdfinfo_field(info, "Creator"), "CAD host stand-in");
  EXPECT_EQ(pdfinfo_field(info, "Keywords"), "cadhost-plot seq=1");
  // The PDF subject holds the plot record as JSON. It has to be on one line, because the field
  // helper stops at the first newline.
  const Json subject = Json::parse(pdfinfo_field(info, "Subject"));
  Json record = host.plots().back();
  EXPECT_EQ(record["status"], "ok");
  EXPECT_EQ(record["file"], pdf.string());
  EXPECT_EQ(record["styleMode"], "monochrome");
  EXPECT_EQ(record["colours"], (Json{"#000000"}));
  EXPECT_EQ(record["scale"], 1);
  EXPECT_EQ(record["layout"]["name"], "A1: Plan/Section");
  EXPECT_EQ(record["drawn"]["viewports"], 1);
  EXPECT_THAT(record["texts"].dump(), HasSubstr("Plan and section"));
  EXPECT_GT(record["engineMs"].get<double>(), 0);
  // These four keys are in the host's record but not in the PDF. They are erased from a local
  // copy, and everything else must then be equal, so a new record key must also reach the subject
  // or be erased here.
  record.erase("timeMs");
  record.erase("engineMs");
  record.erase("file");
  record.erase("texts");
  EXPECT_EQ(subject, record);
  // The dash sends the extracted text to standard output, where run can capture it.
  const auto text = run({"pdftotext", pdf.string(), "-"}).out;
  EXPECT_THAT(text, HasSubstr("A-101"));
}

TEST_F(Plotter, AModelWindowPlotsWithACustomScale) {
  host.setCurrent(doc);
  const auto pdf = out / "window.pdf";
  ASSERT_EQ(plot(layout(L"Model"),
                 [](auto* v, PS* ps) {
                   v->setPlotCfgName(ps, L"DWG To PDF.pc3", L"ISO_A4_(210.00_x_297.00_MM)");
                   // The window area is set before the plot type is switched to kWindow, since
                   // that type needs a window to work with.
                   v->setPlotWindowArea(ps, 0, 0, 1000, 800);
                   v->setPlotType(ps, PS::kWindow);
                   v->setUseStandardScale(ps, false);
                   // One plotted unit stands for 50 drawing units, so the recorded scale is 1 / 50
                   // = 0.02 and the 1000 by 800 window shrinks to 20 by 16.
                   v->setCustomPrintScale(ps, 1, 50);
                   v->setPlotCentered(ps, true);
                 },
                 pdf),
            0);
  expect_page(pdf, 595.28, 841.89);
  const Json rec = host.plots().back();
  EXPECT_DOUBLE_EQ(rec["scale"].get<double>(), 0.02);
  EXPECT_EQ(rec["window"], (Json{0.0, 0.0, 1000.0, 800.0}));
  EXPECT_EQ(rec["customScale"], (Json{1.0, 50.0}));
  EXPECT_GE(rec["drawn"]["lines"].get<int>(), 2);
}

// A medium and rotation with the page size they should give, in points. Quarter turns swap width
// and height while a half turn keeps them, so A3 at 90 degrees is 841.89 by 1190.55. The ANSI B
// sheet is 17 * 72 = 1224 by 11 * 72 = 792.
struct RotationCase {
  const wchar_t* media;
  PS::PlotRotation rotation;
  double w, h;
};
TEST_F(Plotter, PageSizesFollowTheMediumAndTheRotation) {
  const RotationCase cases[] = {
      {L"ISO_A3_(420.00_x_297.00_MM)", PS::k0degrees, 1190.55, 841.89},
      {L"ISO_A3_(420.00_x_297.00_MM)", PS::k90degrees, 841.89, 1190.55},
      {L"ISO_A3_(420.00_x_297.00_MM)", PS::k180degrees, 1190.55, 841.89},
      {L"ISO_A3_(420.00_x_297.00_MM)", PS::k270degrees, 841.89, 1190.55},
      {L"ISO_A4_(210.00_x_297.00_MM)", PS::k0degrees, 595.28, 841.89},
      {L"ANSI_B_(17.00_x_11.00_Inches)", PS::k0degrees, 1224, 792},
  };
  int i = 0;
  for (const auto& c : cases) {
    // A file of its own for each case keeps a page left by an earlier case from satisfying the
    // size check.
    const auto pdf = out / ("rot" + std::to_string(i++) + ".pdf");
    ASSERT_EQ(plot(layout(L"A1: Plan/Section"),
                   [&](auto* v, PS* ps) {
                     v->setCanonicalMediaName(ps, c.media);
                     v->setPlotRotation(ps, c.rotation);
                   },
                   pdf),
              0);
    expect_page(pdf, c.w, c.h);
    // The record holds degrees while the enum counts quarter turns: k270degrees is 3, and 3 * 90 =
    // 270.
    EXPECT_EQ(host.plots().back()["rotation"], static_cast<int>(c.rotation) * 90);
  }
}

TEST_F(Plotter, UnwritableTargetsFailAtBeginDocumentAndLeaveNothing) {
  const auto ro = out / "readonly";
  std::filesystem::create_directories(ro);
  // Read and execute let the owner list and enter the directory but not create files in it.
  std::filesystem::permissions(ro, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  const auto roFile = out / "ro.pdf";
  // The file has to exist before its write permission is taken away, so that the plot meets an
  // existing target it may not overwrite.
  write_file(roFile, "");
  std::filesystem::permissions(roFile, std::filesystem::perms::owner_read);
  // Four different obstacles: a parent directory that does not exist, a directory without write
  // permission, a path that is itself a directory, and an existing read-only file.
  const std::filesystem::path targets[] = {out / "missing" / "a.pdf", ro / "a.pdf", out, roFile};
  for (const auto& t : targets) {
    if (::geteuid() == 0 && (t == ro / "a.pdf" || t == roFile)) continue;  // root writes anywhere
    EXPECT_EQ(plot(layout(L"A1: Plan/Section"), nullptr, t), Acad::eCannotWriteOutput) << t;
  }
  // A missing parent must not be created as a side effect of the failed plot.
  EXPECT_FALSE(std::filesystem::exists(out / "missing"));
  EXPECT_TRUE(std::filesystem::is_empty(ro));
  std::filesystem::permissions(ro, std::filesystem::perms::owner_all);
  // The directory still holds the items this test made, so it cannot be required to be empty. Only
  // leftover .part files count as a failure here.
  for (const auto& e : std::filesystem::directory_iterator(out))
    EXPECT_NE(e.path().extension(), ".part") << e.path();
}

// The test settings of the engine: a "writePlotFile" rule fails the file's writes as a full
// disk does (the plot fails at endDocument and leaves nothing), and "delayMs" on a step makes
// that step slow without failing it.
TEST_F(Plotter, AFullDiskFailsThePlotAndASlowStepOnlyTakesLonger) {
  const auto pdf = out / "full.pdf";
  // The path pattern limits the rule to this one target.
  host.faults().add(Json{{"call", "writePlotFile"}, {"match", {{"path", "*/full.pdf"}}}});
  EXPECT_EQ(plot(layout(L"A1: Plan/Section"), nullptr, pdf), Acad::eCannotWriteOutput);
  // The record names the step at which the plot failed, so the write error surfaces when the
  // document is ended and not earlier.
  EXPECT_EQ(host.plots().back()["status"], "failed:endDocument");
  for (const auto& e : std::filesystem::directory_iterator(out)) ADD_FAILURE() << "left behind: " << e.path();
  // Clears the write rule before the delay rule is added, so the second half tests slowness alone.
  host.faults().clear();

  host.faults().add(Json{{"call", "beginGenerateGraphics"}, {"delayMs", 300}});
  const auto slow = out / "slow.pdf";
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(plot(layout(L"A1: Plan/Section"), nullptr, slow), 0);
  // Only a lower limit is checked, as a loaded machine may take any amount of time longer.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
  expect_page(slow, 1190.55, 841.89);
}

TEST_F(Plotter, StepsOutOfOrderAndAnEngineDestroyedEarly) {
  AcPlPlotEngine* engine = nullptr;
  ASSERT_EQ(AcPlPlotFactory::createPublishEngine(engine), 0);
  AcPlPlotEngine* second = nullptr;
  // The first engine blocks a second one from the moment it is created, even though no plot has
  // begun yet.
  EXPECT_EQ(AcPlPlotFactory::createPublishEngine(second), Acad::ePlotAlreadyActive);
  // Ending a page before anything has begun is refused, but the engine stays usable: beginPlot
  // succeeds right after.
  EXPECT_EQ(engine->endPage(), Acad::ePlotSequenceError);
  ASSERT_EQ(engine->beginPlot(nullptr), 0);
  EXPECT_EQ(AcPlPlotFactory::processPlotState(), AcPlPlotFactory::kForegroundPlotInProgress);
  AcDbLayout* l = nullptr;
  acdbOpenObject(l, layout(L"A1: Plan/Section"), AcDb::kForRead);
  AcPlPlotInfo info;
  info.setLayout(l->objectId());
  l->close();
  AcPlPlotInfoValidator validator;
  ASSERT_EQ(validator.validate(info), 0);
  const auto pdf = out / "abandoned.pdf";
  const std::wstring name = AcString::fromUtf8(pdf.c_str()).kwszPtr();
  // The fifth argument asks for plotting to a file. Passing false is refused, and the same call
  // with true then works, so the refusal does not use up the step.
  EXPECT_EQ(engine->beginDocument(info, L"x", nullptr, 1, false, name.c_str()), Acad::eNotImplemented);
  ASSERT_EQ(engine->beginDocument(info, L"x", nullptr, 1, true, name.c_str()), 0);
  // Destroying the engine in the middle of a document must free the plot state, leave neither a
  // target nor a temporary file, and record the plot as abandoned together with the last step that
  // succeeded.
  engine->destroy();
  EXPECT_EQ(AcPlPlotFactory::processPlotState(), AcPlPlotFactory::kNotPlotting);
  EXPECT_FALSE(std::filesystem::exists(pdf));
  EXPECT_EQ(host.plots().back()["status"], "abandoned:beginDocument");
  for (const auto& e : std::filesystem::directory_iterator(out)) ADD_FAILURE() << "left behind: " << e.path();
}

TEST_F(Plotter, MissingFontsAreCountedAndDrawnAsQuestionMarks) {
  auto d = host.open(fixture("fonts.dwg"));
  // The layout has to come from this second drawing's database, since the fixture's own helper
  // would find the Model layout of the title block.
  AcDbDatabase* fdb = host.document(d.value())->database();
  const auto pdf = out / "fonts.pdf";
  ASSERT_EQ(plot(acdbHostApplicationServices()->layoutManager()->findLayoutNamed(L"Model", fdb),
                 [](auto* v, PS* ps) {
                   v->setPlotCfgName(ps, L"DWG To PDF.pc3", L"ISO_A4_(210.00_x_297.00_MM)");
                   v->setPlotType(ps, PS::kExtents);
                 },
                 pdf),
            0);
  const Json rec = host.plots().back();
  EXPECT_EQ(rec["drawn"]["texts"], 6);
  // Three texts without a usable font do not fail the plot: it returned 0 above, and the file must
  // still pass qpdf.
  EXPECT_EQ(rec["drawn"]["missingFontTexts"], 3);  // MissingMain, EmptyFile, Locked
  EXPECT_EQ(run({"qpdf", "--check", pdf.string()}).code, 0);
}

TEST_F(Plotter, AWindowOnATwistedViewDrawsTheRectangle) {
  auto d = host.open(fixture("twisted.dwg"));
  AcDbDatabase* tdb = host.document(d.value())->database();
  const auto pdf = out / "twisted.pdf";
  // The rectangle (50,25)-(150,75) around the target (100,50), seen turned by 90 degrees.
  ASSERT_EQ(plot(acdbHostApplicationServices()->layoutManager()->findLayoutNamed(L"Model", tdb),
                 [](auto* v, PS* ps) {
                   v->setPlotCfgName(ps, L"DWG To PDF.pc3", L"ISO_A4_(297.00_x_210.00_MM)");
                   // Window coordinates are in the turned view, relative to its target. The 100 by
                   // 50 rectangle becomes 50 wide and 100 high there, from -25 to 25 and -50 to
                   // 50, so this window surrounds it with a margin. Read as drawing coordinates,
                   // the window would end at x = 30 and miss the rectangle, which starts at x =
                   // 50.
                   v->setPlotWindowArea(ps, -30, -60, 30, 60);
                   v->setPlotType(ps, PS::kWindow);
                   v->setStdScaleType(ps, PS::kScaleToFit);
                 },
                 pdf),
            0);
  const Json rec = host.plots().back();
  EXPECT_EQ(rec["drawn"]["polylines"], 1);
  // Scale to fit takes the smaller ratio of paper to window: 297 / 60 = 4.95 across and 210 / 120
  // = 1.75 upwards, so the height decides.
  EXPECT_NEAR(rec["scale"].get<double>(), 210.0 / 120.0, 1e-9);
  EXPECT_EQ(run({"qpdf", "--check", pdf.string()}).code, 0);
}

}  // namespace
