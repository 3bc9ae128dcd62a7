// The service against the real plug-in in the simulated CAD host (in process, through the
// host's harness): what the plug-in's own hub client decodes from the service's records.
#include "real_plugin_fixture.h"

#include <fstream>

namespace plot_test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

TEST_F(RealPlugin, AChinesePathAndALispApostropheArriveUnchanged) {
  const fs::path folder = fs::path(std::getenv("HOME")) / "图纸 \"甲\"" / "O'Brien";
  fs::create_directories(folder);
  const fs::path drawing = folder / "平面 图.dwg";
  fs::copy_file(fs::path(cad_fixtures_dir()) / "layouts.dwg", drawing);
  host_->newDrawing();
  const std::string id = ready_client();
  ASSERT_FALSE(id.empty());

  const auto opened = call("POST", "/api/proxy/" + id + "/opendwg", drawing.string());
  EXPECT_EQ(opened.status, 200);
  EXPECT_EQ(opened.body, "OPENED:" + drawing.string());
  bool listed = false;
  for (const auto& d : host_->documents()) listed = listed || d.value("fileName", "") == drawing.string();
  EXPECT_TRUE(listed) << host_->documents().dump();

  const std::string lisp = "(setq vk-names '(\"中文\" \"it's\" \"a\\\\b\"))\n(princ \"tab\there\")";
  const auto sent = call("POST", "/api/proxy/" + id + "/runlisp-nowait", lisp);
  EXPECT_EQ(sent.status, 200);
  EXPECT_EQ(sent.body, "OK");
  ASSERT_TRUE(host_->runUntil(
      [&] {
        for (const auto& e : host_->events()) {
          if (e.value("kind", "") == "lispStart" && e.value("text", "").find("vk-names") != std::string::npos) {
            return true;
          }
        }
        return false;
      },
      20s));
  std::string typed;
  for (const auto& e : host_->events()) {
    if (e.value("kind", "") == "lispStart") typed += e.value("text", "") + "\n";
  }
  EXPECT_NE(typed.find("(setq vk-names '(\"中文\" \"it's\" \"a\\\\b\"))"), std::string::npos) << typed;
  EXPECT_NE(typed.find("(princ \"tab\there\")"), std::string::npos) << typed;
}

// What the plug-in extracts from a drawing, analysed by the service: exactly the drawing's
// frames in reading order.
json analysed(RealPlugin& t, const std::string& id, const std::string& operation, std::string* raw = nullptr) {
  const auto extracted = t.call("POST", "/api/proxy/" + id + "/" + operation);
  EXPECT_EQ(extracted.status, 200) << extracted.body;
  if (raw) *raw = extracted.body;
  const auto frames = t.call("POST", "/api/analyze/frames", json{{"rawData", extracted.body}}.dump());
  EXPECT_EQ(frames.status, 200) << frames.body;
  json boxes = json::array();
  const json reply = json::parse(frames.body);
  for (const auto& f : reply["frames"]) {
    boxes.push_back({f["minX"], f["minY"], f["maxX"], f["maxY"], f.value("layout", "")});
  }
  return boxes;
}

TEST_F(RealPlugin, FramesOfTheFixtureDrawingsAreFoundInReadingOrder) {
  const fs::path folder = fs::path(std::getenv("HOME")) / "drawings";
  fs::create_directories(folder);
  fs::copy_file(fs::path(plot_fixtures_dir()) / "frames-sheet.dwg", folder / "frames-sheet.dwg");
  host_->open(folder / "frames-sheet.dwg");
  const std::string id = ready_client("frames-sheet.dwg");
  ASSERT_FALSE(id.empty());
  // Shared vertical and horizontal edges, broken edges, an inner border, a title block, a
  // polyline frame, and shapes that are no frames.
  std::string raw;
  EXPECT_EQ(analysed(*this, id, "extract", &raw), json::parse(R"([[0,700,420,997,""],[420,700,840,997,""],
      [0,297,420,594,""],[0,0,420,297,""],[500,0,920,297,""]])"))
      << raw;
  ASSERT_EQ(call("POST", "/api/proxy/" + id + "/switchspace", "Sheet").body, "OK");
  EXPECT_EQ(analysed(*this, id, "extract-paper", &raw), json::parse(R"([[0,0,420,297,"Sheet"]])")) << raw;

  // The host's own fixture: of its shapes only the 420 x 297 border is a frame.
  fs::copy_file(fs::path(cad_fixtures_dir()) / "model-frames.dwg", folder / "model-frames.dwg");
  host_->open(folder / "model-frames.dwg");
  ASSERT_EQ(ready_client("model-frames.dwg"), id);
  EXPECT_EQ(analysed(*this, id, "extract", &raw), json::parse("[[3000,0,3420,297,\"\"]]")) << raw;
}

