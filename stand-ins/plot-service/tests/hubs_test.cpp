// /plotHub and /cadHub against the real process: handshake, initial list, revisions,
// state changes, drops, replacement and groups.
#include "fake_plugin.h"
#include "http_client.h"
#include "raw_websocket.h"
#include "service_process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace plot_test {
namespace {

using nlohmann::json;

// Strips the one closing 0x1e and parses the rest without exceptions: missing, empty or
// unterminated text gives null, bad JSON a discarded value, and neither equals an expected record.
// A text must hold exactly one record, since a second 0x1e inside it makes the parse fail.
json record_of(const std::optional<std::string>& text) {
  if (!text || text->empty() || text->back() != '\x1e') return json();
  return json::parse(text->substr(0, text->size() - 1), nullptr, false);
}

// Each test runs against its own service process, so revisions start at 0 and the tests can assert
// exact numbers.
class Hubs : public testing::Test {
 protected:
  void SetUp() override {
    svc_ = ServiceProcess::start();
    ASSERT_TRUE(svc_);
  }
  // gtest calls this even when SetUp failed, and one test stops the service itself and clears
  // svc_, hence the null check.
  void TearDown() override {
    if (svc_) {
      EXPECT_EQ(svc_->stop(), 0);
    }
  }
  // Returns with the handshake done but the first list still unread. A test that looks for another
  // record must take that list off with next_list first.
  std::unique_ptr<RawWebSocket> page() {
    auto ws = std::make_unique<RawWebSocket>();
    EXPECT_EQ(ws->connect(svc_->port(), "/plotHub", {{"Origin", "pelvar-app://localhost"}}), 101);
    EXPECT_TRUE(ws->hub_handshake());
    return ws;
  }
  // The null handler is enough because no test here sends a command to the plug-in; `q` overrides
  // what the plug-in says about itself when it connects.
  std::unique_ptr<FakePlugin> plugin(const std::string& id, const std::map<std::string, std::string>& q = {}) {
    return FakePlugin::connect(svc_->port(), svc_->instance_id(), id, nullptr, q);
  }
  // The next CadClientsChanged argument seen by a page.
  static json next_list(RawWebSocket& ws) {
    // Takes exactly one record off the connection, so calls must match the broadcasts one for one
    // and in order.
    auto r = record_of(ws.read_text());
    EXPECT_EQ(r.value("target", ""), "CadClientsChanged") << r.dump();
    return r.is_object() && r.contains("arguments") ? r["arguments"][0] : json();
  }
  // Asks the service over HTTP, which leaves the records waiting on a page's connection untouched.
  std::uint64_t state_revision() {
    return json::parse(request(svc_->port(), "GET", "/api/test/state").body)["revision"].get<std::uint64_t>();
  }
  std::unique_ptr<ServiceProcess> svc_;
};

TEST_F(Hubs, PageGetsTheCurrentListRightAfterItsHandshake) {
  // The process id travels as query text, "77", and must come back in the list as the number 77.
  auto cad = plugin("c1", {{"activeDocumentName", "平面.dwg"}, {"processId", "77"}});
  ASSERT_TRUE(cad);
  auto ws = page();
  auto list = next_list(*ws);
  EXPECT_EQ(list["serviceInstanceId"], svc_->instance_id());
  // The plug-in joined before the page, so the page's first list already holds it at revision 1; a
  // page joining does not raise the number.
  EXPECT_EQ(list["revision"], 1);
  ASSERT_EQ(list["clients"].size(), 1u);
  const auto& c = list["clients"][0];
  std::vector<std::string> keys;
  for (const auto& [k, v] : c.items()) keys.push_back(k);
  std::sort(keys.begin(), keys.end());
  // The whole key set is compared, so a field added to or dropped from the client record fails
  // here.
  EXPECT_EQ(keys, (std::vector<std::string>{"activeDocumentName", "activeDocumentPath", "cadVersion", "clientId",
                                            "clientName", "connected", "connectedAt", "documentReady", "platform",
                                            "pluginVersion", "processId", "processName"}));
  EXPECT_EQ(c["clientId"], "c1");
  EXPECT_EQ(c["processId"], 77);
  EXPECT_EQ(c["activeDocumentName"], "平面.dwg");
  EXPECT_EQ(c["documentReady"], true);
  EXPECT_EQ(c["connected"], true);
  auto health = json::parse(request(svc_->port(), "GET", "/api/lifecycle/health").body);
  EXPECT_EQ(health["cadClientCount"], 1);
  // The HTTP list must hold the very object the hub sent, which keeps the two views of a client
  // identical.
  EXPECT_EQ(json::parse(request(svc_->port(), "GET", "/api/clients").body), json::array({c}));
}

TEST_F(Hubs, RevisionGrowsOnlyOnRealChanges) {
  auto ws = page();
  EXPECT_EQ(next_list(*ws)["revision"], 0);
  auto cad = plugin("c1");
  ASSERT_TRUE(cad);
  auto joined = next_list(*ws);
  EXPECT_EQ(joined["revision"], 1);
  EXPECT_EQ(joined["clients"][0]["clientId"], "c1");

  // Only one list is read for these two sends. Were the repeated state counted, that read would
  // give revision 2 with Plan.dwg and the check for Site.dwg would fail.
  cad->send_state(true, "Plan.dwg", "/p/Plan.dwg");  // what it already said: no change
  cad->send_state(false, "Site.dwg", "/p/Site.dwg");
  auto changed = next_list(*ws);
  EXPECT_EQ(changed["revision"], 2);
  EXPECT_EQ(changed["clients"][0]["activeDocumentPath"], "/p/Site.dwg");
  EXPECT_EQ(changed["clients"][0]["documentReady"], false);
  // Agrees with the last list the page saw, so no further change was counted without the page
  // having been told.
  EXPECT_EQ(state_revision(), 2u);

  cad->drop();
  auto gone = next_list(*ws);
  EXPECT_EQ(gone["revision"], 3);
  EXPECT_TRUE(gone["clients"].empty());

  // The same id coming back counts as a new change and the counter goes on from where it was: 1
  // joined, 2 state, 3 gone, 4 joined again.
  auto again = plugin("c1");
  ASSERT_TRUE(again);
  EXPECT_EQ(next_list(*ws)["revision"], 4);
}

TEST_F(Hubs, SecondConnectionWithTheSameIdReplacesTheFirst) {
  auto first = plugin("dup");
  ASSERT_TRUE(first);
  // `first` is still held here, so its link can only end from the service's side.
  auto second = plugin("dup");
  ASSERT_TRUE(second);
  EXPECT_TRUE(first->wait_closed(std::chrono::seconds(5)));
  auto clients = json::parse(request(svc_->port(), "GET", "/api/clients").body);
  ASSERT_EQ(clients.size(), 1u);
  // The replaced connection's drop must not remove the new one.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(json::parse(request(svc_->port(), "GET", "/api/clients").body).size(), 1u);
}

TEST_F(Hubs, GroupsCompletionsAndSeveralRecordsInOneMessage) {
  auto ws = page();
  next_list(*ws);
  // Four records in one text message, which the service must split at 0x1e and answer in order.
  // The first join has no invocationId and so gets no completion; the ping gets no reply at all.
  ASSERT_TRUE(ws->send_text(
      std::string(R"({"type":1,"target":"JoinTicketGroup","arguments":["tok-1"]})") + "\x1e" +
      R"({"type":1,"invocationId":"7","target":"JoinTicketGroup","arguments":["tok-2"]})" + "\x1e" +
      R"({"type":6})" + "\x1e" + R"({"type":1,"invocationId":"8","target":"Nope","arguments":[]})" + "\x1e"));
  EXPECT_EQ(record_of(ws->read_text()), json::parse(R"({"type":1,"target":"GroupJoined","arguments":["tok-1"]})"));
  // With an invocationId the join gives two records, GroupJoined first and the completion for "7"
  // after it.
  EXPECT_EQ(record_of(ws->read_text()), json::parse(R"({"type":1,"target":"GroupJoined","arguments":["tok-2"]})"));
  EXPECT_EQ(record_of(ws->read_text()), json::parse(R"({"type":3,"invocationId":"7"})"));
  // An unknown target is answered with an error completion for its own id, and the connection
  // stays open, as the count of 1 below shows.
  auto err = record_of(ws->read_text());
  EXPECT_EQ(err["type"], 3);
  EXPECT_EQ(err["invocationId"], "8");
  EXPECT_TRUE(err.contains("error"));
  auto state = json::parse(request(svc_->port(), "GET", "/api/test/state").body);
  EXPECT_EQ(state["groups"], json::parse(R"({"tok-1":1,"tok-2":1})"));
  EXPECT_EQ(state["plotHubConnections"], 1);
  ws->drop();
  // The service notices the drop in its own time, so this polls up to 200 times with 5 ms pauses,
  // about a second. Groups and connection count come from the same reply, so the groups must be
  // gone by the time the count is 0.
  for (int i = 0; i < 200; ++i) {
    state = json::parse(request(svc_->port(), "GET", "/api/test/state").body);
    if (state["plotHubConnections"] == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(state["groups"], json::object());
}

// The plug-in reads the 101 reply in one read of at most 4095 bytes, and no reply of the
// service names the library it is built with.
TEST_F(Hubs, UpgradeRepliesCarryOnlyTheHandshakeHeaders) {
  for (const std::string& target : {std::string("/plotHub"), FakePlugin::query_for(svc_->instance_id(), "c1", {})}) {
    RawWebSocket ws;
    std::string reply;
    ASSERT_EQ(ws.connect(svc_->port(), target, {}, &reply), 101) << reply;
    // Comparing the full reply makes any additional header a failure. The accept value is derived
    // from the client's key, so it holds only while RawWebSocket sends the same fixed key.
    EXPECT_EQ(reply,
              "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n")
        << target;
    EXPECT_TRUE(ws.hub_handshake()) << target;
  }
  RawWebSocket old_version;
  std::string refusal;
  // An unsupported WebSocket version is refused with a plain HTTP status, before any upgrade takes
  // place.
  EXPECT_EQ(old_version.connect(svc_->port(), "/plotHub", {{"Sec-WebSocket-Version", "8"}}, &refusal), 426) << refusal;
}

TEST_F(Hubs, AnotherProtocolIsRefusedAndClosed) {
  RawWebSocket ws;
  ASSERT_EQ(ws.connect(svc_->port(), "/plotHub"), 101);
  ASSERT_TRUE(ws.send_text(std::string(R"({"protocol":"messagepack","version":1})") + "\x1e"));
  // The refusal is sent as a handshake reply carrying an error, and only then comes the close
  // frame (opcode 8), so a client can read the reason.
  EXPECT_EQ(*ws.read_text(), std::string(R"({"error":"Requested protocol 'messagepack' version 1 is not available."})") +
                                 "\x1e");
  auto close = ws.read_frame(std::chrono::seconds(5));
  ASSERT_TRUE(close);
  EXPECT_EQ(close->opcode, 8);
}

TEST_F(Hubs, StopSaysGoodbyeToPagesAndClosesPlugins) {
  auto ws = page();
  next_list(*ws);
  auto cad = plugin("c1");
  ASSERT_TRUE(cad);
  // Takes off the list caused by the plug-in joining. With this and the initial list read, the
  // next text on the page is the goodbye.
  next_list(*ws);
  EXPECT_EQ(svc_->stop(), 0);
  // Read after the service has stopped: the record was sent before the end and waits in the page's
  // socket.
  EXPECT_EQ(*ws->read_text(), std::string("{\"type\":7}\x1e"));
  EXPECT_TRUE(cad->wait_closed(std::chrono::seconds(2)));
  // Keeps TearDown from stopping the same service a second time.
  svc_.reset();
}

}  // namespace
}  // namespace plot_test
