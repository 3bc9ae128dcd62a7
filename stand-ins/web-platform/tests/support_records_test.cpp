// Support uploads and threads: the record checks, the content checks made before the body,
// signatures, expiry and ownership, and the feedback payload's shape, rules and replays.
#include <gmock/gmock.h>

#include "support.h"

namespace webplatform::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ojson = nlohmann::ordered_json;

// The length 8 takes just the PNG signature bytes; the 17 characters after it are no real image
// data. The whole is 25 bytes, the size the content test declares when it creates the upload.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest of the image";

class SupportRecords : public StandInTest {
 public:
  // Mints another session through the control interface on each call, so a token taken after a
  // clock change starts its life at the new time.
  std::string token(const std::string& account = "acc_alice") {
    return control().mint_session(account)["accessToken"].get<std::string>();
  }
  std::string bearer(const std::string& account = "acc_alice") { return "Authorization: Bearer " + token(account); }

  // Hands back the raw reply without checking it, so that the same helper serves both accepted and
  // refused records.
  Reply create(const std::string& auth, const std::string& name, std::int64_t size, const std::string& type) {
    return post_json(origins().api + "/v1/support/uploads",
                     ojson{{"fileName", name}, {"size", size}, {"mimeType", type}}.dump(), {auth});
  }
  std::string upload_id(const std::string& auth, const std::string& name, std::int64_t size, const std::string& type) {
    const Reply r = create(auth, name, size, type);
    // A failed expectation does not stop the helper: on an error body the lookup below finds no
    // id, get throws, and the test ends there instead of going on with an empty id.
    EXPECT_EQ(r.status, 201) << r.body;
    return r.json()["upload"]["id"].get<std::string>();
  }
  // The type and byte count must match what the upload was created with. Headers in extra go after
  // the two standard ones, which lets a case add a transfer coding without a second helper.
  Reply put(const std::string& auth, const std::string& id, const std::string& type, const std::string& bytes,
            std::vector<std::string> extra = {}) {
    Call call;
    call.method = "PUT";
    call.url = origins().api + "/v1/support/uploads/" + id + "/content";
    call.headers = {auth, "Content-Type: " + type};
    for (auto& h : extra) call.headers.push_back(h);
    call.body = bytes;
    return send(call);
  }
  // A completed attachment of Alice's: its attachment id.
  std::string attachment(const std::string& auth) {
    // The declared size 5 is the length of "hello" sent below; any other length would be refused
    // with file_size_invalid. The owner is whichever account auth belongs to, so Bob's bearer
    // yields an attachment of Bob's.
    const std::string id = upload_id(auth, "notes.txt", 5, "text/plain");
    const Reply r = put(auth, id, "text/plain", "hello");
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json()["attachment"]["id"].get<std::string>();
  }
};

// The type has to agree with the extension, compared without regard to case, as "Report.PNG" with
// image/png passes and with image/jpeg fails. A name with no extension is accepted as text/plain.
// The size limit is inclusive: 10 * 1024 * 1024 = 10,485,760 bytes passes and one byte more gives
// 413.
TEST_F(SupportRecords, UploadRecordsFollowTheShellsExtensionTable) {
  const std::string auth = bearer();
  const struct Case {
    const char* name;
    std::int64_t size;
    const char* type;
    long status;
    const char* error;
  } cases[] = {
      {"Report.PNG", 48213, "image/png", 201, nullptr},
      {"archive.tar.gz", 10, "application/octet-stream", 201, nullptr},
      {"log", 10, "text/plain", 201, nullptr},
      {"empty.txt", 0, "text/plain", 400, "file_size_invalid"},
      {"big.zip", 10'485'761, "application/zip", 413, "file_too_large"},
      {"exactly.zip", 10'485'760, "application/zip", 201, nullptr},
      {"Report.PNG", 10, "image/jpeg", 400, "invalid_mime"},
      {"movie.mp4", 10, "video/mp4", 415, "file_type_not_allowed"},
      {"a/b.txt", 10, "text/plain", 400, "invalid_request"},
      {"", 10, "text/plain", 400, "invalid_request"},
  };
  for (const Case& c : cases) {
    const Reply r = create(auth, c.name, c.size, c.type);
    EXPECT_EQ(r.status, c.status) << c.name << " " << r.body;
    // A null error marks a row that must succeed, and then the new record is examined instead of
    // an error code.
    if (c.error) {
      EXPECT_EQ(r.json()["error"], c.error) << c.name;
    } else {
      const auto upload = r.json()["upload"];
      EXPECT_THAT(upload["id"].get<std::string>(), ::testing::MatchesRegex("upl_[A-Za-z0-9_-]{22}"));
      EXPECT_EQ(upload["status"], "pending");
      EXPECT_EQ(upload["mimeType"], c.type);
    }
  }
  // This record has no mimeType, which is refused as a bad request; the next one is well formed,
  // so its 401 can come only from the token.
  EXPECT_EQ(post_json(origins().api + "/v1/support/uploads", R"({"fileName":"a.txt","size":1})", {auth}).status, 400);
  EXPECT_EQ(create("Authorization: Bearer at_nobody", "a.txt", 1, "text/plain").status, 401);
}

