// The records and identifiers of the /cadHub link that the supervisor and the task queue
// build: client metadata, client ids, the hub URL, CadStateChanged and CadResult. Pure.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace vkplugin {

// This CAD client and its active drawing, as the Plot service lists it.
struct CadClientMetadata {
  std::string clientName;
  std::string cadVersion;
  std::string processName;
  std::uint64_t processId = 0;
  std::string platform;
  std::string pluginVersion;
  bool documentReady = false;
  std::uint64_t documentEpoch = 0;
  std::string activeDocumentName;
  std::string activeDocumentPath;
};

// 20 digits: the local time as %Y%m%d%H%M%S, then the digit 1 and five digits of `random`.
std::string FormatClientId(std::time_t now, std::uint64_t random);
// A client id from the current local time and a properly seeded random source.
std::string GenerateClientId();

// "ws://127.0.0.1:<port>/cadHub?clientId=...&...": the query keys in their fixed order, then
// the service's connection token as "access_token" when there is one. The URL therefore
// holds a secret: it is never printed whole.
std::string BuildHubUrl(int port, const std::string& clientId, const CadClientMetadata& metadata,
                        const std::string& serviceInstanceId, const std::string& accessToken = "");

std::string BuildCadStateChanged(const CadClientMetadata& metadata);
// ok is the text "true" or "false".
std::string BuildCadResult(std::string_view reqId, std::string_view ok, std::string_view text);

}  // namespace vkplugin
