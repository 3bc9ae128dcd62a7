/*
 * Drives the hub client end to end over loopback: a server on a local socket pushes raw frames,
 * and the tests check what reaches the handler, which frames come back and when the link drops.
 * The client keeps its one link in process-wide state, so the fixture disconnects after each test
 * to give the next a fresh start. The handler runs on the receive thread while the assertions run
 * on the test thread, so recorded calls pass through a mutex and results are polled for until a
 * deadline.
 */
#include "hub_client.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>

#include "scripted_hub.h"

using namespace vkplugin;

namespace {

using namespace std::chrono_literals;

// Polls every 5 ms. The condition is tried before the clock, so one that already holds succeeds
// even with a zero time-out. The steady clock keeps the limit unaffected by changes of the system
// time.
template <class F>
bool WaitUntil(F condition, std::chrono::milliseconds timeout = 5000ms) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

struct Call {
  std::string reqId, action, params;
};

// Owns the call log that the handler fills. Handlers from Recorder hold a pointer to the fixture,
// so TearDown has to join the receive thread before the members are destroyed.
class HubClient : public testing::Test {
 protected:
  void TearDown() override { VkWebSocket::Disconnect(); }

  // The returned handler logs each call, then picks the reply by action: "queued" gives the
  // marker, which tells the client to send no answer; other actions give the fixed answer text.
  VkWebSocket::Handler Recorder(std::string answer = "ANSWER") {
    return [this, answer](const std::string& r, const std::string& a, const std::string& p) {
      std::lock_guard<std::mutex> lock(mutex_);
      calls_.push_back({r, a, p});
      return a == "queued" ? std::string(VkWebSocket::kQueuedMarker) : answer;
    };
  }
  // Returns a copy taken under the lock, because the receive thread may append to the log while a
  // test reads it.
  std::vector<Call> calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

  std::mutex mutex_;
  std::vector<Call> calls_;
};

TEST_F(HubClient, UpgradesAndPerformsTheHubHandshake) {
  ScriptedHub hub;
  const auto generation = VkWebSocket::ConnectionGeneration();
  ASSERT_TRUE(VkWebSocket::Connect(hub.url(), Recorder()));
  EXPECT_TRUE(VkWebSocket::IsConnected());
  EXPECT_GT(VkWebSocket::ConnectionGeneration(), generation);
  const std::string request = hub.request();
  // rfind with position 0 can match only at the start, so this is a prefix test. The prefix stops
  // just before the key, whose value the test does not know.
  EXPECT_EQ(request.rfind("GET /cadHub?clientId=1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(hub.port()) +
                              "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: ",
                          0),
            0u);
  EXPECT_NE(request.find("\r\nSec-WebSocket-Version: 13\r\n\r\n"), std::string::npos);
  EXPECT_EQ(hub.handshake(), "{\"protocol\":\"json\",\"version\":1}\x1e");
  // The second call must return true for the existing link without starting another.
  EXPECT_TRUE(VkWebSocket::Connect(hub.url(), Recorder()));  // already up
}

TEST_F(HubClient, RefusesAWrongAcceptKey) {
  ScriptedHub hub(false);
  EXPECT_FALSE(VkWebSocket::Connect(hub.url(), Recorder()));
  EXPECT_FALSE(VkWebSocket::IsConnected());
  EXPECT_FALSE(VkWebSocket::Send("{\"type\":6}"));  // down: nothing is written
}

// 0x89 is the final bit 0x80 plus opcode 9, a ping. The pong has to carry the ping's own payload
// back.
TEST_F(HubClient, AnswersPingsWithMaskedPongs) {
  ScriptedHub hub;
  ASSERT_TRUE(VkWebSocket::Connect(hub.url(), Recorder()));
  hub.Push(ServerFrame(0x89, "keep"));
  const auto frames = hub.WaitForFrames(1);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].opcode, vkws::kPong);
  EXPECT_EQ(frames[0].payload, "keep");
}