// The refused requests and the final good one all use the same upload. The good one passes only if
// none of the refusals completed the record or changed it.
TEST_F(SupportRecords, ContentIsCheckedBeforeItsBodyAndStoredByteForByte) {
  const std::string auth = bearer();
  const std::string id = upload_id(auth, "shot.png", static_cast<std::int64_t>(kPng.size()), "image/png");
  const std::string bob = bearer("acc_bob");
  const struct Case {
    const char* what;
    // The request is held as a lambda so that it is sent when the loop reaches its row, after the
    // earlier rows have been answered. The lambdas capture auth, id and bob by reference, so those
    // must be declared before the table.
    std::function<Reply()> call;
    long status;
    const char* error;
  } cases[] = {
      {"unsafe id", [&] { return put(auth, "a.b", "image/png", kPng); }, 400, "invalid_upload_id"},
      {"encoded dots", [&] { return put(auth, "%2E%2E", "image/png", kPng); }, 400, "invalid_upload_id"},
      {"no bearer", [&] { return put("X-None: 1", id, "image/png", kPng); }, 401, "unauthorized"},
      {"chunked", [&] { return put(auth, id, "image/png", kPng, {"Transfer-Encoding: chunked"}); }, 411,
       "length_required"},
      {"unknown id", [&] { return put(auth, "upl_unknown", "image/png", kPng); }, 404, "not_found"},
      {"another account's", [&] { return put(bob, id, "image/png", kPng); }, 404, "not_found"},
      {"type mismatch", [&] { return put(auth, id, "image/jpeg", kPng); }, 415, "invalid_mime"},
      {"type with parameters", [&] { return put(auth, id, "image/png; x=1", kPng); }, 415, "invalid_mime"},
      {"length mismatch", [&] { return put(auth, id, "image/png", kPng + "x"); }, 400, "file_size_invalid"},
      {"no signature", [&] { return put(auth, id, "image/png", std::string(kPng.size(), 'x')); }, 422,
       "file_signature_invalid"},
  };
  // Each row departs from the good request in one respect. The "no signature" row sends 25 bytes
  // of 'x' with the right type and length, which leaves the leading bytes as the sole reason to
  // refuse. Another account's upload gets the same 404 as an unknown id, so the answer does not
  // reveal that it exists.
  for (const Case& c : cases) {
    const Reply r = c.call();
    EXPECT_EQ(r.status, c.status) << c.what << " " << r.body;
    EXPECT_EQ(r.json()["error"], c.error) << c.what;
  }
  const Reply good = put(auth, id, "image/png", kPng);
  ASSERT_EQ(good.status, 200) << good.body;
  const auto att = good.json()["attachment"];
  EXPECT_THAT(att["id"].get<std::string>(), ::testing::StartsWith("att_"));
  EXPECT_EQ(att["uploadId"], id);
  // Sending the same content again is allowed while no thread has taken the attachment; once one
  // has, the same request gives 409, as the last test shows.
  const Reply again = put(auth, id, "image/png", kPng);
  EXPECT_EQ(again.json()["attachment"]["id"], att["id"]) << "a repeated upload keeps its attachment id";
  const auto uploads = control().uploads();
  // One record is expected although many requests were made, since refused content creates none.
  // The assertion is fatal because uploads[0] is read next.
  ASSERT_EQ(uploads.size(), 1u);
  // The digest given to the client and the one the control interface lists must agree; the listing
  // describes the content by digest and length and leaves out the bytes.
  EXPECT_EQ(uploads[0]["sha256"], att["sha256"]);
  EXPECT_EQ(uploads[0]["contentLength"], kPng.size());
  EXPECT_FALSE(uploads[0].contains("content"));
}

