// The sheet-set publish run over HTTP and /plotHub, with a fake plug-in that plots real (small)
// PDFs: phases and percent, naming in single and merge mode, which drawings are closed, the
// user's drawing made active again, cancellation, a dropped CAD client, and the refusals.
#include "fake_plugin.h"
#include "http_client.h"
#include "pdf_tools.h"
#include "publish_body.h"
#include "progress_listener.h"
#include "service_process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <set>

namespace plot_test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;


// Root sheet, a subset with sheets in two drawings and a nested subset.
constexpr const char* kTower = R"(<?xml version="1.0" encoding="UTF-8"?>
<vaskorSheetSet formatVersion="1">
  <sheetSet id="ss-tower" name="Tower" description="">
    <sheet id="cover" number="00" title="Cover"><layout name="Cover" handle="" fileName="a.dwg"/></sheet>
    <subset id="arch" name="Arch">
      <sheet id="p1" number="A-1" title="Plan"><layout name="Plan" handle="" fileName="a.dwg"/></sheet>
      <sheet id="s1" number="S-1" title="Frame"><layout name="Frame" handle="" fileName="b.dwg"/></sheet>
      <subset id="det" name="Details">
        <sheet id="d1" number="A-9" title="Detail"><layout name="Detail" handle="" fileName="a.dwg"/></sheet>
      </subset>
    </subset>
  </sheetSet>
</vaskorSheetSet>
)";

// Each test gets its own service process, work folder and connected plug-in "c1". The test thread
// sends requests while answer() plays the CAD side, so open_ and hook_, which both sides touch,
// are used under mu_. What the run did is then read from three places: the JSON result, the files
// under out_ and the commands the plug-in recorded.
class Publish : public testing::Test {
 protected:
  // The drawings and the sheet set are on disk before the plug-in connects. A failed ASSERT leaves
  // SetUp at once and the test body is skipped, but TearDown still runs, so it has to cope with
  // svc_ or cad_ being null.
  void SetUp() override {
    svc_ = ServiceProcess::start();
    ASSERT_TRUE(svc_);
    work_ = ServiceProcess::fresh_folder("publish");
    out_ = work_ / "out";
    fs::create_directories(out_);
    // The content is a placeholder: answer() works from the path alone and does not read these
    // files.
    for (const char* f : {"a.dwg", "b.dwg"}) std::ofstream(work_ / f) << "{}";
    std::ofstream(work_ / "tower.dst") << kTower;
    // The callback captures this, so the plug-in must be gone before the fixture's members are
    // destroyed.
    cad_ = FakePlugin::connect(svc_->port(), svc_->instance_id(), "c1", [this](const Command& c) { return answer(c); });
    ASSERT_TRUE(cad_);
  }
  void TearDown() override {
    // The plug-in goes first, while mu_, open_ and hook_ still exist. They are declared after
    // cad_, so without this reset they would be destroyed before it.
    cad_.reset();
    if (svc_ && HasFailure()) std::cerr << svc_->stderr_text();
    // svc_ is null when the start failed or when a test has already stopped the service and reset
    // the pointer.
    if (svc_) {
      EXPECT_EQ(svc_->stop(), 0);
    }
  }

  // The CAD side of each test. A test's hook is asked first, and whatever it leaves open gets the
  // standard answer below, so a test only has to describe the one command that behaves
  // differently.
  Answer answer(const Command& c) {
    std::function<Answer(const Command&)> hook;
    {
      // The hook is copied under the lock and called after the lock is released. Some hooks wait
      // up to 20 seconds, and holding mu_ that long would block set_hook(); the openDwg branch
      // also takes mu_ itself, which a std::mutex does not allow twice on one thread.
      std::lock_guard lock(mu_);
      hook = hook_;
    }
    if (hook) {
      Answer a = hook(c);
      // A reply with empty text means that the hook has no answer of its own, so Answer{} falls
      // through to the standard one. The modes disconnect and never count as answers even though
      // their text is empty.
      if (!a.text.empty() || a.mode != Answer::reply) return a;
    }
    if (c.action == "openDwg") {
      std::lock_guard lock(mu_);
      // /p/Plan.dwg plays the drawing the user has active. It is not put into open_, so it is
      // reported as current each time it is asked for.
      if (c.params == "/p/Plan.dwg") return Answer{Answer::reply, true, "ALREADY_CURRENT:" + c.params};
      // The prefix tells the run who opened the drawing. The first openDwg of a path gives OPENED
      // and later ones give SWITCHED; a test that puts a path into open_ beforehand gets SWITCHED
      // at once, as for a drawing the user already had open.
      if (open_.count(c.params)) return Answer{Answer::reply, true, "SWITCHED:" + c.params};
      open_.insert(c.params);
      return Answer{Answer::reply, true, "OPENED:" + c.params};
    }
    if (c.action == "closeDwg") return Answer{Answer::reply, true, "CLOSED"};
    if (c.action == "queryLayoutContext") {
      // The block value is derived from the layout name, so each page label can be traced to its
      // own layout: "Plan" gives "DN-Plan".
      const auto p = json::parse(c.params);
      json blocks = json::array({{{"blockName", "TITLE_BLOCK"}, {"blockHandle", "9F"},
                                  {"attributes", {{{"tag", "DRAWING_NAME"}, {"value", "DN-" + p["layoutName"].get<std::string>()}}}}}});
      return Answer{Answer::reply, true,
                    json{{"success", true}, {"requestedLayoutName", p["layoutName"]}, {"actualLayoutName", p["layoutName"]},
                         {"layoutHandle", p["layoutHandle"]}, {"blocks", blocks}}
                        .dump()};
    }
    if (c.action == "layoutPlot" || c.action == "layoutPlotCustom") {
      const auto p = json::parse(c.params);
      const std::string layout = p["layoutName"];
      if (layout == "Broken") {
        return Answer{Answer::reply, true,
                      R"({"success":false,"simulated":false,"errorCode":"layout_not_found","message":"layout was not found."})"};
      }
      // A real PDF is written to the path the service sent, so the later file checks look at
      // output that went through the whole run.
      make_pdf(p["outputPath"].get<std::string>(), layout);
      return Answer{Answer::reply, true,
                    json{{"success", true}, {"errorCode", ""}, {"message", "Layout PDF created."}, {"dwgPath", p["dwgPath"]},
                         {"layoutName", layout}, {"outputPath", p["outputPath"]}}
                        .dump()};
    }
    // The flag is true although the text reports an error, so a caller has to look at the "Error:"
    // text to see the failure.
    return Answer{Answer::reply, true, "Error: Unknown action '" + c.action + "'"};
  }

