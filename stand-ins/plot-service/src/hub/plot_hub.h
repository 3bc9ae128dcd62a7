// /plotHub: the web UI's hub. After the handshake it gets the current CAD client list at
// once, then every change; it can join publish-progress groups.
#pragma once

#include "hub/session.h"

namespace plot::hub {

class PlotHubSession : public HubSession {
 public:
  PlotHubSession(Service& svc, boost::beast::tcp_stream stream);

  static constexpr std::size_t kMaxConnections = 64;

 protected:
  void on_handshake() override;
  void on_invocation(const std::string& target, const ojson& arguments) override;
  void on_closed() override;
  bool knows_target(const std::string& target) const override;
};

}  // namespace plot::hub
