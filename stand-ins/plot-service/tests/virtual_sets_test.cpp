// Drawing layouts and virtual sheet sets over HTTP, with a fake plug-in on /cadHub.
#include "fake_plugin.h"
#include "http_client.h"
#include "service_process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <iostream>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace plot_test {
namespace {

using nlohmann::json;

// The drawing that these tests share. The GET requests below spell the same path percent-encoded
// as %2Fd%2FHouse.dwg, so a change here must be made there too.
const char* kHouse = "/d/House.dwg";

json layout(const std::string& name, const std::string& handle, int tab) {
  return {{"name", name}, {"handle", handle}, {"tabOrder", tab}};
}

json house_entry(json layouts) {
  return {{"dwgPath", kHouse}, {"displayName", "House.dwg"}, {"hasFilePath", true}, {"layouts", std::move(layouts)}};
}

// Chosen to exercise the import: the entries are not in tab order, "1f" is lower case while the
// sheet id made from it is sheet-1F, A-101 and A-102 share a prefix and so form the group A, and
// Model at tab 0 must not become a sheet. In tab order the sheets are Cover, A-101, A-102 and S_1,
// which the indexes in the tests count on.
const json kLayouts = json::array({layout("A-101", "2B", 2), layout("Cover", "1f", 1), layout("A-102", "2C", 3),
                                   layout("S_1", "3A", 4), layout("Model", "22", 0)});

// Each test gets its own service and a fake CAD client c1 whose replies come from answer(). The
// members from drawings_ to held_ steer those replies; once the plug-in is connected, tests change
// them under mu_, because answer() reads them under that lock while requests are being served.
class VirtualSets : public testing::Test {
 protected:
  void SetUp() override {
    svc_ = ServiceProcess::start();
    ASSERT_TRUE(svc_);
    // Filled in before the plug-in connects, since answer() can be called from then on.
    drawings_ = json::array({house_entry(kLayouts)});
    cad_ = FakePlugin::connect(svc_->port(), svc_->instance_id(), "c1", [this](const Command& c) { return answer(c); });
    ASSERT_TRUE(cad_);
  }
  void TearDown() override {
    // The plug-in goes first, because its callback uses this fixture. A fatal failure in SetUp
    // still leads here, hence the checks of svc_.
    cad_.reset();
    if (svc_ && HasFailure()) std::cerr << svc_->stderr_text();
    if (svc_) {
      // Status 0 asks for an orderly exit: a service that had crashed would give 128 plus the
      // signal number, and one that did not stop in time would give -1.
      EXPECT_EQ(svc_->stop(), 0);
    }
  }
  Answer answer(const Command& c) {
    std::unique_lock lock(mu_);
    if (c.action == "queryDrawingLayouts") {
      // The request then stays open until the service itself gives it up, as the dropped-request
      // test needs.
      if (never_) return Answer{Answer::never, true, ""};
      if (hold_layouts_) {
        // Holds the reply until the test opens the gate, as a slow CAD program would.
        held_ = true;
        gate_.notify_all();
        // wait() releases mu_ while it blocks, so the test can take the lock to look at held_ and
        // to clear hold_layouts_.
        gate_.wait(lock, [this] { return !hold_layouts_; });
      }
      return Answer{Answer::reply, true, json{{"drawings", drawings_}}.dump()};
    }
    // Only kHouse counts as newly opened; another path, such as /p/Plan.dwg, is reported as a
    // drawing that was open and has been switched to.
    if (c.action == "openDwg") return Answer{Answer::reply, true, (c.params == kHouse ? "OPENED:" : "SWITCHED:") + c.params};
    if (c.action == "closeDwg") return Answer{Answer::reply, true, "OK"};
    if (c.action == "queryLayoutContext") {
      // Passed on word for word, so a test can send text that is not a valid layout context. An
      // empty string means the normal reply below.
      if (!context_reply_.empty()) return Answer{Answer::reply, true, context_reply_};
      const auto p = json::parse(c.params);
      json blocks = json::array();
      // Only A-102 carries the title block, so a name that needs it cannot be finished from A-101
      // alone. The line break inside the value checks that it does not survive into a subset name.
      if (p["layoutName"] == "A-102") {
        blocks.push_back({{"blockName", "TITLE_BLOCK"}, {"blockHandle", "9F"},
                          {"attributes", {{{"tag", "DRAWING_NAME"}, {"value", "Ground\nFloor"}}}}});
      }
      return Answer{Answer::reply, true,
                    json{{"success", true}, {"requestedLayoutName", p["layoutName"]}, {"actualLayoutName", p["layoutName"]},
                         {"layoutHandle", p["layoutHandle"]}, {"blocks", blocks}}
                        .dump()};
    }
    return Answer{Answer::reply, true, "Error: Unknown action '" + c.action + "'"};
  }
  Response post(const std::string& path, const json& body) { return request(svc_->port(), "POST", path, body.dump()); }
  Response put(const json& body) { return request(svc_->port(), "PUT", "/api/sheetsets/virtual-dwg", body.dump()); }
  json import(bool remember = true) {
    auto r = post("/api/sheetsets/c1/drawing-layouts", {{"source", "files"}, {"dwgPaths", {kHouse}}, {"remember", remember}});
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value. A body that is not JSON comes back as a discarded value instead of an exception.
    EXPECT_EQ(r.status, 200) << r.body;
    return json::parse(r.body, nullptr, false);
  }
  // Turns a document from the service into the body of a save: revision becomes expectedRevision,
  // and each sheet keeps only its id, title override and number. The layout name, handle, tab
  // order and missing flag are left out, so a save that still returns them shows that they came
  // from the store.
  static json request_of(const json& doc) {
    json sheets = json::array();
    for (const auto& s : doc["sheets"]) sheets.push_back({{"id", s["id"]}, {"titleOverride", s["titleOverride"]}, {"number", s["number"]}});
    return {{"documentId", doc["documentId"]}, {"dwgPath", doc["dwgPath"]}, {"expectedRevision", doc["revision"]},
            {"name", doc["name"]}, {"rootChildren", doc["rootChildren"]}, {"subsets", doc["subsets"]}, {"sheets", sheets}};
  }
  std::vector<std::string> actions() {
    std::vector<std::string> out;
    // Action and parameters are joined by one space, so a command without parameters ends in it,
    // as in "closeDwg ".
    for (const auto& c : cad_->commands()) out.push_back(c.action + " " + c.params);
    return out;
  }

