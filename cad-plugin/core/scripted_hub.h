// Test helper: a hub peer driven by the test over a real loopback WebSocket. It performs the
// upgrade and the hub handshake, sends what the test queues and records every frame the
// client sends.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loopback_test_server.h"
#include "ws_codec.h"

namespace vkplugin {

// Frames a server sends: unmasked, as RFC 6455 requires of servers.
inline std::string ServerFrame(std::uint8_t first, std::string_view payload, bool extended64 = false) {
  std::string f(1, static_cast<char>(first));
  if (extended64) {
    f.push_back(static_cast<char>(127));
    for (int i = 7; i >= 0; --i) f.push_back(static_cast<char>((payload.size() >> (i * 8)) & 0xFF));
  } else if (payload.size() < 126) {
    f.push_back(static_cast<char>(payload.size()));
  } else {
    f.push_back(static_cast<char>(126));
    f.push_back(static_cast<char>(payload.size() >> 8));
    f.push_back(static_cast<char>(payload.size() & 0xFF));
  }
  f.append(payload);
  return f;
}

// A hub peer driven by the test: it performs the upgrade and the handshake, then sends what
// the test queues and records every frame the client sends.
class ScriptedHub {
 public:
  explicit ScriptedHub(bool correct_accept = true)
      : correct_accept_(correct_accept), server_([this](int fd) { Session(fd); }) {}

  int port() const { return server_.port(); }
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(port()) + "/cadHub?clientId=1"; }

  void Push(std::string bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    outgoing_.push_back(std::move(bytes));
    changed_.notify_all();
  }
  void Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    close_ = true;
    changed_.notify_all();
  }

  // Waits until the client has sent `count` frames after the handshake.
  std::vector<vkws::Frame> WaitForFrames(std::size_t count, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return received_.size() >= count; });
    return received_;
  }
  std::string request() {
    std::lock_guard<std::mutex> lock(mutex_);
    return request_;
  }
  std::string handshake() {
    std::lock_guard<std::mutex> lock(mutex_);
    return handshake_;
  }
  ~ScriptedHub() { Close(); }

 private:
  void Session(int fd) {
    const std::string request = LoopbackTestServer::ReadRequest(fd);
    const std::string key_name = "Sec-WebSocket-Key: ";
    const std::size_t at = request.find(key_name);
    const std::string key = at == std::string::npos ? "" : request.substr(at + key_name.size(), 24);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      request_ = request;
    }
    LoopbackTestServer::WriteAll(
        fd, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nsec-websocket-accept: " +
                (correct_accept_ ? vkws::AcceptKeyFor(key) : std::string("wrong")) + "\r\n\r\n");
    const vkws::ReadFn read = [fd](void* buffer, std::size_t size) -> long {
      return static_cast<long>(::recv(fd, buffer, size, 0));
    };
    vkws::Frame frame;
    if (vkws::ReadFrame(read, frame) != vkws::ReadResult::kFrame) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      handshake_ = frame.payload;
    }
    LoopbackTestServer::WriteAll(fd, ServerFrame(0x81, "{}\x1e"));
    std::thread reader([&] {
      vkws::Frame f;
      while (vkws::ReadFrame(read, f) == vkws::ReadResult::kFrame) {
        std::lock_guard<std::mutex> lock(mutex_);
        received_.push_back(f);
        changed_.notify_all();
      }
    });
    for (;;) {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return close_ || !outgoing_.empty(); });
      if (!outgoing_.empty()) {
        const std::string bytes = outgoing_.front();
        outgoing_.pop_front();
        lock.unlock();
        LoopbackTestServer::WriteAll(fd, bytes);
        continue;
      }
      break;
    }
    ::shutdown(fd, SHUT_RDWR);
    reader.join();
  }

  bool correct_accept_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> outgoing_;
  std::vector<vkws::Frame> received_;
  std::string request_, handshake_;
  bool close_ = false;
  LoopbackTestServer server_;
};

}  // namespace vkplugin
