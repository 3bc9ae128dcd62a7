// Test helper: a TCP listener on 127.0.0.1 (port 0 unless a port is asked for) whose one
// session function runs on its own thread for each accepted connection.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace vkplugin {

class LoopbackTestServer {
 public:
  using Session = std::function<void(int fd)>;

  // When bind or listen fails, no thread starts and ok() stays false, so check it before using
  // port().
  explicit LoopbackTestServer(Session session, int port = 0) : session_(std::move(session)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 8) != 0) {
      ::close(listener_);
      listener_ = -1;
      return;
    }
    // With port 0 the system picks the port during bind, so the real number has to be read back.
    socklen_t size = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { AcceptLoop(); });
  }

  ~LoopbackTestServer() {
    stop_ = true;
    // The acceptor is joined first because it appends to sessions_ without a lock. A session that
    // never returns blocks the destructor here.
    if (acceptor_.joinable()) acceptor_.join();
    for (auto& t : sessions_) t.join();
    if (listener_ >= 0) ::close(listener_);
  }

  bool ok() const { return listener_ >= 0; }
  int port() const { return port_; }
  int accepted() const { return accepted_.load(); }

  static bool WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that
      // would end the test process.
      const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Reads until the request header ends (or the peer stops).
  static std::string ReadRequest(int fd) {
    std::string text;
    char buffer[1024];
    // Searching the whole text finds a terminator split across two reads. Body bytes that arrive
    // with the header stay in the result.
    while (text.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }

 private:
  void AcceptLoop() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      // The 50 ms timeout bounds how long an idle loop takes to notice stop_.
      if (::poll(&p, 1, 50) <= 0) continue;
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++accepted_;
      // The descriptor is closed once the session function returns, so that function must not
      // close it itself.
      sessions_.emplace_back([this, fd] {
        session_(fd);
        ::close(fd);
      });
    }
  }

  // Shared by all session threads, so it must tolerate concurrent calls.
  Session session_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  std::vector<std::thread> sessions_;
};

}  // namespace vkplugin