  std::unique_ptr<ServiceProcess> svc_;
  std::unique_ptr<FakePlugin> cad_;
  std::mutex mu_;
  json drawings_;
  bool never_ = false;
  std::string context_reply_;  // replaces every layout context when set
  bool hold_layouts_ = false;
  bool held_ = false;
  // Used in both directions: answer() announces held_ to the test, and the test announces that
  // hold_layouts_ is cleared.
  std::condition_variable gate_;
};

TEST_F(VirtualSets, TheFirstImportCreatesOneWithTheAutomaticGroupingAndLaterRepliesRefreshIt) {
  // Without remember nothing is created.
  auto j = import(false);
  EXPECT_FALSE(j["drawings"][0].contains("virtualSheetSet"));
  EXPECT_EQ(request(svc_->port(), "GET", "/api/sheetsets/virtual-dwg?dwgPath=%2Fd%2FHouse.dwg").status, 404);

  j = import();
  ASSERT_TRUE(j["drawings"][0].contains("virtualSheetSet")) << j.dump();
  const auto v = j["drawings"][0]["virtualSheetSet"];
  const auto doc = v["document"];
  // The prefix "vdwg-" has 5 characters and 32 more follow, which makes the 37 checked next.
  EXPECT_EQ(doc["documentId"].get<std::string>().rfind("vdwg-", 0), 0u);
  EXPECT_EQ(doc["documentId"].get<std::string>().size(), 37u);
  EXPECT_EQ(doc["revision"], 1);
  EXPECT_EQ(doc["name"], "House");
  EXPECT_FALSE(doc.contains("topLevelSubsetNameExpression"));
  // Cover and S_1 stay single sheets at the root, and the subset stands where its first member
  // falls in tab order, between them.
  EXPECT_EQ(doc["rootChildren"], json::parse(R"([{"nodeType":"sheet","id":"sheet-1F"},{"nodeType":"subset","id":"subset-auto-1"},
      {"nodeType":"sheet","id":"sheet-3A"}])"));
  EXPECT_EQ(doc["subsets"], json::parse(R"([{"id":"subset-auto-1","name":"A","children":[{"nodeType":"sheet","id":"sheet-2B"},
      {"nodeType":"sheet","id":"sheet-2C"}]}])"));
  EXPECT_EQ(doc["sheets"][0], json::parse(R"({"id":"sheet-1F","titleOverride":null,"number":"","layoutName":"Cover",
      "layoutHandle":"1f","tabOrder":1,"isMissing":false})"));
  // The drawing is not the client's active one, so the default expression's block value is
  // not read and the subset keeps its group key; the drawing was never opened.
  ASSERT_EQ(v["namingResults"].size(), 1u);
  EXPECT_EQ(v["namingResults"][0]["status"], "skipped");
  EXPECT_EQ(v["namingResults"][0]["code"], "cad_drawing_unavailable");
  EXPECT_EQ(v["namingResults"][0]["newName"], "A");
  for (const auto& a : actions()) EXPECT_EQ(a.rfind("queryDrawingLayouts", 0), 0u) << a;
  EXPECT_EQ(v["snapshot"]["sourceKind"], "virtualDwg");
  EXPECT_EQ(v["snapshot"]["sheets"][1]["title"], "A-101");
  EXPECT_EQ(v["snapshot"]["sheets"][1]["resolvedDwgPath"], kHouse);
  // At creation the structure kept as the initial one is the document itself.
  EXPECT_EQ(v["initialStructure"], doc);
  const auto history = json::parse(request(svc_->port(), "GET", "/api/sheetsets/dwg-history").body);
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0]["dwgPath"], kHouse);

  // A layout gone from the drawing is flagged and the revision rises; an unchanged reply
  // keeps it.
  {
    std::lock_guard lock(mu_);
    // Four differences in one reply: A-102 and Model are gone, New is added, and Cover's handle is
    // now written "1F". The revision must still rise by just one, from 1 to 2. Cover has to be
    // matched despite the change of case; as a new sheet it would push sheet-4D away from index 4.
    drawings_ = json::array({house_entry(json::array({layout("Cover", "1F", 1), layout("A-101", "2B", 2),
                                                      layout("S_1", "3A", 4), layout("New", "4D", 5)}))});
  }
  // remember governs only the creation of a set; one that exists is refreshed without it.
  j = import(false);
  auto refreshed = j["drawings"][0]["virtualSheetSet"]["document"];
  EXPECT_EQ(refreshed["revision"], 2);
  EXPECT_EQ(refreshed["sheets"][2]["isMissing"], true);
  EXPECT_EQ(refreshed["sheets"][4]["id"], "sheet-4D");
  // The new sheet is appended at the end of the root, after the existing structure.
  EXPECT_EQ(refreshed["rootChildren"].back(), json::parse(R"({"nodeType":"sheet","id":"sheet-4D"})"));
  EXPECT_EQ(import(false)["drawings"][0]["virtualSheetSet"]["document"]["revision"], 2);
  const auto got = json::parse(request(svc_->port(), "GET", "/api/sheetsets/virtual-dwg?dwgPath=%2Fd%2FHouse.dwg").body);
  EXPECT_EQ(got["document"], refreshed);
}

