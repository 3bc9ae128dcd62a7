// The sheet-set publish run against the real plug-in in the simulated CAD host: the house
// fixture's sheet set, its virtual sheet set and the drawing's own layouts, plotted by the
// host's engine into real PDFs.
#include "pdf_tools.h"
#include "publish_body.h"
#include "progress_listener.h"
#include "real_plugin_fixture.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <set>

// Sends publish requests to the service and checks the reply against the PDFs on disk and what the
// host reports: its plots, open documents and active document. The fixture copies a drawing and
// its sheet set below HOME and builds the sources; a test then waits for a ready client, joins the
// progress hub where it needs the events, and publishes. In process, requests go through call(),
// because the host's loop must keep turning while the service waits for the plug-in. The last test
// runs the host as a child process and can use plain requests.
extern char** environ;

namespace plot_test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

class RealPublish : public RealPlugin {
 public:
  // The base set-up comes first, since it starts the service and loads the plug-in. copy_file
  // throws when its target exists, so each test needs a HOME that does not hold the house files
  // yet.
  void SetUp() override {
    RealPlugin::SetUp();
    folder_ = fs::path(std::getenv("HOME")) / "house";
    out_ = fs::path(std::getenv("HOME")) / "out";
    fs::create_directories(folder_);
    fs::create_directories(out_);
    for (const char* f : {"house.dwg", "house.dst"}) fs::copy_file(fs::path(plot_fixtures_dir()) / f, folder_ / f);
    dwg_ = (folder_ / "house.dwg").string();
  }

  json body(const std::string& token, json sources, const std::string& mode, const json& rule = json::object()) {
    return publish_body(token, std::move(sources), mode, out_.string(), rule);
  }

  json dst_source(std::vector<std::string> ids) const {
    return {{"kind", "dst"}, {"dstPath", (folder_ / "house.dst").string()}, {"selectedSheetIds", ids}, {"layoutNames", json::array()}};
  }
  json current_source(std::vector<std::string> layouts) const {
    return {{"kind", "currentDwg"}, {"dwgPath", dwg_}, {"selectedSheetIds", json::array()}, {"layoutNames", layouts}};
  }
  // The drawing's virtual sheet set, made by its first import: Cover at the root, subset "A"
  // (named from the title blocks only with the drawing active) holding.
  json virtual_source(const std::string& id) {
    // The import returns the virtual set with its document id and revision. Both go back in the
    // source, so the publish names the very state that was just read.
    auto layouts = call("POST", "/api/sheetsets/" + id + "/drawing-layouts", json{{"source", "files"}, {"dwgPaths", {dwg_}}}.dump());
    // EXPECT, because gtest's ASSERT macros return without a value and cannot be used in a
    // function that returns json.
    EXPECT_EQ(layouts.status, 200) << layouts.body;
    const json doc = json::parse(layouts.body)["drawings"][0]["virtualSheetSet"]["document"];
    json ids = json::array();
    // Every sheet of the set is selected, in the document's order, which the expected output lists
    // rely on.
    for (const auto& s : doc["sheets"]) ids.push_back(s["id"]);
    return {{"kind", "virtualDwg"}, {"dwgPath", dwg_}, {"documentId", doc["documentId"]},
            {"expectedRevision", doc["revision"]}, {"selectedSheetIds", ids}, {"layoutNames", json::array()}};
  }
  // The reply carries the result of the whole run, so it gets 120 s where call() allows 60 s by
  // default.
  Response publish(const std::string& id, const json& b) {
    return call("POST", "/api/sheetsets/" + id + "/publish", b.dump(), 120s);
  }
  // The output paths in the order of the reply's groups. The tests compare whole lists, so a
  // changed order fails just as a changed name does.
  static std::vector<std::string> written(const json& result) {
    std::vector<std::string> out;
    for (const auto& g : result["groups"]) out.push_back(g["finalOutputPath"]);
    return out;
  }
  // Percent may repeat but not fall, and the source number may not go back. Index 0 is skipped: 1,
  // 0, 1, 2 passes, while 1, 2, 1 fails at the last event.
  static void expect_in_order(const std::vector<json>& events) {
    int last = 0;
    std::size_t source = 1;
    for (const auto& e : events) {
      EXPECT_GE(e["percent"].get<int>(), last) << e.dump();
      last = e["percent"];
      if (e["sourceIndex"] != 0) {
        EXPECT_GE(e["sourceIndex"].get<std::size_t>(), source) << e.dump();
        source = e["sourceIndex"];
      }
    }
    // Guards back() on an empty list; the ASSERT leaves this helper only, not the test that called
    // it.
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["phase"], "completed");
    EXPECT_EQ(events.back()["percent"], 100);
  }
  std::vector<std::string> document_names() {
    std::vector<std::string> out;
    for (const auto& d : host_->documents()) out.push_back(fs::path(d.value("fileName", "")).filename().string());
    return out;
  }

  fs::path folder_, out_;
  std::string dwg_;
};

