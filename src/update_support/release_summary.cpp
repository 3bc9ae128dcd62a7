/*
 * Turns the update server's reply into the summary shown for the running build. The summary starts
 * with the build's own values and null release fields, and these are filled only after the status,
 * the JSON and the platform have all been accepted, so a failure gives an error and never a
 * half-filled object.
 */
#include "update_support/release_summary.h"

#include <variant>

#include "desktop/updater.h"
#include "lib/strict_json.h"

namespace update_support {

desktop::Json to_json(const BuildInfo& info) {
  desktop::Json j = desktop::Json::object();
  j["version"] = info.version;
  j["builtAt"] = info.built_at;
  j["updateBaseUrl"] = info.update_base_url;
  j["target"] = kTarget;
  j["arch"] = kArch;
  return j;
}

desktop::Result<desktop::Json> summary_from_reply(const BuildInfo& build, const SummaryReply& reply) {
  const std::string platform = std::string(kTarget) + "-" + std::string(kArch);
  desktop::Json summary = desktop::Json::object();
  summary["currentVersion"] = build.version;
  summary["remoteVersion"] = nullptr;
  summary["notes"] = nullptr;
  summary["publishedAt"] = nullptr;
  summary["target"] = platform;
  summary["updateBaseUrl"] = build.update_base_url;
  // 404 counts as "no release yet": the summary succeeds with its three release fields still null.
  if (reply.status == 404) return summary;
  // Redirects aren't followed by the request, so a 301 arrives here and is reported as an error.
  if (reply.status < 200 || reply.status > 299) {
    return desktop::fail("Update server returned " + desktop::http_status_text(reply.status));
  }
  auto parsed = shell::parse_strict_json(reply.body);
  if (auto* error = std::get_if<shell::JsonError>(&parsed)) return desktop::fail("Invalid update metadata: " + error->message);
  const auto& release = std::get<nlohmann::ordered_json>(parsed);
  if (!release.is_object()) return desktop::fail("Invalid update metadata: the reply is not an object");
  // Checked in this order, so the first faulty member is the one named; other members are ignored.
  // The lookups below rely on this loop, since operator[] on a const object requires the key to
  // exist.
  for (const char* member : {"version", "notes", "pubDate", "target"}) {
    auto it = release.find(member);
    if (it == release.end()) return desktop::fail(std::string("Invalid update metadata: missing field `") + member + "`");
    if (!it->is_string()) {
      return desktop::fail(std::string("Invalid update metadata: field `") + member + "` must be a string");
    }
  }
  // The platform is "darwin-aarch64", target and architecture joined by a hyphen.
  if (release["target"].get<std::string>() != platform) {
    return desktop::fail("Update server returned metadata for a different platform");
  }
  summary["remoteVersion"] = release["version"];
  summary["notes"] = release["notes"];
  // The server's pubDate is passed on under another name, with its text unchanged.
  summary["publishedAt"] = release["pubDate"];
  return summary;
}

}  // namespace update_support