  // With no rule given, an empty object is passed on. The output root is this test's own out_
  // folder.
  json body(const std::string& token, json sources, const std::string& mode, const json& rule = json::object()) {
    return publish_body(token, std::move(sources), mode, out_.string(), rule);
  }

  // Builds a source on tower.dst. The ids go in just as given, so a test can mix up their order or
  // name one that the sheet set does not hold.
  json dst(std::vector<std::string> ids) {
    return {{"kind", "dst"}, {"dstPath", (work_ / "tower.dst").string()}, {"selectedSheetIds", ids}, {"layoutNames", json::array()}};
  }
  Response publish(const json& b) { return request(svc_->port(), "POST", "/api/sheetsets/c1/publish", b.dump()); }
  // Shortens the recorded commands to one string each, in the order they came, so that a whole run
  // can be compared with one list. openDwg carries a bare path and gets its file name; plots carry
  // JSON and get the layout name; the rest stay as the action alone, such as "closeDwg".
  std::vector<std::string> actions() {
    std::vector<std::string> out;
    for (const auto& c : cad_->commands()) {
      std::string what = c.action;
      if (c.action == "openDwg") what += " " + fs::path(c.params).filename().string();
      // The prefix test covers both layoutPlot and layoutPlotCustom.
      if (c.action.rfind("layoutPlot", 0) == 0) what += " " + json::parse(c.params)["layoutName"].get<std::string>();
      out.push_back(what);
    }
    return out;
  }
  // Lies under the service's own home folder. A run uses a subfolder named after its progress
  // token.
  fs::path staging() const {
    return svc_->home() / "Library/Application Support/VaskorPelvar/plot/staging";
  }
  // Writes each event as phase, then ":status" and " layout" where these are not empty. A failed
  // sheet "nope" becomes "layout_completed:failed nope", and an event with neither part is just
  // its phase.
  static std::vector<std::string> phases(const std::vector<json>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) {
      std::string p = e["phase"];
      if (!e["itemStatus"].get<std::string>().empty()) p += ":" + e["itemStatus"].get<std::string>();
      if (!e["layoutName"].get<std::string>().empty()) p += " " + e["layoutName"].get<std::string>();
      out.push_back(p);
    }
    return out;
  }
  // Percent may stay equal from one event to the next but may not fall, and 100 is kept for the
  // "completed" event, which must come last.
  static void expect_rising(const std::vector<json>& events) {
    int last = 0;
    for (const auto& e : events) {
      EXPECT_GE(e["percent"].get<int>(), last) << e.dump();
      last = e["percent"];
      if (e["phase"] != "completed") {
        EXPECT_LT(last, 100) << e.dump();
      }
    }
    // Must come before back(), which is undefined on an empty vector. The ASSERT leaves just this
    // helper, not the calling test.
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["phase"], "completed");
    EXPECT_EQ(events.back()["percent"], 100);
  }
  // Takes the lock because the plug-in may be reading hook_ at the same moment. The new hook
  // applies from the next command on; one already being answered keeps its copy.
  void set_hook(std::function<Answer(const Command&)> hook) {
    std::lock_guard lock(mu_);
    hook_ = std::move(hook);
  }

  std::unique_ptr<ServiceProcess> svc_;
  std::unique_ptr<FakePlugin> cad_;
  fs::path work_, out_;
  std::mutex mu_;
  // Full paths the fake counts as open. closeDwg does not take a path out again.
  std::set<std::string> open_;
  std::function<Answer(const Command&)> hook_;
};