TEST_F(HubClient, JoinsFragmentsAndHandlesEveryRecordOfAMessage) {
  ScriptedHub hub;
  ASSERT_TRUE(VkWebSocket::Connect(hub.url(), Recorder()));
  hub.Push(ServerFrame(0x81, "{}\x1e"));  // ignored
  const std::string first = R"({"type":1,"target":"ExecuteCommand","arguments":["r\"1","getDwgPath",""]})";
  const std::string second = R"({"type":1,"target":"ExecuteCommand","arguments":["r2","queued","p\\q"]})";
  const std::string message = first + "\x1e" + second + "\x1e";
  // The cut after 30 bytes falls inside the first record, right after "ExecuteCom", so neither
  // fragment can be handled alone. The second fragment holds the rest of that record and the whole
  // of the next one.
  hub.Push(ServerFrame(0x01, message.substr(0, 30)));      // text, not final
  hub.Push(ServerFrame(0x89, "mid"));                      // a ping between fragments
  hub.Push(ServerFrame(0x80, message.substr(30)));         // final continuation
  ASSERT_TRUE(WaitUntil([&] { return calls().size() == 2; }));
  EXPECT_EQ(calls()[0].reqId, "r\"1");
  EXPECT_EQ(calls()[0].action, "getDwgPath");
  EXPECT_EQ(calls()[1].params, "p\\q");
  const auto frames = hub.WaitForFrames(2);
  ASSERT_EQ(frames.size(), 2u);
  // The ping arrived between the fragments and is answered at once, before the message is
  // complete, so the pong precedes the result.
  EXPECT_EQ(frames[0].opcode, vkws::kPong);
  // Only the request that was not queued is answered, with its id escaped.
  EXPECT_EQ(frames[1].payload, "{\"type\":1,\"target\":\"CadResult\",\"arguments\":[\"r\\\"1\",\"true\",\"ANSWER\"]}\x1e");
}

// The first three records each break one condition: another target, no type, an empty request id.
// Records are handled in order, so once the valid "last" call is logged the earlier ones have
// already been passed over, and a count of one proves it without a sleep.
TEST_F(HubClient, SkipsForeignAndIncompleteRecords) {
  ScriptedHub hub;
  ASSERT_TRUE(VkWebSocket::Connect(hub.url(), Recorder()));
  hub.Push(ServerFrame(0x81, R"({"type":1,"target":"Other","arguments":["a","b","c"]})" "\x1e"));
  hub.Push(ServerFrame(0x81, R"({"target":"ExecuteCommand","arguments":["a","b","c"]})" "\x1e"));
  hub.Push(ServerFrame(0x81, R"({"type":1,"target":"ExecuteCommand","arguments":["","b","c"]})" "\x1e"));
  hub.Push(ServerFrame(0x81, R"({"type":1,"target":"ExecuteCommand","arguments":["last","ping",""]})" "\x1e"));
  ASSERT_TRUE(WaitUntil([&] { return !calls().empty(); }));
  ASSERT_EQ(calls().size(), 1u);
  EXPECT_EQ(calls()[0].reqId, "last");
}

// A peer that writes non-ASCII and other characters as \u escapes: the handler gets the
// texts themselves, and the answer carries the same id.
TEST_F(HubClient, DecodesUnicodeEscapesOfIdsAndParameters) {
  ScriptedHub hub;
  ASSERT_TRUE(VkWebSocket::Connect(hub.url(), Recorder()));
  hub.Push(ServerFrame(0x81, R"({"type":1,"target":"ExecuteCommand","arguments":["req\u002d\u0031","getDwgPath","\"\u5e03\u5c401\""]})" "\x1e"));
  ASSERT_TRUE(WaitUntil([&] { return calls().size() == 1; }));
  EXPECT_EQ(calls()[0].reqId, "req-1");
  // The literal is split after \x80 because a hex escape in C++ takes as many hex digits as
  // follow, and would swallow the 1.
  EXPECT_EQ(calls()[0].params, "\"\xE5\xB8\x83\xE5\xB1\x80" "1\"");
  const auto frames = hub.WaitForFrames(1);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].payload, "{\"type\":1,\"target\":\"CadResult\",\"arguments\":[\"req-1\",\"true\",\"ANSWER\"]}\x1e");
}