TEST_F(VirtualSets, SavesCheckTheRevisionAndTheStructure) {
  const auto doc = import()["drawings"][0]["virtualSheetSet"]["document"];
  auto req = request_of(doc);
  // The stored revision is 1, so 7 must be refused as a conflict although the rest of the request
  // is valid.
  req["expectedRevision"] = 7;
  auto r = put(req);
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.body, "revision_conflict: the virtual sheet set changed (stored revision 1)");

  // change spoils a valid request in one respect, and reason is a part of the message that the
  // refusal must contain.
  struct Case {
    const char* name;
    std::function<void(json&)> change;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"cycle",
       [](json& q) {
         // subset-auto-1 and s2 become each other's child. Taking the subset out of the root
         // (index 1, after Cover) leaves each of the two named exactly once, so the refusal is for
         // the cycle and not for a node that appears twice.
         q["subsets"].push_back({{"id", "s2"}, {"name", "Inner"}, {"children", {{{"nodeType", "subset"}, {"id", "subset-auto-1"}}}}});
         q["subsets"][0]["children"].push_back({{"nodeType", "subset"}, {"id", "s2"}});
         q["rootChildren"].erase(1);
       },
       "is part of a cycle"},
      {"unreachable",
       [](json& q) { q["subsets"].push_back({{"id", "s3"}, {"name", "Loose"}, {"children", json::array()}}); },
       "Subset s3 is not reachable from the root"},
      {"unknown sheet", [](json& q) { q["rootChildren"].push_back({{"nodeType", "sheet"}, {"id", "sheet-99"}}); },
       "Unknown sheet: sheet-99"},
      {"twice", [](json& q) { q["rootChildren"].push_back({{"nodeType", "sheet"}, {"id", "sheet-2B"}}); },
       "Node sheet-2B appears more than once"},
      {"blank name", [](json& q) { q["subsets"][0]["name"] = "  "; }, "Subset subset-auto-1 needs a non-blank name"},
      {"present sheet removed",
       [](json& q) {
         // Sheet-1F is at index 0 in both lists. It is taken out of both, since a reference left
         // in the root would be refused as an unknown sheet instead.
         q["sheets"].erase(0);
         q["rootChildren"].erase(0);
       },
       "Sheet sheet-1F is still in the drawing and cannot be removed"},
      {"bad expression", [](json& q) { q["topLevelSubsetNameExpression"] = "[frame.index]"; },
       "Invalid topLevelSubsetNameExpression: unknown variable frame.index"},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case, so that the damage does not add up. The expected revision stays
    // 1 throughout, because a refused save must not raise it; the good save below depends on that
    // as well.
    auto q = request_of(doc);
    c.change(q);
    r = put(q);
    EXPECT_EQ(r.status, 400) << c.name << ": " << r.body;
    EXPECT_NE(r.body.find(c.reason), std::string::npos) << c.name << ": " << r.body;
  }
  // A good save: the request's structure and names, the store's layout fields.
  auto q = request_of(doc);
  q["subsets"][0]["name"] = "Architecture";
  q["sheets"][0]["titleOverride"] = "Front page";
  // An empty expression is accepted, unlike the unknown variable in the last case.
  q["topLevelSubsetNameExpression"] = "";
  r = put(q);
  ASSERT_EQ(r.status, 200) << r.body;
  const auto saved = json::parse(r.body);
  EXPECT_EQ(saved["document"]["revision"], 2);
  EXPECT_EQ(saved["document"]["subsets"][0]["name"], "Architecture");
  EXPECT_EQ(saved["document"]["sheets"][0]["layoutName"], "Cover");
  EXPECT_EQ(saved["snapshot"]["sheets"][0]["title"], "Front page");
  EXPECT_EQ(put(q).status, 409);  // the old revision again
}

