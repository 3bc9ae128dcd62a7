#include "hub_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

#include "hub_records.h"
#include "json_text.h"
#include "ws_codec.h"

namespace vkplugin {

namespace {

constexpr int kConnectTimeoutMs = 2000;
constexpr int kReplyTimeoutMs = 5000;
constexpr int kSendTimeoutMs = 5000;
constexpr std::int64_t kHeartbeatIntervalMs = 10000;
constexpr const char* kHandshakeRecord = "{\"protocol\":\"json\",\"version\":1}";
constexpr const char* kPingRecord = "{\"type\":6}";

// The one hub link of the process and its receive thread. Lock order: handlerMutex, then the
// caller's own locks, then sendMutex (innermost).
struct Link {
  int socket = -1;
  std::atomic<bool> connected{false};
  std::atomic<std::uint64_t> connectionGeneration{0};
  std::atomic<std::int64_t> lastHeartbeatMs{0};
  VkWebSocket::Handler handler;
  std::thread recvThread;
  std::mutex sendMutex;     // one whole frame at a time; also guards socket
  std::mutex handlerMutex;  // held while the handler runs; guards handler
  std::mutex connectMutex;  // serialises Connect with the clean-up part of Disconnect
};

Link& TheLink() {
  static Link link;
  return link;
}

std::mt19937& RandomEngine() {
  thread_local std::mt19937 engine = [] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device(),
                       static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count())};
    return std::mt19937(seed);
  }();
  return engine;
}

std::array<std::uint8_t, 4> NewMask() {
  std::uniform_int_distribution<int> byte(0, 255);
  auto& engine = RandomEngine();
  return {static_cast<std::uint8_t>(byte(engine)), static_cast<std::uint8_t>(byte(engine)),
          static_cast<std::uint8_t>(byte(engine)), static_cast<std::uint8_t>(byte(engine))};
}

std::int64_t SteadyClockMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void SetConnectionState(bool up) {
  TheLink().connectionGeneration.fetch_add(1);
  TheLink().connected.store(up);
}

void SetTimeout(int fd, int option, int ms) {
  timeval tv{};
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

// Writes every byte; never raises SIGPIPE; the socket's send time-out bounds each write.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

using Deadline = std::chrono::steady_clock::time_point;

Deadline DeadlineIn(int ms) { return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms); }

// Waits until the socket is readable or the deadline passes. The deadline bounds the whole
// step, so a peer that sends one byte at a time cannot stretch it.
bool WaitReadable(int fd, Deadline deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int rc = ::poll(&p, 1, static_cast<int>(left.count()));
    if (rc < 0 && errno == EINTR) continue;
    return rc > 0;
  }
}

// A reader that fails once the deadline has passed.
vkws::ReadFn DeadlineReader(int fd, Deadline deadline) {
  return [fd, deadline](void* buffer, std::size_t size) -> long {
    for (;;) {
      if (!WaitReadable(fd, deadline)) return -1;
      const ssize_t n = ::recv(fd, buffer, size, 0);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      return static_cast<long>(n);
    }
  };
}

vkws::ReadFn SocketReader(int fd) {
  return [fd](void* buffer, std::size_t size) -> long {
    for (;;) {
      const ssize_t n = ::recv(fd, buffer, size, 0);
      if (n < 0 && errno == EINTR) continue;
      return static_cast<long>(n);
    }
  };
}

// Writes one frame under the send lock; false when there is no socket or the write fails.
bool WriteFrame(std::string_view payload, std::uint8_t opcode) {
  std::lock_guard<std::mutex> lock(TheLink().sendMutex);
  if (TheLink().socket < 0) return false;
  return WriteAll(TheLink().socket, vkws::BuildFrame(payload, opcode, NewMask()));
}

bool ConnectWithTimeout(int fd, const sockaddr* address, socklen_t length, int timeout_ms) {
  const int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return false;
  int rc = ::connect(fd, address, length);
  if (rc < 0 && errno != EINPROGRESS) return false;
  if (rc < 0) {
    pollfd p{fd, POLLOUT, 0};
    do {
      rc = ::poll(&p, 1, timeout_ms);
    } while (rc < 0 && errno == EINTR);
    if (rc <= 0) return false;
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) < 0 || error != 0) return false;
  }
  return fcntl(fd, F_SETFL, flags) == 0;
}

