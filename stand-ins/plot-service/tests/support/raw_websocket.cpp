/*
 * Speaks the client side of WebSocket over a loopback TCP socket, building and parsing frames byte
 * by byte. connect() comes first: it sends the upgrade request and stops reading right after the
 * reply's blank line, which leaves the frames that follow for read_frame(). Reads go through
 * read_exact(), which drops the connection when the peer closes, while send_frame() and drop()
 * share send_mu_ so that the descriptor is not closed in the middle of a send.
 */
#include "raw_websocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <random>

namespace plot_test {

RawWebSocket::~RawWebSocket() { drop(); }

// shutdown() comes before close() so that a thread waiting in poll() on the socket wakes up.
// send_mu_ is not recursive, so this must not be called with it held; a second call finds -1 and
// does nothing.
void RawWebSocket::drop() {
  std::lock_guard lock(send_mu_);
  if (fd_ >= 0) {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
  }
  fd_ = -1;
}

// Returns 0 when the TCP connection or the send fails, or when no status line arrives. A refused
// upgrade can leave the socket open, so judge success by the 101 and not by is_open().
int RawWebSocket::connect(int port, const std::string& target, const Headers& extra, std::string* reply) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    drop();
    return 0;
  }
  int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::string req = "GET " + target + " HTTP/1.1\r\n";
  bool host_given = false;
  bool version_given = false;
  for (const auto& [k, v] : extra) {
    host_given = host_given || k == "Host";
    version_given = version_given || k == "Sec-WebSocket-Version";
  }
  if (!host_given) req += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  req += "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
  if (!version_given) req += "Sec-WebSocket-Version: 13\r\n";
  if (auto auth = authorization_for(port, extra)) req += auth->first + ": " + auth->second + "\r\n";
  for (const auto& [k, v] : extra) {
    if (k == "Authorization" && v.empty()) continue;
    req += k + ": " + v + "\r\n";
  }
  req += "\r\n";
  if (::send(fd_, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) return 0;
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // One byte at a time, because a larger read could swallow the start of the first frame.
  while (text.find("\r\n\r\n") == std::string::npos) {
    char c;
    if (!read_exact(&c, 1, deadline)) break;
    text.push_back(c);
  }
  int status = 0;
  // In "HTTP/1.1 101 ..." the status starts at offset 9, and atoi stops at the space after it.
  if (text.size() > 12) status = std::atoi(text.c_str() + 9);
  if (status != 101) {
    // Read the body of a refusal too, for the assertion messages.
    char buf[2048];
    // After a close by the peer fd_ is -1, which poll() ignores: it then just times out after 200
    // ms.
    pollfd pfd{fd_, POLLIN, 0};
    if (::poll(&pfd, 1, 200) > 0) {
      const auto n = ::recv(fd_, buf, sizeof buf, 0);
      if (n > 0) text.append(buf, static_cast<std::size_t>(n));
    }
  }
  if (reply) *reply = text;
  return status;
}

bool RawWebSocket::read_exact(char* out, std::size_t n, std::chrono::steady_clock::time_point deadline) {
  std::size_t done = 0;
  while (done < n && !pending_.empty()) {
    out[done++] = pending_.front();
    pending_.erase(0, 1);
  }
  while (done < n) {
    if (fd_ < 0) return false;
    // Worked out anew on each pass, so bytes that trickle in cannot stretch the deadline.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd pfd{fd_, POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(left)) <= 0) return false;
    const auto r = ::recv(fd_, out + done, n - done, 0);
    if (r <= 0) {
      drop();  // the peer closed or the connection failed
      return false;
    }
    done += static_cast<std::size_t>(r);
  }
  return true;
}

bool RawWebSocket::send_frame(int opcode, std::string_view payload) {
  static thread_local std::mt19937 rng{std::random_device{}()};
  std::string frame;
  frame.push_back(static_cast<char>(0x80 | opcode));
  const auto n = payload.size();
  // A payload of 300 bytes takes the second form: the marker 126, then 0x01 0x2C, high byte first.
  // The top bit of the first length byte says that a mask follows, which RFC 6455 demands of
  // clients.
  if (n < 126) {
    frame.push_back(static_cast<char>(0x80 | n));
  } else if (n < 65536) {
    frame.push_back(static_cast<char>(0x80 | 126));
    frame.push_back(static_cast<char>((n >> 8) & 0xFF));
    frame.push_back(static_cast<char>(n & 0xFF));
  } else {
    frame.push_back(static_cast<char>(0x80 | 127));
    for (int i = 7; i >= 0; --i) frame.push_back(static_cast<char>((static_cast<uint64_t>(n) >> (8 * i)) & 0xFF));
  }
  char key[4];
  for (auto& k : key) k = static_cast<char>(rng() & 0xFF);
  frame.append(key, 4);
  for (std::size_t i = 0; i < n; ++i) frame.push_back(static_cast<char>(payload[i] ^ key[i % 4]));
  // Held for the whole loop, since send() may take only part of a frame and another thread's frame
  // must not land in between.
  std::lock_guard lock(send_mu_);
  if (fd_ < 0) return false;
  std::size_t sent = 0;
  while (sent < frame.size()) {
    const auto r = ::send(fd_, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (r <= 0) return false;
    sent += static_cast<std::size_t>(r);
  }
  return true;
}

std::optional<Frame> RawWebSocket::read_frame(std::chrono::milliseconds timeout) {
  // Wait for the first byte only; once a frame has begun it is read whole, so a time-out
  // never leaves the stream in the middle of a frame.
  if (pending_.empty()) {
    if (fd_ < 0) return std::nullopt;
    pollfd pfd{fd_, POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  unsigned char head[2];
  if (!read_exact(reinterpret_cast<char*>(head), 2, deadline)) return std::nullopt;
  Frame f;
  f.fin = (head[0] & 0x80) != 0;
  f.opcode = head[0] & 0x0F;
  uint64_t len = head[1] & 0x7F;
  const bool masked = (head[1] & 0x80) != 0;
  if (len == 126 || len == 127) {
    unsigned char ext[8];
    const std::size_t k = len == 126 ? 2 : 8;
    if (!read_exact(reinterpret_cast<char*>(ext), k, deadline)) return std::nullopt;
    len = 0;
    for (std::size_t i = 0; i < k; ++i) len = (len << 8) | ext[i];
  }
  char mask[4] = {0, 0, 0, 0};
  if (masked && !read_exact(mask, 4, deadline)) return std::nullopt;
  f.payload.resize(len);
  if (len > 0 && !read_exact(f.payload.data(), len, deadline)) return std::nullopt;
  if (masked) {
    for (std::size_t i = 0; i < len; ++i) f.payload[i] = static_cast<char>(f.payload[i] ^ mask[i % 4]);
  }
  return f;
}

std::optional<std::string> RawWebSocket::read_text(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // A ping uses up part of the time and the loop goes on with what is left. Fragments are not
  // joined: a continuation frame comes back as its own string.
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    auto f = read_frame(left);
    if (!f) return std::nullopt;
    if (f->opcode == 8) return std::nullopt;
    if (f->opcode == 1 || f->opcode == 0) return f->payload;
  }
}

bool RawWebSocket::hub_handshake() {
  if (!send_text(std::string("{\"protocol\":\"json\",\"version\":1}\x1e"))) return false;
  auto reply = read_text();
  // The whole frame must be this one record, 0x1E terminator included; a further message in the
  // same frame makes the handshake fail.
  return reply && *reply == std::string("{}\x1e");
}

}  // namespace plot_test
