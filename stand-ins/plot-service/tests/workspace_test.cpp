// The workspace computations over HTTP: frame analysis and paper matching, PDF merge, the
// file-system endpoints, logs and the publish history.
#include "http_client.h"
#include "pdf_tools.h"
#include "service_process.h"

// The qpdf headers read this macro while they are being included, so it has to stand above them.
// Level 4 makes them use std::shared_ptr alone, without the older PointerHolder class.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFOutlineDocumentHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/resource.h>

#include <fstream>

namespace plot_test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Each test gets a fixture object of its own and with it a service process of its own, so a
// lowered descriptor limit or a stopped process in one test does not reach the next.
class Workspace : public testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so the tests may use svc_ without
  // checking it.
  void SetUp() override {
    svc_ = ServiceProcess::start();
    ASSERT_TRUE(svc_);
  }
  // gtest calls this even when SetUp failed, hence the null check. The exit value is checked after
  // every test, so a service that answered correctly but ended badly still fails the test.
  void TearDown() override {
    if (svc_) {
      EXPECT_EQ(svc_->stop(), 0);
    }
  }
  // Sends the body as JSON text and returns the reply whatever its status; each test checks the
  // status itself.
  Response post(const std::string& path, const json& body) { return request(svc_->port(), "POST", path, body.dump()); }
  std::unique_ptr<ServiceProcess> svc_;
};

// Both frames are 42000 by 29700. A3 fits exactly once it is turned: 42000/420 = 100 and 29700/297
// = 100. A1 comes close at 50 (42000/841 is about 49.94, 29700/594 is 50), so the exact fit has to
// win until a choice for A1 is remembered.
TEST_F(Workspace, FramesArePairedWithPapersAndARememberedChoiceWins) {
  // Each R line holds two corners and a layout name. The second runs from x 50000 to 92000, which
  // gives the minX of 50000 and the width of 42000 checked below.
  auto frames = post("/api/analyze/frames", {{"rawData", "R;0;0;42000;29700;Model\nR;50000;0;92000;29700;Model"}});
  ASSERT_EQ(frames.status, 200) << frames.body;
  const auto list = json::parse(frames.body)["frames"];
  // Fatal, because indexing a const JSON array past its end is undefined behaviour.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1]["minX"], 50000);
  EXPECT_EQ(list[1]["width"], 42000);
  EXPECT_EQ(list[1]["layout"], "Model");
  const json papers = {{{"canonicalName", "ISO_A1"}, {"localeName", "A1"}, {"width", 594}, {"height", 841}},
                       {{"canonicalName", "ISO_A3"}, {"localeName", "A3"}, {"width", 297}, {"height", 420}}};
  // The frames go back exactly as the analysis returned them, so this also checks that the
  // matching accepts the shape the analysis produces.
  const json match_body = {{"papers", papers}, {"frames", list}, {"printerName", "DWG To PDF.pc3"}};
  auto m = post("/api/papermatch", match_body);
  ASSERT_EQ(m.status, 200) << m.body;
  // The whole text is compared, which fixes the key order and the way the scale is written (100.0,
  // not 100).
  EXPECT_EQ(m.body, R"({"matches":[{"matched":true,"localeName":"A3","canonicalName":"ISO_A3","scale":100.0},)"
                    R"({"matched":true,"localeName":"A3","canonicalName":"ISO_A3","scale":100.0}]})");
  // The width is stored as 42000.4 while the frames say 42000. The choice must still be found
  // below, so the lookup has to tolerate a fraction of a unit.
  auto cached = post("/api/papermatch/cache", {{"frameWidth", 42000.4},
                                               {"frameHeight", 29700},
                                               {"printerName", "DWG To PDF.pc3"},
                                               {"localeName", "A1"},
                                               {"canonName", "ISO_A1"},
                                               {"scale", 50},
                                               {"orientation", "L"}});
  EXPECT_EQ(cached.status, 204);
  m = post("/api/papermatch", match_body);
  EXPECT_EQ(json::parse(m.body)["matches"][0]["canonicalName"], "ISO_A1");
  // The same frames and papers with another printer name fall back to the computed A3: a
  // remembered choice holds only for the printer it was made with.
  auto other_printer = json(match_body);
  other_printer["printerName"] = "Another.pc3";
  EXPECT_EQ(json::parse(post("/api/papermatch", other_printer).body)["matches"][0]["canonicalName"], "ISO_A3");
  EXPECT_EQ(post("/api/papermatch/cache", {{"frameWidth", "x"}, {"frameHeight", 1}}).status, 400);
  // Text that is not frame data gets 400, and the reply repeats it after a fixed prefix.
  auto refused = post("/api/analyze/frames", {{"rawData", "Error: Cannot get CTAB"}});
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, "Unrecognised frame data: Error: Cannot get CTAB");
}