TEST_F(RealPublish, ThreeSourcesInSingleModeLeaveTheUsersOpenDrawingOpenAndActiveAgain) {
  // The user has the house open with an edit, and works in another drawing.
  ASSERT_TRUE(host_->open(dwg_).ok());
  // Created after the house was opened, so this drawing is the active one and the house sits
  // behind it. The id is kept to check at the end that the run gave the focus back.
  const std::string user_doc = host_->newDrawing();
  const std::string id = ready_client("Drawing1.dwg");
  ASSERT_FALSE(id.empty());
  const json virt = virtual_source(id);
  // Joined under the token that the publish body carries, and before the publish is sent, so that
  // the first phases are not missed.
  auto hub = ProgressListener::join(svc_->port(), "sheetset-real-1");
  ASSERT_TRUE(hub);
  // Path and file are filled in per sheet below the output folder: for a101 they give
  // "house/Architecture" and "A-101 Plan", hence house/Architecture/A-101 Plan.pdf. Cover lies at
  // the root, so its relative path adds no folder.
  const json rule = {{"path", "[sheetset.dstname]/[sheet.relativepath]"}, {"file", "[sheet.number] [sheet.title]"}};
  const auto r = publish(id, body("sheetset-real-1", {dst_source({"cover", "a101", "a102"}), virt,
                                                      current_source({"A-102", "Cover"})},
                                  "single", rule));
  ASSERT_EQ(r.status, 200) << r.body;
  const json result = json::parse(r.body);
  EXPECT_EQ(result["status"], "completed") << result.dump();
  const std::string house = (out_ / "house").string();
  // The virtual set's sheets have no number; the current drawing ignores the rule; a second
  // "Cover" of the run gets " (2)".
  EXPECT_EQ(written(result), (std::vector<std::string>{
                                 house + "/00 Cover.pdf", house + "/Architecture/A-101 Plan.pdf",
                                 house + "/Architecture/A-102 Section.pdf", house + "/Cover.pdf", house + "/A/A-101.pdf",
                                 house + "/A/A-102.pdf", house + "/A-102.pdf", house + "/Cover (2).pdf"}));
  for (const auto& file : written(result)) EXPECT_TRUE(qpdf_check(file)) << file;
  // Groups 0 to 2 belong to the sheet set, 3 to 5 to the virtual set and 6 to 7 to the current
  // drawing. The virtual set is named without the extension, the current drawing with it.
  EXPECT_EQ(result["groups"][4]["sourceName"], "house");
  EXPECT_EQ(result["groups"][6]["sourceName"], "house.dwg");
  // One plot for each selected layout: 3 + 3 + 2.
  EXPECT_EQ(host_->plots().size(), 8u);

  // The user's drawing stayed open, nothing else is; the user's drawing is active again.
  EXPECT_EQ(document_names(), (std::vector<std::string>{"house.dwg", "Drawing1.dwg"}));
  EXPECT_EQ(host_->activeDocument(), user_doc);
  // Events arrive through the listener, apart from the HTTP reply, so the last one may still be on
  // its way. Copying the list before it is in would make the order check fail at random.
  ASSERT_TRUE(hub->wait_for([](const json& e) { return e["phase"] == "completed"; }));
  const auto events = hub->events();
  expect_in_order(events);
  std::vector<std::string> source_phases;
  for (const auto& e : events) {
    // The two layout phases are left out because they come with the layouts; what remains is the
    // fixed sequence of the first source, the sheet set.
    if (e["sourceIndex"] == 1 && e["phase"] != "printing_layout" && e["phase"] != "layout_completed") {
      source_phases.push_back(e["phase"]);
    }
  }
  EXPECT_EQ(source_phases, (std::vector<std::string>{"reading_dst", "planning_output", "waiting_for_cad", "opening_dwg",
                                                     "finalizing", "cleanup", "source_completed"}));
}

