// The support texts: feedback checks (scalar values, bytes and trimming as the platform
// counts them), the page languages, the inbox path, reply reading and the account pages.
#include "support/requests.h"

#include <gtest/gtest.h>

namespace support {
namespace {

// A form that passes every rule without attachments, language or otherCategory. The limit cases
// start from it and change one aspect, so a refusal points at that change.
FeedbackInput good_input() {
  FeedbackInput in;
  in.category = "bug";
  in.contact_email = "alice@example.test";
  in.title = "Export fails";
  in.body = "Publishing stops at sheet 3.";
  in.client_request_id = "req-00000001";
  return in;
}

// Repeats whole UTF-8 sequences, which std::string's count constructor cannot do as it repeats a
// single char. Zero times gives the empty text.
std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Limits are tried from both sides: a title of 160 characters passes and 161 fails, a request id
// of 7 fails and 8 passes. The Chinese title shows that bytes are not what counts, since its 160
// characters take 480; the two leading blanks show that counting precedes trimming, since 2 + 160
// exceeds the limit.
TEST(FeedbackPayload, EachRuleAtItsLimit) {
  const struct Case {
    const char* what;
    std::function<void(FeedbackInput&)> change;
    bool accepted;
  } cases[] = {
      {"the good form", [](FeedbackInput&) {}, true},
      {"160 characters and two leading blanks", [](auto& in) { in.title = "  " + std::string(160, 't'); }, false},
      {"160 Chinese characters (480 bytes)", [](auto& in) { in.title = repeat("图", 160); }, true},
      {"161 characters", [](auto& in) { in.title = std::string(161, 't'); }, false},
      {"80 emoji (160 UTF-16 units, 80 scalar values)", [](auto& in) { in.title = repeat("😀", 80); }, true},
      {"a blank title", [](auto& in) { in.title = " \t "; }, false},
      {"a body of 20,000", [](auto& in) { in.body = std::string(20000, 'b'); }, true},
      {"a body of 20,001", [](auto& in) { in.body = std::string(20001, 'b'); }, false},
      {"an ideographic-space body", [](auto& in) { in.body = "\xE3\x80\x80"; }, false},
      {"e-mail of 254", [](auto& in) { in.contact_email = std::string(252, 'a') + "@b"; }, true},
      {"e-mail of 255", [](auto& in) { in.contact_email = std::string(253, 'a') + "@b"; }, false},
      {"e-mail without @", [](auto& in) { in.contact_email = "alice.example.test"; }, false},
      {"category unknown", [](auto& in) { in.category = "praise"; }, false},
      {"other without otherCategory", [](auto& in) { in.category = "other"; }, false},
      {"other with blanks", [](auto& in) { in.category = "other", in.other_category = "   "; }, false},
      {"other of 100", [](auto& in) { in.category = "other", in.other_category = std::string(100, 'o'); }, true},
      {"other of 101", [](auto& in) { in.category = "other", in.other_category = std::string(101, 'o'); }, false},
      {"bug with an otherCategory of 500", [](auto& in) { in.other_category = std::string(500, 'o'); }, true},
      {"request id of 7", [](auto& in) { in.client_request_id = "req-001"; }, false},
      {"request id of 8", [](auto& in) { in.client_request_id = "req-0001"; }, true},
      {"request id of 100", [](auto& in) { in.client_request_id = std::string(100, 'r'); }, true},
      {"request id of 101", [](auto& in) { in.client_request_id = std::string(101, 'r'); }, false},
      {"attachment id with a dot", [](auto& in) { in.attachment_ids = {"att_a.b"}; }, false},
      {"five attachments", [](auto& in) { in.attachment_ids = {"a", "b", "c", "d", "e"}; }, true},
      {"six attachments", [](auto& in) { in.attachment_ids = {"a", "b", "c", "d", "e", "f"}; }, false},
  };
  for (const Case& c : cases) {
    // A fresh form per case, so that no edit carries over to the next.
    FeedbackInput in = good_input();
    c.change(in);
    auto payload = feedback_payload(in);
    EXPECT_EQ(payload.ok(), c.accepted) << c.what;
    // The code is the same for every rule, so it cannot tell which one fired; the label printed
    // with a failure names the case.
    if (!payload.ok()) {
      EXPECT_EQ(payload.error(), "invalid_feedback") << c.what;
    }
  }
}

// Compares the whole dump, so member order, trimming and the language mapping are held at once; a
// member added to feedback_payload must be added to this text too.
TEST(FeedbackPayload, MembersInAlphabeticalOrderTrimmedWithLanguageAndOtherOnlyWhenDue) {
  FeedbackInput in = good_input();
  in.category = "other";
  in.other_category = "  Licensing ";
  in.title = " Export fails\n";
  in.contact_email = " alice@example.test ";
  // Takes both steps of feedback_language: trimmed and lowered to zh-tw, then mapped to zh-Hant.
  in.language = " ZH-TW ";
  in.attachment_ids = {"att_1"};
  EXPECT_EQ(feedback_payload(in).value().dump(),
            R"({"attachmentIds":["att_1"],"body":"Publishing stops at sheet 3.","category":"other",)"
            R"("clientMetadata":{"clientVersion":"1.0.1","platform":"macos"},"clientRequestId":"req-00000001",)"
            R"("contactEmail":"alice@example.test","language":"zh-Hant","otherCategory":"Licensing",)"
            R"("source":"desktop","title":"Export fails"})");
  FeedbackInput bug = good_input();
  // With category bug this text must be dropped without causing a refusal.
  bug.other_category = "ignored";
  const auto plain = feedback_payload(bug).value();
  EXPECT_FALSE(plain.contains("otherCategory"));
  // An unset language leaves the member out altogether, rather than sending a null or the fallback
  // en.
  EXPECT_FALSE(plain.contains("language"));
}

TEST(FeedbackInputMembers, UnknownOrWronglyTypedMembersAreArgumentErrors) {
  // Holds the six required members and neither optional one, so its acceptance also shows that
  // language and otherCategory may be absent.
  const Json good = {{"category", "bug"},    {"contactEmail", "a@b"}, {"title", "t"},
                     {"body", "b"},          {"attachmentIds", Json::array()},
                     {"clientRequestId", "req-00000001"}};
  EXPECT_TRUE(read_feedback_input(good, "support_submit").ok());
  // The member cases copy the good object inside a lambda called on the spot, so the original
  // stays intact for the next one. The array case stops at the first check, before members are
  // looked at.
  const struct Case {
    const char* what;
    Json input;
    const char* error;
  } cases[] = {
      {"unknown member", [&] { Json j = good; j["priority"] = 1; return j; }(),
       "invalid args `input` for command `support_submit`: unknown member `priority`"},
      {"title as a number", [&] { Json j = good; j["title"] = 5; return j; }(),
       "invalid args `input` for command `support_submit`: member `title` must be a string"},
      {"ids not texts", [&] { Json j = good; j["attachmentIds"] = {1}; return j; }(),
       "invalid args `input` for command `support_submit`: member `attachmentIds` must be an array of strings"},
      {"missing body", [&] { Json j = good; j.erase("body"); return j; }(),
       "invalid args `input` for command `support_submit`: missing member `body`"},
      {"not an object", Json::array(), "invalid args `input` for command `support_submit`: expected an object"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_feedback_input(c.input, "support_submit").error(), c.error) << c.what;
}

// The three functions give different answers for the same input: en-US becomes en, zh-CN and en,
// while fr becomes en, zh-CN and zh-CN. Merging them into one helper would break these rows.
TEST(PageLanguages, EachFunctionWithItsOwnFallback) {
  const struct Case {
    const char* input;
    const char* feedback;
    const char* browser;
    const char* compose;
  } cases[] = {
      {"zh-Hant", "zh-Hant", "zh-Hant", "zh-Hant"}, {"zh-TW", "zh-Hant", "zh-Hant", "zh-Hant"},
      {"zh-CN", "zh-CN", "zh-CN", "zh-CN"},         {"en", "en", "en", "en"},
      {"en-US", "en", "zh-CN", "en"},               {"fr", "en", "zh-CN", "zh-CN"},
      {"", "en", "zh-CN", "zh-CN"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(feedback_language(c.input), c.feedback) << c.input;
    EXPECT_EQ(browser_destination(std::nullopt, c.input, false).value(),
              std::string("/account/?lang=") + c.browser + "#feedback")
        << c.input;
    EXPECT_EQ(feedback_compose_destination(c.input), std::string("/account/?lang=") + c.compose + "&compose=1#feedback");
  }
  // Trimming and lowering belong to feedback_language alone; the other two compare the text as
  // given.
  EXPECT_EQ(feedback_language(" zh-hant "), "zh-Hant");
  EXPECT_EQ(browser_destination("thr_abc", "en", true).value(), "/account/?lang=en&feedbackId=thr_abc#messages");
  // One character past the 128 that safe_id allows; the next line has an allowed length but holds
  // slashes and dots.
  EXPECT_EQ(browser_destination(std::string(129, 'a'), "en", true).error(), "invalid_feedback_id");
  EXPECT_EQ(browser_destination("thr/../x", "en", true).error(), "invalid_feedback_id");
}

// Covers both ends of the size range and the optional parts. A blank query is left out while an
// empty cursor is still written; a plus in the cursor becomes %2B, whereas the space inside the
// query becomes a plus.
TEST(InboxPath, SizeCursorAndQueryInOrder) {
  const struct Case {
    std::optional<std::string> cursor;
    std::optional<std::int64_t> size;
    std::optional<std::string> q;
    // The path when accepted, otherwise the error code. It is null in the two rows that check
    // acceptance alone: 200 letters, and 100 emoji, which are also 200 UTF-16 units.
    const char* expected;
    bool ok;
  } cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, "/v1/notifications?pageSize=20", true},
      {std::nullopt, 0, std::nullopt, "invalid_page_size", false},
      {std::nullopt, 51, std::nullopt, "invalid_page_size", false},
      {std::nullopt, 50, std::nullopt, "/v1/notifications?pageSize=50", true},
      {"", 1, std::nullopt, "/v1/notifications?pageSize=1&cursor=", true},
      {"nc_a+b/c", std::nullopt, " export PDF ", "/v1/notifications?pageSize=20&cursor=nc_a%2Bb%2Fc&q=export+PDF", true},
      {std::string(513, 'c'), std::nullopt, std::nullopt, "invalid_cursor", false},
      {std::nullopt, std::nullopt, "   ", "/v1/notifications?pageSize=20", true},
      {std::nullopt, std::nullopt, std::string(200, 'q'), nullptr, true},
      {std::nullopt, std::nullopt, repeat("😀", 100), nullptr, true},
      {std::nullopt, std::nullopt, repeat("😀", 100) + "q", "invalid_query", false},
      {std::nullopt, std::nullopt, "图纸", "/v1/notifications?pageSize=20&q=%E5%9B%BE%E7%BA%B8", true},
  };
  for (const Case& c : cases) {
    auto path = inbox_path(c.cursor, c.size, c.q);
    EXPECT_EQ(path.ok(), c.ok) << (c.expected ? c.expected : "");
    // Comparing a std::string with a null pointer is undefined, so rows without a text stop at the
    // check above.
    if (c.expected) {
      EXPECT_EQ(path.ok() ? path.value() : path.error(), c.expected);
    }
  }
}

// Shows which part of a reply wins. A body that is not JSON outranks even status 200; the JSON
// string under 404 is no object, so its text is not taken as the code; an empty `error` text is
// passed on as it is.
TEST(PlatformReplies, JsonFirstThenStatusThenTheErrorMember) {
  const struct Case {
    long status;
    const char* body;
    const char* expected;  // the value's dump or the error
    bool ok;
  } cases[] = {
      {201, R"({"thread":{"id":"thr_1"}})", R"({"thread":{"id":"thr_1"}})", true},
      {200, "[]", "[]", true},
      {500, "<html>Server Error</html>", "invalid_response", false},
      {200, "not json", "invalid_response", false},
      {403, R"({"error":"forbidden_thing"})", "forbidden_thing", false},
      {400, R"({"error":""})", "", false},
      {503, R"({"error":5})", "service_unavailable", false},
      {502, R"({"message":"x"})", "service_unavailable", false},
      {404, "\"not_found\"", "service_unavailable", false},
  };
  for (const Case& c : cases) {
    auto r = response(c.status, c.body);
    EXPECT_EQ(r.ok(), c.ok) << c.body;
    // dump() writes compact JSON in the original member order, so a value can be compared with the
    // body's own text.
    EXPECT_EQ(r.ok() ? r.value().dump() : r.error(), c.expected) << c.body;
  }
}

}  // namespace
}  // namespace support