// The sheet-set fixture and its drawing: the file is read with its drawing resolved, the
// plug-in lists the drawing's layouts, the first import keeps a virtual sheet set, and its
// top-level names come from the title blocks with the drawing opened and closed again.
TEST_F(RealPlugin, SheetSetFixtureLayoutsAndNamesFromTitleBlocks) {
  const fs::path folder = fs::path(std::getenv("HOME")) / "house";
  fs::create_directories(folder);
  for (const char* f : {"house.dwg", "house.dst"}) fs::copy_file(fs::path(plot_fixtures_dir()) / f, folder / f);
  const std::string dwg = (folder / "house.dwg").string();
  auto read = call("POST", "/api/sheetsets/read", json{{"dstPath", (folder / "house.dst").string()}}.dump());
  ASSERT_EQ(read.status, 200) << read.body;
  const json set = json::parse(read.body);
  EXPECT_EQ(set["sheets"][1]["resolvedDwgPath"], dwg);
  EXPECT_EQ(set["warnings"], json::array({"Sheet 'A-900 - Missing': drawing not found: " + (folder / "gone.dwg").string()}));

  const std::string user_doc = host_->newDrawing();
  const std::string id = ready_client();
  ASSERT_FALSE(id.empty());
  auto layouts = call("POST", "/api/sheetsets/" + id + "/drawing-layouts",
                      json{{"source", "files"}, {"dwgPaths", {dwg}}}.dump());
  ASSERT_EQ(layouts.status, 200) << layouts.body;
  const json entry = json::parse(layouts.body)["drawings"][0];
  ASSERT_EQ(entry["layouts"].size(), 3u) << entry.dump();
  EXPECT_EQ(entry["layouts"][0]["name"], "Cover");
  ASSERT_TRUE(entry.contains("virtualSheetSet")) << entry.dump();
  const json doc = entry["virtualSheetSet"]["document"];
  ASSERT_EQ(doc["subsets"].size(), 1u);
  EXPECT_EQ(doc["subsets"][0]["name"], "A");
  EXPECT_EQ(host_->documents().size(), 1u);  // read beside, never opened

  json sheets = json::array();
  for (const auto& s : doc["sheets"]) sheets.push_back({{"id", s["id"]}, {"titleOverride", nullptr}, {"number", ""}});
  const json req = {{"documentId", doc["documentId"]}, {"dwgPath", dwg}, {"expectedRevision", 1}, {"name", doc["name"]},
                    {"rootChildren", doc["rootChildren"]}, {"subsets", doc["subsets"]}, {"sheets", sheets}};
  auto named = call("POST", "/api/sheetsets/" + id + "/virtual-dwg/generate-names", req.dump());
  ASSERT_EQ(named.status, 200) << named.body;
  const json results = json::parse(named.body)["namingResults"];
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]["status"], "generated") << results.dump();
  EXPECT_EQ(results[0]["newName"], "PRJ-A-101-Ground-Floor");
  // The drawing the run opened is closed again; the user's drawing is the active one.
  ASSERT_TRUE(host_->runUntil([&] { return host_->documents().size() == 1; }, 20s)) << host_->documents().dump();
  EXPECT_EQ(host_->activeDocument(), user_doc);

  // A drawing the user has open stays open, and the user's active drawing comes back.
  const auto house = host_->open(dwg);
  ASSERT_TRUE(house.ok());
  ASSERT_EQ(host_->activate(user_doc), 0);
  ASSERT_EQ(ready_client("Drawing1.dwg"), id);
  named = call("POST", "/api/sheetsets/" + id + "/virtual-dwg/generate-names", req.dump());
  ASSERT_EQ(named.status, 200) << named.body;
  EXPECT_EQ(json::parse(named.body)["namingResults"][0]["newName"], "PRJ-A-101-Ground-Floor");
  host_->runUntil([] { return false; }, 300ms);
  EXPECT_EQ(host_->documents().size(), 2u) << host_->documents().dump();
  EXPECT_EQ(host_->activeDocument(), user_doc);
}