// The ids are given out of order and one is unknown. The result comes back in the order of the
// sheet tree, cover, p1, s1, d1, with the unknown id last, and the good sheets are published in
// spite of it.
TEST_F(Publish, ADstSourceInSingleModeIsNamedByTheRuleWithPhasesInOrder) {
  // Joined before the request is sent, so that the first events of the run are not missed.
  auto hub = ProgressListener::join(svc_->port(), "sheetset-1");
  ASSERT_TRUE(hub);
  const auto r = publish(body("sheetset-1", {dst({"d1", "cover", "nope", "p1", "s1"})}, "single",
                              {{"path", "[sheetset.dstname]/[sheet.relativepath]"}, {"file", "[sheet.number] [sheet.title]"}}));
  // An item that fails does not change the HTTP status: the run was carried out, and the outcome
  // is in the body.
  ASSERT_EQ(r.status, 200) << r.body;
  const json result = json::parse(r.body);
  EXPECT_EQ(result["status"], "partial");
  const auto tower = out_ / "tower";
  // The path rule appends the subset path to the sheet set's file name. The cover has no subset
  // and lands directly in "tower", p1 goes to "tower/Arch" and d1 to "tower/Arch/Details".
  const std::vector<fs::path> files = {tower / "00 Cover.pdf", tower / "Arch/A-1 Plan.pdf", tower / "Arch/S-1 Frame.pdf",
                                       tower / "Arch/Details/A-9 Detail.pdf"};
  ASSERT_EQ(result["groups"].size(), 5u) << result.dump();
  // Covers the four files; the fifth group is the unknown sheet and is checked on its own below.
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& g = result["groups"][i];
    EXPECT_EQ(g["status"], "completed") << g.dump();
    // Sources are numbered from 1. The closing event of the run carries 0 instead, because it
    // belongs to no single source.
    EXPECT_EQ(g["sourceIndex"], 1);
    EXPECT_EQ(g["sourceName"], "Tower");
    EXPECT_EQ(g["finalOutputPath"], files[i].string());
    EXPECT_EQ(g["outputDirectory"], files[i].parent_path().string());
    EXPECT_EQ(g["items"][0]["outputPath"], files[i].string());
    EXPECT_EQ(g["items"][0]["pageName"], files[i].stem().string());
    EXPECT_TRUE(qpdf_check(files[i])) << files[i];
  }
  EXPECT_EQ(result["groups"][1]["items"][0]["sheetTitle"], "Plan");
  // A sheet that cannot be found still gets its group, with an empty path and the reason, so each
  // selected id is accounted for.
  const auto& unknown = result["groups"][4];
  EXPECT_EQ(unknown["status"], "failed");
  EXPECT_EQ(unknown["finalOutputPath"], "");
  EXPECT_EQ(unknown["items"][0]["message"], "Sheet not found in the sheet set");

  // Drawings in order of first appearance; a drawing this run opened is closed again; the
  // user's drawing comes back.
  EXPECT_EQ(actions(), (std::vector<std::string>{"openDwg a.dwg", "layoutPlot Cover", "layoutPlot Plan", "layoutPlot Detail",
                                                 "openDwg a.dwg", "closeDwg", "openDwg b.dwg", "layoutPlot Frame",
                                                 "openDwg b.dwg", "closeDwg", "openDwg Plan.dwg"}));
  // Events travel on another connection than the HTTP response and may arrive after it, so the
  // last one is awaited before the list is compared.
  ASSERT_TRUE(hub->wait_for([](const json& e) { return e["phase"] == "completed"; }));
  const auto events = hub->events();
  EXPECT_EQ(phases(events),
            (std::vector<std::string>{"reading_dst", "planning_output", "layout_completed:failed nope", "waiting_for_cad",
                                      "opening_dwg", "printing_layout Cover", "layout_completed:completed Cover",
                                      "printing_layout Plan", "layout_completed:completed Plan", "printing_layout Detail",
                                      "layout_completed:completed Detail", "waiting_for_cad", "opening_dwg",
                                      "printing_layout Frame", "layout_completed:completed Frame", "finalizing", "cleanup",
                                      "source_completed:partial", "completed:partial"}));
  expect_rising(events);
  // Event 5 is "printing_layout Cover", after reading, planning, the failed "nope", waiting and
  // opening.
  EXPECT_EQ(events[5]["dwgPath"], (work_ / "a.dwg").string());
  EXPECT_EQ(events[5]["pageName"], "00 Cover");
  // Failed sheets count as done: "nope" was the first and Cover the second, which gives 2 of 5
  // here.
  EXPECT_EQ(events[6]["completedLayouts"], 2);
  EXPECT_EQ(events[6]["totalLayouts"], 5);
  EXPECT_EQ(events.back()["sourceIndex"], 0);
  // The staging folder went with the run.
  EXPECT_FALSE(fs::exists(staging() / "sheetset-1"));
}

// The file rule names the PDF after the top-level subset, so p1, s1 and the nested d1 all resolve
// to "Arch" and become one file. The cover has no subset, and rootSingle sends it through
// singlePath and singleFile to a PDF of its own.
TEST_F(Publish, MergeByTopLevelSubsetKeepsRootSheetsSingleAndLabelsPagesWithBlockValues) {
  const auto r = publish(body("sheetset-2", {dst({"cover", "p1", "s1", "d1"})}, "merge",
                              {{"path", "[sheetset.dstname]"}, {"file", "[sheet.toplevelsubsetname]"},
                               {"page", "[sheet.number] [Block::TITLE_BLOCK::DRAWING_NAME]"}, {"rootSingle", true},
                               {"singlePath", "[sheetset.dstname]"}, {"singleFile", "[sheet.name]"}}));
  ASSERT_EQ(r.status, 200) << r.body;
  const json result = json::parse(r.body);
  EXPECT_EQ(result["status"], "completed");
  ASSERT_EQ(result["groups"].size(), 2u) << result.dump();
  // The cover's name shows that [sheet.name] joins number and title with " - ".
  const auto cover = out_ / "tower/00 - Cover.pdf", arch = out_ / "tower/Arch.pdf";
  EXPECT_EQ(result["groups"][0]["finalOutputPath"], cover.string());
  EXPECT_EQ(result["groups"][1]["finalOutputPath"], arch.string());
  ASSERT_TRUE(qpdf_check(arch));
  EXPECT_TRUE(qpdf_check(cover));
  EXPECT_EQ(pdf_pages(arch), 3);
  // Pages in tree order, labelled with the title block read from each layout.
  EXPECT_EQ(pdf_bookmarks(arch), (std::vector<std::string>{"A-1 DN-Plan", "S-1 DN-Frame", "A-9 DN-Detail"}));
  std::vector<std::string> labels;
  for (const auto& item : result["groups"][1]["items"]) {
    labels.push_back(item["pageName"]);
    EXPECT_EQ(item["outputPath"], arch.string());
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"A-1 DN-Plan", "S-1 DN-Frame", "A-9 DN-Detail"}));
  // There is one context query for each of the four selected sheets. The cover is asked about as
  // well, although its own file rule uses no block value.
  int contexts = 0;
  for (const auto& c : cad_->commands()) {
    if (c.action != "queryLayoutContext") continue;
    ++contexts;
    EXPECT_EQ(json::parse(c.params)["includeBlocks"], true);
  }
  EXPECT_EQ(contexts, 4);
}

