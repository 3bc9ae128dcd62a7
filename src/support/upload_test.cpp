// Uploads against a scripted session: one record per file, reused after a good upload and
// made again after "upload_expired" or "not_found"; refusals that send nothing.
#include "support/upload.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>

namespace support {
namespace {

namespace fs = std::filesystem;

// One call as the session received it. For a content upload, `method` is "PUT " plus the content
// type and `body` holds the raw bytes.
struct Sent {
  std::string method;
  std::string path;
  std::string body;
};

// Answers calls from `replies` in order and logs them in `sent`. A call with an outdated epoch is
// refused before it is logged, so `sent` holds only what would have gone out.
class ScriptedSession : public SupportSession {
 public:
  std::uint64_t epoch = 1;
  std::vector<Sent> sent;
  std::deque<PlatformReply> replies;

  std::uint64_t session_epoch() const override { return epoch; }
  desktop::Result<PlatformReply> request(std::string_view method, std::string_view path,
                                         const std::optional<nlohmann::ordered_json>& body,
                                         std::optional<std::uint64_t> at) override {
    if (at && *at != epoch) return desktop::fail("authentication_required");
    sent.push_back({std::string(method), std::string(path), body ? body->dump() : ""});
    return next();
  }
  desktop::Result<PlatformReply> upload_content(std::string_view path, const std::string& type,
                                                const std::string& bytes, std::uint64_t at) override {
    if (at != epoch) return desktop::fail("authentication_required");
    sent.push_back({"PUT " + type, std::string(path), bytes});
    return next();
  }

 private:
  desktop::Result<PlatformReply> next() {
    // A request beyond the script fails like a lost connection instead of reading from an empty
    // queue; it is already in `sent` by then.
    if (replies.empty()) return desktop::fail("network_error");
    PlatformReply r = replies.front();
    replies.pop_front();
    return r;
  }
};

// record("upl_1") has the body {"upload":{"id":"upl_1"}}; the id is pasted in unescaped, so it
// must not contain quotes.
PlatformReply record(const std::string& id) { return {201, R"({"upload":{"id":")" + id + R"("}})"}; }
PlatformReply attached(const std::string& id) { return {200, R"({"attachment":{"id":")" + id + R"("}})"}; }

// GoogleTest builds a new fixture for each test, so selections, stored record ids and logged calls
// do not carry over. The file is selected in epoch 1, the session's starting epoch.
class Uploads : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir);
    std::ofstream(file, std::ios::binary) << "%PDF-1.7 bytes";
    id = files.select({file.string()}, 1).value()[0].id;
  }
  fs::path dir = fs::path(std::getenv("PELVAR_TEST_ROOT")) / "uploads";
  // Initialised from `dir`, so it must stay declared after it.
  fs::path file = dir / "Sheet A1.pdf";
  SupportFiles files;
  ScriptedSession session;
  std::string id;
};

TEST_F(Uploads, ARecordThenTheBytesAndTheRecordIsReusedAfterASuccess) {
  // Three replies serve two uploads: record and content for the first, content alone for the
  // second.
  session.replies = {record("upl_1"), attached("att_1"), attached("att_1")};
  EXPECT_EQ(upload_file(files, session, id).value()["attachment"]["id"], "att_1");
  EXPECT_EQ(upload_file(files, session, id).value()["attachment"]["id"], "att_1");
  ASSERT_EQ(session.sent.size(), 3u);
  EXPECT_EQ(session.sent[0].path, "/v1/support/uploads");
  EXPECT_EQ(session.sent[0].body, R"({"fileName":"Sheet A1.pdf","size":14,"mimeType":"application/pdf"})");
  EXPECT_EQ(session.sent[1].method, "PUT application/pdf");
  EXPECT_EQ(session.sent[1].path, "/v1/support/uploads/upl_1/content");
  EXPECT_EQ(session.sent[1].body, "%PDF-1.7 bytes");
  EXPECT_EQ(session.sent[2].path, "/v1/support/uploads/upl_1/content") << "only the content is sent again";
}

TEST_F(Uploads, AGoneRecordIsMadeAgainOnTheNextAttempt) {
  for (const char* gone : {"upload_expired", "not_found"}) {
    session.sent.clear();
    // The round before leaves "upl_new" stored. Without this reset the second round would skip its
    // record request and the scripted replies would fall out of step.
    files.set_remote_upload_id(id, std::nullopt);
    session.replies = {record("upl_old"), {410, std::string(R"({"error":")") + gone + "\"}"}, record("upl_new"),
                       attached("att_2")};
    EXPECT_EQ(upload_file(files, session, id).error(), gone);
    EXPECT_TRUE(upload_file(files, session, id).ok());
    // Two calls per attempt: the first attempt uses "upl_old" and loses it, so the second starts
    // at index 2 with a new record.
    ASSERT_EQ(session.sent.size(), 4u);
    EXPECT_EQ(session.sent[2].path, "/v1/support/uploads");
    EXPECT_EQ(session.sent[3].path, "/v1/support/uploads/upl_new/content");
  }
  // Another refusal keeps the record.
  session.sent.clear();
  // "upl_new" is still stored from the last round, so both replies answer content uploads and no
  // record request is made.
  session.replies = {{415, R"({"error":"invalid_mime"})"}, attached("att_2")};
  EXPECT_EQ(upload_file(files, session, id).error(), "invalid_mime");
  EXPECT_TRUE(upload_file(files, session, id).ok());
  EXPECT_EQ(session.sent[1].path, "/v1/support/uploads/upl_new/content");
}

TEST_F(Uploads, RefusalsBeforeAnyRequest) {
  EXPECT_EQ(upload_file(files, session, "local_unknown").error(), "attachment_not_selected");
  // The file grows from 14 to 19 bytes, while the selection still says 14.
  std::ofstream(file, std::ios::app) << "grown";
  EXPECT_EQ(upload_file(files, session, id).error(), "attachment_changed");
  fs::remove(file);
  // The link's target is never created, yet the answer is "attachment_changed" and not
  // "attachment_unavailable": the link itself is refused, without being followed.
  fs::create_symlink(dir / "elsewhere", file);
  EXPECT_EQ(upload_file(files, session, id).error(), "attachment_changed");
  EXPECT_TRUE(session.sent.empty()) << "a changed file sends nothing";

  // The link has to go first, or the stream would write through it. The new file then needs a
  // selection of its own, because the old id stays tied to the old file.
  fs::remove(file);
  std::ofstream(file, std::ios::binary) << "%PDF-1.7 bytes";
  const std::string fresh = files.select({file.string()}, 1).value()[0].id;
  session.epoch = 2;  // signed out and in since the selection
  EXPECT_EQ(upload_file(files, session, fresh).error(), "authentication_required");
  EXPECT_TRUE(session.sent.empty());
}

TEST_F(Uploads, ARecordWithoutASafeIdIsAnInvalidResponse) {
  // An id with path characters, no id at all, and an id that is a number.
  for (const char* reply : {R"({"upload":{"id":"upl/../x"}})", R"({"upload":{}})", R"({"upload":{"id":7}})"}) {
    session.sent.clear();
    // With a single reply per round, each round must ask for a record again, which shows that the
    // bad id was not stored.
    session.replies = {{201, reply}};
    EXPECT_EQ(upload_file(files, session, id).error(), "invalid_response") << reply;
    EXPECT_EQ(session.sent.size(), 1u) << "no content is sent";
  }
}

}  // namespace
}  // namespace support