// With 3001 lines each way, every line is cut at 3001 crossings into 3000 pieces: 2 * 3001 * 3000
// = 18,006,000 pieces, far past the limit of 200000.
TEST_F(Workspace, AGridOfLinesPastTheEdgePieceLimitIsRefusedWith422) {
  const auto line = [](double x0, double y0, double x1, double y1) {
    return json{{"StartPoint", {{"X", x0}, {"Y", y0}}}, {"EndPoint", {{"X", x1}, {"Y", y1}}}};
  };
  json hs = json::array(), vs = json::array();
  // The spacing is 200, so the last line (i = 3000) lies at 600000, exactly where the crossing
  // lines end, and the grid is closed on all sides.
  for (int i = 0; i < 3001; ++i) {
    hs.push_back(line(0, i * 200.0, 600000, i * 200.0));
    vs.push_back(line(i * 200.0, 0, i * 200.0, 600000));
  }
  const json input = {{"SchemaVersion", 2},
                      {"CoordinateSystem", "WCS"},
                      {"Settings", json::object()},
                      {"RecognitionInput", {{"HorizontalLines", hs}, {"VerticalLines", vs}, {"PolylineBounds", json::array()}}}};
  // rawData is a string that itself contains a JSON document, so the input is serialised twice:
  // once here and once in post.
  auto r = post("/api/analyze/frames", {{"rawData", input.dump()}});
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.body, "Frame recognition input is too complex: its lines cross into more than 200000 edge pieces");
  // The refusal must leave the process alive and answering.
  EXPECT_EQ(request(svc_->port(), "GET", "/api/lifecycle/health").status, 200);
}