// Eight saves race on the same expected revision in each of five rounds. The import creates the
// set at revision 1, so with one winner per round it goes to 2 after the first and to 6 after the
// last.
TEST_F(VirtualSets, OfConcurrentSavesAgainstOneRevisionExactlyOneLands) {
  const auto doc = import()["drawings"][0]["virtualSheetSet"]["document"];
  for (int round = 0; round < 5; ++round) {
    // Read again each round, because the previous winner raised the revision and an older one
    // would make all eight saves fail.
    const auto stored = json::parse(request(svc_->port(), "GET", "/api/sheetsets/virtual-dwg?dwgPath=%2Fd%2FHouse.dwg").body);
    std::vector<std::future<Response>> saves;
    for (int i = 0; i < 8; ++i) {
      auto q = request_of(stored["document"]);
      q["subsets"][0]["name"] = "Round " + std::to_string(round) + " save " + std::to_string(i);
      // launch::async gives each save its own thread, where the default policy could run them one
      // after another in get(). q is captured by value because it goes out of scope before the
      // thread is done.
      saves.push_back(std::async(std::launch::async, [this, q] { return put(q); }));
    }
    std::vector<std::string> landed;
    for (auto& f : saves) {
      const auto r = f.get();
      if (r.status == 200) landed.push_back(json::parse(r.body)["document"]["subsets"][0]["name"]);
      else EXPECT_EQ(r.status, 409) << r.body;
    }
    // Fatal, since landed[0] is read below and must exist.
    ASSERT_EQ(landed.size(), 1u) << "round " << round;
    const auto now = json::parse(request(svc_->port(), "GET", "/api/sheetsets/virtual-dwg?dwgPath=%2Fd%2FHouse.dwg").body);
    EXPECT_EQ(now["document"]["revision"], stored["document"]["revision"].get<int>() + 1);
    // The stored name must be the one the winner was told, so a losing save that was refused with
    // 409 but still written would show up here.
    EXPECT_EQ(now["document"]["subsets"][0]["name"], landed[0]);
  }
}