std::string ToLower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// A 101 reply whose Sec-WebSocket-Accept matches the key.
bool UpgradeAccepted(std::string_view reply, const std::string& key) {
  const std::size_t line_end = reply.find("\r\n");
  if (line_end == std::string_view::npos) return false;
  const std::string_view status = reply.substr(0, line_end);
  if (status.substr(0, 5) != "HTTP/" || status.find(" 101") == std::string_view::npos) return false;
  const std::string lower = ToLower(reply);
  const std::string name = "\r\nsec-websocket-accept:";
  const std::size_t at = lower.find(name);
  if (at == std::string::npos) return false;
  std::size_t begin = at + name.size();
  const std::size_t end = reply.find("\r\n", begin);
  if (end == std::string_view::npos) return false;
  std::string_view value = reply.substr(begin, end - begin);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  return value == vkws::AcceptKeyFor(key);
}

// Reads the upgrade reply up to the end of its header, in at most 4095 bytes, before the
// deadline.
bool ReadUpgradeReply(int fd, std::string& reply, Deadline deadline) {
  char buffer[4096];
  std::size_t used = 0;
  while (used < sizeof buffer - 1) {
    if (!WaitReadable(fd, deadline)) return false;
    const ssize_t n = ::recv(fd, buffer + used, sizeof buffer - 1 - used, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    used += static_cast<std::size_t>(n);
    reply.assign(buffer, used);
    if (reply.find("\r\n\r\n") != std::string::npos) return true;
  }
  return false;
}

// Closes the socket of a failed connect unless a disconnect has closed it already.
void AbandonSocket(int fd) {
  std::lock_guard<std::mutex> lock(TheLink().sendMutex);
  if (TheLink().socket == fd) {
    ::close(fd);
    TheLink().socket = -1;
  }
}

// Ends what is left of an earlier link: wakes and joins its receive thread and closes its
// socket. The caller holds TheLink().connectMutex.
void CleanupLocked() {
  {
    std::lock_guard<std::mutex> lock(TheLink().sendMutex);
    if (TheLink().socket >= 0) ::shutdown(TheLink().socket, SHUT_RDWR);
  }
  if (TheLink().recvThread.joinable() && TheLink().recvThread.get_id() != std::this_thread::get_id()) TheLink().recvThread.join();
  std::lock_guard<std::mutex> lock(TheLink().sendMutex);
  if (TheLink().socket >= 0) {
    ::close(TheLink().socket);
    TheLink().socket = -1;
  }
}

void HandleMessage(std::string_view message) {
  for (const auto record : vkws::SplitRecords(message)) VkWebSocket::HandleRecord(record);
}

void RecvLoop(int fd) {
  try {
    const vkws::ReadFn read = SocketReader(fd);
    vkws::MessageAssembler assembler;
    vkws::Frame frame;
    while (TheLink().connected.load()) {
      const vkws::ReadResult result = vkws::ReadFrame(read, frame);
      if ((result == vkws::ReadResult::kFrame || result == vkws::ReadResult::kClose) &&
          vkws::ViolatesServerFrameRules(frame)) {
        // A protocol error fails the link: close with 1002 and read nothing more.
        WriteFrame(std::string("\x03\xea", 2), vkws::kClose);
        std::lock_guard<std::mutex> lock(TheLink().sendMutex);
        if (TheLink().socket == fd) ::shutdown(fd, SHUT_RDWR);
        break;
      }
      if (result == vkws::ReadResult::kClose) {
        // Completes the closing handshake: the status code goes back, the link is over.
        WriteFrame(std::string_view(frame.payload).substr(0, 2), vkws::kClose);
        std::lock_guard<std::mutex> lock(TheLink().sendMutex);
        if (TheLink().socket == fd) ::shutdown(fd, SHUT_RDWR);
        break;
      }
      if (result != vkws::ReadResult::kFrame) break;
      const auto event = assembler.Feed(frame);
      if (event == vkws::MessageAssembler::Event::kProtocolError) break;
      if (event == vkws::MessageAssembler::Event::kControl) {
        if (frame.opcode == vkws::kPing && !WriteFrame(frame.payload, vkws::kPong)) break;
        continue;
      }
      if (event == vkws::MessageAssembler::Event::kMessage &&
          assembler.message_opcode() == vkws::kText) {
        HandleMessage(assembler.message());
      }
    }
  } catch (...) {
    // Nothing may escape the thread; a fault here ends the link like a read failure.
  }
  SetConnectionState(false);
}

}  // namespace

