/*
 * Probes a Plot service over loopback HTTP and asks it to stop. A probe narrows in two steps:
 * health_at_port accepts a body that has the shape of a Plot service's reply for that port, and
 * health then ties the same body to one descriptor by pid, instance id and version.
 * request_shutdown goes to the descriptor's origin and judges the answer by its status alone.
 */
#include "plot_service/health.h"

#include "lib/strict_json.h"
#include "plot_service/http.h"

namespace plot_service {
namespace {

using Json = nlohmann::ordered_json;

// The type test has to come before get, which throws on a string and silently converts other kinds
// of number.
bool unsigned_equals(const Json& reply, const char* key, std::uint64_t expected) {
  auto it = reply.find(key);
  return it != reply.end() && shell::is_plain_unsigned(*it) && it->get<std::uint64_t>() == expected;
}

bool string_equals(const Json& reply, const char* key, const std::string& expected) {
  auto it = reply.find(key);
  return it != reply.end() && it->is_string() && it->get<std::string>() == expected;
}

}  // namespace

desktop::Result<Json> health_at_port(std::uint16_t port) {
  auto reply = http_request("GET", loopback_origin(port) + "/api/lifecycle/health", {}, kHealthTimeout,
                            kHealthReplyLimit);
  if (!reply) return desktop::fail(reply.error());
  if (reply.value().status < 200 || reply.value().status > 299) {
    return desktop::fail("Plot health returned " + status_text(reply.value().status));
  }
  auto parsed = shell::parse_strict_json(reply.value().body);
  if (auto* e = std::get_if<shell::JsonError>(&parsed)) return desktop::fail(e->message);
  Json body = std::move(std::get<Json>(parsed));
  // Both iterators point into body, so body must stay unchanged until the check below is done. A
  // reply that is not an object gives end() for both.
  const auto pid = body.is_object() ? body.find("pid") : body.end();
  const auto instance = body.is_object() ? body.find("instanceId") : body.end();
  // The pid and instance id only have to be usable here, since a caller with just a port has
  // nothing to compare them with: pid 42 with "i-1" passes, pid 0 or an empty id does not.
  const bool plot_service =
      body.is_object() && unsigned_equals(body, "protocolVersion", 1) &&
      unsigned_equals(body, "port", port) && pid != body.end() && shell::is_plain_unsigned(*pid) &&
      pid->get<std::uint64_t>() != 0 && instance != body.end() && instance->is_string() &&
      !instance->get<std::string>().empty();
  if (!plot_service) return desktop::fail("The preferred port is not an Vaskor Plot service");
  return body;
}

bool reply_names_instance(const Json& reply, const PlotRuntimeDescriptor& d) {
  return unsigned_equals(reply, "pid", d.pid) && string_equals(reply, "instanceId", d.instance_id);
}

desktop::Result<Json> health(const PlotRuntimeDescriptor& d) {
  auto reply = health_at_port(d.port);
  if (!reply) return reply;
  // reply_names_instance ignores the version, so the right process with another serviceVersion
  // passes there and fails here.
  if (!reply_names_instance(reply.value(), d) ||
      !string_equals(reply.value(), "serviceVersion", d.service_version)) {
    return desktop::fail("Plot health does not match the runtime descriptor");
  }
  return reply;
}

// Success means that a 2xx status came back; there is no wait for the process to end.
desktop::Status request_shutdown(const PlotRuntimeDescriptor& d) {
  auto reply = http_request("POST", d.origin + "/api/lifecycle/shutdown",
                            {{"X-Vaskor-Shutdown-Token", d.shutdown_token},
                             {"Authorization", "Bearer " + d.connection_token}},
                            kShutdownTimeout,
                            kHealthReplyLimit);
  if (!reply) return desktop::fail("Unable to stop Plot service: " + reply.error());
  if (reply.value().status < 200 || reply.value().status > 299) {
    return desktop::fail("Plot shutdown returned " + status_text(reply.value().status));
  }
  return {};
}

}  // namespace plot_service