// The order forced here is: the reset sends its layout query and is held, a save raises the
// revision from 1 to 2, then the query is answered. The reset must compare revisions again after
// the wait; a check made only at its start would let it overwrite the save.
TEST_F(VirtualSets, ASaveWhileAResetWaitsOnTheCadProgramIsKeptAndTheResetConflicts) {
  const auto doc = import()["drawings"][0]["virtualSheetSet"]["document"];
  {
    std::lock_guard lock(mu_);
    // Set only after the import, which sends the same query and would be held too.
    hold_layouts_ = true;
  }
  const json reset_body = {{"dwgPath", kHouse}, {"documentId", doc["documentId"]}, {"expectedRevision", doc["revision"]}};
  auto reset = std::async(std::launch::async, [&] { return post("/api/sheetsets/c1/virtual-dwg/reset", reset_body); });
  {
    std::unique_lock lock(mu_);
    // The save may start only when the reset is known to be waiting for the plug-in. Without this
    // the save could land first, and the 409 would prove nothing about the wait.
    ASSERT_TRUE(gate_.wait_for(lock, std::chrono::seconds(10), [this] { return held_; }));
  }
  auto q = request_of(doc);
  q["subsets"][0]["name"] = "Architecture";
  const auto saved = put(q);
  EXPECT_EQ(saved.status, 200) << saved.body;
  {
    std::lock_guard lock(mu_);
    // Changed under mu_ so that the wake-up cannot fall between answer()'s check of the flag and
    // its wait.
    hold_layouts_ = false;
  }
  gate_.notify_all();
  const auto r = reset.get();
  EXPECT_EQ(r.status, 409) << r.body;
  EXPECT_EQ(r.body, "revision_conflict: the virtual sheet set changed (stored revision 2)");
  const auto now = json::parse(request(svc_->port(), "GET", "/api/sheetsets/virtual-dwg?dwgPath=%2Fd%2FHouse.dwg").body);
  EXPECT_EQ(now["document"]["revision"], 2);
  EXPECT_EQ(now["document"]["subsets"][0]["name"], "Architecture");
}

