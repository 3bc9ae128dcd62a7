// The release summary's request, over the platform client of the update server's one
// origin: system proxy, TLS verification, fixed time-outs, no redirects.
#include <variant>

#include "platform_http/client.h"
#include "update_support/release_summary.h"

namespace update_support {

desktop::Result<SummaryReply> fetch_latest_release(const std::string& update_base_url) {
  // Created once for the life of the process, on first use.
  static const platform_http::PlatformHttpClient client = platform_http::PlatformHttpClient::for_origins({update_base_url});
  const std::string url = update_base_url + "/api/releases/latest/" + std::string(kTarget) + "/" + std::string(kArch);
  auto outcome = client.request("GET", url).send();
  if (auto* error = std::get_if<platform_http::TransportError>(&outcome)) {
    return desktop::fail("Unable to reach the update server: " + error->message);
  }
  auto& response = std::get<platform_http::Response>(outcome);
  return SummaryReply{response.status, std::move(response.body)};
}

}  // namespace update_support
