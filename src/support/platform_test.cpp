// Support traffic through the shell's account session against the web platform stand-in:
// attachments reach its store byte for byte, a 401 on the content refreshes once, a second
// ends the session, gone records are made again, bad ids and changed files send nothing,
// and the inbox's read marks follow the platform's counts.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <filesystem>
#include <fstream>

#include "platform_auth/account.h"
#include "platform_auth/state.h"
#include "support/platform_session.h"
#include "support/requests.h"
#include "support/upload.h"
#include "webplatform/stand_in.h"

namespace support {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) out += {kHex[b >> 4], kHex[b & 0x0F]};
  return out;
}

class SupportPlatform : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    webplatform::Options options;
    options.state_dir = fs::path(std::getenv("HOME")) / "platform";
    fs::create_directories(options.state_dir);
    // release() passes ownership to the raw pointer, which TearDownTestSuite deletes.
    platform_ = webplatform::StandIn::start(options).release();
    // Read once per process at first use: this test process is the shell.
    setenv("PELVAR_PLATFORM_OVERRIDE_FILE", platform_->override_file().c_str(), 1);
  }
  static void TearDownTestSuite() { delete platform_; }

  void SetUp() override {
    // Reset comes before minting, so request counts and faults start afresh for each test and the
    // new session is not wiped.
    control().reset();
    // Alice signed in; without a Plot service her refresh token stays in memory.
    const json minted = control().mint_session("acc_alice");
    state_.set_access_token(minted["accessToken"].get<std::string>());
    state_.persist_refresh_token(minted["refreshToken"].get<std::string>());
    session_ = platform_session(state_);
    fs::create_directories(dir_);
  }

  std::string file(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return (dir_ / name).string();
  }
  // Selects under the current epoch, which the upload later has to match. The selection is
  // expected to succeed, since its first entry is read without a check.
  std::string select(const std::string& path) { return files_.select({path}, state_.session_epoch()).value()[0].id; }
  std::size_t count(const std::string& method, const std::string& path) {
    return control().log({{"method", method}, {"path", path}}).size();
  }
  // Reads a reply as the commands do: a failed request and an error status both end up in error().
  desktop::Result<Json> call(std::string_view method, std::string_view path, std::optional<OrderedJson> body = {}) {
    auto reply = session_->request(method, path, body, std::nullopt);
    if (!reply) return desktop::fail(reply.error());
    return response(reply.value().status, reply.value().body);
  }

  static webplatform::Control& control() { return platform_->control(); }
  static inline webplatform::StandIn* platform_ = nullptr;
  platform_auth::PlatformAuthState state_;
  // Declared after state_, which it refers to, so it is destroyed first.
  std::shared_ptr<SupportSession> session_;
  SupportFiles files_;
  fs::path dir_ = fs::path(std::getenv("PELVAR_TEST_ROOT")) / "support-platform";
};

// The eight signature bytes and 70000 filler bytes, 70008 in all. The signature holds a CR LF pair
// and a byte above 0x7F, which any text conversion on the way would damage and the digest would
// show.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(70000, '\x7f');

TEST_F(SupportPlatform, FeedbackWithTwoAttachmentsReachesThePlatformByteForByte) {
  // The upper-case extension and the space in the name must not keep it from being sent as
  // image/png.
  const std::string png = file("Sheet A1.PNG", kPng);
  const std::string log = file("plot.log", "line one\nline two\n");
  std::vector<std::string> ids;
  // The ids are collected in upload order, and the thread must list them in that same order.
  for (const std::string& path : {png, log}) {
    auto uploaded = upload_file(files_, *session_, select(path));
    ASSERT_TRUE(uploaded.ok()) << uploaded.error();
    ids.push_back(uploaded.value()["attachment"]["id"].get<std::string>());
  }
  FeedbackInput in;
  in.category = "bug";
  in.contact_email = "alice@example.test";
  in.title = " Export fails ";
  in.body = "Publishing stops at sheet 3.";
  in.attachment_ids = ids;
  // The repeat at the end sends this id again, and the platform must answer with the first thread,
  // not a second one.
  in.client_request_id = "req-feedback-0001";
  in.language = "zh-TW";
  auto thread = call("POST", "/v1/support/threads", feedback_payload(in).value());
  ASSERT_TRUE(thread.ok()) << thread.error();
  const auto uploads = control().uploads();
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(uploads[0]["sha256"], sha256_hex(kPng));
  EXPECT_EQ(uploads[0]["mimeType"], "image/png");
  EXPECT_EQ(uploads[1]["sha256"], sha256_hex("line one\nline two\n"));
  const auto threads = control().threads();
  EXPECT_EQ(threads.back()["attachmentIds"], json(ids));
  EXPECT_EQ(threads.back()["payload"]["language"], "zh-Hant");
  EXPECT_EQ(threads.back()["payload"]["title"], "Export fails");
  // The same request again is the same thread.
  EXPECT_EQ(call("POST", "/v1/support/threads", feedback_payload(in).value()).value()["thread"]["id"],
            thread.value()["thread"]["id"]);
}