TEST_F(SupportRecords, AnExpiredUploadIsGoneAndAnExpiredBearerNeverSeesContinue) {
  const std::string auth = bearer();
  const std::string id = upload_id(auth, "a.txt", 3, "text/plain");
  control().advance_clock(901);
  // The new bearer is minted after the clock has moved, so the age of the session cannot turn the
  // expected 410 into a 401.
  const std::string fresh = bearer();
  const Reply r = put(fresh, id, "text/plain", "abc");
  EXPECT_EQ(r.status, 410);
  EXPECT_EQ(r.json()["error"], "upload_expired");

  // Created after the clock change, so this upload is still open and the two exchanges below
  // differ only in their bearer.
  const std::string live = upload_id(fresh, "b.txt", 3, "text/plain");
  // The head is left without its closing blank line; each exchange adds the Authorization header
  // and then ends it. The three announced body bytes are never sent, which a normal client would
  // not do.
  const std::string head = "PUT /v1/support/uploads/" + live + "/content HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                           "Content-Type: text/plain\r\nContent-Length: 3\r\nExpect: 100-continue\r\n";
  // The 401 has to be the first and final answer. An interim 100 before it would invite the client
  // to send a body that is going to be refused.
  const std::string refused = raw_tls_exchange(origins().api, head + "Authorization: Bearer at_expired\r\n\r\n", 1500);
  EXPECT_THAT(refused, HasSubstr("HTTP/1.1 401"));
  EXPECT_THAT(refused, Not(HasSubstr("100 Continue")));
  const std::string accepted =
      raw_tls_exchange(origins().api, head + "Authorization: Bearer " + token() + "\r\n\r\n", 1000);
  // Exact equality also shows that no final response followed within the wait: the server is still
  // expecting the three bytes.
  EXPECT_EQ(accepted, "HTTP/1.1 100 Continue\r\n\r\n");
}

// Builds a payload that passes the rules, with its members in alphabetical order; ordered_json
// keeps the order of insertion, so new lines must go in their sorted place. An empty attachment id
// gives an empty list, not a list holding an empty string.
ojson payload(const std::string& attachment_id, const std::string& request_id = "req-00000001") {
  ojson p;
  p["attachmentIds"] = attachment_id.empty() ? ojson::array() : ojson::array({attachment_id});
  p["body"] = "Publishing stops at sheet 3.";
  p["category"] = "bug";
  p["clientMetadata"] = {{"clientVersion", "1.0.1"}, {"platform", "macos"}};
  p["clientRequestId"] = request_id;
  p["contactEmail"] = "alice@example.test";
  p["language"] = "en";
  p["source"] = "desktop";
  p["title"] = "Export fails";
  return p;
}

// The payload with one member replaced, keeping the alphabetical order.
ojson with(ojson p, const std::string& key, ojson value) {
  // The object is rebuilt because ordered_json would append a new key at the end. With
  // "otherCategory", the members up to "language" are copied, the new one goes in before "source",
  // and the rest follow. A null value removes the member. The input must already be sorted.
  ojson out;
  bool placed = false;
  for (auto it = p.begin(); it != p.end(); ++it) {
    if (!placed && it.key() >= key) {
      if (!value.is_null()) out[key] = value;
      placed = true;
      // The old member of the same name is skipped, since its replacement, or its removal, has
      // just been dealt with.
      if (it.key() == key) continue;
    }
    out[it.key()] = it.value();
  }
  // Reached when the key sorts after all existing members, so the loop found no place for it.
  if (!placed && !value.is_null()) out[key] = value;
  return out;
}

