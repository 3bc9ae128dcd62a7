/*
 * Reads, writes and deletes one token over HTTP at the local Plot service. Each operation looks up
 * the current endpoint first, sends a single request with that endpoint's bearer, and turns the
 * outcome into a value or an error text. Nothing is kept between calls, and no request is sent
 * when the lookup fails.
 */
#include "credential_store/credential_store.h"

#include <nlohmann/json.hpp>

#include "lib/url.h"
#include "platform_http/client.h"
#include "plot_service/http.h"
#include "plot_service/supervisor.h"

namespace credential_store {
namespace {

using platform_http::Outcome;
using platform_http::Response;
using platform_http::TransportError;

// The verified Plot service and the URL of the key there.
struct Target {
  plot_service::PlotEndpoint plot;
  std::string url;
};

desktop::Result<Target> key_url() {
  auto plot = plot_service::current_endpoint();
  if (!plot) return desktop::fail(plot.error());
  std::string url = plot.value().origin + "/api/userprefs/" + kRefreshTokenKey;
  // The URL is built before this move, since it reads the origin out of plot.
  return Target{std::move(plot.value()), std::move(url)};
}

Outcome send(const std::string& method, const Target& target, std::optional<std::string> json_body) {
  platform_http::RequestBuilder request(platform_http::loopback_client::client(), method, target.url);
  request.header("Authorization", plot_service::bearer_of(target.plot));
  // Only a write carries a body; GET and DELETE go out without a content type.
  if (json_body) request.header("Content-Type", "application/json").body(std::move(*json_body));
  return request.send();
}

// The outcome of a write or a delete: 2xx or the text naming what went wrong.
desktop::Status judge(const Outcome& outcome, const char* verb) {
  if (const auto* error = std::get_if<TransportError>(&outcome)) {
    return desktop::fail("Local credential storage is unavailable: " + error->message);
  }
  const auto& response = std::get<Response>(outcome);
  // Only 200 to 299 succeeds, so a 304 or a 404 is an error, for a delete as well.
  if (response.status < 200 || response.status > 299) {
    return desktop::fail(std::string("Local credential storage rejected the ") + verb + ": " +
                         plot_service::status_text(response.status));
  }
  return {};
}

}  // namespace

desktop::Result<std::optional<std::string>> CredentialStore::read() const {
  auto url = key_url();
  if (!url) return desktop::fail(url.error());
  const Outcome outcome = send("GET", url.value(), std::nullopt);
  if (const auto* error = std::get_if<TransportError>(&outcome)) {
    return desktop::fail("Local credential storage is unavailable: " + error->message);
  }
  const auto& response = std::get<Response>(outcome);
  if (response.status < 200 || response.status > 299) {
    return desktop::fail("Local credential storage rejected the read: " + plot_service::status_text(response.status));
  }
  if (shell::sanitize_utf8(response.body) != response.body) {
    return desktop::fail("Local credential storage returned invalid data: the value is not UTF-8 text");
  }
  // An empty body is a successful read of an empty key, kept apart from the errors above.
  if (response.body.empty()) return std::optional<std::string>();
  return std::optional<std::string>(response.body);  // no trimming: the token is opaque
}

desktop::Status CredentialStore::write(const std::string& token) const {
  auto url = key_url();
  if (!url) return desktop::fail(url.error());
  // The token travels wrapped, so abc is sent as {"value":"abc"}, though read takes the body back
  // as plain text. dump throws on text that is not UTF-8, so the token must be valid.
  return judge(send("PUT", url.value(), nlohmann::json{{"value", token}}.dump()), "write");
}

desktop::Status CredentialStore::remove() const {
  auto url = key_url();
  if (!url) return desktop::fail(url.error());
  return judge(send("DELETE", url.value(), std::nullopt), "delete");
}

}  // namespace credential_store