TEST_F(SupportPlatform, ARefusedTokenOnTheContentRefreshesOnceAndASecondRefusalEndsTheSession) {
  const std::string id = select(file("a.txt", "abc"));
  const json unauthorized = {{"status", 401}, {"json", {{"error", "unauthorized"}}}};
  control().add_fault({{"method", "PUT"}, {"path", "/v1/support/uploads/*/content"}, {"times", 1}, {"respond", unauthorized}});
  ASSERT_TRUE(upload_file(files_, *session_, id).ok());
  EXPECT_EQ(count("POST", "/v1/auth/token/refresh"), 1u);
  // The refused attempt and the retry: the whole content is sent again with the new token.
  EXPECT_EQ(control().log({{"method", "PUT"}}).size(), 2u) << "the content went twice";

  const std::string other = select(file("b.txt", "abcd"));
  // Taken before the upload, because ending the session is expected to move the epoch on.
  const auto epoch = state_.session_epoch();
  // With times at 2 the retry is refused as well, which is the case where upload_content
  // invalidates the session.
  control().add_fault({{"method", "PUT"}, {"path", "/v1/support/uploads/*/content"}, {"times", 2}, {"respond", unauthorized}});
  EXPECT_EQ(upload_file(files_, *session_, other).error(), "authentication_required");
  EXPECT_GT(state_.session_epoch(), epoch) << "the session ended";
  EXPECT_FALSE(state_.access_token());
}

TEST_F(SupportPlatform, AnExpiredRecordIsMadeAgainAndABadRecordIdSendsNoContent) {
  const std::string id = select(file("a.txt", "abc"));
  // A 410 is not a 401, so the session returns it without a refresh or retry, and the upload
  // reports upload_expired.
  control().add_fault({{"method", "PUT"}, {"path", "/v1/support/uploads/*/content"}, {"times", 1},
                       {"respond", {{"status", 410}, {"json", {{"error", "upload_expired"}}}}}});
  EXPECT_EQ(upload_file(files_, *session_, id).error(), "upload_expired");
  // The local id is still usable after the failure. A second POST for a record shows that the
  // expired one was not reused.
  ASSERT_TRUE(upload_file(files_, *session_, id).ok());
  EXPECT_EQ(count("POST", "/v1/support/uploads"), 2u);

  const std::string second = select(file("b.txt", "abcd"));
  control().add_fault({{"method", "POST"}, {"path", "/v1/support/uploads"}, {"times", 1},
                       {"respond", {{"preset", "unsafeUploadId"}}}});
  // The first file has already left two PUTs in the log, one expired and one accepted, so the
  // counts before and after are compared instead of expecting zero.
  const auto before = control().log({{"method", "PUT"}}).size();
  // The bad id is refused before it can become part of a content path.
  EXPECT_EQ(upload_file(files_, *session_, second).error(), "invalid_response");
  EXPECT_EQ(control().log({{"method", "PUT"}}).size(), before);
}