TEST_F(RealPublish, ThreeSourcesInMergeModeCloseTheDrawingTheRunOpened) {
  // The house is not opened here, unlike in the single-mode test, so the run has to open it and
  // must close it again.
  const std::string user_doc = host_->newDrawing();
  const std::string id = ready_client("Drawing1.dwg");
  ASSERT_FALSE(id.empty());
  const json virt = virtual_source(id);
  // The built-in "By Subset" rule; the page labels read the title blocks of the layouts.
  const json rule = {{"path", "[sheetset.dstname]"}, {"file", "[sheet.toplevelsubsetname]"},
                     {"page", "[sheet.name] [Block::TITLE_BLOCK::SHEET_NO]"}, {"rootSingle", true},
                     {"singlePath", "[sheetset.dstname]"}, {"singleFile", "[sheet.name]"}};
  const auto r = publish(id, body("sheetset-real-2", {dst_source({"cover", "a101", "a102", "gone"}), virt,
                                                      current_source({"Cover", "A-101"})},
                                  "merge", rule));
  ASSERT_EQ(r.status, 200) << r.body;
  const json result = json::parse(r.body);
  // One sheet that cannot be plotted turns the run into "partial"; the request itself still
  // answers 200.
  EXPECT_EQ(result["status"], "partial") << result.dump();
  const std::string house = (out_ / "house").string();
  // With rootSingle each root sheet gets its own file through singlePath and singleFile, and each
  // subset one merged file: two files for the sheet set and two for the virtual set. The current
  // drawing ignores the rule and merges into house.pdf directly in the output folder.
  EXPECT_EQ(written(result), (std::vector<std::string>{house + "/00 - Cover.pdf", house + "/Architecture.pdf",
                                                       house + "/Cover.pdf", house + "/A.pdf", (out_ / "house.pdf").string()}));
  // The sheet whose drawing is missing fails; its subset's file holds the others.
  const auto& architecture = result["groups"][1];
  EXPECT_EQ(architecture["status"], "partial");
  ASSERT_EQ(architecture["items"].size(), 3u);
  EXPECT_EQ(architecture["items"][2]["status"], "failed");
  EXPECT_EQ(architecture["items"][2]["message"],
            "Sheet 'A-900 - Missing': drawing not found: " + (folder_ / "gone.dwg").string());
  for (const auto& file : written(result)) EXPECT_TRUE(qpdf_check(file)) << file;
  // The labels follow the page rule: the sheet's name, a space, then SHEET_NO from the title
  // block, so "A-101 - Plan" and "A-101" give "A-101 - Plan A-101". The failed sheet leaves no
  // bookmark.
  EXPECT_EQ(pdf_bookmarks(house + "/Architecture.pdf"), (std::vector<std::string>{"A-101 - Plan A-101", "A-102 - Section A-102"}));
  EXPECT_EQ(pdf_bookmarks(house + "/A.pdf"), (std::vector<std::string>{"A-101 A-101", "A-102 A-102"}));
  EXPECT_EQ(pdf_bookmarks(out_ / "house.pdf"), (std::vector<std::string>{"Cover", "A-101"}));
  EXPECT_EQ(pdf_pages(out_ / "house.pdf"), 2);
  // Each source opened the house and closed it again; the user's drawing is the active one.
  EXPECT_EQ(document_names(), (std::vector<std::string>{"Drawing1.dwg"}));
  EXPECT_EQ(host_->activeDocument(), user_doc);
}

