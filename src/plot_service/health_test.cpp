// Health probes read at most a small reply, whatever answers on the port.
#include "plot_service/health.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace plot_service {
namespace {

// Answers every request on a loopback port with one fixed body, then closes.
class FixedReplyServer {
 public:
  // The body is made once the port is known, so a health reply can name it.
  explicit FixedReplyServer(std::function<std::string(std::uint16_t port)> make_body) {
    // The address keeps port 0, so bind lets the system pick a free port and getsockname reads
    // back which one it was. Tests running side by side then do not compete for a fixed number.
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(listen(fd_, 8), 0);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Must be set before the thread starts, because serve reads body_ without a lock.
    body_ = make_body(port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~FixedReplyServer() {
    // Makes the blocked accept fail, which is the one way out of serve; without it join would wait
    // forever.
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  std::uint16_t port() const { return port_; }
  std::size_t sent() const { return sent_.load(); }

 private:
  void serve() {
    for (;;) {
      const int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string request;
      char buf[4096];
      // Reads up to the blank line that ends the request headers.
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
      }
      // With no Content-Length, closing the connection marks the end of the body. The client
      // cannot know the size ahead and has to count what arrives.
      const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n" + body_;
      std::size_t off = 0;
      while (off < reply.size()) {
        // A client that stops at its limit closes early; without MSG_NOSIGNAL the next send could
        // end the test process with SIGPIPE.
        const ssize_t n = send(c, reply.data() + off, reply.size() - off, MSG_NOSIGNAL);
        if (n <= 0) break;
        off += static_cast<std::size_t>(n);
      }
      sent_ += off;
      close(c);
    }
  }
  std::string body_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<std::size_t> sent_{0};
  std::thread thread_;
};

// Leading spaces are legal JSON whitespace, so padding changes the size of the reply but not its
// meaning.
std::string health_body(std::uint16_t port, std::size_t padding) {
  return std::string(padding, ' ') + R"({"protocolVersion":1,"port":)" + std::to_string(port) +
         R"(,"pid":42,"instanceId":"i-1","serviceVersion":"1.0.0"})";
}

TEST(PlotHealth, AReplyWithinTheLimitIsRead) {
  FixedReplyServer server([](std::uint16_t port) { return health_body(port, 1000); });
  auto reply = health_at_port(server.port());
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply.value()["instanceId"], "i-1");
}

// The padding alone is 65536 bytes and uses up the whole limit, so the object after it goes over.
// The same text would parse if it were read.
TEST(PlotHealth, AReplyOverTheLimitIsRefusedEvenWhenItIsValid) {
  FixedReplyServer server([](std::uint16_t port) { return health_body(port, kHealthReplyLimit); });
  auto reply = health_at_port(server.port());
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "The reply is larger than 65536 bytes");
}

TEST(PlotHealth, AnEndlessReplyIsCutAtTheLimit) {
  // 4 MiB is 64 times the limit. The text is also broken JSON, so getting the size error shows
  // that the parser was not reached.
  FixedReplyServer server([](std::uint16_t) { return std::string(4 * 1024 * 1024, '['); });
  auto reply = health_at_port(server.port());
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "The reply is larger than 65536 bytes");
}

}  // namespace
}  // namespace plot_service
