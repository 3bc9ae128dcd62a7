// Hub time-outs (shortened by the test settings), the /plotHub connection limit and the repair
// of invalid UTF-8 in /cadHub text frames.
#include "fake_plugin.h"
#include "http_client.h"
#include "raw_websocket.h"
#include "service_process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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