namespace VkWebSocket {

std::string BuildImmediateResult(std::string_view reqId, std::string_view text) {
  return BuildCadResult(reqId, "true", text);
}

void HandleRecord(std::string_view record) {
  if (record == "{}") return;
  if (record.find("\"type\":") == std::string_view::npos) return;
  const std::size_t target = record.find("\"target\":\"ExecuteCommand\"");
  if (target == std::string_view::npos) return;
  const std::string_view arguments_key = "\"arguments\":[";
  const std::size_t arguments = record.find(arguments_key, target);
  if (arguments == std::string_view::npos) return;
  std::size_t position = arguments + arguments_key.size();
  const std::string reqId = ExtractJsonString(record, position);
  const std::string action = ExtractJsonString(record, position);
  const std::string params = ExtractJsonString(record, position);
  if (reqId.empty() || action.empty()) return;
  std::string result;
  {
    std::lock_guard<std::mutex> lock(TheLink().handlerMutex);
    if (!TheLink().handler) return;
    result = TheLink().handler(reqId, action, params);
  }
  if (result != kQueuedMarker) Send(BuildImmediateResult(reqId, result));
}

bool Connect(const std::string& url, Handler handler) {
  if (TheLink().connected.load()) return true;
  std::lock_guard<std::mutex> connect_lock(TheLink().connectMutex);
  if (TheLink().connected.load()) return true;
  // A link that went down on its own is collected before a new one starts.
  CleanupLocked();
  {
    std::lock_guard<std::mutex> lock(TheLink().handlerMutex);
    TheLink().handler = std::move(handler);
  }
  std::string host, path;
  int port = 0;
  if (!vkws::ParseUrl(url, host, port, path)) return false;

  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || found == nullptr) {
    return false;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    freeaddrinfo(found);
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(TheLink().sendMutex);
    TheLink().socket = fd;
  }
  const bool connected = ConnectWithTimeout(fd, found->ai_addr, found->ai_addrlen, kConnectTimeoutMs);
  freeaddrinfo(found);
  if (!connected) {
    AbandonSocket(fd);
    return false;
  }
  SetTimeout(fd, SO_SNDTIMEO, kSendTimeoutMs);
  SetTimeout(fd, SO_RCVTIMEO, kReplyTimeoutMs);
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

  std::string nonce(16, '\0');
  std::uniform_int_distribution<int> byte(0, 255);
  for (auto& c : nonce) c = static_cast<char>(byte(RandomEngine()));
  const std::string key = vkws::Base64Encode(nonce);
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + host + ":" + std::to_string(port) +
                              "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
                              "\r\nSec-WebSocket-Version: 13\r\n\r\n";
  std::string reply;
  bool ok = WriteAll(fd, request) && ReadUpgradeReply(fd, reply, DeadlineIn(kReplyTimeoutMs)) &&
            UpgradeAccepted(reply, key);
  if (ok) ok = WriteFrame(std::string(kHandshakeRecord) + '\x1e', vkws::kText);
  if (ok) {
    // The service's handshake answer is accepted whatever it says; a refusal closes the
    // link, which the receive thread then sees.
    vkws::Frame frame;
    ok = vkws::ReadFrame(DeadlineReader(fd, DeadlineIn(kReplyTimeoutMs)), frame) == vkws::ReadResult::kFrame &&
         !vkws::ViolatesServerFrameRules(frame);
  }
  if (!ok) {
    AbandonSocket(fd);
    return false;
  }
  SetTimeout(fd, SO_RCVTIMEO, 0);  // the receive thread waits for as long as the link lives

  SetConnectionState(true);
  TheLink().lastHeartbeatMs.store(SteadyClockMilliseconds());
  // The query carries the service's secret: only the place is printed.
  std::printf("[VkWS] connected to %s\n", url.substr(0, url.find('?')).c_str());
  std::fflush(stdout);
  TheLink().recvThread = std::thread(RecvLoop, fd);
  return true;
}

bool Send(std::string_view text) {
  if (!TheLink().connected.load()) return false;
  std::string record(text);
  record.push_back('\x1e');
  if (!WriteFrame(record, vkws::kText)) {
    SetConnectionState(false);
    return false;
  }
  return true;
}

void Tick() {
  if (!TheLink().connected.load()) return;
  const std::int64_t now = SteadyClockMilliseconds();
  std::int64_t last = TheLink().lastHeartbeatMs.load();
  if (now - last < kHeartbeatIntervalMs) return;
  if (TheLink().lastHeartbeatMs.compare_exchange_strong(last, now)) Send(kPingRecord);
}

void Disconnect() {
  SetConnectionState(false);
  TheLink().lastHeartbeatMs.store(0);
  {
    // Wakes a receive thread blocked in a read, and a connect waiting for its reply.
    std::lock_guard<std::mutex> lock(TheLink().sendMutex);
    if (TheLink().socket >= 0) ::shutdown(TheLink().socket, SHUT_RDWR);
  }
  std::lock_guard<std::mutex> connect_lock(TheLink().connectMutex);
  CleanupLocked();
  std::lock_guard<std::mutex> lock(TheLink().handlerMutex);
  TheLink().handler = nullptr;
}

bool IsConnected() { return TheLink().connected.load(); }

std::uint64_t ConnectionGeneration() { return TheLink().connectionGeneration.load(); }

}  // namespace VkWebSocket

}  // namespace vkplugin
