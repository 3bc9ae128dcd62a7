// /cadHub: one CAD plug-in per connection, registered under the client id of its query.
#pragma once

#include "hub/session.h"

#include <optional>
#include <string_view>

namespace plot::hub {

// The plug-in's query keys; the error is the refusal (status and text) of the upgrade.
struct CadQuery {
  CadClientInfo info;
  std::string service_instance_id;
};
struct CadQueryError {
  int status;
  std::string text;
};
std::variant<CadQuery, CadQueryError> parse_cad_query(std::string_view query, std::string_view instance_id);

class CadHubSession : public HubSession {
 public:
  CadHubSession(Service& svc, boost::beast::tcp_stream stream, CadClientInfo info);

  static constexpr std::size_t kMaxClients = 32;

 protected:
  void on_handshake() override;
  void on_invocation(const std::string& target, const ojson& arguments) override;
  void on_closed() override;
  bool knows_target(const std::string& target) const override;
  bool repairs_utf8() const override { return true; }

 private:
  CadClientInfo info_;
};

}  // namespace plot::hub
