// Print-job reports and the notification inbox.
#include <gmock/gmock.h>

#include "support.h"

namespace webplatform::testing {
namespace {

class Records : public StandInTest {
 public:
  // Mints a new session on each call through the control side, so no sign-in route is involved,
  // and returns the whole header line ready for a headers list. Tests that send several requests
  // under one token keep the result.
  std::string bearer(const std::string& account = "acc_alice") {
    return "Authorization: Bearer " + control().mint_session(account)["accessToken"].get<std::string>();
  }
};

// The baseline the server accepts, with counts that agree: 2 succeeded and 1 failed make 3
// outputs. The jobId is fixed, so posting the report twice in one test gives a duplicate.
nlohmann::ordered_json good_report() {
  return {{"jobId", "job_" + std::string(32, 'a')}, {"mode", "cross_dwg"},
          {"namingResults", nlohmann::ordered_json::array({{{"expression", "{DWG}"}, {"result", "A-101"}}})},
          {"outputCount", 3}, {"successCount", 2}, {"failureCount", 1}, {"durationMs", 1200},
          {"clientVersion", "1.0.1"}};
}

// The repeat is answered 200 instead of 202 and leaves the total alone. Alice starts at 12 printed
// sheets and the report's successCount adds 2, which gives 14; counting the repeat too would give
// 16. Both submissions still appear in the control's list of reports.
TEST_F(Records, AValidReportRaisesThePrintedSheetsOnce) {
  const std::string auth = bearer();
  const std::string url = origins().api + "/v1/telemetry/print-jobs";
  EXPECT_EQ(post_json(url, good_report().dump(), {auth}).status, 202);
  const Reply repeat = post_json(url, good_report().dump(), {auth});
  EXPECT_EQ(repeat.status, 200);
  EXPECT_EQ(repeat.body, R"({"accepted":true,"duplicate":true})");
  EXPECT_EQ(get(origins().api + "/v1/me", {auth}).json()["stats"]["totalPrintedSheets"], 14);
  const auto reports = control().reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0]["valid"], true);
  EXPECT_EQ(reports[0]["clientGone"], false);
}

TEST_F(Records, InvalidReportsAreStoredWithTheirRule) {
  struct Case {
    std::string rule;
    std::function<void(nlohmann::ordered_json&)> change;
  };
  // Each change breaks one field, and the rule names what the server must blame. In the last case
  // 4 successes exceed the 3 outputs, although the number is well formed by itself.
  const std::vector<Case> cases = {
      {"jobId", [](auto& p) { p["jobId"] = "job_" + std::string(32, 'A'); }},
      {"mode", [](auto& p) { p["mode"] = "batch"; }},
      {"namingResults", [](auto& p) {
         // Starting from an empty array drops the baseline's one entry, so the loop leaves exactly
         // 501.
         p["namingResults"] = nlohmann::ordered_json::array();
         for (int i = 0; i < 501; ++i) p["namingResults"].push_back({{"expression", "x"}, {"result", "y"}});
       }},
      {"clientVersion", [](auto& p) { p["clientVersion"] = "1.0.34"; }},
      {"keys", [](auto& p) { p["extra"] = 1; }},
      {"successCount", [](auto& p) { p["successCount"] = 4; }},
  };
  const std::string auth = bearer();
  for (const auto& c : cases) {
    // A new baseline for each case keeps one case's change out of the next.
    auto payload = good_report();
    c.change(payload);
    const Reply reply = post_json(origins().api + "/v1/telemetry/print-jobs", payload.dump(), {auth});
    EXPECT_EQ(reply.status, 422) << c.rule;
    EXPECT_EQ(reply.json()["rule"], c.rule);
    // Rejected reports stay in the list from case to case, so the newest is at the back.
    EXPECT_EQ(control().reports().back()["valid"], false);
  }
}

TEST_F(Records, AReportAnsweredAfterTheClientLeftIsMarked) {
  // The server holds its answer for 800 ms while the client below gives up after 300 ms, so the
  // client has gone when the answer is due.
  control().add_fault({{"path", "/v1/telemetry/print-jobs"}, {"delayMs", 800}, {"passThrough", true}});
  Call call;
  call.method = "POST";
  call.url = origins().api + "/v1/telemetry/print-jobs";
  call.body = good_report().dump();
  call.headers = {bearer(), "Content-Type: application/json"};
  call.timeout_ms = 300;
  EXPECT_EQ(send(call).curl_code, 28);  // CURLE_OPERATION_TIMEDOUT
  // send returns while the server is still holding the request, so the test waits for the request
  // to be logged before it reads the reports.
  ASSERT_TRUE(control().wait_for({{"path", "/v1/telemetry/print-jobs"}}, 1, 3000));
  const auto reports = control().reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]["clientGone"], true);
}

