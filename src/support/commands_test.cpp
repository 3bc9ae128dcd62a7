// The support commands in the assembled shell: attachments picked in the native dialog or
// dropped on a window, the feedback and inbox arguments, and the account pages opened.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "lib/shell_test_harness.h"
#include "support/session.h"

namespace support {
namespace {

namespace fs = std::filesystem;
using desktop::Json;
using shell::testing::ShellHarness;

// Answers every request with 200 and its path, so a test reads what was asked.
class EchoSession : public SupportSession {
 public:
  // Method, path and the dumped body if there is one, joined by spaces, in the order the requests
  // came.
  std::vector<std::string> paths;
  // Constant, so the session never appears to change between choosing a file and using it.
  std::uint64_t session_epoch() const override { return 3; }
  desktop::Result<PlatformReply> request(std::string_view method, std::string_view path,
                                         const std::optional<nlohmann::ordered_json>& body,
                                         std::optional<std::uint64_t>) override {
    paths.push_back(std::string(method) + " " + std::string(path) + (body ? " " + body->dump() : ""));
    return PlatformReply{200, nlohmann::ordered_json{{"path", path}}.dump()};
  }
  // The tests here send no attachment content; one that did would get this error.
  desktop::Result<PlatformReply> upload_content(std::string_view, const std::string&, const std::string&,
                                                std::uint64_t) override {
    return desktop::fail("network_error");
  }
};

class SupportCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed start ends the test here, before the app's state is reached, and prints the build
    // error.
    ASSERT_EQ(shell.start(), -1) << shell.build_error();
    // Replaces the session the commands look up, so their requests end in the recorder. The
    // fixture shares the same object and reads its paths afterwards.
    shell.app().state<SupportSessionSlot>().session = session;
    fs::create_directories(dir);
  }
  std::string file(const std::string& name) {
    // The temporary stream closes at the end of the statement, so the five bytes are written
    // before the path is handed out. A file left by an earlier test is truncated.
    std::ofstream(dir / name, std::ios::binary) << "bytes";
    return (dir / name).string();
  }
  ShellHarness shell;
  std::shared_ptr<EchoSession> session = std::make_shared<EchoSession>();
  fs::path dir = fs::path(std::getenv("PELVAR_TEST_ROOT")) / "support-commands";
};

TEST_F(SupportCommands, PickedFilesComeFromTheNativeDialogForTheMainWindow) {
  const std::string a = file("a.png");
  // The answer is queued first because the command waits inside the dialog until it gets one.
  shell.backend.answer_dialogs({Json{{"dialog", "open"}, {"paths", {a}}}});
  auto picked = shell.call("main", "support_pick_files");
  ASSERT_TRUE(picked.ok()) << picked.error();
  ASSERT_EQ(picked.value().size(), 1u);
  EXPECT_EQ(picked.value()[0]["fileName"], "a.png");
  EXPECT_EQ(picked.value()[0]["mimeType"], "image/png");
  const Json request = shell.backend.dialog_requests().back();
  // The dump keeps the middle dot as UTF-8, so the title can be searched for as written, wherever
  // it stands in the request.
  EXPECT_EQ(request.dump().find("Draftory Pelvar · Attachments") != std::string::npos, true) << request.dump();

  // Cancelling must give an empty list, not file_picker_error.
  shell.backend.answer_dialogs({Json{{"dialog", "open"}, {"cancel", true}}});
  EXPECT_EQ(shell.call("main", "support_pick_files").value(), Json::array());
  EXPECT_EQ(shell.call("main", "support_remove_file", Json{{"id", "local_unknown"}}).value(), nullptr);
}

TEST_F(SupportCommands, OnlyPathsOfTheLastDropOntoAWindowCanBeAttached) {
  const std::string a = file("a.txt");
  // The file exists, but no drop has named it yet, so the page cannot attach it by path alone.
  EXPECT_EQ(shell.call("main", "support_drop_files", Json{{"paths", {a}}}).error(), "attachment_not_selected");
  shell.backend.drag_drop("main", desktop::DragDropPhase::Drop, {a});
  // The drop has to be handled before the page's command asks for its paths.
  shell.backend.pump();
  auto dropped = shell.call("main", "support_drop_files", Json{{"paths", {a}}});
  ASSERT_TRUE(dropped.ok()) << dropped.error();
  EXPECT_EQ(dropped.value()[0]["size"], 5);
  // The first successful call used up the drop, so the same path is refused the second time.
  EXPECT_EQ(shell.call("main", "support_drop_files", Json{{"paths", {a}}}).error(), "attachment_not_selected");
}

