// A client WebSocket written out by hand (RFC 6455 over a plain socket), so tests see every
// frame exactly as the service wrote it: FIN bit, opcode, payload.
#pragma once

#include "http_client.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace plot_test {

struct Frame {
  bool fin = false;
  int opcode = 0;
  std::string payload;
};

class RawWebSocket {
 public:
  RawWebSocket() = default;
  ~RawWebSocket();
  RawWebSocket(const RawWebSocket&) = delete;
  RawWebSocket& operator=(const RawWebSocket&) = delete;

  // Sends the upgrade request; returns the reply's status (101 when upgraded) and its text.
  int connect(int port, const std::string& target, const Headers& extra = {}, std::string* reply = nullptr);
  bool send_frame(int opcode, std::string_view payload);  // one masked frame with FIN
  bool send_text(std::string_view payload) { return send_frame(1, payload); }
  std::optional<Frame> read_frame(std::chrono::milliseconds timeout);
  // The next text frame's payload, skipping control frames; nullopt on time-out or close.
  std::optional<std::string> read_text(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Hub handshake: sends {"protocol":"json","version":1} and expects {}.
  bool hub_handshake();
  void drop();  // closes the TCP connection without a close frame
  bool is_open() const { return fd_ >= 0; }

 private:
  bool read_exact(char* out, std::size_t n, std::chrono::steady_clock::time_point deadline);
  // Read by a fake plug-in's reading thread while the test drops the connection.
  std::atomic<int> fd_{-1};
  std::string pending_;  // bytes read past the upgrade reply
  std::mutex send_mu_;
};

}  // namespace plot_test
