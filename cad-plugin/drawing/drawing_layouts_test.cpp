// The drawing-layouts snapshot query in the host: snapshots of open, closed, unreadable and
// unsaved drawings with layouts in tab order and their attributed blocks, the request checks
// and the 200-path limit, the read-only fallback with the user's documents and layout given
// back and a code for each failing step, and cancellation before, during and after a query
// (the five-minute memory and the 1,024-entry cap on the host's manual clock).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "drawing_services.h"
#include "queue_test_fixture.h"
#include "test_build_paths.h"

using namespace vkplugin;

namespace {

using namespace queue_test;
namespace fs = std::filesystem;

// Reads HOME on each call, so a change of the variable is picked up at once. HOME must be set:
// getenv gives null otherwise, and a path cannot be built from null.
fs::path Home() { return fs::path(std::getenv("HOME")); }

class DrawingLayouts : public CommandQueue {
 protected:
  // Each query under its own id, unless the test names one.
  json Query(const json& request, std::string reqId = "") {
    // The counter is raised before use, so the ids run req-1, req-2 and so on. GoogleTest builds a
    // new fixture object for each test, so the numbering starts again there.
    if (reqId.empty()) reqId = "req-" + std::to_string(++serial_);
    const auto result = Call(reqId, "queryDrawingLayouts", request.dump(), 20000ms);
    // ASSERT macros only work in functions that return void. A missing reply is therefore recorded
    // as a failure and null JSON is returned, so the caller's own checks still run.
    EXPECT_TRUE(result.has_value());
    EXPECT_EQ(result ? result->ok : "", "true");
    return result ? json::parse(result->text) : json();
  }
  // The fallback is always allowed here, but it also needs blocks to be requested, so the default
  // call reads without it. A test that forbids the fallback builds its request with Query.
  json Files(std::vector<std::string> paths, bool blocks = false, const std::string& reqId = "") {
    return Query({{"source", "files"}, {"dwgPaths", paths}, {"includeBlocks", blocks}, {"allowDocumentFallback", true}},
                 reqId);
  }
  int serial_ = 0;
  // Gives the test its own copy, so the fixture file stays untouched while the copy is opened or
  // held. Two names made from one fixture count as two drawings, because a query goes by path.
  std::string Copy(const std::string& fixture, const std::string& as) {
    const fs::path target = Home() / "set" / as;
    fs::create_directories(target.parent_path());
    fs::copy_file(fs::path(plugin_test::fixtures_dir()) / fixture, target, fs::copy_options::overwrite_existing);
    return target.string();
  }
};

// Layout1 and A3 Sheet share tab order 1, so this list also fixes how ties are broken. There is no
// blocks key, because these layouts come from queries that did not ask for blocks.
const char* kLayoutsNoBlocks =
    R"([{"name":"Layout1","handle":"1F","tabOrder":1},{"name":"A3 Sheet","handle":"A2","tabOrder":1},)"
    R"({"name":"Plan","handle":"30","tabOrder":2}])";

TEST_F(DrawingLayouts, SnapshotsOfClosedOpenAndUnreadableDrawings) {
  OpenReadyDrawing();
  const std::string closed = Copy("layouts.dwg", "closed.dwg");
  const std::string opened = Copy("titleblock.dwg", "open.dwg");
  ASSERT_TRUE(host_->open(opened).ok());
  ASSERT_TRUE(host_->runUntilIdle(5000ms, 20ms));
  const std::string empty = Copy("empty.dwg", "empty.dwg");
  const std::string broken = Copy("not-a-drawing.dwg", "broken.dwg");
  const std::string missing = (Home() / "set" / "missing.dwg").string();
  // One request mixes five kinds of drawing, to show that a failing one neither stops the rest nor
  // loses its place: the replies come in the order of the paths.
  const json reply = Files({closed, opened, empty, broken, missing});
  const json& d = reply["drawings"];
  ASSERT_EQ(d.size(), 5u) << reply.dump();
  // Tab order, then handle text in byte order (1F before A2).
  EXPECT_EQ(d[0].dump(), json::parse(R"({"dwgPath":")" + closed +
                                     R"(","displayName":"closed.dwg","hasFilePath":true,"layouts":)" +
                                     kLayoutsNoBlocks + "}")
                             .dump());
  EXPECT_EQ(d[1]["dwgPath"], opened);
  EXPECT_EQ(d[1]["layouts"].size(), 3u);
  EXPECT_EQ(d[2]["layouts"], json::array());
  EXPECT_EQ(d[2]["error"], json::parse(R"({"code":"no_layouts","message":"This drawing has no paper-space layouts."})"));
  // Status 50 keeps the general code, while status 76 below has a code of its own, so a caller can
  // tell an absent file from an unreadable one without parsing the message.
  EXPECT_EQ(d[3]["error"]["code"], "dwg_read_failed");
  EXPECT_EQ(d[3]["error"]["message"], "Could not read the DWG (CAD status 50).");
  EXPECT_EQ(d[4]["error"], json::parse(R"({"code":"dwg_not_found","message":"Could not read the DWG (CAD status 76)."})"));
  EXPECT_TRUE(host_->diagnosticsEmpty()) << host_->diagnostics().dump();
}