struct BadFrameCase {
  const char* name;
  std::string frame;
};

// Lets GoogleTest print the case by name instead of dumping the bytes of the struct.
void PrintTo(const BadFrameCase& c, std::ostream* os) { *os << c.name; }

class FramesThatEndTheLink : public HubClient, public testing::WithParamInterface<BadFrameCase> {};

// Builds a frame with the mask bit set, which only a client may send. The length sits in the low
// seven bits of the second byte, so the payload must stay at or below 125 bytes: the 72 bytes of
// kInvocation give 0x80 | 72 = 0xC8. Each payload byte is XORed with the key byte at its index
// modulo 4.
std::string Masked(std::uint8_t first, std::string_view payload) {
  std::string f(1, static_cast<char>(first));
  f.push_back(static_cast<char>(0x80 | payload.size()));
  const char key[4] = {1, 2, 3, 4};
  f.append(key, 4);
  for (std::size_t i = 0; i < payload.size(); ++i) f.push_back(static_cast<char>(payload[i] ^ key[i % 4]));
  return f;
}

const std::string kInvocation = R"({"type":1,"target":"ExecuteCommand","arguments":["r1","getDwgPath",""]})" "\x1e";

// RFC 6455 says a client fails the link on these; the request behind is never handled.
TEST_P(FramesThatEndTheLink, AndNothingAfterThemIsHandled) {
  ScriptedHub hub;
  ASSERT_TRUE(VkWebSocket::Connect(hub.url(), Recorder()));
  // Both frames go out in one push, so the valid request is right behind the bad frame, where a
  // client that read on would handle it.
  hub.Push(GetParam().frame + ServerFrame(0x81, kInvocation));
  ASSERT_TRUE(WaitUntil([] { return !VkWebSocket::IsConnected(); }, 3000ms));
  // Leaves time for a call or pong sent by mistake to show up before the checks that there is
  // none.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(calls().empty());
  for (const auto& frame : hub.WaitForFrames(0, 0ms)) EXPECT_NE(frame.opcode, vkws::kPong) << GetParam().name;
}