// Two sources, the first naming a file that was never written. Each of its two sheets fails in its
// own group, and the second source is still plotted.
TEST_F(Publish, ASheetSetFileThatCannotBeReadAgainFailsOnlyItsOwnItems) {
  json gone = dst({"cover", "p1"});
  gone["dstPath"] = (work_ / "gone.dst").string();
  const json current = {{"kind", "currentDwg"}, {"dwgPath", "/p/Plan.dwg"}, {"layoutNames", {"Cover"}}};
  const auto r = publish(body("sheetset-18", {gone, current}, "single", {{"file", "[sheet.name]"}}));
  ASSERT_EQ(r.status, 200) << r.body;
  const json result = json::parse(r.body);
  EXPECT_EQ(result["status"], "partial");
  ASSERT_EQ(result["groups"].size(), 3u) << result.dump();
  for (std::size_t g = 0; g < 2; ++g) {
    // The set's display name cannot be read here, so the source is named after the file:
    // "gone.dst" gives "gone".
    EXPECT_EQ(result["groups"][g]["sourceName"], "gone");
    EXPECT_EQ(result["groups"][g]["status"], "failed");
    EXPECT_EQ(result["groups"][g]["items"][0]["message"].get<std::string>().rfind("Sheet-set file not found", 0), 0u)
        << result["groups"][g].dump();
  }
  EXPECT_EQ(result["groups"][2]["status"], "completed");
  // The drawing was already current, so it is neither closed nor made active again at the end.
  EXPECT_EQ(actions(), (std::vector<std::string>{"openDwg Plan.dwg", "layoutPlot Cover"}));
}

TEST_F(Publish, TheStoredUiLanguageSetsTheCaseRulesOnlyWhenItIsOneOfTheLocales) {
  // Turkish rules would raise "i" to a dotted capital; only the UI's three locales are used.
  ASSERT_EQ(request(svc_->port(), "PUT", "/api/userprefs/ui_language", R"({"value":"tr-TR"})").status, 204);
  // The preference was stored without complaint, so the fallback shows up in the finished name
  // alone. The title "Detail" has the "i" that tells the two sets of case rules apart.
  const auto r = publish(body("sheetset-19", {dst({"d1"})}, "single", {{"file", "[sheet.title|upper]"}}));
  ASSERT_EQ(r.status, 200) << r.body;
  const auto result = json::parse(r.body);
  ASSERT_EQ(result["groups"].size(), 1u) << result.dump();
  EXPECT_EQ(fs::path(result["groups"][0]["finalOutputPath"].get<std::string>()).filename(), "DETAIL.pdf") << result.dump();
}

// All three sheets resolve to "same". The cover's plot fails, so p1 gets "same.pdf" and s1 "same
// (2).pdf"; had the failed one held on to its name, they would have become (2) and (3).
TEST_F(Publish, AFileWhoseItemsAllFailedTakesNoNameFromTheFilesAfterIt) {
  set_hook([&](const Command& c) {
    if (c.action == "layoutPlot" && json::parse(c.params)["layoutName"] == "Cover") {
      // The reply arrives in the normal way and its text alone makes the item fail.
      return Answer{Answer::reply, true, "Error: the plot failed"};
    }
    return Answer{};
  });
  const auto r = publish(body("sheetset-20", {dst({"cover", "p1", "s1"})}, "single", {{"file", "same"}}));
  ASSERT_EQ(r.status, 200) << r.body;
  const auto result = json::parse(r.body);
  std::vector<std::string> written;
  for (const auto& g : result["groups"]) {
    if (g["status"] == "completed") written.push_back(fs::path(g["finalOutputPath"].get<std::string>()).filename());
  }
  EXPECT_EQ(written, (std::vector<std::string>{"same.pdf", "same (2).pdf"})) << result.dump();
}

// a.dwg is reported as OPENED and b.dwg as SWITCHED. The run therefore makes a.dwg current again
// and closes it, leaves b.dwg open, and returns to Plan.dwg at the end.
TEST_F(Publish, ADrawingTheUserHadOpenStaysOpenAndOnlyTheRunsOwnAreClosed) {
  {
    std::lock_guard lock(mu_);
    open_.insert((work_ / "b.dwg").string());
  }
  const auto r = publish(body("sheetset-3", {dst({"cover", "s1"})}, "single", {{"file", "[sheet.name]"}}));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(json::parse(r.body)["status"], "completed");
  EXPECT_EQ(actions(), (std::vector<std::string>{"openDwg a.dwg", "layoutPlot Cover", "openDwg a.dwg", "closeDwg",
                                                 "openDwg b.dwg", "layoutPlot Frame", "openDwg Plan.dwg"}));
}

// Names come from the drawing and its layouts: single mode writes "Plan/Cover.pdf" and merge mode
// writes one "Plan.pdf". The "-ignored" suffix in the rule would show up in the file names if the
// rule were used.
TEST_F(Publish, TheCurrentDrawingInSingleAndMergeModeIgnoresTheRule) {
  const json current = {{"kind", "currentDwg"},
                        {"dwgPath", "/p/Plan.dwg"},
                        {"selectedSheetIds", json::array()},
                        {"layoutNames", {"Cover", "Sheet: 2"}},
                        {"layouts", {{{"name", "Cover"}, {"handle", "1F"}, {"tabOrder", 1}}}}};
  auto r = publish(body("sheetset-4", {current}, "single", {{"file", "[sheet.name]-ignored"}}));
  ASSERT_EQ(r.status, 200) << r.body;
  json result = json::parse(r.body);
  EXPECT_EQ(result["status"], "completed");
  ASSERT_EQ(result["groups"].size(), 2u);
  EXPECT_EQ(result["groups"][0]["sourceName"], "Plan.dwg");
  EXPECT_EQ(result["groups"][0]["finalOutputPath"], (out_ / "Plan/Cover.pdf").string());
  // The colon in the layout name is replaced in the file name, while the layout name sent to the
  // plug-in and the bookmark in the merged PDF keep it.
  EXPECT_EQ(result["groups"][1]["finalOutputPath"], (out_ / "Plan/Sheet_ 2.pdf").string());
  EXPECT_TRUE(qpdf_check(out_ / "Plan/Sheet_ 2.pdf"));
  // The handle the page gave goes to the plug-in; the user's active drawing is neither closed
  // nor switched back to.
  const auto commands = cad_->commands();
  // Command 0 is the openDwg, so command 1 is the plot of Cover, the one layout the request gives
  // a handle for.
  EXPECT_EQ(json::parse(commands[1].params)["layoutHandle"], "1F");
  EXPECT_EQ(actions(), (std::vector<std::string>{"openDwg Plan.dwg", "layoutPlot Cover", "layoutPlot Sheet: 2"}));

  r = publish(body("sheetset-5", {current}, "merge"));
  ASSERT_EQ(r.status, 200) << r.body;
  result = json::parse(r.body);
  ASSERT_EQ(result["groups"].size(), 1u);
  EXPECT_EQ(result["groups"][0]["finalOutputPath"], (out_ / "Plan.pdf").string());
  EXPECT_TRUE(qpdf_check(out_ / "Plan.pdf"));
  EXPECT_EQ(pdf_bookmarks(out_ / "Plan.pdf"), (std::vector<std::string>{"Cover", "Sheet: 2"}));
}