// One request carries three tasks: a good one, one with an unreadable source and one with a
// relative output path. The reply is 200 all the same, and each task reports its own success or
// error.
TEST_F(Workspace, MergeWritesPagesInOrderWithOneBookmarkEachAndAFailedTaskLeavesNoFile) {
  const auto dir = ServiceProcess::fresh_folder("pdf");
  for (const char* n : {"a", "b", "c"}) make_pdf(dir / (std::string(n) + ".pdf"), n);
  std::ofstream(dir / "broken.pdf") << "not a pdf";
  // This file sits at the output path of the task that will fail, so a merge that truncated or
  // replaced its target too early would show up below.
  std::ofstream(dir / "old.pdf") << "previous output";
  const json body = {
      {"mergeTasks",
       {{{"outputPath", (dir / "out/merged.pdf").string()},
         {"sources",
          {{{"pdfPath", (dir / "c.pdf").string()}, {"pageName", "第三页 C"}},
           {{"pdfPath", (dir / "a.pdf").string()}, {"pageName", "A-1"}},
           {{"pdfPath", (dir / "b.pdf").string()}, {"pageName", " "}}}}},
        {{"outputPath", (dir / "old.pdf").string()},
         {"sources", {{{"pdfPath", (dir / "a.pdf").string()}}, {{"pdfPath", (dir / "broken.pdf").string()}}}}},
        {{"outputPath", "relative.pdf"}, {"sources", {{{"pdfPath", (dir / "a.pdf").string()}}}}}}}};
  auto r = post("/api/pdfmerge/specific", body);
  ASSERT_EQ(r.status, 200) << r.body;
  const auto results = json::parse(r.body)["results"];
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0]["success"], true);
  EXPECT_EQ(results[0]["totalPages"], 3);
  EXPECT_EQ(results[0]["error"], nullptr);
  EXPECT_EQ(results[1]["success"], false);
  // rfind with position 0 is a test for a prefix: the message must name the broken file, while the
  // reason after the colon is left open.
  EXPECT_EQ(results[1]["error"].get<std::string>().rfind("Cannot read " + (dir / "broken.pdf").string() + ": ", 0), 0u);
  EXPECT_EQ(results[2]["success"], false);

  // The test never creates the folder "out", so the service has to make it.
  const auto merged = dir / "out/merged.pdf";
  // Needs the qpdf program on the PATH. It exits with 0 only when it finds neither errors nor
  // warnings.
  EXPECT_EQ(std::system(("qpdf --check '" + merged.string() + "' > /dev/null").c_str()), 0);
  QPDF pdf;
  pdf.processFile(merged.c_str());
  EXPECT_EQ(QPDFPageDocumentHelper(pdf).getAllPages().size(), 3u);
  QPDFOutlineDocumentHelper outlines(pdf);
  std::vector<std::string> titles;
  for (auto& o : outlines.getTopLevelOutlines()) titles.push_back(o.getTitle());
  // The order is that of the sources (c, a, b), not of the file names. The third page name is a
  // single space, which counts as no name, so its bookmark takes the file name.
  EXPECT_EQ(titles, (std::vector<std::string>{"第三页 C", "A-1", "b.pdf"}));
  // The failed task kept the old file and left no temporary file behind.
  std::ifstream old(dir / "old.pdf");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old), {}), "previous output");
  // The folder "out" has no extension; every other entry must end in .pdf, so a leftover with
  // another ending fails here.
  for (const auto& e : fs::directory_iterator(dir)) EXPECT_EQ(e.path().extension(), e.is_directory() ? "" : ".pdf") << e.path();
  EXPECT_EQ(post("/api/pdfmerge/specific", {{"mergeTasks", "x"}}).status, 400);
}

// A thousand sources against 256 descriptors: a merge that kept all of its sources open at once
// would run out of them, so it has to work in portions.
TEST_F(Workspace, AThousandSourcesMergeUnderTheDescriptorLimitMacOsGivesApplications) {
  // The limit is changed on the process that is already running, and before the merge request is
  // sent.
  ASSERT_TRUE(set_soft_descriptor_limit(svc_->pid(), 256));
  const auto dir = ServiceProcess::fresh_folder("pdf");
  make_pdf(dir / "0.pdf", "0");
  json sources = json::array();
  for (int i = 0; i < 1000; ++i) {
    const auto file = dir / (std::to_string(i) + ".pdf");
    // File 0 is the original that the others are copied from; copying it onto itself would throw.
    if (i > 0) fs::copy_file(dir / "0.pdf", file);
    sources.push_back({{"pdfPath", file.string()}, {"pageName", "Sheet " + std::to_string(i + 1)}});
  }
  const auto merged = dir / "out/all.pdf";
  auto r = post("/api/pdfmerge/specific", {{"mergeTasks", {{{"outputPath", merged.string()}, {"sources", sources}}}}});
  ASSERT_EQ(r.status, 200) << r.body;
  const auto result = json::parse(r.body)["results"][0];
  EXPECT_EQ(result["success"], true) << result["error"];
  EXPECT_EQ(result["totalPages"], 1000);
  EXPECT_TRUE(qpdf_check(merged));
  EXPECT_EQ(pdf_pages(merged), 1000);
  const auto titles = pdf_bookmarks(merged);
  ASSERT_EQ(titles.size(), 1000u);
  EXPECT_EQ(titles.front(), "Sheet 1");
  // An index from the middle, because the first and last titles alone would not reveal portions
  // joined in the wrong order. Indexes start at 0 and sheet numbers at 1, hence 641.
  EXPECT_EQ(titles[640], "Sheet 641");
  EXPECT_EQ(titles.back(), "Sheet 1000");
  // Only the merged file may remain in the output folder, whatever name an intermediate file might
  // have had.
  std::size_t left = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir / "out")) ++left;
  EXPECT_EQ(left, 1u) << "intermediate files were left behind";
  ASSERT_TRUE(set_soft_descriptor_limit(svc_->pid(), 1024));
}