TEST_F(VirtualSets, NamesAreGeneratedFromBlockAttributesWithTheDrawingOpenedAndClosedAgain) {
  const auto doc = import()["drawings"][0]["virtualSheetSet"]["document"];
  // Without a CAD client nothing that needs the drawing can be named.
  auto r = post("/api/sheetsets/none/virtual-dwg/generate-names", request_of(doc));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(json::parse(r.body)["namingResults"][0]["code"], "no_cad_client");

  // Keeps the import's own layout query out of the sequence checked below.
  const auto before = cad_->commands().size();
  r = post("/api/sheetsets/c1/virtual-dwg/generate-names", request_of(doc));
  ASSERT_EQ(r.status, 200) << r.body;
  const auto j = json::parse(r.body);
  ASSERT_EQ(j["namingResults"].size(), 1u);
  EXPECT_EQ(j["namingResults"][0]["status"], "generated") << j.dump();
  // A-101 is the first layout of the group, and "Ground\nFloor" from the title block on A-102
  // becomes Ground-Floor, with the line break turned into a hyphen.
  EXPECT_EQ(j["namingResults"][0]["newName"], "PRJ-A-101-Ground-Floor");
  EXPECT_EQ(j["document"]["subsets"][0]["name"], "PRJ-A-101-Ground-Floor");
  // The generated name is only proposed: the returned document carries it, but the revision stays
  // at 1 and the stored name is still A.
  EXPECT_EQ(j["document"]["revision"], 1);
  // Opened, read (each sheet at most once), closed, and the user's drawing made active again.
  const auto all = actions();
  std::vector<std::string> seen(all.begin() + static_cast<long>(before), all.end());
  ASSERT_EQ(seen.size(), 5u) << testing::PrintToString(seen);
  EXPECT_EQ(seen[0], std::string("openDwg ") + kHouse);
  // rfind() with position 0 tests for a prefix, so the rest of the parameters, such as the layout
  // handle, is not pinned down.
  EXPECT_EQ(seen[1].rfind("queryLayoutContext {\"dwgPath\":\"/d/House.dwg\",\"layoutName\":\"A-101\"", 0), 0u) << seen[1];
  EXPECT_EQ(seen[2].rfind("queryLayoutContext {\"dwgPath\":\"/d/House.dwg\",\"layoutName\":\"A-102\"", 0), 0u) << seen[2];
  EXPECT_EQ(seen[3], "closeDwg ");
  EXPECT_EQ(seen[4], "openDwg /p/Plan.dwg");
  // Nothing was stored.
  const auto got = json::parse(request(svc_->port(), "GET", "/api/sheetsets/virtual-dwg?dwgPath=%2Fd%2FHouse.dwg").body);
  EXPECT_EQ(got["document"]["subsets"][0]["name"], "A");

  // Reset rebuilds from the drawing's current layouts and names with the drawing opened.
  r = post("/api/sheetsets/c1/virtual-dwg/reset", {{"dwgPath", kHouse}, {"documentId", doc["documentId"]}, {"expectedRevision", 1}});
  ASSERT_EQ(r.status, 200) << r.body;
  const auto reset = json::parse(r.body);
  EXPECT_EQ(reset["document"]["revision"], 2);
  // A reset replaces the content and raises the revision but keeps the document's identity.
  EXPECT_EQ(reset["document"]["documentId"], doc["documentId"]);
  EXPECT_EQ(reset["document"]["subsets"][0]["name"], "PRJ-A-101-Ground-Floor");
  // The same request once more: it still expects revision 1, while the store is now at 2.
  EXPECT_EQ(post("/api/sheetsets/c1/virtual-dwg/reset", {{"dwgPath", kHouse}, {"documentId", doc["documentId"]}, {"expectedRevision", 1}}).status, 409);
}