// Three runs: everything overridden, the style alone overridden, and a style name that clashes
// with a parameter key. One override is enough to send the layout to layoutPlotCustom.
TEST_F(Publish, OverriddenPlotSettingsGoToTheCustomLayoutPlotWithEveryKey) {
  const json current = {{"kind", "currentDwg"}, {"dwgPath", "/p/Plan.dwg"}, {"layoutNames", {"Cover"}}};
  json b = body("sheetset-15", {current}, "single");
  b["plot"] = {{"device", {{"mode", "override"}, {"printer", "DWG To PDF.pc3"}, {"paper", "ISO_A3_(420.00_x_297.00_MM)"}}},
               {"style", {{"mode", "override"}, {"name", "monochrome.ctb"}}},
               {"scale", {{"mode", "custom"}, {"denominator", 50}, {"units", "millimeters"}}},
               {"orientation", "portrait"},
               {"plotArea", "layout"}};
  ASSERT_EQ(publish(b).status, 200);
  // The token is also the name of the staging folder, so it returns in the expected output path of
  // the second run.
  b["progressToken"] = "sheetset-16";
  b["plot"] = {{"device", {{"mode", "inheritLayout"}}}, {"style", {{"mode", "override"}, {"name", "grayscale.ctb"}}},
               {"scale", {{"mode", "inheritLayout"}, {"units", "inheritLayout"}}}, {"orientation", "inheritLayout"},
               {"plotArea", "layout"}};
  ASSERT_EQ(publish(b).status, 200);
  // A style named like a key would be read as that key by the plug-in: the item fails.
  b["progressToken"] = "sheetset-17";
  b["plot"]["style"]["name"] = "outputPath";
  const auto refused = json::parse(publish(b).body);
  EXPECT_EQ(refused["groups"][0]["items"][0]["message"], "CAD parameters cannot carry a value equal to a parameter name ('outputPath')");
  // Collected after all three runs. Finding two commands shows that the refused one was stopped
  // before it reached the plug-in.
  std::vector<std::string> params;
  for (const auto& c : cad_->commands()) {
    if (c.action == "layoutPlotCustom") params.push_back(c.params);
  }
  ASSERT_EQ(params.size(), 2u);
  const std::string staging_dir = staging().string();
  // Compared as text, which fixes the order of the keys and the form of the numbers as well: the
  // denominator 50 is sent as 50.0.
  EXPECT_EQ(params[0], R"j({"dwgPath":"/p/Plan.dwg","layoutName":"Cover","layoutHandle":"","outputPath":")j" + staging_dir +
                           R"j(/sheetset-15/1.pdf","orientation":"portrait","device":{"mode":"override","printer":"DWG To PDF.pc3",)j"
                           R"j("paper":"ISO_A3_(420.00_x_297.00_MM)"},"style":{"mode":"override","name":"monochrome.ctb"},)j"
                           R"j("scale":{"mode":"custom","units":"millimeters","denominator":50.0}})j");
  // Settings that are inherited are still sent in full, with an empty printer and paper and a
  // denominator of 1.0.
  EXPECT_EQ(params[1], R"j({"dwgPath":"/p/Plan.dwg","layoutName":"Cover","layoutHandle":"","outputPath":")j" + staging_dir +
                           R"j(/sheetset-16/1.pdf","orientation":"inheritLayout","device":{"mode":"inheritLayout","printer":"",)j"
                           R"j("paper":""},"style":{"mode":"override","name":"grayscale.ctb"},)j"
                           R"j("scale":{"mode":"inheritLayout","units":"inheritLayout","denominator":1.0}})j");
}

// The document must be imported first, because the publish request refers to the stored copy by id
// and revision. Layouts and selected ids are both given as tab 3, 1, 2, so the order Cover, A-1,
// A-2 in the result has to come from the stored tree.
TEST_F(Publish, AVirtualSourcePublishesItsStoredDocumentInTreeOrder) {
  const std::string dwg = (work_ / "a.dwg").string();
  set_hook([&](const Command& c) {
    if (c.action != "queryDrawingLayouts") return Answer{};
    json layouts = json::array({{{"name", "A-2"}, {"handle", "2C"}, {"tabOrder", 3}},
                                {{"name", "Cover"}, {"handle", "1F"}, {"tabOrder", 1}},
                                {{"name", "A-1"}, {"handle", "2B"}, {"tabOrder", 2}}});
    json entry = {{"dwgPath", dwg}, {"displayName", "a.dwg"}, {"hasFilePath", true}, {"layouts", layouts}};
    return Answer{Answer::reply, true, json{{"drawings", {entry}}}.dump()};
  });
  auto imported = request(svc_->port(), "POST", "/api/sheetsets/c1/drawing-layouts",
                          json{{"source", "files"}, {"dwgPaths", {dwg}}}.dump());
  ASSERT_EQ(imported.status, 200) << imported.body;
  const json doc = json::parse(imported.body)["drawings"][0]["virtualSheetSet"]["document"];
  // The sheet ids are "sheet-" followed by the layout handle, so handle 2C is selected as
  // "sheet-2C".
  json source = {{"kind", "virtualDwg"},        {"dwgPath", dwg},
                 {"documentId", doc["documentId"]}, {"expectedRevision", doc["revision"]},
                 {"selectedSheetIds", {"sheet-2C", "sheet-1F", "sheet-2B"}}, {"layoutNames", json::array()}};
  auto r = publish(body("sheetset-6", {source}, "single",
                        {{"path", "[sheetset.dstname]/[sheet.relativepath]"}, {"file", "[sheet.title]"}}));
  ASSERT_EQ(r.status, 200) << r.body;
  const json result = json::parse(r.body);
  EXPECT_EQ(result["status"], "completed");
  ASSERT_EQ(result["groups"].size(), 3u);
  EXPECT_EQ(result["groups"][0]["sourceName"], "a");
  EXPECT_EQ(result["groups"][0]["finalOutputPath"], (out_ / "a/Cover.pdf").string());
  // A-1 and A-2 sit in a subset "A" of the imported document, which the path rule turns into a
  // folder; Cover stays at the top.
  EXPECT_EQ(result["groups"][1]["finalOutputPath"], (out_ / "a/A/A-1.pdf").string());
  EXPECT_EQ(result["groups"][2]["finalOutputPath"], (out_ / "a/A/A-2.pdf").string());
  for (const auto& g : result["groups"]) EXPECT_TRUE(qpdf_check(g["finalOutputPath"].get<std::string>()));

  // A stale revision is refused before anything is done.
  source["expectedRevision"] = doc["revision"].get<int>() + 1;
  r = publish(body("sheetset-7", {source}, "single", {{"file", "[sheet.title]"}}));
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.body.rfind("revision_conflict: ", 0), 0u) << r.body;
}

