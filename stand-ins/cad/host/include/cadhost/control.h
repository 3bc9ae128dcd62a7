// The control channel: JSON lines over a Unix stream socket, served on the host's main thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cadhost/host.h"

namespace cadhost {

// Only the host's own user may drive it: the channel runs any LISP and opens any file.
bool control_peer_allowed(uid_t peerUid, uid_t hostUid);

// The default socket: HOME + "/Library/Application Support/CadHostStandIn/control.sock".
std::filesystem::path default_control_socket();

class ControlServer {
 public:
  ControlServer(Host& host, std::filesystem::path socketPath);
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  // Binds the socket; the error text names the path and the reason.
  Result<bool> start();
  // Descriptors to poll (listener and connections).
  std::vector<int> fds() const;
  // Handles readable/writable descriptors, answers waiting requests, flushes event lines.
  void service(const std::vector<int>& ready);
  // How long the loop may sleep before a waiting request needs another look.
  std::chrono::milliseconds nextTimeout(std::chrono::milliseconds fallback) const;
  // Runs one request as if it came from a connection (scripts); returns the reply.
  Json runScriptRequest(const Json& request);
  bool quitRequested() const;
  long long quitTimeoutMs() const;
  bool hasPendingOutput() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> m_impl;
};

}  // namespace cadhost