TEST_F(SupportPlatform, RefusedFilesSendNothing) {
  const std::string grown = file("grown.txt", "abc");
  const std::string grown_id = select(grown);
  // Grows the file from 3 to 7 bytes after it was selected.
  std::ofstream(grown, std::ios::app) << "more";
  const std::string swapped = file("swapped.txt", "abc");
  const std::string swapped_id = select(swapped);
  fs::remove(swapped);
  // The link's target is also 3 bytes long, so the size alone would not give the swap away.
  fs::create_symlink(file("target.txt", "xyz"), swapped);
  EXPECT_EQ(upload_file(files_, *session_, grown_id).error(), "attachment_changed");
  EXPECT_EQ(upload_file(files_, *session_, swapped_id).error(), "attachment_changed");
  // One byte over the limit. This file, the list of six and the directory are refused at
  // selection, so the epoch passed to select() plays no part in the upload.
  EXPECT_EQ(files_.select({file("big.zip", std::string(kMaxAttachmentBytes + 1, 'z'))}, 1).error(), "attachment_size");
  EXPECT_EQ(files_.select(std::vector<std::string>(6, grown), 1).error(), "attachment_limit");
  EXPECT_EQ(files_.select({dir_.string()}, 1).error(), "attachment_not_file");
  // Not even an upload record was asked for: the refusals come before the first request.
  EXPECT_TRUE(control().log({{"listener", "api"}}).empty()) << control().log().dump();
}

TEST_F(SupportPlatform, TheInboxListsMarksOneAndAllAndLeavesLaterOnesUnread) {
  auto page = call("GET", inbox_path(std::nullopt, std::nullopt, std::nullopt).value());
  ASSERT_TRUE(page.ok()) << page.error();
  EXPECT_EQ(page.value()["items"].size(), 5u);
  const auto unread = page.value()["unreadCount"].get<int>();
  // Fixed before the later notification is added, so marking all up to this id cannot reach it.
  const auto through = page.value()["throughId"].get<std::uint64_t>();
  // Called on the spot; gives the id of the first unread item on the page, or 0 when there is
  // none.
  const auto first_unread = [&] {
    for (const auto& item : page.value()["items"]) {
      if (item["readAt"] == "") return item["id"].get<std::uint64_t>();
    }
    return std::uint64_t{0};
  }();
  auto one = call("POST", "/v1/notifications/" + std::to_string(first_unread) + "/read", OrderedJson::object());
  ASSERT_TRUE(one.ok()) << one.error();
  EXPECT_EQ(one.value()["unreadCount"], unread - 1);
  control().add_notification({{"account", "acc_alice"}, {"title", "New reply"}, {"body", "Support answered."}});
  // One notification was already marked above, so this updates one fewer than were unread at the
  // start. With 3 unread, it would update 2, and the new arrival alone would remain.
  auto all = call("POST", "/v1/notifications/read-all", OrderedJson{{"throughId", through}});
  ASSERT_TRUE(all.ok()) << all.error();
  EXPECT_EQ(all.value()["updated"], unread - 1);
  EXPECT_EQ(all.value()["unreadCount"], 1) << "the notification that came later stays unread";
  // The platform's own refusal of a cursor comes through as its error code.
  EXPECT_EQ(call("GET", "/v1/notifications?pageSize=20&cursor=bad").error(), "invalid_cursor");
}

TEST_F(SupportPlatform, AccountPagesOpenSignedInWithTheBrowsersLanguage) {
  // The opener callback stores the URL instead of starting a browser, so the test can look into
  // it.
  std::string opened;
  const auto destination = browser_destination(std::nullopt, "en-US", true).value();
  ASSERT_TRUE(platform_auth::open_account_destination(state_, [&](const std::string& url) {
                opened = url;
                return desktop::Status();
              }, destination).ok());
  EXPECT_NE(opened.find("/api/v2/session/handoff?"), std::string::npos) << opened;
  // The account page travels as a parameter of the handoff URL, so it is searched for in its
  // encoded form. For en-US this page carries zh-CN, while the compose destination below carries
  // en: the two functions choose their language separately.
  EXPECT_NE(opened.find(form_encode("/account/?lang=zh-CN#messages")), std::string::npos) << opened;
  // The tray's compose page for the same locale is in English.
  EXPECT_EQ(feedback_compose_destination("en-US"), "/account/?lang=en&compose=1#feedback");
}

}  // namespace
}  // namespace support