TEST_F(Workspace, CallerMistakesAreAnswered400NotAsFaultsOfTheService) {
  const auto root = ServiceProcess::fresh_folder("out");
  const std::string long_name(300, 'n');
  // Braces round a single string build a JSON array with one element, so the endpoint receives a
  // list of paths.
  auto r = post("/api/naming/ensure-dirs", json{(root / long_name / "x.pdf").string()});
  EXPECT_EQ(r.status, 400) << r.body;
  EXPECT_EQ(r.body.rfind("Folder name too long (more than 255 bytes): nnn", 0), 0u) << r.body;
  // 255 bytes is the longest name accepted; together with the 300 above, this shows that the limit
  // is on one folder name and not on the whole path.
  r = post("/api/naming/ensure-dirs", json{(root / std::string(255, 'n')).string()});
  EXPECT_EQ(r.status, 200) << r.body;
  // Both cursors are broken percent-encoding: no hexadecimal digits follow the percent sign. They
  // must get the same reply as a cursor that decodes but means nothing.
  for (const char* query : {"cursor=%%%%", "limit=2&cursor=%zz"}) {
    r = request(svc_->port(), "GET", std::string("/api/publish-history?") + query);
    EXPECT_EQ(r.status, 400) << query << ": " << r.body;
    EXPECT_EQ(r.body, "Invalid cursor");
  }
  EXPECT_EQ(request(svc_->port(), "GET", "/api/publish-history?limit=2").status, 200);
}

// A folder can be deleted only if its name has the right form (14 digits, an underscore, 8
// digits), it is a real folder and the service made it. Each refused case breaks at least one of
// these.
TEST_F(Workspace, DeleteDirRemovesOnlyTemporaryFoldersThisServiceCreated) {
  const auto root = ServiceProcess::fresh_folder("out");
  const auto made = root / "20261216040000_12345678";
  // Creating the folder through the service is what makes it deletable later; the page put into it
  // shows that a folder with contents is removed too.
  ASSERT_EQ(post("/api/naming/ensure-dirs", json{made.string()}).status, 200);
  std::ofstream(made / "page.pdf") << "x";
  const auto foreign = root / "20261216040000_87654321";  // right name, made by someone else
  fs::create_directories(foreign);
  fs::create_directories(root / "Plans");
  fs::create_directories(root / "201612160400001_12345678");
  const auto link = root / "20261216040000_11111111";
  // The link has a name of the right form but points at Plans, so accepting it could cost a folder
  // that must stay.
  fs::create_directory_symlink(root / "Plans", link);
  struct Case {
    fs::path dir;
    int status;
  };
  // The fourth case has 15 digits before the underscore, one too many. The last one does not
  // exist, which gives 404 and not 403.
  for (const auto& c : std::vector<Case>{{foreign, 403},
                                         {root / "Plans", 403},
                                         {link, 403},
                                         {root / "201612160400001_12345678", 403},
                                         {root, 403},
                                         {root / "missing", 404}}) {
    auto r = post("/api/fs/delete-dir", {{"dirPath", c.dir.string()}});
    EXPECT_EQ(r.status, c.status) << c.dir;
    if (c.status == 403) {
      EXPECT_EQ(r.body, "Only temporary publish folders can be deleted");
    }
  }
  EXPECT_EQ(post("/api/fs/delete-dir", {{"dirPath", "tmp/x"}}).status, 400);
  EXPECT_TRUE(fs::exists(foreign));
  EXPECT_TRUE(fs::exists(root / "Plans"));
  // Deleted last, after the refused requests have been shown to leave the other folders in place.
  EXPECT_EQ(post("/api/fs/delete-dir", {{"dirPath", made.string()}}).status, 204);
  EXPECT_FALSE(fs::exists(made));
}