TEST_F(RealPublish, OverriddenPlotSettingsReachTheHostsPlotEngine) {
  ASSERT_TRUE(host_->open(dwg_).ok());
  const std::string id = ready_client("house.dwg");
  ASSERT_FALSE(id.empty());
  json b = body("sheetset-real-4", {current_source({"A-101"})}, "single");
  // Each value set here is looked up again below in the host's record of the plot, which shows
  // that it got through the service and the plug-in to the engine.
  b["plot"] = {{"device", {{"mode", "override"}, {"printer", "DWG To PDF.pc3"}, {"paper", "ISO_A4_(210.00_x_297.00_MM)"}}},
               {"style", {{"mode", "override"}, {"name", "grayscale.ctb"}}},
               {"scale", {{"mode", "custom"}, {"denominator", 50}, {"units", "millimeters"}}},
               {"orientation", "landscape"},
               {"plotArea", "layout"}};
  const auto r = publish(id, b);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(json::parse(r.body)["status"], "completed") << r.body;
  EXPECT_TRUE(qpdf_check(out_ / "house/A-101.pdf"));
  const auto plots = host_->plots();
  ASSERT_EQ(plots.size(), 1u);
  const auto& plot = plots[0];
  EXPECT_EQ(plot["media"]["canonical"], "ISO_A4_(210.00_x_297.00_MM)") << plot.dump();
  EXPECT_EQ(plot["styleSheet"], "grayscale.ctb");
  // The host records the scale as a pair, so denominator 50 arrives as 1 to 50.
  EXPECT_EQ(plot["customScale"], json::array({1, 50}));
  EXPECT_EQ(plot["rotation"], 90);  // a portrait-shaped medium plotted landscape
  EXPECT_EQ(plot["layout"]["name"], "A-101");
}

TEST_F(RealPublish, ACancelStopsBeforeTheNextLayoutAndKeepsWhatWasPlotted) {
  host_->newDrawing();
  const std::string id = ready_client("Drawing1.dwg");
  ASSERT_FALSE(id.empty());
  auto hub = ProgressListener::join(svc_->port(), "sheetset-real-3");
  ASSERT_TRUE(hub);
  // -1 means no cancel has been sent yet, 0 that it was refused and 1 that it was accepted. It is
  // set in the event callback while publish() is still running, hence the atomic.
  std::atomic<int> accepted{-1};
  hub->on_event([&](const json& e) {
    if (e["phase"] == "layout_completed" && accepted < 0) {
      // Plain request() and not call(): the host's loop is already being run by publish(), and
      // call() would run it a second time from the callback.
      accepted = json::parse(request(svc_->port(), "POST", "/api/sheetsets/" + id + "/publish/sheetset-real-3/cancel", "{}").body)
                     .value("accepted", false);
    }
  });
  const auto r = publish(id, body("sheetset-real-3", {dst_source({"cover", "a101", "a102"}),
                                                      current_source({"Cover", "A-101", "A-102"})},
                                  "single", {{"file", "[sheet.name]"}}));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(accepted, 1);
  const json result = json::parse(r.body);
  EXPECT_EQ(result["status"], "cancelled");
  std::size_t completed = 0, cancelled = 0;
  for (const auto& g : result["groups"]) {
    // In single mode a group is one file with one layout, so its first item is the whole result.
    const auto& item = g["items"][0];
    if (item["status"] == "completed") {
      ++completed;
      EXPECT_TRUE(qpdf_check(g["finalOutputPath"].get<std::string>()));
    } else {
      EXPECT_EQ(item["status"], "cancelled") << g.dump();
      ++cancelled;
    }
  }
  // The plot under way when the cancel came finished; none started after it.
  EXPECT_GE(completed, 1u);
  EXPECT_GE(cancelled, 1u);
  EXPECT_EQ(completed + cancelled, 6u);
  // A cancelled layout must not have reached the plot engine, so the host's count equals the
  // completed ones.
  EXPECT_EQ(host_->plots().size(), completed);
  EXPECT_EQ(document_names(), (std::vector<std::string>{"Drawing1.dwg"}));
}