// Layout snapshots relayed by the service for each kind of drawing: open in CAD (writable
// and read-only), closed, a read-only file, unreadable, and held by another session. The
// service asks without blocks, so the held drawing gets its read error and no read-only
// opening; the user's drawings and layout stay as they were.
TEST_F(RealPlugin, DrawingLayoutsOfEachKindOfDrawing) {
  const fs::path folder = fs::path(std::getenv("HOME")) / "kinds";
  fs::create_directories(folder);
  const auto copy = [&](const char* fixture, const char* as) {
    fs::copy_file(fs::path(cad_fixtures_dir()) / fixture, folder / as, fs::copy_options::overwrite_existing);
    return (folder / as).string();
  };
  const std::string mine = copy("titleblock.dwg", "mine.dwg");
  const std::string viewed = copy("layouts.dwg", "viewed.dwg");
  const std::string closed = copy("layouts.dwg", "closed.dwg");
  const std::string locked = copy("layouts.dwg", "locked.dwg");
  fs::permissions(locked, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const std::string broken = copy("not-a-drawing.dwg", "broken.dwg");
  const std::string held = copy("layouts.dwg", "held.dwg");
  std::ofstream(folder / "held.dwl") << "colleague\nother-host\n2026-01-01T00:00:00Z\n";

  const auto opened = host_->open(mine);
  ASSERT_TRUE(opened.ok());
  ASSERT_TRUE(host_->open(viewed, {.readOnly = true}).ok());
  ASSERT_EQ(host_->activate(opened.value()), 0);
  const std::string id = ready_client("mine.dwg");
  ASSERT_FALSE(id.empty());
  ASSERT_EQ(call("POST", "/api/proxy/" + id + "/switchspace", "A4 Portrait").body, "OK");

  // A side read of a drawing open in CAD would fail: those two come from their documents.
  for (const auto& path : {mine, viewed}) host_->faults().add(json{{"call", "readDwgFile"}, {"match", {{"path", path}}}, {"status", 5}});
  const auto reply = call("POST", "/api/sheetsets/" + id + "/drawing-layouts",
                          json{{"source", "files"}, {"dwgPaths", {mine, viewed, closed, locked, broken, held}}}.dump());
  ASSERT_EQ(reply.status, 200) << reply.body;
  const json drawings = json::parse(reply.body)["drawings"];
  ASSERT_EQ(drawings.size(), 6u) << reply.body;
  const auto names = [](const json& entry) {
    json list = json::array();
    for (const auto& l : entry.value("layouts", json::array())) list.push_back({l["name"], l["handle"], l["tabOrder"]});
    return list;
  };
  const json layoutsOfLayouts = json::parse(R"([["Layout1","1F",1],["A3 Sheet","A2",1],["Plan","30",2]])");
  EXPECT_EQ(names(drawings[0]).size(), 3u) << drawings[0].dump();
  EXPECT_EQ(names(drawings[0])[1][0], "A4 Portrait");
  for (int i : {1, 2, 3}) {
    EXPECT_EQ(names(drawings[i]), layoutsOfLayouts) << drawings[i].dump();
    EXPECT_FALSE(drawings[i].contains("error")) << drawings[i].dump();
    EXPECT_TRUE(drawings[i].contains("virtualSheetSet")) << drawings[i].dump();
  }
  EXPECT_EQ(drawings[4].value("error", json()), json::parse(R"({"code":"dwg_read_failed","message":"Could not read the DWG (CAD status 50)."})"));
  EXPECT_EQ(drawings[4].value("layouts", json()), json::array());
  EXPECT_FALSE(drawings[4].contains("virtualSheetSet"));
  // The drawing another session holds is read through a temporary read-only opening.
  EXPECT_EQ(names(drawings[5]), layoutsOfLayouts) << drawings[5].dump();
  EXPECT_FALSE(drawings[5].contains("error")) << drawings[5].dump();
  EXPECT_EQ(drawings[5].value("blockReadMode", ""), "documentFallback");
  EXPECT_TRUE(drawings[5].contains("virtualSheetSet")) << drawings[5].dump();

  EXPECT_EQ(host_->faults().list()[0]["hits"], 0);
  EXPECT_EQ(host_->faults().list()[1]["hits"], 0);
  host_->faults().clear();
  EXPECT_EQ(host_->documents().size(), 2u) << host_->documents().dump();
  EXPECT_EQ(host_->activeDocument(), opened.value());
  EXPECT_EQ(host_->getvar(opened.value(), "CTAB")["value"], "A4 Portrait");
  // Only the drawings read without an error are remembered.
  const json history = json::parse(call("GET", "/api/sheetsets/dwg-history").body);
  EXPECT_EQ(history.size(), 5u) << history.dump();

  // Resetting the held drawing's sheet set reads it the way its import did.
  const json held_set = drawings[5]["virtualSheetSet"]["document"];
  const auto reset = call("POST", "/api/sheetsets/" + id + "/virtual-dwg/reset",
                          json{{"dwgPath", held}, {"documentId", held_set["documentId"]},
                               {"expectedRevision", held_set["revision"]}}.dump());
  ASSERT_EQ(reset.status, 200) << reset.body;
  const json again = json::parse(reset.body)["document"];
  EXPECT_EQ(again["revision"], held_set["revision"].get<int>() + 1);
  EXPECT_EQ(again["sheets"].size(), held_set["sheets"].size()) << again.dump();
  EXPECT_EQ(host_->documents().size(), 2u) << host_->documents().dump();
  EXPECT_EQ(host_->activeDocument(), opened.value());
}

}  // namespace
}  // namespace plot_test