TEST_F(DrawingLayouts, BlocksOfEachLayoutAndTheirReadMode) {
  OpenReadyDrawing();
  const std::string closed = Copy("layouts.dwg", "closed.dwg");
  const json side = Files({closed}, true)["drawings"][0];
  EXPECT_EQ(side["blockReadMode"], "sideDatabase");
  EXPECT_EQ(side["blocksIncluded"], true);
  // Blocks are ordered by the number their handle stands for: 9F is 159, 1A0 is 416 and 1B0 is
  // 432. As text 1A0 would come before 9F, so sorting blocks by handle text would fail here.
  EXPECT_EQ(side["layouts"][0]["blocks"],
            json::parse(R"([{"blockName":"TB","blockHandle":"9F","attributes":[{"tag":"NO","value":"A-02"},
                             {"tag":"NOTES","value":"Line one\nLine two"}]},
                            {"blockName":"TB","blockHandle":"1A0","attributes":[{"tag":"NO","value":"A-01"},
                             {"tag":"TITLE","value":"Ground floor"}]},
                            {"blockName":"DYN","blockHandle":"1B0","attributes":[{"tag":"REV","value":"B"}]}])"));
  EXPECT_EQ(side["layouts"][1]["blocks"], json::array());  // references without attributes only
  ASSERT_TRUE(host_->open(closed).ok());
  ASSERT_TRUE(host_->runUntilIdle(5000ms, 20ms));
  // The path is the same as before, but the drawing is now open, so the answer must come from the
  // open document and still list identical layouts.
  const json open = Files({closed}, true)["drawings"][0];
  EXPECT_EQ(open["blockReadMode"], "openDocument");
  EXPECT_EQ(open["layouts"], side["layouts"]);
  // A layout whose block read fails reports it without blocks; the others are still read.
  host_->faults().add(json::parse(R"({"call":"open","match":{"handle":"1E","db":"side"},"status":5})"));
  // A fresh copy is needed: closed.dwg is open by now and would be read from its document, where
  // the rule for side databases does not match.
  const std::string other = Copy("layouts.dwg", "other.dwg");
  const json failed = Files({other}, true)["drawings"][0];
  // The error sits on the layout and not on the drawing, so the second layout keeps its own
  // result.
  EXPECT_EQ(failed["layouts"][0]["blockError"],
            json::parse(R"({"code":"layout_blocks_read_failed","message":"Cannot read the layout block record (CAD status 5)."})"));
  EXPECT_EQ(failed["layouts"][1]["blocks"], json::array());
}