// The 40 items added here join 5 seeded ones, one of them already read: 45 in total, 44 unread.
// Items come newest first, with ids running from 85 down to 41.
TEST_F(Records, NotificationPagesAndCursors) {
  for (int i = 0; i < 40; ++i) {
    control().add_notification({{"account", "acc_alice"}, {"title", "Item " + std::to_string(i)}, {"body", "b"}});
  }
  const std::string auth = bearer();
  const std::string base = origins().api + "/v1/notifications?pageSize=20";
  auto page = get(base, {auth}).json();
  EXPECT_EQ(page["items"].size(), 20u);
  EXPECT_EQ(page["total"], 45);
  EXPECT_EQ(page["unreadCount"], 44);
  std::vector<std::size_t> sizes = {page["items"].size()};
  // A null nextCursor marks the last page. The 45 items end on a page of 5, with no empty page
  // after it.
  while (!page["nextCursor"].is_null()) {
    page = get(base + "&cursor=" + page["nextCursor"].get<std::string>(), {auth}).json();
    sizes.push_back(page["items"].size());
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{20, 20, 5}));
  EXPECT_EQ(page["items"].back()["id"], 41);

  // The search ignores case, as "item" finds the 40 titles beginning "Item", and total counts the
  // matches, not the whole inbox.
  const auto first = get(origins().api + "/v1/notifications?pageSize=1&q=item", {auth}).json();
  EXPECT_EQ(first["total"], 40);
  const std::string cursor = first["nextCursor"];
  // A cursor belongs to the search it came from, so changing q makes it invalid instead of
  // restarting the list.
  EXPECT_EQ(get(origins().api + "/v1/notifications?pageSize=1&cursor=" + cursor + "&q=other", {auth}).json()["error"],
            "invalid_cursor");
  EXPECT_EQ(get(origins().api + "/v1/notifications?pageSize=1&cursor=" + cursor, {bearer("acc_bob")}).json()["error"],
            "invalid_cursor");
  // An empty cursor is taken as a request for the first page, which starts at the newest id.
  EXPECT_EQ(get(origins().api + "/v1/notifications?pageSize=5&cursor=", {auth}).json()["items"][0]["id"], 85);
  // A size out of range or not wholly numeric is an error; it is neither clamped nor cut to its
  // leading digits.
  for (const std::string size : {"0", "51", "20a", ""}) {
    EXPECT_EQ(get(origins().api + "/v1/notifications?pageSize=" + size, {auth}).json()["error"], "invalid_page_size")
        << size;
  }
  EXPECT_EQ(get(base + "&q=%20item", {auth}).json()["error"], "invalid_query");
  EXPECT_EQ(get(base + "&sort=new", {auth}).json()["error"], "invalid_request");
}

TEST_F(Records, ReadMarks) {
  const std::string auth = bearer();
  const std::string api = origins().api;
  const Reply one = post_json(api + "/v1/notifications/41/read", "{}", {auth});
  ASSERT_EQ(one.status, 200) << one.body;
  const std::string read_at = one.json()["notification"]["readAt"];
  EXPECT_FALSE(read_at.empty());
  // Four of the seeded items start unread, so reading item 41 leaves 3.
  EXPECT_EQ(one.json()["unreadCount"], 3);
  // With the clock moved on, a second read that rewrote readAt would show a different time.
  control().advance_clock(60);
  EXPECT_EQ(post_json(api + "/v1/notifications/41/read", "{}", {auth}).json()["notification"]["readAt"], read_at);
  EXPECT_EQ(post_json(api + "/v1/notifications/0/read", "{}", {auth}).json()["error"], "invalid_notification_id");
  EXPECT_EQ(post_json(api + "/v1/notifications/9007199254740992/read", "{}", {auth}).json()["error"],
            "invalid_notification_id");
  EXPECT_EQ(post_json(api + "/v1/notifications/41/read", "{}", {bearer("acc_bob")}).status, 404);

  // throughId is taken before the "Later" item exists, so read-all covers the 3 items still unread
  // and leaves the new one alone.
  const auto through = get(api + "/v1/notifications?pageSize=1", {auth}).json()["throughId"].get<int>();
  control().add_notification({{"account", "acc_alice"}, {"title", "Later"}, {"body", "b"}});
  const auto all = post_json(api + "/v1/notifications/read-all", nlohmann::json{{"throughId", through}}.dump(), {auth});
  EXPECT_EQ(all.json()["updated"], 3);
  EXPECT_EQ(all.json()["unreadCount"], 1) << "the item that came later stays unread";
  EXPECT_EQ(post_json(api + "/v1/notifications/read-all", R"({"throughId":-1})", {auth}).json()["error"],
            "invalid_through_id");
}

}  // namespace
}  // namespace webplatform::testing
