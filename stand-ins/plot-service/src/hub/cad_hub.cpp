/*
 * Turns the query string of a CAD connection into client details or a refusal, and runs the
 * accepted connection as a hub session. The handshake enters the session in the service's
 * registry, results and state changes from the peer are passed on to that registry, and the end of
 * the connection takes the session out again. No request is tracked here: the registry decides
 * whether a result still has someone waiting for it.
 */
#include "hub/cad_hub.h"

#include "logging.h"
#include "service.h"

#include <boost/url/parse_query.hpp>

#include <charconv>

namespace plot::hub {

std::variant<CadQuery, CadQueryError> parse_cad_query(std::string_view query, std::string_view instance_id) {
  CadQuery q;
  auto params = boost::urls::parse_query(query);
  if (!params) return CadQueryError{400, "Malformed query"};
  std::optional<std::string> client_id;
  std::string process_id;
  std::string ready;
  for (auto p : *params) {
    // parse_query only splits the text, so key and value are still percent-encoded and must be
    // decoded before the key is compared. Unknown keys are ignored, and of a repeated key the last
    // value wins.
    auto value = percent_decode(std::string_view(p.value.data(), p.value.size()));
    auto key = percent_decode(std::string_view(p.key.data(), p.key.size()));
    if (!value || !key) return CadQueryError{400, "Malformed query"};
    auto& info = q.info;
    if (*key == "clientId") client_id = *value;
    else if (*key == "clientName") info.client_name = *value;
    else if (*key == "cadVersion") info.cad_version = *value;
    else if (*key == "processName") info.process_name = *value;
    else if (*key == "processId") process_id = *value;
    else if (*key == "platform") info.platform = *value;
    else if (*key == "pluginVersion") info.plugin_version = *value;
    else if (*key == "serviceInstanceId") q.service_instance_id = *value;
    else if (*key == "documentReady") ready = *value;
    else if (*key == "activeDocumentName") info.active_document_name = *value;
    else if (*key == "activeDocumentPath") info.active_document_path = *value;
  }
  // The limit counts bytes after decoding, so one three-byte UTF-8 character uses 3 of the 128.
  if (!client_id || client_id->empty() || client_id->size() > 128 || has_control_chars(*client_id)) {
    return CadQueryError{400, "clientId must be 1-128 bytes without control characters"};
  }
  if (q.service_instance_id != instance_id) {
    return CadQueryError{409, "serviceInstanceId does not match this Plot instance"};
  }
  q.info.client_id = *client_id;
  long long pid = 0;
  // The whole text must be a number: "1234" gives 1234, while "12ab" or a missing value gives 0. A
  // bad process id does not refuse the connection.
  auto [ptr, ec] = std::from_chars(process_id.data(), process_id.data() + process_id.size(), pid);
  q.info.process_id = (ec == std::errc() && ptr == process_id.data() + process_id.size()) ? pid : 0;
  q.info.document_ready = ready == "true";
  return q;
}

CadHubSession::CadHubSession(Service& svc, boost::beast::tcp_stream stream, CadClientInfo info)
    : HubSession(svc, std::move(stream), SessionLimits{64u * 1024u * 1024u, 100000}, "/cadHub"),
      info_(std::move(info)) {}

void CadHubSession::on_handshake() {
  // Set before add_cad, which is handed info_ with the time in it.
  info_.connected_at = iso8601_utc_now();
  log_info("CAD client " + info_.client_id + " connected (" + info_.client_name + ", pid " +
           std::to_string(info_.process_id) + ")");
  svc_.registry().add_cad(info_, std::static_pointer_cast<HubConnection>(shared_from_this()));
}

bool CadHubSession::knows_target(const std::string& target) const {
  return target == "CadResult" || target == "CadStateChanged";
}

namespace {
bool truthy(const ojson& v) { return (v.is_boolean() && v.get<bool>()) || (v.is_string() && v == "true"); }
// A number or object becomes its JSON text, so 12 arrives as "12"; null becomes the empty string.
std::string text_of(const ojson& v) { return v.is_string() ? v.get<std::string>() : (v.is_null() ? "" : dump_json(v)); }
}  // namespace

void CadHubSession::on_invocation(const std::string& target, const ojson& arguments) {
  if (target == "CadResult") {
    if (arguments.size() < 3 || !arguments[0].is_string()) return;
    const auto id = arguments[0].get<std::string>();
    if (!svc_.registry().resolve(*this, id, truthy(arguments[1]), text_of(arguments[2]))) {
      log_info("CAD result for unknown or expired request " + id + " from " + info_.client_id + " dropped");
    }
    return;
  }
  if (arguments.size() < 3) return;
  // The base class filters by knows_target first, so what is left here is CadStateChanged.
  svc_.registry().update_cad_state(*this, truthy(arguments[0]), text_of(arguments[1]), text_of(arguments[2]));
}

void CadHubSession::on_closed() {
  log_info("CAD client " + info_.client_id + " disconnected");
  svc_.registry().remove_cad(*this);
}

}  // namespace plot::hub
