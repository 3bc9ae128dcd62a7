// Hub time-outs (shortened by the test settings), the /plotHub connection limit and the repair
// of invalid UTF-8 in /cadHub text frames.
#include "fake_plugin.h"
#include "http_client.h"
#include "raw_websocket.h"
#include "service_process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <future>
#include <thread>

namespace plot_test {
namespace {

using nlohmann::json;

// Reads until the server closes the connection; true when it did within `wait`.
bool closed_within(RawWebSocket& ws, std::chrono::milliseconds wait) {
  const auto end = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < end) {
    auto f = ws.read_frame(std::chrono::milliseconds(100));
    if (f && f->opcode == 8) return true;
    if (!f && !ws.is_open()) return true;
  }
  return false;
}

TEST(HubLimits, HandshakeAndSilenceTimeOutsCloseBothHubs) {
  StartOptions o;
  o.env = {{"PELVAR_PLOT_TEST_HUB_HANDSHAKE_MS", "300"}, {"PELVAR_PLOT_TEST_HUB_SILENCE_MS", "600"}};
  auto svc = ServiceProcess::start(o);
  ASSERT_TRUE(svc);
  for (const std::string& target : {std::string("/plotHub"), FakePlugin::query_for(svc->instance_id(), "c1", {})}) {
    RawWebSocket no_handshake;
    ASSERT_EQ(no_handshake.connect(svc->port(), target), 101);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(closed_within(no_handshake, std::chrono::seconds(3))) << target;
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(250)) << target;

    RawWebSocket silent;
    ASSERT_EQ(silent.connect(svc->port(), target), 101);
    ASSERT_TRUE(silent.hub_handshake());
    // A ping keeps it open past the silence limit; then silence closes it.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    ASSERT_TRUE(silent.send_text("{\"type\":6}\x1e"));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    ASSERT_TRUE(silent.send_text("{\"type\":6}\x1e"));
    EXPECT_TRUE(closed_within(silent, std::chrono::seconds(3))) << target;
  }
  EXPECT_EQ(svc->stop(), 0);
}

TEST(HubLimits, PlotHubTakesSixtyFourConnections) {
  auto svc = ServiceProcess::start();
  ASSERT_TRUE(svc);
  std::vector<std::unique_ptr<RawWebSocket>> pages;
  for (int i = 0; i < 64; ++i) {
    pages.push_back(std::make_unique<RawWebSocket>());
    ASSERT_EQ(pages.back()->connect(svc->port(), "/plotHub"), 101) << i;
    ASSERT_TRUE(pages.back()->hub_handshake());
  }
  RawWebSocket one_more;
  EXPECT_EQ(one_more.connect(svc->port(), "/plotHub"), 503);
  pages.pop_back();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  RawWebSocket again;
  EXPECT_EQ(again.connect(svc->port(), "/plotHub"), 101);
  EXPECT_EQ(svc->stop(), 0);
}

// A page that stops reading while the client list keeps changing: past 1,000 records waiting
// for it the service closes that page (which reconnects), and a page that reads keeps its link.
TEST(HubLimits, APageThatStopsReadingIsClosedAtTheOutgoingQueueLimit) {
  StartOptions o;
  o.env = {{"PELVAR_PLOT_TEST_HUB_SILENCE_MS", "600000"}};  // however slow the machine, only the queue closes
  auto svc = ServiceProcess::start(o);
  ASSERT_TRUE(svc);
  RawWebSocket stuck;
  ASSERT_EQ(stuck.connect(svc->port(), "/plotHub"), 101);
  ASSERT_TRUE(stuck.hub_handshake());
  RawWebSocket reader;
  ASSERT_EQ(reader.connect(svc->port(), "/plotHub"), 101);
  ASSERT_TRUE(reader.hub_handshake());
  auto cad = FakePlugin::connect(svc->port(), svc->instance_id(), "c1", nullptr);
  ASSERT_TRUE(cad);
  std::atomic<bool> done{false};
  std::atomic<int> read{0};
  std::thread drain([&] {
    while (!done) {
      if (reader.read_text(std::chrono::milliseconds(200))) ++read;
    }
  });
  // Records of about 48 KiB each: 1,500 of them are far more than the socket buffers hold.
  const std::string long_path = "/p/" + std::string(48 * 1024, 'x');
  auto state = [&] { return json::parse(request(svc->port(), "GET", "/api/test/state").body); };
  for (int i = 0; i < 1500 && (i % 50 != 0 || state()["plotHubConnections"] == 2); ++i) {
    cad->send_state(true, "Plan.dwg", long_path + std::to_string(i % 2));
    if (i % 100 == 99) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (state()["plotHubConnections"] != 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(state()["plotHubConnections"], 1);
  EXPECT_NE(svc->stderr_text().find("outgoing queue full, closing"), std::string::npos);
  done = true;
  drain.join();
  EXPECT_GT(read.load(), 1000);
  EXPECT_TRUE(reader.send_text("{\"type\":6}\x1e"));
  cad.reset();
  EXPECT_EQ(svc->stop(), 0);
}

TEST(HubLimits, InvalidUtf8FromThePluginIsRepairedAndTheLinkStays) {
  auto svc = ServiceProcess::start();
  ASSERT_TRUE(svc);
  auto cad = FakePlugin::connect(svc->port(), svc->instance_id(), "c1",
                                 [](const Command&) { return Answer{Answer::never, true, ""}; });
  ASSERT_TRUE(cad);
  auto pending = std::async(std::launch::async, [&] { return request(svc->port(), "GET", "/api/proxy/c1/dwgpath"); });
  ASSERT_TRUE(cad->wait_commands(1));
  const auto id = cad->commands()[0].request_id;
  cad->send_record("{\"type\":1,\"target\":\"CadResult\",\"arguments\":[\"" + id + "\",\"true\",\"/p/a\xff\xfe.dwg\"]}\x1e");
  auto r = pending.get();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "/p/a\xef\xbf\xbd\xef\xbf\xbd.dwg");
  EXPECT_EQ(json::parse(request(svc->port(), "GET", "/api/clients").body).size(), 1u);
  cad.reset();
  EXPECT_EQ(svc->stop(), 0);
}

}  // namespace
}  // namespace plot_test
