/*
 * Builds the texts the plug-in sends to the hub: the client id, the connection URL that carries
 * the id and the client's metadata, and the state and result records. The builders keep no state;
 * only the id generator does, in a random engine shared by the process. Records come without the
 * 0x1E terminator, which the sender adds.
 */
#include "hub_records.h"

#include <unistd.h>

#include <chrono>
#include <mutex>
#include <random>

#include "json_text.h"
#include "ws_codec.h"

namespace vkplugin {

std::string FormatClientId(std::time_t now, std::uint64_t random) {
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  const std::size_t n = std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
  std::string id(stamp, n);
  // Adding 1000000 fixes the width at seven digits. With the 14-digit time stamp that makes 21
  // characters, and the cut to 20 drops the last digit: random 42 gives 1000042, kept as 100004.
  id += std::to_string(random % 1000000 + 1000000);
  return id.substr(0, 20);
}

std::string GenerateClientId() {
  // Seeded once per process from the system's entropy, the clock and the process id, so two
  // CAD processes started in the same second never share an id.
  static std::mutex mutex;
  static std::mt19937_64 engine = [] {
    std::random_device device;
    const auto clock = static_cast<std::uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count());
    // A seed sequence keeps 32 bits of each value, so the 64-bit clock goes in as two halves.
    std::seed_seq seed{device(), device(), device(), device(), static_cast<unsigned>(clock),
                       static_cast<unsigned>(clock >> 32), static_cast<unsigned>(::getpid())};
    return std::mt19937_64(seed);
  }();
  std::uint64_t random;
  {
    // The engine changes its state on each draw, so concurrent callers must take turns.
    std::lock_guard<std::mutex> lock(mutex);
    random = engine();
  }
  return FormatClientId(std::time(nullptr), random);
}

std::string BuildHubUrl(int port, const std::string& clientId, const CadClientMetadata& metadata,
                        const std::string& serviceInstanceId, const std::string& accessToken) {
  using vkws::UrlEncode;
  std::string url = "ws://127.0.0.1:" + std::to_string(port) + "/cadHub";
  url += "?clientId=" + UrlEncode(clientId);
  url += "&clientName=" + UrlEncode(metadata.clientName);
  url += "&cadVersion=" + UrlEncode(metadata.cadVersion);
  url += "&processName=" + UrlEncode(metadata.processName);
  url += "&processId=" + std::to_string(metadata.processId);
  url += "&platform=" + UrlEncode(metadata.platform);
  url += "&pluginVersion=" + UrlEncode(metadata.pluginVersion);
  url += "&serviceInstanceId=" + UrlEncode(serviceInstanceId);
  url += std::string("&documentReady=") + (metadata.documentReady ? "true" : "false");
  url += "&activeDocumentName=" + UrlEncode(metadata.activeDocumentName);
  url += "&activeDocumentPath=" + UrlEncode(metadata.activeDocumentPath);
  // Without a token the parameter is left out altogether rather than sent empty.
  if (!accessToken.empty()) url += "&access_token=" + UrlEncode(accessToken);
  return url;
}

std::string BuildCadStateChanged(const CadClientMetadata& metadata) {
  std::string record = "{\"type\":1,\"target\":\"CadStateChanged\",\"arguments\":[";
  // Written as a bare JSON boolean, unlike the quoted flag in BuildCadResult.
  record += metadata.documentReady ? "true" : "false";
  record += ",\"" + EscapeJsonString(metadata.activeDocumentName) + "\",\"" +
            EscapeJsonString(metadata.activeDocumentPath) + "\"]}";
  return record;
}

std::string BuildCadResult(std::string_view reqId, std::string_view ok, std::string_view text) {
  std::string record = "{\"type\":1,\"target\":\"CadResult\",\"arguments\":[\"";
  record += EscapeJsonString(reqId);
  record += "\",\"";
  // Goes in unescaped between quotes, so callers must pass plain text such as "true".
  record += ok;
  record += "\",\"";
  record += EscapeJsonString(text);
  record += "\"]}";
  return record;
}

}  // namespace vkplugin