TEST_F(DrawingLayouts, TheActiveUnsavedDrawingIsListedWithItsError) {
  OpenReadyDrawing();
  // An active query names no paths. The drawing still gets an entry, with an empty dwgPath and its
  // display name, so that the caller can say which drawing has to be saved.
  const json d = Query({{"source", "active"}})["drawings"][0];
  EXPECT_EQ(d["dwgPath"], "");
  EXPECT_EQ(d["displayName"], "Drawing1.dwg");
  EXPECT_EQ(d["hasFilePath"], false);
  EXPECT_EQ(d["error"]["code"], "unsaved_document");
}

struct RequestCase {
  const char* name;
  std::string request;
  std::string message;
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of the struct.
// Without it a parameter is printed as raw bytes, which include pointers and differ between runs.
void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

class LayoutRequests : public DrawingLayouts, public testing::WithParamInterface<RequestCase> {};

TEST_P(LayoutRequests, AreRefusedWithTheirMessage) {
  OpenReadyDrawing();
  const auto result = Call("req-1", "queryDrawingLayouts", GetParam().request);
  ASSERT_TRUE(result.has_value());
  // The reply is compared as text, so the order of its keys counts too. A refused request has no
  // drawings list at all, unlike a drawing that fails inside an accepted one.
  EXPECT_EQ(result->text, R"({"success":false,"errorCode":"drawing_layouts_request_invalid","message":")" +
                              GetParam().message + "\"}");
}

// The paths differ and none is meant to exist: the limit concerns their number, so 201 are refused
// before any read, while 200 give 200 entries that each carry a result.
std::string ManyPaths(int n) {
  json paths = json::array();
  for (int i = 0; i < n; ++i) paths.push_back("/nowhere/" + std::to_string(i) + ".dwg");
  return json{{"source", "files"}, {"dwgPaths", paths}}.dump();
}

