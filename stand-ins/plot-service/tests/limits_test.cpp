// Resource limits of the real process: deep JSON, declared body sizes, the connection cap and
// running out of descriptors.
#include "http_client.h"
#include "service_process.h"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace plot_test {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

std::vector<tcp::socket> open_idle(asio::io_context& io, int port, int n) {
  std::vector<tcp::socket> sockets;
  const tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port));
  for (int i = 0; i < n; ++i) {
    tcp::socket s(io);
    boost::system::error_code ec;
    s.connect(ep, ec);
    if (ec) break;
    sockets.push_back(std::move(s));
  }
  return sockets;
}

// User plus system CPU time of a process, in clock ticks.
long cpu_ticks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string f;
  long utime = 0, stime = 0;
  for (int i = 3; fields >> f; ++i) {
    if (i == 14) utime = std::stol(f);
    if (i == 15) {
      stime = std::stol(f);
      break;
    }
  }
  return utime + stime;
}

// The peak resident size of a process (VmHWM), in KiB.
long peak_memory_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Polls `probe` until it is true or `wait` passes.
template <typename F>
bool eventually(F probe, std::chrono::milliseconds wait = std::chrono::seconds(5)) {
  const auto end = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < end) {
    if (probe()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return probe();
}

TEST(Limits, DeeplyNestedJsonIs400OnEveryRouteAndTheServiceKeepsServing) {
  auto svc = ServiceProcess::start();
  ASSERT_TRUE(svc);
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string open_only(8 * 1024 * 1024 - 16, '[');
  struct Case {
    const char* method;
    const char* target;
  };
  for (const auto& c : std::vector<Case>{{"POST", "/api/templates"},
                                         {"PUT", "/api/templates/tpl-default"},
                                         {"POST", "/api/templates/import"},
                                         {"POST", "/api/templates/reset"},
                                         {"POST", "/api/userprefs/batch"},
                                         {"PUT", "/api/userprefs/printer"},
                                         {"POST", "/api/platform/session"},
                                         {"POST", "/api/naming/single"},
                                         {"POST", "/api/naming/merge"},
                                         {"POST", "/api/naming/ensure-dirs"},
                                         {"POST", "/api/test/faults"}}) {
    EXPECT_EQ(request(svc->port(), c.method, c.target, deep).status, 400) << c.target;
  }
  EXPECT_EQ(request(svc->port(), "POST", "/api/templates", open_only).status, 400);
  // Refused before parsing: a parser would build millions of nested arrays first.
  EXPECT_LT(peak_memory_kib(svc->pid()), 200 * 1024);
  EXPECT_EQ(request(svc->port(), "GET", "/api/lifecycle/health").status, 200);
  EXPECT_EQ(svc->stop(), 0);
}

TEST(Limits, ADeclaredLengthOverTheLimitIsAnswered413) {
  auto svc = ServiceProcess::start();
  ASSERT_TRUE(svc);
  const std::string host = "Host: 127.0.0.1:" + std::to_string(svc->port()) + "\r\n";
  for (const char* length : {"9000000", "100000000", "99999999999"}) {
    const auto reply = raw_exchange(svc->port(), std::string("POST /api/templates HTTP/1.1\r\n") + host +
                                                     "Content-Length: " + length + "\r\n\r\n");
    EXPECT_EQ(reply.rfind("HTTP/1.1 413 ", 0), 0u) << length << ": " << reply;
    EXPECT_NE(reply.find("Request body too large"), std::string::npos);
  }
  EXPECT_EQ(svc->stop(), 0);
}

TEST(Limits, PastTheConnectionCapOnlyHealthIsServed) {
  auto svc = ServiceProcess::start();
  ASSERT_TRUE(svc);
  asio::io_context io;
  constexpr int kCap = 256;
  auto idle = open_idle(io, svc->port(), kCap);
  ASSERT_EQ(static_cast<int>(idle.size()), kCap);
  Response refused;
  EXPECT_TRUE(eventually([&] {
    refused = request(svc->port(), "GET", "/api/clients");
    return refused.status == 503;
  }));
  EXPECT_EQ(refused.body, "Too many connections to the Plot service");
  EXPECT_EQ(request(svc->port(), "GET", "/api/lifecycle/health").status, 200);
  idle.clear();
  EXPECT_TRUE(eventually([&] { return request(svc->port(), "GET", "/api/clients").status == 200; }));
  EXPECT_EQ(svc->stop(), 0);
}

// The lowest descriptor number the process has free: a new descriptor always takes the
// lowest one, so with the soft limit there it can open none, whatever holes lie above.
rlim_t lowest_free_descriptor(pid_t pid) {
  std::set<long> used;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    used.insert(std::stol(e.path().filename().string()));
  }
  rlim_t fd = 0;
  while (used.count(static_cast<long>(fd))) ++fd;
  return fd;
}

TEST(Limits, OutOfDescriptorsTheAcceptLoopBacksOffAndRecovers) {
  auto svc = ServiceProcess::start();
  ASSERT_TRUE(svc);
  // No connection can be accepted, whatever the cap.
  ASSERT_TRUE(set_soft_descriptor_limit(svc->pid(), lowest_free_descriptor(svc->pid())));
  asio::io_context io;
  auto idle = open_idle(io, svc->port(), 80);  // the backlog holds what the service cannot accept
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const long before = cpu_ticks(svc->pid());
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long used = cpu_ticks(svc->pid()) - before;
  EXPECT_LT(used, 20) << "the service spun for " << used << " ticks in one second";
  idle.clear();
  ASSERT_TRUE(set_soft_descriptor_limit(svc->pid(), 1024));
  EXPECT_TRUE(eventually([&] { return request(svc->port(), "GET", "/api/lifecycle/health").status == 200; },
                         std::chrono::seconds(10)));
  EXPECT_NE(svc->stderr_text().find("backing off"), std::string::npos);
  EXPECT_EQ(svc->stop(), 0);
}

// With 64 descriptors (a low limit a user can set) and 80 connections left open by a client,
// the connections idle longest are closed to make room, so health still answers and the
// shell's supervision sees a live service.
TEST(Limits, UnderALowDescriptorLimitTheIdlestConnectionsMakeRoomAndHealthAnswers) {
  auto svc = ServiceProcess::start();
  ASSERT_TRUE(svc);
  ASSERT_TRUE(set_soft_descriptor_limit(svc->pid(), 64));
  asio::io_context io;
  auto idle = open_idle(io, svc->port(), 80);
  ASSERT_EQ(idle.size(), 80u);
  // Well before the 60 s after which idle connections would end by themselves.
  const std::string health = "GET /api/lifecycle/health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(svc->port()) +
                             "\r\nConnection: close\r\n\r\n";
  std::string reply;
  EXPECT_TRUE(eventually([&] {
    reply = raw_exchange(svc->port(), health, std::chrono::seconds(5));
    return reply.rfind("HTTP/1.1 200 ", 0) == 0;
  }, std::chrono::seconds(15))) << reply;
  // The first connections opened were the ones closed: the service ended them.
  idle.front().non_blocking(false);
  char byte;
  boost::system::error_code ec;
  idle.front().read_some(asio::buffer(&byte, 1), ec);
  EXPECT_EQ(ec, asio::error::eof);
  ASSERT_TRUE(set_soft_descriptor_limit(svc->pid(), 1024));
  idle.clear();
  EXPECT_EQ(svc->stop(), 0);
}

}  // namespace
}  // namespace plot_test