// How the first bytes break the rules: 0x09 and 0x08 are a ping and a close without the final bit
// 0x80; 0x83 and 0x8B carry the undefined opcodes 3 and 11; 0xC1 adds the reserved bit 0x40 to a
// final text frame. A control payload may hold 125 bytes, so 126 is the smallest that is too long.
INSTANTIATE_TEST_SUITE_P(
    Rules, FramesThatEndTheLink,
    testing::Values(BadFrameCase{"masked_text", Masked(0x81, kInvocation)},
                    BadFrameCase{"masked_ping", Masked(0x89, "x")},
                    BadFrameCase{"fragmented_ping", ServerFrame(0x09, "x")},
                    BadFrameCase{"fragmented_close", ServerFrame(0x08, "\x03\xe8")},
                    BadFrameCase{"oversize_ping", ServerFrame(0x89, std::string(126, 'p'))},
                    BadFrameCase{"reserved_data_opcode", ServerFrame(0x83, "x")},
                    BadFrameCase{"reserved_control_opcode", ServerFrame(0x8B, "x")},
                    BadFrameCase{"reserved_bit", ServerFrame(0xC1, kInvocation)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HubClient, ACloseFromTheServiceEndsTheLink) {
  ScriptedHub hub;
  ASSERT_TRUE(VkWebSocket::Connect(hub.url(), Recorder()));
  const auto generation = VkWebSocket::ConnectionGeneration();
  // 0x88 is a final close frame; its payload 0x03E8 is status 1000, a normal closure.
  hub.Push(ServerFrame(0x88, "\x03\xe8"));
  ASSERT_TRUE(WaitUntil([] { return !VkWebSocket::IsConnected(); }));
  // The generation moves on when the link is lost too, not only on connect, so a caller comparing
  // generations notices the drop.
  EXPECT_GT(VkWebSocket::ConnectionGeneration(), generation);
  EXPECT_FALSE(VkWebSocket::Send("{\"type\":6}"));
}

TEST_F(HubClient, AFrameOverTheCapEndsTheLinkAtItsHeader) {
  ScriptedHub hub;
  ASSERT_TRUE(VkWebSocket::Connect(hub.url(), Recorder()));
  // Only the header of a frame one byte over 16 MiB: a reader without the cap would wait for
  // the payload with the link up.
  std::string header("\x81\x7f", 2);
  // Writes the 64-bit length with the high byte first, as the length code 127 (0x7F) requires. 16
  // MiB + 1 is 0x01000001, so the bytes are 00 00 00 00 01 00 00 01.
  for (int i = 7; i >= 0; --i) header.push_back(static_cast<char>(((vkws::kMaxFramePayload + 1) >> (i * 8)) & 0xFF));
  hub.Push(header + "{\"type\":");
  EXPECT_TRUE(WaitUntil([] { return !VkWebSocket::IsConnected(); }, 2000ms));
}

// A hand-made hub session: the upgrade, the handshake answer, then `after` with the socket.
LoopbackTestServer::Session HubSession(std::function<void(int)> after) {
  return [after](int fd) {
    const std::string request = LoopbackTestServer::ReadRequest(fd);
    const std::size_t at = request.find("Sec-WebSocket-Key: ");
    // The header name with its colon and space is 19 characters long, and the key is 16 bytes in
    // base64, which is 24 characters.
    const std::string key = at == std::string::npos ? "" : request.substr(at + 19, 24);
    LoopbackTestServer::WriteAll(fd, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                                     "Connection: Upgrade\r\nSec-WebSocket-Accept: " + vkws::AcceptKeyFor(key) +
                                         "\r\n\r\n");
    vkws::Frame frame;
    const vkws::ReadFn read = [fd](void* b, std::size_t n) -> long { return static_cast<long>(::recv(fd, b, n, 0)); };
    // Takes the client's handshake record off the socket before answering it, so `after` starts
    // with that record already read.
    if (vkws::ReadFrame(read, frame) != vkws::ReadResult::kFrame) return;
    LoopbackTestServer::WriteAll(fd, ServerFrame(0x81, "{}\x1e"));
    after(fd);
  };
}

TEST_F(HubClient, AHubThatStopsReadingEndsTheLinkInsteadOfBlockingTheSender) {
  std::atomic<bool> release{false};
  LoopbackTestServer hub(HubSession([&release](int) {
    while (!release) std::this_thread::sleep_for(10ms);  // never reads again
  }));
  ASSERT_TRUE(VkWebSocket::Connect("ws://127.0.0.1:" + std::to_string(hub.port()) + "/cadHub", Recorder()));
  // Records of 1 MiB fill the socket buffers quickly; the limit of 512 ends the loop if sends
  // never fail.
  const std::string record(1 << 20, 'r');
  const auto start = std::chrono::steady_clock::now();
  int sent = 0;
  while (VkWebSocket::Send(record) && sent < 512) ++sent;
  EXPECT_LT(sent, 512) << "the socket buffers never filled";
  EXPECT_FALSE(VkWebSocket::IsConnected());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  // Lets the session's loop end; it waits for nothing else.
  release = true;
}

TEST_F(HubClient, WritingToAPeerThatClosedFailsWithoutSigpipe) {
  // The default action of SIGPIPE would end this test process.
  struct sigaction previous {};
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  // Installs the default action, since an inherited "ignore" would hide a write that raises the
  // signal, and keeps the old one to restore at the end.
  sigaction(SIGPIPE, &fallback, &previous);
  LoopbackTestServer hub(HubSession([](int fd) {
    // Closing with unread data in the buffer makes the kernel reset the link.
    ::close(::dup(fd));
    ::shutdown(fd, SHUT_RDWR);
  }));
  ASSERT_TRUE(VkWebSocket::Connect("ws://127.0.0.1:" + std::to_string(hub.port()) + "/cadHub", Recorder()));
  bool failed = false;
  // The first writes after the peer has closed can still succeed, because the kernel learns of the
  // reset only later. Hence the repeated sends with a short pause.
  for (int i = 0; i < 200 && !failed; ++i) {
    failed = !VkWebSocket::Send(std::string(64 * 1024, 'c'));
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(failed);
  sigaction(SIGPIPE, &previous, nullptr);
}

struct DripCase {
  const char* name;
  bool upgradeFirst;  // drip the handshake answer instead of the upgrade reply
};

void PrintTo(const DripCase& c, std::ostream* os) { *os << c.name; }

class ConnectDeadline : public HubClient, public testing::WithParamInterface<DripCase> {};

TEST_P(ConnectDeadline, BoundsTheWholeStepAgainstAPeerSendingAByteASecond) {
  std::atomic<bool> stop{false};
  const bool upgrade_first = GetParam().upgradeFirst;
  // Sends one byte, then waits about a second in steps of 10 ms, so that setting `stop` ends it
  // quickly. Each byte would satisfy a time-out that restarts on every read; only a deadline over
  // the whole step ends the wait.
  const auto drip = [&stop](int fd, const std::string& bytes) {
    for (std::size_t i = 0; i < bytes.size() && !stop; ++i) {
      if (!LoopbackTestServer::WriteAll(fd, bytes.substr(i, 1))) return;
      for (int k = 0; k < 100 && !stop; ++k) std::this_thread::sleep_for(10ms);
    }
  };
  LoopbackTestServer peer([&](int fd) {
    const std::string request = LoopbackTestServer::ReadRequest(fd);
    const std::size_t at = request.find("Sec-WebSocket-Key: ");
    const std::string key = at == std::string::npos ? "" : request.substr(at + 19, 24);
    const std::string reply = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Accept: " + vkws::AcceptKeyFor(key) + "\r\n\r\n";
    if (!upgrade_first) {
      drip(fd, reply);
      return;
    }
    LoopbackTestServer::WriteAll(fd, reply);
    char buffer[256];
    (void)::recv(fd, buffer, sizeof buffer, 0);  // the handshake record
    // The 40 leading spaces are valid JSON white space and stretch the answer to 43 payload bytes,
    // over 40 seconds at this pace and far past the 7 s limit.
    drip(fd, ServerFrame(0x81, std::string(40, ' ') + "{}\x1e"));
  });
  ASSERT_TRUE(peer.ok());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(VkWebSocket::Connect("ws://127.0.0.1:" + std::to_string(peer.port()) + "/cadHub", Recorder()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 7s);
  stop = true;
}

INSTANTIATE_TEST_SUITE_P(Steps, ConnectDeadline,
                         testing::Values(DripCase{"upgrade_reply", false}, DripCase{"handshake_answer", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HubClient, DisconnectReturnsPromptlyAndAllowsAReconnect) {
  ScriptedHub hub;
  ASSERT_TRUE(VkWebSocket::Connect(hub.url(), Recorder()));
  const auto start = std::chrono::steady_clock::now();
  VkWebSocket::Disconnect();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_FALSE(VkWebSocket::IsConnected());
  // A second hub makes sure that the frame checked below travelled over the new link.
  ScriptedHub second;
  ASSERT_TRUE(VkWebSocket::Connect(second.url(), Recorder()));
  EXPECT_TRUE(VkWebSocket::Send("{\"type\":6}"));
  const auto frames = second.WaitForFrames(1);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].payload, "{\"type\":6}\x1e");
}

TEST_F(HubClient, ConnectToASilentServiceGivesUp) {
  // Accepts and reads but never replies; the loop ends when the client gives up and closes its
  // socket.
  LoopbackTestServer silent([](int fd) {
    char buffer[64];
    while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
  });
  ASSERT_TRUE(silent.ok());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(VkWebSocket::Connect("ws://127.0.0.1:" + std::to_string(silent.port()) + "/cadHub", Recorder()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
}

}  // namespace