TEST_F(VirtualSets, AMalformedLayoutContextIsAClearErrorAndTheDrawingIsClosedAgain) {
  const auto doc = import()["drawings"][0]["virtualSheetSet"]["document"];
  const json reset_body = {{"dwgPath", kHouse}, {"documentId", doc["documentId"]}, {"expectedRevision", 1}};
  // Each reply is valid JSON with a different flaw: no blocks, no attributes, a number as block
  // name, a number as attribute value, a string for blocks, a string for success, and an array at
  // the top level.
  const std::vector<std::string> replies = {
      R"({"success":true,"actualLayoutName":"A-101"})",
      R"({"success":true,"blocks":[{"blockName":"TITLE_BLOCK","blockHandle":"9F"}]})",
      R"({"success":true,"blocks":[{"blockName":7,"attributes":[]}]})",
      R"({"success":true,"blocks":[{"blockName":"TITLE_BLOCK","attributes":[{"tag":"DRAWING_NAME","value":3}]}]})",
      R"({"success":true,"blocks":"none"})",
      R"({"success":"yes","blocks":[]})",
      R"([1,2])",
  };
  for (const auto& reply : replies) {
    {
      std::lock_guard lock(mu_);
      context_reply_ = reply;
    }
    // The same request thrice: the answer does not depend on what lies past the reply.
    for (int i = 0; i < 3; ++i) {
      // The search for closeDwg starts at this mark; otherwise the close from an earlier pass
      // would satisfy it.
      const auto before = cad_->commands().size();
      auto r = post("/api/sheetsets/c1/virtual-dwg/generate-names", request_of(doc));
      EXPECT_EQ(r.status, 502) << reply << ": " << r.body;
      // A-101 is the first layout read, so the request ends at the first bad context. The text
      // after the colon depends on the flaw and is not compared.
      EXPECT_EQ(r.body.rfind("The CAD plug-in answered with an unreadable layout context for layout A-101: ", 0), 0u) << r.body;
      const auto all = actions();
      EXPECT_NE(std::find(all.begin() + static_cast<long>(before), all.end(), "closeDwg "), all.end()) << reply;
    }
    // The body expects revision 1 on each pass, which gives 502 and not 409 only as long as the
    // failed resets before it stored nothing.
    auto r = post("/api/sheetsets/c1/virtual-dwg/reset", reset_body);
    EXPECT_EQ(r.status, 502) << reply << ": " << r.body;
  }
  // Nothing was stored by the failed resets.
  const auto got = json::parse(request(svc_->port(), "GET", "/api/sheetsets/virtual-dwg?dwgPath=%2Fd%2FHouse.dwg").body);
  EXPECT_EQ(got["document"]["revision"], 1);
}

TEST_F(VirtualSets, FailedDrawingsWithFieldsOfAnotherTypeAreLeftAsTheyCame) {
  // Whatever types the plug-in's entries hold, the reply is answered; only a held drawing
  // it names plainly is asked for again.
  const json failed = {{"code", "dwg_read_failed"}, {"message", "held"}};
  // Each entry has the wrong type in one place: hasFilePath as a string, dwgPath as a number, the
  // error code as a number, and the whole error as a string.
  const std::vector<json> entries = {
      {{"dwgPath", kHouse}, {"hasFilePath", "yes"}, {"error", failed}},
      {{"dwgPath", 7}, {"hasFilePath", true}, {"error", failed}},
      {{"dwgPath", kHouse}, {"hasFilePath", true}, {"error", {{"code", 50}}}},
      {{"dwgPath", kHouse}, {"hasFilePath", true}, {"error", "dwg_read_failed"}},
  };
  for (const auto& entry : entries) {
    {
      std::lock_guard lock(mu_);
      drawings_ = json::array({entry});
    }
    const auto before = cad_->commands().size();
    const auto r = import();
    ASSERT_TRUE(r.contains("drawings")) << entry.dump();
    EXPECT_EQ(r["drawings"][0]["error"], entry["error"]) << entry.dump();
    // Exactly one more command means the import's own query and no second attempt for the failed
    // drawing.
    EXPECT_EQ(cad_->commands().size(), before + 1) << "asked again for " << entry.dump();
  }
}