TEST_F(SupportRecords, ThreadPayloadsAreCheckedForShapeAndRules) {
  const std::string auth = bearer();
  const std::string url = origins().api + "/v1/support/threads";
  // 160 characters of three UTF-8 bytes each make 480 bytes. This title is accepted while 161
  // ASCII letters are refused, so the limit counts characters and not bytes.
  const std::string cjk160 = [] {
    std::string s;
    for (int i = 0; i < 160; ++i) s += "图";
    return s;
  }();
  const struct Case {
    const char* what;
    // The body is kept as text because member order is part of what is checked, and the first row
    // needs an order that the helpers do not produce.
    std::string body;
    long status;
    const char* error;
  } cases[] = {
      {"members out of order", R"({"body":"b","attachmentIds":[],"category":"bug","clientMetadata":{"clientVersion":"1.0.1","platform":"macos"},"clientRequestId":"req-00000001","contactEmail":"a@b","source":"desktop","title":"t"})",
       400, "invalid_payload"},
      {"unknown member", with(payload(""), "extra", 1).dump(), 400, "invalid_payload"},
      {"missing member", with(payload(""), "title", nullptr).dump(), 400, "invalid_payload"},
      {"untrimmed title", with(payload(""), "title", " Export").dump(), 400, "invalid_feedback"},
      {"161 scalar values", with(payload(""), "title", std::string(161, 'x')).dump(), 400, "invalid_feedback"},
      {"other without otherCategory", with(payload(""), "category", "other").dump(), 400, "invalid_feedback"},
      {"otherCategory for bug", with(payload(""), "otherCategory", "Printing").dump(), 400, "invalid_feedback"},
      {"wrong clientMetadata", with(payload(""), "clientMetadata", {{"clientVersion", "1.0.35"}, {"platform", "macos"}}).dump(),
       400, "invalid_feedback"},
      {"language fr", with(payload(""), "language", "fr").dump(), 400, "invalid_feedback"},
      {"short request id", payload("", "req-001").dump(), 400, "invalid_feedback"},
      {"unknown attachment", payload("att_unknown").dump(), 400, "attachment_not_found"},
      {"six attachments", with(payload(""), "attachmentIds", ojson::array({"a", "b", "c", "d", "e", "f"})).dump(), 400,
       "attachment_limit"},
      {"160 CJK characters", with(payload("", "req-cjk-0001"), "title", cjk160).dump(), 201, nullptr},
      {"other with its category",
       with(with(payload("", "req-other-01"), "category", "other"), "otherCategory", "Licensing").dump(), 201, nullptr},
  };
  // Wrong structure is answered with invalid_payload and wrong values with invalid_feedback. Six
  // made-up ids give attachment_limit and not attachment_not_found, so the count is checked before
  // the lookup. The two accepted rows have request ids of their own, as a shared one would make
  // the second a conflict.
  for (const Case& c : cases) {
    const Reply r = post_json(url, c.body, {auth});
    EXPECT_EQ(r.status, c.status) << c.what << " " << r.body;
    if (c.error) {
      EXPECT_EQ(r.json()["error"], c.error) << c.what;
    }
  }
}

TEST_F(SupportRecords, ThreadsTakeCompletedAttachmentsOnceAndReplayByRequestId) {
  const std::string auth = bearer();
  const std::string url = origins().api + "/v1/support/threads";
  const std::string att = attachment(auth);
  const std::string bob_att = attachment(bearer("acc_bob"));
  // Bob's attachment is complete, yet for Alice it does not exist. This refusal does not use up
  // its request id: the next request carries the same one and still creates a thread.
  EXPECT_EQ(post_json(url, payload(bob_att).dump(), {auth}).json()["error"], "attachment_not_found");

  const Reply created = post_json(url, payload(att).dump(), {auth});
  ASSERT_EQ(created.status, 201) << created.body;
  const auto thread = created.json()["thread"];
  EXPECT_THAT(thread["id"].get<std::string>(), ::testing::MatchesRegex("thr_[A-Za-z0-9_-]{16}"));
  EXPECT_EQ(thread["attachmentIds"], nlohmann::json::array({att}));
  EXPECT_EQ(thread["messages"][0]["author"], "user");

  // The same request id with the same payload returns the existing thread with 200 instead of 201;
  // with a changed title it is a conflict.
  const Reply replay = post_json(url, payload(att).dump(), {auth});
  EXPECT_EQ(replay.status, 200);
  EXPECT_EQ(replay.json()["thread"]["id"], thread["id"]);
  const Reply conflict = post_json(url, with(payload(att), "title", "Another").dump(), {auth});
  EXPECT_EQ(conflict.status, 409);
  EXPECT_EQ(conflict.json()["error"], "idempotency_conflict");
  // The fresh request id rules out a replay, so what is refused here is the second use of the
  // attachment.
  EXPECT_EQ(post_json(url, payload(att, "req-00000002").dump(), {auth}).json()["error"], "attachment_not_found")
      << "an attachment belongs to one thread";

  const auto threads = control().threads();
  // The seeded thread and the one created above; the replay, the conflict and the refusals added
  // none.
  ASSERT_EQ(threads.size(), 2u);
  EXPECT_EQ(threads[0]["id"], "thr_seed01");
  EXPECT_EQ(threads[1]["payloadKeys"],
            nlohmann::json::array({"attachmentIds", "body", "category", "clientMetadata", "clientRequestId",
                                   "contactEmail", "language", "source", "title"}));
  const auto uploads = control().uploads();
  // Index 0 is Alice's upload because hers was made before Bob's; swapping those two calls would
  // break this check and the one below.
  EXPECT_EQ(uploads[0]["threadId"], thread["id"]);
  // Attached: the content can no longer change.
  const Reply late = put(auth, uploads[0]["id"].get<std::string>(), "text/plain", "hello");
  EXPECT_EQ(late.status, 409);
  EXPECT_EQ(late.json()["error"], "upload_completed");
}

}  // namespace
}  // namespace webplatform::testing