TEST_F(SupportCommands, InboxArgumentsAndPaths) {
  // The sizes 0 and 51 lie just outside the accepted 1 to 50, and the largest unsigned value shows
  // that a number too big for a signed one is still a bad page size and not a type error. The last
  // case shows that a query of blanks is left out of the path.
  const struct Case {
    Json args;
    const char* expected;  // the requested path or the error
  } cases[] = {
      {Json::object(), "GET /v1/notifications?pageSize=20"},
      {Json{{"pageSize", 0}}, "invalid_page_size"},
      {Json{{"pageSize", 51}}, "invalid_page_size"},
      {Json{{"pageSize", -3}}, "invalid_page_size"},
      {Json{{"pageSize", 18446744073709551615ULL}}, "invalid_page_size"},
      {Json{{"pageSize", 1.5}}, "invalid args `pageSize` for command `support_inbox`: expected an integer"},
      {Json{{"pageSize", "20"}}, "invalid args `pageSize` for command `support_inbox`: expected an integer"},
      {Json{{"pageSize", 5}, {"cursor", "nc_x"}, {"q", "  "}}, "GET /v1/notifications?pageSize=5&cursor=nc_x"},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so at(0) is this case's request and not an earlier one.
    session->paths.clear();
    auto reply = shell.call("main", "support_inbox", c.args);
    EXPECT_EQ(reply.ok() ? session->paths.at(0) : reply.error(), c.expected) << c.args.dump();
  }
  session->paths.clear();
  ASSERT_TRUE(shell.call("main", "support_mark_read", Json{{"id", 41}}).ok());
  ASSERT_TRUE(shell.call("main", "support_mark_all_read", Json{{"throughId", 45}}).ok());
  // Marking one notification sends an empty object, not a request without a body.
  EXPECT_EQ(session->paths, (std::vector<std::string>{"POST /v1/notifications/41/read {}",
                                                      R"(POST /v1/notifications/read-all {"throughId":45})"}));
}

TEST_F(SupportCommands, FeedbackIsCheckedBeforeItIsSent) {
  // The padded title and zh-TW are there to be changed: the request must carry Export and zh-Hant.
  Json input = {{"category", "bug"},     {"contactEmail", "alice@example.test"}, {"title", " Export "},
                {"body", "It stops."},   {"attachmentIds", Json::array()},      {"clientRequestId", "req-00000001"},
                {"language", "zh-TW"}};
  auto sent = shell.call("main", "support_submit", Json{{"input", input}});
  ASSERT_TRUE(sent.ok()) << sent.error();
  EXPECT_EQ(sent.value()["path"], "/v1/support/threads");
  EXPECT_NE(session->paths.at(0).find(R"("language":"zh-Hant")"), std::string::npos);
  EXPECT_NE(session->paths.at(0).find(R"("title":"Export")"), std::string::npos);
  input["title"] = std::string(161, 't');
  EXPECT_EQ(shell.call("main", "support_submit", Json{{"input", input}}).error(), "invalid_feedback");
  // The title is still too long, yet the unknown member is what gets reported, which fixes the
  // order: shape first, then values.
  input["extra"] = true;
  EXPECT_EQ(shell.call("main", "support_submit", Json{{"input", input}}).error(),
            "invalid args `input` for command `support_submit`: unknown member `extra`");
  // Still the one accepted form; neither refusal reached the session.
  EXPECT_EQ(session->paths.size(), 1u);
}

TEST_F(SupportCommands, ABadFeedbackIdOpensNothing) {
  EXPECT_EQ(shell.call("main", "support_open_browser",
                       Json{{"feedbackId", std::string(129, 'a')}, {"messages", false}, {"lang", "en"}})
                .error(),
            "invalid_feedback_id");
  // The refusal comes before the browser is involved, so the backend has recorded no opened URL.
  EXPECT_TRUE(shell.backend.opened().empty());
}

}  // namespace
}  // namespace support