TEST_F(VirtualSets, DrawingLayoutsRequestErrors) {
  struct Case {
    std::string path;
    json body;
    int status;
    std::string text;
  };
  json many = json::array();
  // 201 paths are one more than the limit of 200; the empty list in the next case is one fewer
  // than the minimum.
  for (int i = 0; i < 201; ++i) many.push_back("/d/" + std::to_string(i) + ".dwg");
  const std::vector<Case> cases = {
      {"/api/sheetsets/c1/drawing-layouts", {{"source", "files"}, {"dwgPaths", many}}, 400, "dwgPaths must contain one to 200 DWG file paths."},
      {"/api/sheetsets/c1/drawing-layouts", {{"source", "files"}, {"dwgPaths", json::array()}}, 400, "dwgPaths must contain one to 200 DWG file paths."},
      {"/api/sheetsets/c1/drawing-layouts", {{"source", "open"}}, 400, "source must be active or files."},
      {"/api/sheetsets/c1/drawing-layouts", {{"source", "files"}, {"dwgPaths", {"includeBlocks"}}}, 400,
       "CAD parameters cannot carry a value equal to a parameter name ('includeBlocks')"},
      {"/api/sheetsets/c9/drawing-layouts", {{"source", "active"}}, 404, "CAD client not found: c9"},
  };
  for (const auto& c : cases) {
    const auto r = post(c.path, c.body);
    // The body is cut to 80 characters so that the list of 201 paths does not flood the log.
    EXPECT_EQ(r.status, c.status) << c.body.dump().substr(0, 80);
    EXPECT_EQ(r.body, c.text);
  }
  {
    std::lock_guard lock(mu_);
    drawings_ = json();
  }
  // A second client that answers the layout query as a plug-in without that action would. The
  // service must turn this text into a 502 of its own instead of passing it on.
  auto older = FakePlugin::connect(svc_->port(), svc_->instance_id(), "old", [](const Command& c) {
    if (c.action == "queryDrawingLayouts") return Answer{Answer::reply, true, "Error: Unknown action 'queryDrawingLayouts'"};
    return Answer{Answer::reply, true,
                  R"({"success":false,"errorCode":"drawing_layouts_request_invalid","message":"dwgPaths must contain one to 200 DWG file paths."})"};
  });
  auto r = post("/api/sheetsets/old/drawing-layouts", {{"source", "active"}});
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.body, "drawing_layouts_unsupported: The CAD plug-in does not support layout snapshots.");
}

TEST_F(VirtualSets, ADroppedRequestCancelsTheLayoutQuery) {
  {
    std::lock_guard lock(mu_);
    // With no reply ever sent, the query cannot finish by itself, so only the closed connection
    // can bring about the cancel.
    never_ = true;
  }
  // A raw HTTP request whose connection is closed while the plug-in works.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(svc_->port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string body = R"({"source":"active"})";
  // Written by hand because the connection has to be closed before a response arrives. The bearer
  // secret for this port and the content length therefore have to be added here.
  const std::string req = "POST /api/sheetsets/c1/drawing-layouts HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(svc_->port()) +
                          "\r\nAuthorization: Bearer " + secret_for(svc_->port()).value_or("") + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
  // The connection may be closed only once the query has reached the plug-in, or there would be
  // nothing to cancel. This test does no import, so the query is command 0.
  ASSERT_TRUE(cad_->wait_commands(1));
  const auto query = cad_->commands()[0];
  EXPECT_EQ(query.action, "queryDrawingLayouts");
  EXPECT_EQ(query.params, R"({"source":"active","dwgPaths":[],"includeBlocks":false,"allowDocumentFallback":true})");
  ::close(fd);
  ASSERT_TRUE(cad_->wait_commands(2));
  EXPECT_EQ(cad_->commands()[1].action, "cancelDrawingLayouts");
  // The cancel names the query by its request id, which is how the plug-in can tell which one to
  // give up.
  EXPECT_EQ(cad_->commands()[1].params, query.request_id);
  // The request is forgotten.
  const auto state = json::parse(request(svc_->port(), "GET", "/api/test/state").body);
  for (const auto& p : state["pendingCadRequests"]) EXPECT_NE(p["requestId"], query.request_id);
}

}  // namespace
}  // namespace plot_test