const std::string kPathsMessage = "dwgPaths must contain one to 200 DWG file paths.";
// In the raw tab row the C++ escape puts a real tab byte inside a JSON string, where JSON allows
// only the escaped form; the answer is still the paths message. Row names become part of the test
// names, so they may hold only letters, digits and underscores and must be unique.
INSTANTIATE_TEST_SUITE_P(
    Table, LayoutRequests,
    testing::Values(RequestCase{"no_paths", R"({"source":"files","dwgPaths":[]})", kPathsMessage},
                    RequestCase{"paths_missing", R"({"source":"files"})", kPathsMessage},
                    RequestCase{"two_hundred_and_one", ManyPaths(201), kPathsMessage},
                    RequestCase{"raw_tab_in_a_path", "{\"source\":\"files\",\"dwgPaths\":[\"/a\tb.dwg\"]}", kPathsMessage},
                    RequestCase{"empty_path", R"({"source":"files","dwgPaths":[""]})", kPathsMessage},
                    RequestCase{"unknown_source", R"({"source":"everything"})", "source must be active or files."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DrawingLayouts, TwoHundredPathsAreAllRead) {
  OpenReadyDrawing();
  const auto result = Call("req-1", "queryDrawingLayouts", ManyPaths(200), 20000ms);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(json::parse(result->text)["drawings"].size(), 200u);
}

class ReadOnlyFallback : public DrawingLayouts {
 protected:
  // The base set-up has to come first, because the steps after it use the host. A failed ASSERT
  // here makes GoogleTest skip the test body.
  void SetUp() override {
    DrawingLayouts::SetUp();
    user_ = Copy("titleblock.dwg", "mine.dwg");
    const auto opened = host_->open(user_);
    ASSERT_TRUE(opened.ok());
    userDoc_ = opened.value();
    ASSERT_TRUE(host_->runUntilIdle(5000ms, 20ms));
    // Leaves the user on a chosen layout, so that ExpectUserStateBack can tell a restored layout
    // from one that merely happens to be current.
    ASSERT_EQ(Call("req-s", "switchSpace", "A4 Portrait")->text, "OK");
    // Another session holds the drawing: the side read meets a context error (330).
    held_ = Copy("layouts.dwg", "held.dwg");
    // The lock file has the stem of held.dwg and lies beside it. The stream is a temporary, so the
    // file is written and closed by the end of this statement, before any query looks for it.
    std::ofstream(Home() / "set" / "held.dwl") << "colleague\nother-host\n2026-01-01T00:00:00Z\n";
  }
  // The user's drawing is the only one open after SetUp, so a count of one proves that the
  // temporary document was closed. The active document and CTAB then show that both the drawing
  // and its layout came back.
  void ExpectUserStateBack() {
    EXPECT_EQ(host_->documents().size(), 1u) << host_->documents().dump();
    EXPECT_EQ(*host_->activeDocument(), userDoc_);
    EXPECT_EQ(host_->getvar(userDoc_, "CTAB")["value"], "A4 Portrait");
    EXPECT_TRUE(host_->diagnosticsEmpty()) << host_->diagnostics().dump();
  }
  std::string user_, userDoc_, held_;
};

TEST_F(ReadOnlyFallback, ReadsTheHeldDrawingReadOnlyAndGivesTheUserTheirDrawingBack) {
  const json d = Files({held_}, true)["drawings"][0];
  EXPECT_EQ(d["blockReadMode"], "documentFallback") << d.dump();
  EXPECT_FALSE(d.contains("error")) << d.dump();
  EXPECT_EQ(d["layouts"][0]["blocks"].size(), 3u);
  ExpectUserStateBack();
  // Without blocks there is no fallback: the side read's error stands.
  const json plain = Files({held_}, false)["drawings"][0];
  EXPECT_EQ(plain["error"], json::parse(R"({"code":"dwg_read_failed","message":"Could not read the DWG (CAD status 330)."})"));
  // Blocks are requested this time, so only the request's own flag holds the fallback back. The
  // code is that of the side read and not one of the document_fallback codes.
  const json refused = Query({{"source", "files"}, {"dwgPaths", {held_}}, {"includeBlocks", true},
                              {"allowDocumentFallback", false}})["drawings"][0];
  EXPECT_EQ(refused["error"]["code"], "dwg_read_failed");
  ExpectUserStateBack();
}

struct FallbackCase {
  const char* name;
  const char* fault;
  std::string code, message;
};

void PrintTo(const FallbackCase& c, std::ostream* os) { *os << c.name; }

class FallbackFailures : public ReadOnlyFallback, public testing::WithParamInterface<FallbackCase> {};

TEST_P(FallbackFailures, GiveTheirCodeAndLeaveNoDrawingOpen) {
  // The rule is added after SetUp, so it cannot hit the user's own open or the layout switch made
  // there.
  host_->faults().add(json::parse(GetParam().fault));
  const json d = Files({held_}, true)["drawings"][0];
  EXPECT_EQ(d["error"], json({{"code", GetParam().code}, {"message", GetParam().message}})) << d.dump();
  // The mode names the fallback even when it fails, which tells its errors from those of the side
  // read.
  EXPECT_EQ(d["blockReadMode"], "documentFallback");
  // The rule must go before the clean-up below, or a rule such as the one on setCurDocument could
  // still act on later calls.
  host_->faults().clear();
  if (GetParam().code == "document_fallback_close_failed") {
    // The held drawing could not be closed: the user closes it.
    for (const auto& doc : host_->documents()) {
      if (doc["doc"] != userDoc_) host_->close(doc["doc"]);
    }
    host_->activate(userDoc_);
    host_->diagnostics(true);
    return;
  }
  // With setCurDocument failing, the return to the user's drawing cannot be expected, so only the
  // reported error is checked.
  if (GetParam().code == "document_fallback_restore_failed") return;
  ExpectUserStateBack();
}

// The rows follow the order of the steps: capture, open, the read-only check, close and restore.
// In the writable row the open itself succeeds and only its result is wrong, so the message has no
// CAD status.
INSTANTIATE_TEST_SUITE_P(
    Table, FallbackFailures,
    testing::Values(
        FallbackCase{"capture", R"({"call":"getActiveLayoutName","status":3})", "document_fallback_context_unavailable",
                     "The original drawing and layout could not be captured for a read-only fallback."},
        FallbackCase{"open", R"({"call":"appContextOpenDocument","status":99})", "document_fallback_open_failed",
                     "The drawing could not be opened for a read-only query (CAD status 99)."},
        FallbackCase{"writable", R"({"call":"openReadOnly","result":"writable"})", "document_fallback_not_readonly",
                     "CAD did not honor the required read-only drawing open."},
        FallbackCase{"close", R"({"call":"appContextCloseDocument","status":99})", "document_fallback_close_failed",
                     "The temporary read-only drawing could not be closed (CAD status 99)."},
        FallbackCase{"restore", R"({"call":"setCurDocument","status":99})", "document_fallback_restore_failed",
                     "The original drawing and layout could not be restored after the read-only query."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DrawingLayouts, ACancelBeforeTheQueryArrivesCancelsIt) {
  OpenReadyDrawing();
  // The id is sent here as a quoted JSON string and further down as bare text; both forms are
  // accepted.
  ASSERT_EQ(Call("req-c", "cancelDrawingLayouts", "\"req-q\"")->text, "{\"success\":true}");
  const json d = Files({Copy("layouts.dwg", "a.dwg"), Copy("layouts.dwg", "b.dwg")}, false, "req-q")["drawings"];
  // Two paths were asked for, but the list ends with the entry that reports the cancel, so neither
  // drawing was read.
  ASSERT_EQ(d.size(), 1u) << d.dump();
  EXPECT_EQ(d[0]["error"]["code"], "drawing_layouts_cancelled");
  EXPECT_FALSE(d[0].contains("blockReadMode"));  // no blocks requested: not serialised
  // After the query, a cancel for its id changes nothing and the id is free again.
  ASSERT_EQ(Call("req-c2", "cancelDrawingLayouts", "req-q")->text, "{\"success\":true}");
  // The remembered entry is the late cancel: req-q was no longer registered, so it is kept like
  // one that came too early. The first cancel went when its query finished.
  EXPECT_EQ(VkDrawingLayouts::RememberedCancellations(), 1u);
}

// A drawing file that blocks its reader until the test writes it: a read in the middle of
// a query.
std::string Fifo(const std::string& name) {
  const fs::path path = Home() / "set" / name;
  fs::create_directories(path.parent_path());
  // mkfifo fails when the path exists, so a name can be used once per folder.
  EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
  return path.string();
}

TEST_F(DrawingLayouts, ACancelDuringTheQueryStopsItBeforeTheNextDrawing) {
  OpenReadyDrawing();
  const std::string first = Copy("layouts.dwg", "a.dwg"), third = Copy("layouts.dwg", "c.dwg");
  const std::string slow = Fifo("b.dwg");
  // Files waits for the reply, so the cancel has to come from a second thread. It takes effect
  // while the query is stuck in its read, which shows that it does not queue behind the query.
  std::thread helper([&] {
    std::ofstream writer(slow);  // opens once the query reads the second drawing
    hub_.Push(ServerFrame(0x81, Invocation("req-c", "cancelDrawingLayouts", "\"req-q\"")));
    // Waits up to 500 times 10 ms, five seconds, until the cancel is registered. Releasing the
    // reader earlier could let the query reach the third drawing first. The writer closes when the
    // lambda ends, which gives the reader its end of file.
    for (int i = 0; i < 500 && !VkDrawingLayouts::IsCancelled("req-q"); ++i) std::this_thread::sleep_for(10ms);
    writer << "not a drawing";
  });
  const json d = Files({first, slow, third, Copy("layouts.dwg", "d.dwg")}, false, "req-q")["drawings"];
  helper.join();
  // Of four paths three are answered: the first was read, the second fails on its content, the
  // third carries the cancel, and the fourth is not listed.
  ASSERT_EQ(d.size(), 3u) << d.dump();
  EXPECT_FALSE(d[0].contains("error"));
  EXPECT_EQ(d[1]["error"]["code"], "dwg_read_failed");
  EXPECT_EQ(d[2]["dwgPath"], third);
  EXPECT_EQ(d[2]["error"]["code"], "drawing_layouts_cancelled");
}

TEST_F(DrawingLayouts, ADroppedHubConnectionEndsTheQuery) {
  OpenReadyDrawing();
  const std::string slow = Fifo("b.dwg");
  const std::string after = Copy("layouts.dwg", "c.dwg");
  // A read of the drawing after the slow one would hit this rule.
  host_->faults().add(json{{"call", "readDwgFile"}, {"match", {{"path", after}}}, {"status", 51}});
  std::thread helper([&] {
    std::ofstream writer(slow);
    hub_.Close();
    for (int i = 0; i < 500 && VkWebSocket::IsConnected(); ++i) std::this_thread::sleep_for(10ms);
    writer << "not a drawing";
  });
  // Pushed directly, because Call waits for a reply and none can arrive once the connection is
  // closed.
  hub_.Push(ServerFrame(0x81, Invocation("req-q", "queryDrawingLayouts",
                                         json{{"source", "files"}, {"dwgPaths", {slow, after}}}.dump())));
  ASSERT_TRUE(host_->runUntil([&] { return !VkWebSocket::IsConnected(); }, 10000ms));
  helper.join();
  ASSERT_TRUE(host_->runUntilIdle(5000ms, 50ms));
  // With no reply to inspect, the hit count of the rule is the evidence: zero means the query
  // never tried to read the second drawing.
  EXPECT_EQ(host_->faults().list()[0]["hits"], 0);
}

TEST_F(DrawingLayouts, TheRegistryRemembersEarlyCancelsForFiveMinutesAndAtMost1024) {
  OpenReadyDrawing();
  using namespace VkDrawingLayouts;
  // An id may have up to 256 characters: this one is remembered, while the one of 257 is ignored.
  Cancel(std::string(256, 'a'));
  Cancel(std::string(257, 'b'));
  Cancel("");
  EXPECT_TRUE(IsCancelled(std::string(256, 'a')));
  EXPECT_FALSE(IsCancelled(std::string(257, 'b')));
  FinishQuery(std::string(256, 'a'));

  Cancel("x");
  // Four minutes are within the five-minute memory, so the query registered next is cancelled from
  // the start. The six minutes used for y are past it, so y runs.
  host_->clock().advance(4 * 60 * 1000);
  RegisterQuery("x", 7);
  EXPECT_TRUE(IsCancelled("x"));
  FinishQuery("x");
  // Finishing removes the registration as well, so even the generation that registered x no longer
  // matches.
  EXPECT_FALSE(IsCurrentConnection("x", 7));

  Cancel("y");
  host_->clock().advance(6 * 60 * 1000);
  RegisterQuery("y", 7);
  EXPECT_FALSE(IsCancelled("y"));
  RegisterQuery("y", 8);  // a second registration keeps the first generation
  EXPECT_TRUE(IsCurrentConnection("y", 7));
  EXPECT_FALSE(IsCurrentConnection("y", 8));
  FinishQuery("y");

  // Makes 1,025 ids, one more than the cap. The clock moves 1 ms after each, so id-0 is clearly
  // the oldest and is the one dropped, and the whole loop takes about a second of host time, far
  // from expiry.
  for (int i = 0; i <= 1024; ++i) {
    Cancel("id-" + std::to_string(i));
    host_->clock().advance(1);
  }
  EXPECT_EQ(RememberedCancellations(), 1024u);
  EXPECT_FALSE(IsCancelled("id-0"));
  EXPECT_TRUE(IsCancelled("id-1024"));
  // Older than five minutes: forgotten at the next cancel.
  host_->clock().advance(5 * 60 * 1000 + 10);
  // Forgetting is done by the cancel itself: the older ids have passed 300,000 ms by now, and only
  // this one is left in the count.
  Cancel("fresh");
  EXPECT_EQ(RememberedCancellations(), 1u);
  // Clears the ids used here, because the registry is reached through free functions and does not
  // belong to the fixture.
  for (int i = 0; i <= 1024; ++i) FinishQuery("id-" + std::to_string(i));
  FinishQuery("fresh");
}

}  // namespace