TEST_F(Workspace, ScanListsDrawingsBelowTheFolderAndEndsOnALinkLoop) {
  const auto root = ServiceProcess::fresh_folder("scan");
  const auto outside = ServiceProcess::fresh_folder("outside");
  fs::create_directories(root / "a/b");
  // The endings cover upper case (.DWG) and .dxf, both listed, and .txt, which is not.
  for (const auto& f : {root / "x.DWG", root / "a/y.dxf", root / "a/b/z.dwg", root / "a/notes.txt", outside / "o.dwg"}) {
    std::ofstream(f) << "d";
  }
  fs::create_directory_symlink(root, root / "a/b/loop");        // back to the top
  fs::create_directory_symlink(outside, root / "a/elsewhere");  // a folder outside
  fs::create_symlink(root / "x.DWG", root / "a/link.dwg");      // a file link is listed
  auto r = post("/api/fs/scandwg", {{"dirPath", root.string()}, {"recursive", true}});
  ASSERT_EQ(r.status, 200) << r.body;
  std::vector<std::string> paths;
  for (const auto& e : json::parse(r.body)) paths.push_back(e["path"]);
  // The comparison depends on order: the paths come back sorted. Nothing appears under a/b/loop or
  // a/elsewhere, so links to folders are not followed and the loop cannot keep the scan going.
  EXPECT_EQ(paths, (std::vector<std::string>{(root / "a/b/z.dwg").string(), (root / "a/link.dwg").string(),
                                             (root / "a/y.dxf").string(), (root / "x.DWG").string()}));
  auto flat = post("/api/fs/scandwg", {{"dirPath", root.string()}, {"recursive", false}});
  EXPECT_EQ(flat.body, json::array({{{"path", (root / "x.DWG").string()}}}).dump());
  // An existing file is not a folder to scan and gets 404; a relative path gets 400.
  EXPECT_EQ(post("/api/fs/scandwg", {{"dirPath", (root / "x.DWG").string()}}).status, 404);
  EXPECT_EQ(post("/api/fs/scandwg", {{"dirPath", "rel"}}).status, 400);
}

TEST_F(Workspace, UiLogLinesAreWrittenWithTheirPrefix) {
  EXPECT_EQ(post("/api/logs", {{"message", "page opened\nsecond line"}}).status, 204);
  // The line break inside the message is written as a backslash and an n, so one message stays on
  // one log line.
  EXPECT_NE(svc_->stderr_text().find("[ui] page opened\\nsecond line"), std::string::npos);
  EXPECT_EQ(post("/api/logs", {{"message", 5}}).status, 400);
  // 64 * 1024 + 1 is 65537 characters, which is refused.
  EXPECT_EQ(post("/api/logs", {{"message", std::string(64 * 1024 + 1, 'x')}}).status, 400);
}