// The CAD host as its own process, killed in the middle of a run.
TEST(RealPublishHostProcess, ACadHostKilledMidRunFailsTheRestWithCadClientDisconnected) {
  // Killing an in-process host would end the test itself, so this test does without the fixture
  // and sets up the files, the service and the host on its own.
  const fs::path home = std::getenv("HOME");
  const fs::path folder = home / "house", out = home / "out";
  fs::create_directories(folder);
  for (const char* f : {"house.dwg", "house.dst"}) fs::copy_file(fs::path(plot_fixtures_dir()) / f, folder / f);
  const std::string dwg = (folder / "house.dwg").string();
  StartOptions o;
  o.home = home;
  auto svc = ServiceProcess::start(o);
  ASSERT_TRUE(svc);
  std::vector<std::string> args = {cad_host_exe(), "--no-control", "--no-autoload", "--quiet", "--load", plugin_module(),
                                   "--open", dwg};
  std::vector<char*> argv;
  // argv points into the strings of args, so args must stay alive and unchanged until the spawn;
  // the list must end with a null pointer.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t host = -1;
  // The child inherits this environment, and with it the HOME given to the service, below which
  // the plug-in looks for the runtime file.
  ASSERT_EQ(::posix_spawn(&host, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  // Ends the child when a failed ASSERT leaves the test early. It holds a reference, so it sees
  // the -1 stored once the callback has killed and reaped the process.
  struct Reap {
    pid_t& pid;
    ~Reap() {
      // kill() with 0 or -1 would signal a whole group of processes instead of one child.
      if (pid <= 0) return;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reap{host};

  std::string id;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (id.empty() && std::chrono::steady_clock::now() < deadline) {
    // The host runs its own loop here, so a plain request is enough. A body that does not parse
    // gives a discarded value instead of an exception, fails is_array() and is tried again.
    const auto clients = json::parse(request(svc->port(), "GET", "/api/clients").body, nullptr, false);
    if (clients.is_array() && clients.size() == 1 && clients[0]["documentReady"] == true &&
        clients[0]["activeDocumentName"] == "house.dwg") {
      id = clients[0]["clientId"];
    }
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_FALSE(id.empty()) << svc->stderr_text();

  auto hub = ProgressListener::join(svc->port(), "sheetset-killed");
  ASSERT_TRUE(hub);
  hub->on_event([&](const json& e) {
    // Waiting for a layout that really completed ensures one good PDF before the kill; the test on
    // host keeps later events from killing twice.
    if (e["phase"] == "layout_completed" && e["itemStatus"] == "completed" && host > 0) {
      ::kill(host, SIGKILL);
      ::waitpid(host, nullptr, 0);
      host = -1;
    }
  });
  const json body = publish_body(
      "sheetset-killed",
      {{{"kind", "dst"}, {"dstPath", (folder / "house.dst").string()}, {"selectedSheetIds", {"cover", "a101", "a102"}}},
       {{"kind", "currentDwg"}, {"dwgPath", dwg}, {"layoutNames", {"Cover", "A-101", "A-102"}}}},
      "single", out.string(), {{"file", "[sheet.name]"}});
  const auto r = request(svc->port(), "POST", "/api/sheetsets/" + id + "/publish", body.dump());
  // Losing the CAD client does not fail the request: the run still answers 200 and reports the
  // loss item by item.
  ASSERT_EQ(r.status, 200) << r.body;
  const json result = json::parse(r.body);
  EXPECT_EQ(result["status"], "partial") << result.dump();
  std::size_t completed = 0, disconnected = 0;
  for (const auto& g : result["groups"]) {
    const auto& item = g["items"][0];
    if (item["status"] == "completed") {
      ++completed;
      EXPECT_TRUE(qpdf_check(g["finalOutputPath"].get<std::string>()));
      continue;
    }
    EXPECT_EQ(item["status"], "failed") << g.dump();
    EXPECT_EQ(item["message"], "CAD client disconnected") << g.dump();
    ++disconnected;
  }
  EXPECT_GE(completed, 1u);
  EXPECT_GE(disconnected, 1u);
  // Each of the 3 + 3 layouts must end up as one or the other, so none is lost from the result
  // when the host dies.
  EXPECT_EQ(completed + disconnected, 6u);
  ASSERT_TRUE(hub->wait_for([](const json& e) { return e["phase"] == "completed"; }));
  EXPECT_EQ(hub->events().back()["itemStatus"], "partial");
  // The service must outlive the host's death and still stop with exit status 0.
  EXPECT_EQ(svc->stop(), 0);
}

}  // namespace
}  // namespace plot_test
