// The running build and the update server's latest release for this platform.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/result.h"

namespace update_support {

inline constexpr std::string_view kTarget = "darwin";
inline constexpr std::string_view kArch = "aarch64";

struct BuildInfo {
  std::string version, built_at, update_base_url;
};
desktop::Json to_json(const BuildInfo& info);

// The server's reply as it arrived: status and body, or a transport failure's text.
struct SummaryReply {
  long status = 0;
  std::string body;
};

// {currentVersion, remoteVersion, notes, publishedAt, target, updateBaseUrl} from a reply.
desktop::Result<desktop::Json> summary_from_reply(const BuildInfo& build, const SummaryReply& reply);

// GET <base>/api/releases/latest/darwin/aarch64: connect time-out 10 s, total 15 s, no
// redirects, the system proxy honoured.
desktop::Result<SummaryReply> fetch_latest_release(const std::string& update_base_url);

}  // namespace update_support
