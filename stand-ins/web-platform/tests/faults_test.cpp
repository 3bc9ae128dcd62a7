// Scripted faults and the control API itself.
#include <gmock/gmock.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "support.h"

namespace webplatform::testing {
namespace {

class Faults : public StandInTest {};

TEST_F(Faults, ARawTextBodyReachesTheClientByteForByte) {
  // With no "times" member the fault serves one request, so the first get receives the scripted
  // text and the second the real manifest. The two stars stand for the segments darwin and
  // aarch64. The text repeats "version" on purpose: parsing and writing it again would leave one
  // member, so the comparison uses the raw body.
  control().add_fault({{"listener", "update"},
                       {"path", "/api/releases/latest/*/*"},
                       {"respond", {{"status", 200}, {"text", R"({"version":"1","version":"2"})"}}}});
  EXPECT_EQ(get(origins().update + "/api/releases/latest/darwin/aarch64").body, R"({"version":"1","version":"2"})");
  EXPECT_EQ(get(origins().update + "/api/releases/latest/darwin/aarch64").json()["version"], "1.0.35")
      << "times defaults to one";
}

TEST_F(Faults, SkipTimesAndPresets) {
  const std::string access = control().mint_session("acc_alice")["accessToken"];
  // Skip is spent before times: request 1 passes to the real route, requests 2 and 3 get the
  // preset, and request 4 is real again. The preset's body is checked on the second request and
  // its status on the third.
  control().add_fault({{"path", "/v1/me"}, {"skip", 1}, {"times", 2}, {"respond", {{"preset", "emptyMessage500"}}}});
  const std::vector<std::string> bearer = {"Authorization: Bearer " + access};
  EXPECT_EQ(get(origins().api + "/v1/me", bearer).status, 200);
  EXPECT_EQ(get(origins().api + "/v1/me", bearer).body, R"({"message":""})");
  EXPECT_EQ(get(origins().api + "/v1/me", bearer).status, 500);
  EXPECT_EQ(get(origins().api + "/v1/me", bearer).status, 200);
  const auto log = control().log({{"path", "/v1/me"}});
  // Entries are oldest first, so log[0] is the skipped request, which names no fault although the
  // path matched.
  EXPECT_TRUE(log[0]["fault"].is_null());
  EXPECT_EQ(log[1]["fault"], 1);
}

TEST_F(Faults, DelayWithPassThroughGivesTheRealAnswerLate) {
  control().add_fault({{"path", "/api/releases/latest/darwin/aarch64"}, {"delayMs", 300}, {"passThrough", true}});
  const auto started = std::chrono::steady_clock::now();
  const Reply reply = get(origins().update + "/api/releases/latest/darwin/aarch64");
  // Only a lower bound is checked, so a slow machine cannot fail the test.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
  EXPECT_EQ(reply.json()["version"], "1.0.35");
}

TEST_F(Faults, HoldAndRelease) {
  const int id = control().add_fault(
      {{"path", "/api/releases/latest/darwin/aarch64"}, {"hold", true}, {"passThrough", true}});
  // The get blocks until the release, so it needs its own thread. Without std::launch::async the
  // call could be deferred until pending.get(), and nothing would ever be held.
  auto pending = std::async(std::launch::async, [&] { return get(origins().update + "/api/releases/latest/darwin/aarch64"); });
  // Waits up to 200 × 10 ms, about two seconds, for the request to arrive.
  for (int i = 0; i < 200 && control().held(id) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(control().held(id), 1);
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  control().release(id);
  EXPECT_EQ(pending.get().status, 200);
}

TEST_F(Faults, DropModesCutTheConnection) {
  struct Case {
    std::string drop;
    int curl_code;
  };
  // The numbers are libcurl's results: 52 is an empty reply, 18 a body shorter than announced, and
  // 56 a failure while receiving.
  const std::vector<Case> cases = {{"before-response", 52}, {"mid-body", 18}, {"reset", 56}};
  for (const auto& c : cases) {
    // Each fault serves one request, so no case leaves one behind for the next.
    control().add_fault({{"path", "/api/releases/latest/darwin/aarch64"},
                         {"drop", c.drop},
                         {"respond", {{"status", 200}, {"text", std::string(4000, 'x')}}}});
    EXPECT_EQ(get(origins().update + "/api/releases/latest/darwin/aarch64").curl_code, c.curl_code) << c.drop;
  }
}

TEST_F(Faults, ResetKeepsTheCaPortsAndOverrideFile) {
  const std::string before = origins().api;
  const auto access = control().mint_session("acc_alice")["accessToken"].get<std::string>();
  control().add_fault({{"path", "/v1/me"}, {"times", "always"}, {"respond", {{"status", 503}}}});
  control().reset();
  // Has to come before the get below, which would add an entry.
  EXPECT_TRUE(control().log().empty());
  // A surviving fault would answer 503 and a surviving token 200, so 401 proves both are gone.
  EXPECT_EQ(get(origins().api + "/v1/me", {"Authorization: Bearer " + access}).status, 401) << "faults and tokens gone";
  EXPECT_EQ(origins().api, before);
  EXPECT_TRUE(std::filesystem::exists(platform().override_file()));
  const auto override_values = nlohmann::json::parse(std::ifstream(platform().override_file()));
  EXPECT_EQ(override_values["apiOrigin"], before);
  EXPECT_EQ(override_values["caFile"], platform().ca_file().string());
  // Adding or removing a member of the override file means changing this count.
  EXPECT_EQ(override_values.size(), 7u);
}

TEST_F(Faults, TheControlApiNeedsItsToken) {
  EXPECT_EQ(get(origins().control + "/health").status, 401);
  EXPECT_EQ(get(origins().control + "/health", {"X-Control-Token: wrong"}).status, 401);
  EXPECT_EQ(get(origins().control + "/health", {"X-Control-Token: " + platform().control_token()}).status, 200);
}

TEST_F(Faults, LogWaitReturnsOnceEntriesMatch) {
  auto waiter = std::async(std::launch::async, [&] {
    return control().call("POST", "/log/wait", {{"filter", {{"path", "/v1/me"}}}, {"count", 1}, {"timeoutMs", 3000}});
  });
  get(origins().api + "/v1/me");
  EXPECT_EQ(waiter.get().first, 200);
  // Nothing requests /x, so the 50 ms run out and the wait answers 408.
  EXPECT_EQ(control().call("POST", "/log/wait", {{"filter", {{"path", "/x"}}}, {"timeoutMs", 50}}).first, 408);
}

}  // namespace
}  // namespace webplatform::testing
