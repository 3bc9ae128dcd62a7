// The attribute-block queries in the host: window and all-blocks queries, the layout context
// by handle or name with its error table, dynamic block names, multiline and erased
// attributes, and the user's layout given back after a layout task.
#include <gtest/gtest.h>

#include "queue_test_fixture.h"

using namespace vkplugin;

namespace {

using namespace queue_test;

// Adds to the queue fixture what these tests share: a drawing opened from a copy, actions sent as
// requests and the current layout read from the host. Open must run first, because path_ goes into
// the requests.
class BlockQueries : public CommandQueue {
 protected:
  // Returns the host's id of the document, which Ctab needs, and waits until the host is idle so
  // that no request meets a half-opened drawing. EXPECT is used because ASSERT cannot appear in a
  // function that returns a value.
  std::string Open(const std::string& fixture) {
    path_ = FixtureCopy(fixture);
    const auto opened = host_->open(path_);
    EXPECT_TRUE(opened.ok());
    EXPECT_TRUE(host_->runUntilIdle(5000ms, 20ms));
    return opened.value();
  }
  // Each call gets its own request id, req-1, req-2 and so on. A missing reply fails the test and
  // yields an empty string, so the test can still run on.
  std::string Text(const std::string& action, const std::string& params) {
    const auto result = Call("req-" + std::to_string(++serial_), action, params);
    EXPECT_TRUE(result.has_value());
    return result ? result->text : std::string();
  }
  // Asks the host directly, so the check does not depend on the code under test.
  std::string Ctab(const std::string& doc) { return host_->getvar(doc, "CTAB")["value"]; }
  std::string path_;
  int serial_ = 0;
};

TEST_F(BlockQueries, TheLayoutContextByHandleSortsItsAttributedReferencesAndRestoresTheLayout) {
  const std::string doc = Open("layouts.dwg");
  // Plan is neither of the layouts queried below, so finding it current afterwards shows that the
  // task switched back.
  ASSERT_EQ(Text("switchSpace", "Plan"), "OK");
  const json request = {{"dwgPath", path_}, {"layoutName", "Wrong"}, {"layoutHandle", "1F"}, {"includeBlocks", true}};
  // The handle decides; the name is only echoed. 9F sorts before 1A0 by value; the dynamic
  // reference is named by its dynamic block; the erased attribute and the reference without
  // attributes are left out.
  EXPECT_EQ(Text("queryLayoutContext", request.dump()),
            R"({"success":true,"requestedLayoutName":"Wrong","actualLayoutName":"Layout1","layoutHandle":"1F",)"
            R"("blocks":[{"blockName":"TB","blockHandle":"9F","attributes":[{"tag":"NO","value":"A-02"},)"
            R"({"tag":"NOTES","value":"Line one\nLine two"}]},{"blockName":"TB","blockHandle":"1A0","attributes":[)"
            R"({"tag":"NO","value":"A-01"},{"tag":"TITLE","value":"Ground floor"}]},{"blockName":"DYN",)"
            R"("blockHandle":"1B0","attributes":[{"tag":"REV","value":"B"}]}]})");
  EXPECT_EQ(Ctab(doc), "Plan");
  // The lower-case name must find "A3 Sheet", and the answer gives the drawing's own spelling
  // beside the requested one.
  const json byName = {{"dwgPath", path_}, {"layoutName", "a3 sheet"}, {"includeBlocks", true}};
  EXPECT_EQ(Text("queryLayoutContext", byName.dump()),
            R"({"success":true,"requestedLayoutName":"a3 sheet","actualLayoutName":"A3 Sheet","layoutHandle":"",)"
            R"("blocks":[]})");
  EXPECT_EQ(Ctab(doc), "Plan");
}

struct ContextErrorCase {
  const char* name;
  json request;  // "PATH" stands for the open drawing
  std::string code, message;
};

// GoogleTest finds this overload by the argument's type and prints the case name in failure
// messages.
void PrintTo(const ContextErrorCase& c, std::ostream* os) { *os << c.name; }

// Joins the helpers of BlockQueries with GetParam, so each table row runs against a freshly opened
// drawing.
class LayoutContextErrors : public BlockQueries, public testing::WithParamInterface<ContextErrorCase> {};

TEST_P(LayoutContextErrors, AnswerWithTheirCode) {
  Open("layouts.dwg");
  json request = GetParam().request;
  // The copy's path is known only at run time, so the table carries a marker. The default "" lets
  // the row without dwgPath through unchanged.
  if (request.value("dwgPath", "") == "PATH") request["dwgPath"] = path_;
  const json reply = json::parse(Text("queryLayoutContext", request.dump()));
  EXPECT_EQ(reply["success"], false);
  EXPECT_EQ(reply["errorCode"], GetParam().code);
  std::string message = GetParam().message;
  // Each statement replaces one marker, and the dwg_not_open message holds two; a row with a third
  // would need another replacement.
  if (const auto at = message.find("PATH"); at != std::string::npos) message.replace(at, 4, path_);
  if (const auto at = message.find("PATH"); at != std::string::npos) message.replace(at, 4, path_);
  EXPECT_EQ(reply["message"], message);
}

// The last argument turns each row's name into the test name, so names must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, LayoutContextErrors,
    testing::Values(
        ContextErrorCase{"no_path", {{"layoutName", "Plan"}}, "required_parameter_missing", "dwgPath is required."},
        ContextErrorCase{"not_open", {{"dwgPath", "/nowhere/x.dwg"}, {"layoutName", "Plan"}}, "dwg_not_open",
                         "Requested DWG is not open. requested=/nowhere/x.dwg; current=PATH; mdiActive=PATH"},
        ContextErrorCase{"bad_handle", {{"dwgPath", "PATH"}, {"layoutHandle", "XYZ"}}, "layout_handle_invalid",
                         "The authoritative layoutHandle could not be resolved."},
        ContextErrorCase{"unknown_handle", {{"dwgPath", "PATH"}, {"layoutHandle", "FFFF"}}, "layout_handle_invalid",
                         "The authoritative layoutHandle could not be resolved."},
        ContextErrorCase{"handle_of_a_reference", {{"dwgPath", "PATH"}, {"layoutHandle", "9F"}},
                         "layout_object_invalid", "The resolved handle is not a readable layout object."},
        ContextErrorCase{"unknown_name", {{"dwgPath", "PATH"}, {"layoutName", "Nope"}}, "layout_not_found",
                         "The requested layout name was not found."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BlockQueries, TheWindowQueryListsTheReferencesInsideTheWindowOfTheLayout) {
  const std::string doc = Open("layouts.dwg");
  // Starting in Model means the references can only be found if the query itself switches to
  // Layout1.
  ASSERT_EQ(Text("switchSpace", "Model"), "OK");
  const std::string text = Text("queryBlocks", R"({"xmin":0,"ymin":0,"xmax":400,"ymax":300,"layout":"Layout1"})");
  // File order; the anonymous representation of a dynamic block keeps its own name; a
  // reference without attributes is listed with an empty list.
  EXPECT_EQ(text,
            R"([{"blockName":"TB","attributes":[{"tag":"NO","value":"A-01"},{"tag":"TITLE","value":"Ground floor"}]},)"
            R"({"blockName":"TB","attributes":[{"tag":"NO","value":"A-02"},{"tag":"NOTES","value":"Line one\nLine two"}]},)"
            R"({"blockName":"*U5","attributes":[{"tag":"REV","value":"B"}]},{"blockName":"PLAIN","attributes":[]}])");
  // The window query leaves its layout current, while the layout context query above gives the old
  // one back.
  EXPECT_EQ(Ctab(doc), "Layout1");
  EXPECT_NE(host_->consoleText().find("layout=Layout1, 4 block(s) found."), std::string::npos) << host_->consoleText();
  // A window far from every reference gives an empty list, not an error.
  EXPECT_EQ(Text("queryBlocks", R"({"xmin":5000,"ymin":5000,"xmax":6000,"ymax":6000,"layout":"Layout1"})"), "[]");
}

TEST_F(BlockQueries, AWindowQueryOnALayoutThatCannotBeMadeCurrentIsAnError) {
  const std::string doc = Open("layouts.dwg");  // Layout1 is current: its blocks must not answer
  EXPECT_EQ(Text("queryBlocks", R"({"xmin":0,"ymin":0,"xmax":400,"ymax":300,"layout":"Missing"})"),
            "Error: Cannot switch to layout \"Missing\"; the current layout is \"Layout1\".");
  // The failed switch must leave the user's layout as it was.
  EXPECT_EQ(Ctab(doc), "Layout1");
}

TEST_F(BlockQueries, AWindowQueryWithoutALayoutReadsModelSpace) {
  const std::string doc = Open("layouts.dwg");  // Layout1 is current
  // "layout" is read with the quoted-span reader, which leaves the default "Model" in place.
  EXPECT_EQ(Text("queryBlocks", R"({"xmin":0,"ymin":0,"xmax":400,"ymax":300})"), "[]");
  EXPECT_EQ(Ctab(doc), "Model");
}

// Layout1 has two TB references; 1A0 comes first in the drawing, so 9F and its values must not
// appear.
TEST_F(BlockQueries, AllBlocksListsEachNameOnceWithItsFirstReference) {
  Open("layouts.dwg");
  const json blocks = json::parse(Text("queryAllBlocks", ""));
  ASSERT_EQ(blocks.size(), 3u) << blocks.dump();
  // Both sides are compared as parsed JSON, so the line break inside the literal does not matter.
  EXPECT_EQ(blocks[0], json::parse(R"({"blockName":"TB","blockHandle":"1A0","attributes":[{"tag":"NO","value":"A-01"},
                                       {"tag":"TITLE","value":"Ground floor"}]})"));
  EXPECT_EQ(blocks[1]["blockName"], "*U5");
  EXPECT_EQ(blocks[1]["blockHandle"], "1B0");
  EXPECT_EQ(blocks[2]["blockName"], "PLAIN");
  // The test fixes no handle for this reference, only that there is one.
  EXPECT_FALSE(blocks[2]["blockHandle"].get<std::string>().empty());
  EXPECT_EQ(blocks[2]["attributes"], json::array());
  EXPECT_NE(host_->consoleText().find("space=Layout1, 3 unique attribute block definition(s) found."),
            std::string::npos);
}

TEST_F(BlockQueries, ALayoutTaskReportsALayoutItCouldNotCaptureOrGiveBack) {
  const std::string doc = Open("layouts.dwg");
  const json request = {{"dwgPath", path_}, {"layoutName", "Plan"}};
  // The fault hits the first request before any switch and is cleared, so that the second request
  // gets as far as the switch back.
  const int capture = host_->faults().add(json::parse(R"({"call":"getActiveLayoutName","status":3})"));
  EXPECT_EQ(Text("queryLayoutContext", request.dump()),
            R"({"success":false,"errorCode":"layout_context_unavailable","message":"The original active layout could not be captured."})");
  host_->faults().clear(capture);
  // The switch to Plan passes; the switch back does not: the result is discarded.
  host_->faults().add(json::parse(R"({"call":"setCurrentLayout","skip":1,"status":99})"));
  // CTAB is blocked as well, because setting that variable could otherwise still bring the old
  // layout back.
  host_->faults().add(json::parse(R"({"call":"acedSetVar","match":{"name":"CTAB"}})"));
  EXPECT_EQ(Text("queryLayoutContext", request.dump()),
            R"({"success":false,"errorCode":"layout_restore_failed","message":"The operation finished, but the original active layout could not be restored."})");
  EXPECT_EQ(Ctab(doc), "Plan");
}

TEST_F(BlockQueries, AnUnreadableAttributeFailsTheWholeQuery) {
  Open("layouts.dwg");
  // The fault stays in force for both requests: the same unreadable tag must give a plain error
  // text in one query and an error code in the other.
  host_->faults().add(json::parse(R"({"call":"tag"})"));
  EXPECT_EQ(Text("queryAllBlocks", ""), "Error: Cannot read block attribute text.");
  const json request = {{"dwgPath", path_}, {"layoutHandle", "1F"}, {"includeBlocks", true}};
  EXPECT_EQ(json::parse(Text("queryLayoutContext", request.dump()))["errorCode"], "layout_attributes_read_failed");
}

}  // namespace