// The hook holds the first plot until the cancellation is in, which fixes the moment of the
// cancel. Cover is then finished and kept, while the other three sheets, the one from the second
// source included, are reported as cancelled.
TEST_F(Publish, ACancelStopsBeforeTheNextLayoutAndKeepsTheFinishedFiles) {
  auto hub = ProgressListener::join(svc_->port(), "sheetset-8");
  ASSERT_TRUE(hub);
  std::promise<void> cancelled;
  auto cancel_done = cancelled.get_future().share();
  set_hook([&](const Command& c) {
    // The first plot finishes only after the cancellation was accepted.
    if (c.action == "layoutPlot" && json::parse(c.params)["layoutName"] == "Cover") cancel_done.wait_for(std::chrono::seconds(20));
    return Answer{};
  });
  // publish() blocks until the run ends, so it gets its own thread. If an ASSERT leaves the test
  // early, the future's destructor waits for that thread, and the 20-second limit in the hook
  // keeps the wait finite.
  auto run = std::async(std::launch::async, [&] {
    return publish(body("sheetset-8", {dst({"cover", "p1", "s1"}), dst({"d1"})}, "single", {{"file", "[sheet.name]"}}));
  });
  ASSERT_TRUE(hub->wait_for([](const json& e) { return e["phase"] == "printing_layout"; }));
  // A token is accepted only together with its own client: the same token under "other" changes
  // nothing.
  auto refused = request(svc_->port(), "POST", "/api/sheetsets/other/publish/sheetset-8/cancel", "{}");
  EXPECT_EQ(refused.body, R"({"accepted":false})");
  auto accepted = request(svc_->port(), "POST", "/api/sheetsets/c1/publish/sheetset-8/cancel", "{}");
  EXPECT_EQ(accepted.status, 200);
  EXPECT_EQ(accepted.body, R"({"accepted":true})");
  cancelled.set_value();
  const auto r = run.get();
  ASSERT_EQ(r.status, 200) << r.body;
  const json result = json::parse(r.body);
  EXPECT_EQ(result["status"], "cancelled");
  ASSERT_EQ(result["groups"].size(), 4u) << result.dump();
  EXPECT_EQ(result["groups"][0]["status"], "completed");
  EXPECT_TRUE(qpdf_check(out_ / "00 - Cover.pdf"));
  for (std::size_t g = 1; g < 4; ++g) {
    EXPECT_EQ(result["groups"][g]["status"], "cancelled") << result["groups"][g].dump();
    EXPECT_EQ(result["groups"][g]["items"][0]["status"], "cancelled");
  }
  // A source that was not reached still reports its own number.
  EXPECT_EQ(result["groups"][3]["sourceIndex"], 2);
  // No plot after the cancelled one; the drawing the run opened is closed all the same.
  EXPECT_EQ(actions(), (std::vector<std::string>{"openDwg a.dwg", "layoutPlot Cover", "openDwg a.dwg", "closeDwg",
                                                 "openDwg Plan.dwg"}));
  ASSERT_TRUE(hub->wait_for([](const json& e) { return e["phase"] == "completed"; }));
  expect_rising(hub->events());
  EXPECT_EQ(hub->events().back()["itemStatus"], "cancelled");
  // Once the run has ended, its token is unknown and a cancel is no longer accepted.
  EXPECT_EQ(request(svc_->port(), "POST", "/api/sheetsets/c1/publish/sheetset-8/cancel", "{}").body, R"({"accepted":false})");
}

