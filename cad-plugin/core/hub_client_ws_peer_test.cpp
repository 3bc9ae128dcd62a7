// The hub client against a standard WebSocket server that we did not write: the ws package
// of Node, run as a child process (tests/ws-peer/peer.mjs).
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <thread>

#include "hub_client.h"
#include "test_build_paths.h"

// POSIX leaves it to the program to declare this variable; it is passed on so that the child gets
// the same environment.
extern char** environ;

using namespace vkplugin;

namespace {

// Runs the peer as a child process and reads its standard output through a pipe. It owns both the
// process and the read end, and the destructor ends and releases them.
class NodePeer {
 public:
  NodePeer() {
    int fds[2];
    // Close-on-exec keeps the pipe's own descriptors out of the child; the copy that dup2 makes on
    // standard output does not inherit the flag and stays open.
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    // argv needs writable character pointers, so the paths are held in local strings that live
    // until the spawn returns.
    std::string node = plugin_test::ws_peer_node();
    std::string script = plugin_test::ws_peer_script();
    char* argv[] = {node.data(), script.data(), nullptr};
    if (posix_spawn(&pid_, node.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // The parent's write end is closed by now, so a read reports end of file once the child exits,
    // instead of waiting out the time-out.
    out_ = fds[0];
  }
  ~NodePeer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      // Reaps the child, which would otherwise remain as a zombie until the test process ends.
      waitpid(pid_, &status, 0);
    }
    if (out_ >= 0) ::close(out_);
  }

  // The next line of the peer's standard output, or "" after the time-out.
  std::string ReadLine(std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
    // One deadline covers the whole line, however many chunks it arrives in.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const std::size_t eol = buffer_.find('\n');
      if (eol != std::string::npos) {
        std::string line = buffer_.substr(0, eol);
        // Removes only the line and its newline; text already read beyond it stays for the next
        // call.
        buffer_.erase(0, eol + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return {};
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
      char chunk[4096];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) return {};
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // Tells only that the process was created. That it listens is known once its port line arrives.
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
};

class HubClientWithWsPeer : public testing::Test {
 protected:
  void TearDown() override { VkWebSocket::Disconnect(); }
};

TEST_F(HubClientWithWsPeer, HandshakePingPongRecordsAndClose) {
  NodePeer peer;
  ASSERT_TRUE(peer.started());
  const std::string port_line = peer.ReadLine();
  ASSERT_EQ(port_line.rfind("PORT ", 0), 0u) << port_line;
  // Drops the five characters of "PORT ", so "PORT 4711" gives "4711".
  const std::string url = "ws://127.0.0.1:" + port_line.substr(5) + "/cadHub?clientId=20261215191005100004";

  std::string seen_action;
  ASSERT_TRUE(VkWebSocket::Connect(url, [&](const std::string&, const std::string& action, const std::string& params) {
    seen_action = action;
    return params;  // echo the params as the immediate result
  }));
  const std::string report_line = peer.ReadLine();
  ASSERT_FALSE(report_line.empty());
  const auto report = nlohmann::json::parse(report_line);
  EXPECT_FALSE(report.contains("timedOut"));
  EXPECT_EQ(report["path"], "/cadHub?clientId=20261215191005100004");
  EXPECT_EQ(report["handshake"], "{\"protocol\":\"json\",\"version\":1}\x1e");
  EXPECT_EQ(report["pong"], "peer-ping");
  EXPECT_TRUE(report["maskedFrames"].get<bool>());
  // Both sides are compared as parsed JSON, so key order does not matter. The tab, quote and
  // backslash show that the params survive decoding by the client and escaping in its answer.
  EXPECT_EQ(report["result"],
            nlohmann::json::parse(R"({"type":1,"target":"CadResult","arguments":["req-1-0a0b0c0d","true","tab\tquote\"back\\"]})"));
  EXPECT_EQ(seen_action, "echo");

  // The peer closed the link: the client notices and goes down.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The receive thread notices the close on its own time, so the state is polled for up to five
  // seconds.
  while (VkWebSocket::IsConnected() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(VkWebSocket::IsConnected());
}

}  // namespace
