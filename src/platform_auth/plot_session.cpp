/*
 * Hands an access token to the Plot service, or takes it back, with one request to its session
 * path over the loopback client. The endpoint is looked up again for each request, so nothing is
 * kept here between calls. Failures travel as plain texts, and callers sort them by those texts,
 * which makes the wording part of the contract.
 */
#include "platform_auth/plot_session.h"

#include <nlohmann/json.hpp>

#include "platform_http/client.h"
#include "plot_service/http.h"
#include "plot_service/supervisor.h"

namespace platform_auth {
namespace {

platform_http::RequestBuilder session_request(const plot_service::PlotEndpoint& plot, std::string method) {
  platform_http::RequestBuilder request(platform_http::loopback_client::client(), std::move(method),
                                        plot.origin + "/api/platform/session");
  request.header("Authorization", plot_service::bearer_of(plot));
  return request;
}

}  // namespace

// One prefix is built by sync_plot_session below for transport errors; rewording it in one place
// only would turn an unreachable service into a refusal.
bool plot_service_down(const std::string& error) {
  return error == "Plot service is not ready" || error == "Plot origin lock failed" ||
         error.starts_with("Plot authorization service is unavailable: ") ||
         error.starts_with("Local credential storage is unavailable: ");
}

desktop::Status sync_plot_session(const std::string& access_token) {
  auto origin = plot_service::current_endpoint();
  if (!origin) return desktop::fail(origin.error());
  auto request = session_request(origin.value(), "POST");
  request.header("Content-Type", "application/json").body(nlohmann::json{{"accessToken", access_token}}.dump());
  const auto outcome = request.send();
  if (const auto* error = std::get_if<platform_http::TransportError>(&outcome)) {
    return desktop::fail("Plot authorization service is unavailable: " + error->message);
  }
  const long status = std::get<platform_http::Response>(outcome).status;
  // 204 passes; 304 or 401 counts as a refusal, which plot_service_down does not match.
  if (status < 200 || status > 299) {
    return desktop::fail("Plot authorization service rejected the session: " + plot_service::status_text(status));
  }
  return {};
}

void clear_plot_session() {
  auto origin = plot_service::current_endpoint();
  if (!origin) return;
  (void)session_request(origin.value(), "DELETE").send();
}

void restore_plot_session(const std::optional<std::string>& previous) {
  if (previous && sync_plot_session(*previous)) return;
  clear_plot_session();
}

}  // namespace platform_auth