// The caller gets no response here, so the end of the run is read from the service's log and state
// instead. The result must match an ordinary cancel: the layout under way is finished and kept,
// and the rest is left out.
TEST_F(Publish, APublishRequestWhoseConnectionDropsIsCancelled) {
  std::promise<void> release;
  auto released = release.get_future().share();
  set_hook([&](const Command& c) {
    if (c.action == "layoutPlot" && json::parse(c.params)["layoutName"] == "Cover") released.wait_for(std::chrono::seconds(20));
    return Answer{};
  });
  const std::string b = body("sheetset-14", {dst({"cover", "p1", "s1"})}, "single", {{"file", "[sheet.name]"}}).dump();
  // The request is written by hand so that the connection can be ended in the middle of the run.
  // Content-Length has to be the exact byte count of the body.
  const std::string raw = "POST /api/sheetsets/c1/publish HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(svc_->port()) +
                          "\r\nContent-Length: " + std::to_string(b.size()) + "\r\n\r\n" + b;
  // The page goes away while the first layout is being plotted.
  auto dropped = std::async(std::launch::async, [&] { return raw_exchange(svc_->port(), raw, std::chrono::milliseconds(500)); });
  // The two commands are openDwg and the plot of Cover, so the plot is already being held when the
  // connection ends.
  ASSERT_TRUE(cad_->wait_commands(2, std::chrono::seconds(10)));
  dropped.get();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The plot is released after the service has noticed the lost caller. Released sooner, it could
  // finish and let the next layout start before the run was cancelled.
  while (svc_->stderr_text().find("the caller went away") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  release.set_value();
  json state;
  while (std::chrono::steady_clock::now() < deadline) {
    state = json::parse(request(svc_->port(), "GET", "/api/test/state").body);
    if (state["runs"].empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(state["runs"].empty()) << state.dump();
  // The plotted layout is kept; nothing more is plotted; CAD is put back as it was.
  EXPECT_TRUE(qpdf_check(out_ / "00 - Cover.pdf"));
  EXPECT_FALSE(fs::exists(out_ / "A-1 - Plan.pdf"));
  EXPECT_EQ(actions(), (std::vector<std::string>{"openDwg a.dwg", "layoutPlot Cover", "openDwg a.dwg", "closeDwg",
                                                 "openDwg Plan.dwg"}));
}

// The plug-in drops out on the second plot. The cover is already finished and stays; Plan fails,
// and so do s1 and the second source's d1, with the same message although they were never sent.
TEST_F(Publish, ADroppedCadClientFailsTheRestAndTheFinishedFilesStay) {
  set_hook([&](const Command& c) {
    if (c.action == "layoutPlot" && json::parse(c.params)["layoutName"] == "Plan") return Answer{Answer::disconnect, true, ""};
    return Answer{};
  });
  const auto r = publish(body("sheetset-9", {dst({"cover", "p1", "s1"}), dst({"d1"})}, "single", {{"file", "[sheet.name]"}}));
  ASSERT_EQ(r.status, 200) << r.body;
  const json result = json::parse(r.body);
  EXPECT_EQ(result["status"], "partial");
  ASSERT_EQ(result["groups"].size(), 4u) << result.dump();
  EXPECT_EQ(result["groups"][0]["status"], "completed");
  EXPECT_TRUE(qpdf_check(out_ / "00 - Cover.pdf"));
  for (std::size_t g = 1; g < 4; ++g) {
    EXPECT_EQ(result["groups"][g]["status"], "failed");
    EXPECT_EQ(result["groups"][g]["items"][0]["message"], "CAD client disconnected") << result["groups"][g].dump();
  }
  // Nothing more is asked of the gone client.
  EXPECT_EQ(actions(), (std::vector<std::string>{"openDwg a.dwg", "layoutPlot Cover", "layoutPlot Plan"}));
  EXPECT_FALSE(fs::exists(staging() / "sheetset-9"));
}

// First, single mistakes in an otherwise valid request, each refused without a command to CAD.
// Then a run is held open to show that its token and its client are both taken.
TEST_F(Publish, RequestsThatCannotRunAreRefusedBeforeAnythingIsDone) {
  // Builds a fresh valid body for each case, so the one change made to it is the reason for the
  // refusal.
  const auto ok = [&] { return body("sheetset-10", {dst({"cover"})}, "single", {{"file", "[sheet.name]"}}); };
  struct Case {
    std::string what;
    std::function<void(json&)> change;
    int status;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"token with a slash", [](json& b) { b["progressToken"] = "a/b"; }, 400, "Field 'progressToken'"},
      {"token ..", [](json& b) { b["progressToken"] = ".."; }, 400, "Field 'progressToken'"},
      {"no sources", [](json& b) { b["sources"] = json::array(); }, 400, "Field 'sources' must hold at least one source"},
      {"unknown kind", [](json& b) { b["sources"][0]["kind"] = "zip"; }, 400, "Field 'sources[0].kind'"},
      {"relative root", [](json& b) { b["output"]["rootPath"] = "out"; }, 400, "Path must be absolute: out"},
      {"blank root", [](json& b) { b["output"]["rootPath"] = " "; }, 400, "Field 'output.rootPath'"},
      {"bad expression", [](json& b) { b["output"]["fileExpression"] = "[sheet.name"; }, 400,
       "Invalid fileExpression: unclosed_token"},
      {"bad mode", [](json& b) { b["output"]["mode"] = "zip"; }, 400, "Field 'output.mode'"},
      {"bad scale", [](json& b) { b["plot"]["scale"] = {{"mode", "custom"}, {"denominator", 0}}; }, 400,
       "Field 'plot.scale.denominator'"},
      {"root in staging", [this](json& b) { b["output"]["rootPath"] = staging().string() + "/x"; }, 400,
       "The output folder cannot lie inside"},
      {"unknown virtual set", [](json& b) {
         b["sources"][0] = {{"kind", "virtualDwg"}, {"dwgPath", "/none.dwg"}, {"documentId", "vdwg-1"},
                            {"expectedRevision", 1}, {"selectedSheetIds", {"s"}}};
       }, 404, "No virtual sheet set for /none.dwg"},
  };
  for (const auto& c : cases) {
    json b = ok();
    c.change(b);
    const auto r = publish(b);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
    // The expected text need only be the start of the body, which lets a case name the field and
    // leave the rest of the message open.
    EXPECT_EQ(r.body.rfind(c.text, 0), 0u) << c.what << ": " << r.body;
  }
  const auto unknown_client = request(svc_->port(), "POST", "/api/sheetsets/nobody/publish", ok().dump());
  EXPECT_EQ(unknown_client.status, 404);
  EXPECT_EQ(unknown_client.body, "CAD client not found: nobody");
  EXPECT_TRUE(cad_->commands().empty());
  // The database lies in the same data folder that staging() points into, which shows that the
  // path built by the test is the one the service works in.
  EXPECT_TRUE(fs::exists(svc_->home() / "Library/Application Support/VaskorPelvar/plot/plot-service.sqlite3"));

  // One run per token and per client.
  std::promise<void> release;
  auto released = release.get_future().share();
  // Holding the openDwg answer keeps the first run in its opening phase while the other requests
  // are made.
  set_hook([&](const Command& c) {
    if (c.action == "openDwg") released.wait_for(std::chrono::seconds(20));
    return Answer{};
  });
  auto first = std::async(std::launch::async, [&] { return publish(ok()); });
  // Waits for the first command; by then the run is registered, and the requests below meet it.
  ASSERT_TRUE(cad_->wait_commands(1, std::chrono::seconds(10)));
  const auto same_token = publish(ok());
  EXPECT_EQ(same_token.status, 409);
  // This request clashes on the token and on the client alike. The message names the token, so
  // that check comes first.
  EXPECT_EQ(same_token.body, "A publish run with this progress token is already under way");
  json other = ok();
  other["progressToken"] = "sheetset-11";
  const auto same_client = publish(other);
  EXPECT_EQ(same_client.status, 409);
  EXPECT_EQ(same_client.body, "Another publish run is under way for CAD client c1");
  const auto state = json::parse(request(svc_->port(), "GET", "/api/test/state").body);
  ASSERT_EQ(state["runs"].size(), 1u);
  EXPECT_EQ(state["runs"][0]["progressToken"], "sheetset-10");
  EXPECT_EQ(state["runs"][0]["clientId"], "c1");
  EXPECT_EQ(state["runs"][0]["phase"], "opening_dwg");
  // The refused requests left the active run's staging folder alone.
  EXPECT_TRUE(fs::is_directory(staging() / "sheetset-10"));
  release.set_value();
  EXPECT_EQ(first.get().status, 200);
}

// One lost answer does not end the plotting, but a second in a row does. Cover and Plan are each
// sent and time out; Frame is not sent, and no drawing is closed or switched afterwards.
TEST_F(Publish, TwoTimeOutsInARowEndThePlottingAndTheStopCancelsARun) {
  ASSERT_EQ(request(svc_->port(), "POST", "/api/test/faults", R"({"cadTimeoutMs":300})").status, 204);
  set_hook([&](const Command& c) {
    if (c.action == "layoutPlot") return Answer{Answer::never, true, ""};
    return Answer{};
  });
  auto r = publish(body("sheetset-12", {dst({"cover", "p1", "s1"})}, "single", {{"file", "[sheet.name]"}}));
  ASSERT_EQ(r.status, 200) << r.body;
  json result = json::parse(r.body);
  EXPECT_EQ(result["status"], "failed");
  ASSERT_EQ(result["groups"].size(), 3u);
  // The first time-out is reported with its command and the limit, 300 ms as 0.3 s. From the
  // second one on, the client counts as not responding.
  EXPECT_EQ(result["groups"][0]["items"][0]["message"], "CAD client c1 did not answer layoutPlot within 0.3 s");
  EXPECT_EQ(result["groups"][1]["items"][0]["message"], "CAD client is not responding");
  EXPECT_EQ(result["groups"][2]["items"][0]["message"], "CAD client is not responding");
  EXPECT_EQ(actions(), (std::vector<std::string>{"openDwg a.dwg", "layoutPlot Cover", "layoutPlot Plan"}));

  // A stop while a plot is under way answers the open POST with a cancelled run, in time.
  ASSERT_EQ(request(svc_->port(), "POST", "/api/test/faults", R"({"cadTimeoutMs":null})").status, 204);
  // The hook still leaves plots unanswered, but the short limit has been taken off, so it is the
  // stop that ends this run and not a time-out.
  auto run = std::async(std::launch::async, [&] {
    json b = body("sheetset-13", {dst({"cover", "p1"})}, "single", {{"file", "[sheet.name]"}});
    return publish(b);
  });
  // The first run left three commands, and this one adds openDwg and layoutPlot. The fifth
  // therefore means that a plot is waiting for its answer.
  ASSERT_TRUE(cad_->wait_commands(5, std::chrono::seconds(10)));
  const auto stopping = std::chrono::steady_clock::now();
  EXPECT_EQ(svc_->stop(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(5));
  // Read after the service has exited: the open request must have received its full response
  // before the process ended.
  r = run.get();
  ASSERT_EQ(r.status, 200) << r.body;
  result = json::parse(r.body);
  EXPECT_EQ(result["status"], "cancelled");
  EXPECT_EQ(result["groups"][0]["items"][0]["status"], "cancelled");
  EXPECT_EQ(result["groups"][1]["items"][0]["status"], "cancelled");
  // Already stopped above, so the pointer is cleared to keep TearDown from stopping it a second
  // time.
  svc_.reset();
}

// Start-up empties only the service's own staging folder: a "staging" that is a link to
// another folder is replaced, and what it pointed at stays.
TEST(PublishStaging, StartUpEmptiesOnlyTheServicesOwnStagingFolder) {
  const auto home = ServiceProcess::fresh_folder("home");
  const auto data = home / "Library/Application Support/VaskorPelvar/plot";
  const auto user = ServiceProcess::fresh_folder("user");
  std::ofstream(user / "keep.pdf") << "%PDF";
  fs::create_directories(user / "project");
  fs::create_directories(data);
  // Put in place before the service first runs in this home, so that start-up meets the link and
  // not a folder.
  fs::create_directory_symlink(user, data / "staging");
  StartOptions o;
  // Both starts use this same home, so the second one finds what is left in the first one's data
  // folder.
  o.home = home;
  auto svc = ServiceProcess::start(o);
  ASSERT_TRUE(svc);
  // The link has to be removed itself. Emptying the folder through it would delete the user's file
  // and project folder.
  EXPECT_TRUE(fs::exists(user / "keep.pdf"));
  EXPECT_TRUE(fs::is_directory(user / "project"));
  EXPECT_FALSE(fs::is_symlink(data / "staging"));
  EXPECT_TRUE(fs::is_directory(data / "staging"));
  EXPECT_EQ(svc->stop(), 0);

  // A run's leftovers in the real staging folder go at the next start.
  fs::create_directories(data / "staging/sheetset-old");
  // Made while no service is running, so the start below is what removes it.
  std::ofstream(data / "staging/sheetset-old/1.pdf") << "%PDF";
  svc = ServiceProcess::start(o);
  ASSERT_TRUE(svc);
  EXPECT_FALSE(fs::exists(data / "staging/sheetset-old"));
  EXPECT_EQ(svc->stop(), 0);
}

}  // namespace
}  // namespace plot_test
