// Five listeners on 127.0.0.1 sharing one io_context on a few threads. TLS listeners use
// the test identity; the control listener (and, in the demo, the browser listeners) plain
// HTTP. One session per connection reads, checks and answers requests in turn.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "crypto/test_ca.h"
#include "server/router.h"

namespace webplatform {

class Platform;

struct ListenerPlan {
  Listener listener;
  bool tls = true;
  std::uint16_t port = 0;  // 0: the system picks
};

class Server {
 public:
  using ControlHandler = std::function<Response(Exchange&)>;

  Server(Platform& platform, const Router& router, ControlHandler control, const crypto::ServerIdentity& identity,
         int threads);
  ~Server();

  // Binds every listener (throws std::runtime_error when one cannot) and starts serving.
  void start(const std::vector<ListenerPlan>& plans);
  std::uint16_t port(Listener listener) const;
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace webplatform
