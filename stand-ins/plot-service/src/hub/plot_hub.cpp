/*
 * Connects a web UI session to the registry: it is added after the handshake, joins or leaves
 * groups by token on request, and is removed when the connection ends.
 */
#include "hub/plot_hub.h"

#include "hub/framing.h"
#include "service.h"

namespace plot::hub {

PlotHubSession::PlotHubSession(Service& svc, boost::beast::tcp_stream stream)
    : HubSession(svc, std::move(stream), SessionLimits{64 * 1024, 1000}, "/plotHub") {}

void PlotHubSession::on_handshake() {
  svc_.registry().add_plot(std::static_pointer_cast<HubConnection>(shared_from_this()));
}

bool PlotHubSession::knows_target(const std::string& target) const {
  return target == "JoinTicketGroup" || target == "LeaveTicketGroup";
}

void PlotHubSession::on_invocation(const std::string& target, const ojson& arguments) {
  if (arguments.empty() || !arguments[0].is_string()) return;
  const auto token = arguments[0].get<std::string>();
  // An unusable token is ignored without a GroupJoined reply; the length limit counts bytes.
  if (token.empty() || token.size() > 128) return;
  if (target == "JoinTicketGroup") {
    // Join first, so a peer that reads GroupJoined is already in the group.
    svc_.registry().join_group(std::static_pointer_cast<HubConnection>(shared_from_this()), token);
    reply(invocation_record("GroupJoined", ojson::array({token})));
  } else {
    svc_.registry().leave_group(*this, token);
  }
}

void PlotHubSession::on_closed() { svc_.registry().remove_plot(*this); }

}  // namespace plot::hub