// The pages of two are [4, 3], [2, 1] and [0]. Tasks 0 to 2 share one start time, and the second
// page ends in the middle of them, so the cursor must tell apart tasks that started together.
TEST_F(Workspace, HistoryIsWrittenListedByPageReadInDetailAndCleared) {
  const int port = svc_->port();
  for (int i = 0; i < 5; ++i) {
    // ordered_json keeps the keys in the order written here, which the detail text compared
    // further down relies on.
    const nlohmann::ordered_json task = {{"id", "task-" + std::to_string(i)},
                       {"startedAt", i < 3 ? "2026-12-16T01:00:00.000Z" : "2026-12-16T02:00:00.000Z"},
                       {"title", "Run " + std::to_string(i)},
                       {"documents", {{{"id", "d1"}, {"ordinal", 0}, {"artifacts", {{{"path", "/o/a.pdf"}}}}}}}};
    ASSERT_EQ(request(port, "POST", "/api/publish-history/tasks", task.dump()).status, 201);
  }
  std::vector<std::string> order;
  std::string cursor;
  // Three pages are enough; the bound of five stops the test if nextCursor never becomes null.
  for (int page = 0; page < 5; ++page) {
    // The cursor goes into the URL as received, so the service must hand out cursors that need no
    // encoding.
    auto r = request(port, "GET", "/api/publish-history?limit=2" + (cursor.empty() ? "" : "&cursor=" + cursor));
    ASSERT_EQ(r.status, 200) << r.body;
    const auto j = json::parse(r.body);
    for (const auto& t : j["items"]) {
      order.push_back(t["id"]);
      // The list leaves the artifacts out although each task was stored with one; the detail reply
      // further down has them.
      EXPECT_TRUE(t["documents"][0]["artifacts"].empty());
    }
    if (j["nextCursor"].is_null()) break;
    cursor = j["nextCursor"];
  }
  EXPECT_EQ(order, (std::vector<std::string>{"task-4", "task-3", "task-2", "task-1", "task-0"}));

  const json doc = {{"id", "d2"}, {"ordinal", 1}, {"status", "completed"}};
  // d2 is not yet part of task-1, so this PUT adds it; the same request for an unknown task gets
  // 404.
  EXPECT_EQ(request(port, "PUT", "/api/publish-history/tasks/task-1/documents/d2", doc.dump()).status, 204);
  EXPECT_EQ(request(port, "PUT", "/api/publish-history/tasks/none/documents/d2", doc.dump()).status, 404);
  auto detail = request(port, "GET", "/api/publish-history/task-1");
  ASSERT_EQ(detail.status, 200);
  EXPECT_EQ(detail.body,
            R"({"id":"task-1","startedAt":"2026-12-16T01:00:00.000Z","title":"Run 1","documents":[)"
            R"({"id":"d1","ordinal":0,"artifacts":[{"path":"/o/a.pdf"}]},{"id":"d2","ordinal":1,"status":"completed"}]})");

  // Wrong types are refused and store nothing.
  for (const auto& bad : {json{{"id", 7}, {"startedAt", "x"}, {"documents", json::array()}},
                          json{{"id", "t"}, {"startedAt", 1}, {"documents", json::array()}},
                          json{{"id", "t"}, {"startedAt", "x"}, {"documents", "no"}},
                          json{{"id", "t"}, {"startedAt", "x"}, {"documents", {{{"id", "../x"}}}}},
                          json{{"id", "t"}, {"startedAt", "x"}}}) {
    // In turn: a numeric id, a numeric start time, documents that are no array, a document id with
    // a path in it, and no documents at all.
    EXPECT_EQ(request(port, "POST", "/api/publish-history/tasks", bad.dump()).status, 400) << bad.dump();
  }
  EXPECT_EQ(request(port, "GET", "/api/publish-history/t").status, 404);
  EXPECT_EQ(request(port, "PUT", "/api/publish-history/tasks/other",
                    json{{"id", "task-1"}, {"startedAt", "x"}}.dump()).status, 400);
  EXPECT_EQ(request(port, "GET", "/api/publish-history?limit=0").status, 400);
  // %21%21 is valid encoding for "!!", so this reaches the cursor check itself and not the
  // decoding.
  EXPECT_EQ(request(port, "GET", "/api/publish-history?cursor=%21%21").status, 400);

  EXPECT_EQ(request(port, "DELETE", "/api/publish-history").status, 204);
  EXPECT_EQ(request(port, "GET", "/api/publish-history").body, R"({"items":[],"nextCursor":null})");
}

}  // namespace
}  // namespace plot_test
