// The product port 8165: taken when free, and a busy 8165 falls back to a free port.
#include "http_client.h"
#include "service_process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <boost/asio/ip/tcp.hpp>

namespace plot_test {
namespace {

TEST(ProductPort, BusyPortFallsBackToAFreeOneWithAMatchingOrigin) {
  // Hold 8165 ourselves so the result does not depend on what else runs on the machine. An
  // earlier test's service on 8165 leaves its closed connections waiting on the port; only a
  // live listener may stop the hold, so the wait is allowed.
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor holder(ioc);
  boost::system::error_code ec;
  holder.open(boost::asio::ip::tcp::v4(), ec);
  holder.set_option(boost::asio::ip::tcp::acceptor::reuse_address(true), ec);
  holder.bind({boost::asio::ip::make_address_v4("127.0.0.1"), 8165}, ec);
  ASSERT_FALSE(ec) << "port 8165 is held by another program: run the tests in their own network namespace";
  holder.listen();

  StartOptions o;
  o.unset = {"PELVAR_PLOT_PORT"};
  auto svc = ServiceProcess::start(o);
  ASSERT_TRUE(svc);
  EXPECT_NE(svc->port(), 8165);
  auto j = nlohmann::json::parse(read_runtime_text(svc->home()));
  EXPECT_EQ(j["origin"], "http://127.0.0.1:" + std::to_string(svc->port()));
  EXPECT_EQ(request(svc->port(), "GET", "/api/lifecycle/health").status, 200);
  EXPECT_EQ(svc->stop(), 0);
}

TEST(ProductPort, FreePortIsTaken) {
  {
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::acceptor probe(ioc);
    boost::system::error_code ec;
    probe.open(boost::asio::ip::tcp::v4(), ec);
    probe.set_option(boost::asio::ip::tcp::acceptor::reuse_address(true), ec);
    probe.bind({boost::asio::ip::make_address_v4("127.0.0.1"), 8165}, ec);
    ASSERT_FALSE(ec) << "port 8165 is held by another program: run the tests in their own network namespace";
  }
  StartOptions o;
  o.unset = {"PELVAR_PLOT_PORT"};
  auto svc = ServiceProcess::start(o);
  ASSERT_TRUE(svc);
  EXPECT_EQ(svc->port(), 8165);
  auto r = request(8165, "GET", "/api/lifecycle/health", "", {{"Host", "127.0.0.1"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(svc->stop(), 0);
}

}  // namespace
}  // namespace plot_test
