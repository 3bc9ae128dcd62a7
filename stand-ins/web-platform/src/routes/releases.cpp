/*
 * Serves release information, update checks and package downloads on the update listener, all from
 * the release table in the shared platform state. The two lookup routes join target and arch into
 * one key and pick the highest version for it; the update check then signs a manifest whose URL
 * leads to the download route. A release's manifest_mode can make that manifest wrong in one
 * chosen way, so that a client's refusals can be exercised. Handlers hold the platform mutex while
 * they use release data, because the lookup returns pointers into the table.
 */
#include "routes/releases.h"

#include <charconv>

#include "crypto/tokens.h"
#include "routes/routes.h"

namespace webplatform {
namespace {

using ojson = nlohmann::ordered_json;

// Compares parsed numbers, not text, so 1.0.10 beats 1.0.9. Entries whose version doesn't parse
// are skipped. The result points into the table and is valid only under the mutex.
std::optional<const Release*> latest_for(const Platform& platform, const std::string& target) {
  const Release* best = nullptr;
  std::array<long, 3> best_version{};
  for (const auto& [version, release] : platform.state.releases) {
    if (release.target != target) continue;
    const auto parsed = parse_version(version);
    if (!parsed) continue;
    if (!best || *parsed > best_version) {
      best = &release;
      best_version = *parsed;
    }
  }
  if (!best) return std::nullopt;
  return best;
}

// The version is a separate argument so that release_manifest can sign a comment naming a
// different one.
std::string trusted_comment(const Release& release, std::string_view version) {
  return "timestamp:" + std::to_string(release.signed_at) + "\tfile:" + release.file_name + "\tversion:" +
         std::string(version) + "\ttarget:" + release.target;
}

// Quotes, slashes and control characters are refused, which lets download place the name in a
// quoted header without escaping.
bool is_download_name(std::string_view name) {
  if (name.empty() || name.size() > 128 || name.front() == '.') return false;
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

Response latest_release(Platform& platform, Exchange& ex) {
  std::lock_guard lock(platform.mutex);
  const auto found = latest_for(platform, ex.params["target"] + "-" + ex.params["arch"]);
  if (!found) return error_reply(404, "not_found");
  const Release& release = **found;
  return json_reply(200, ojson{{"version", release.version},
                               {"notes", release.notes},
                               {"pubDate", release.pub_date},
                               {"target", release.target},
                               {"channel", release.channel}});
}

Response update_check(Platform& platform, Exchange& ex) {
  const auto current = parse_version(ex.params["version"]);
  if (!current) return error_reply(400, "invalid_version");
  std::lock_guard lock(platform.mutex);
  const auto found = latest_for(platform, ex.params["target"] + "-" + ex.params["arch"]);
  // Strictly newer only: a client already on the latest version gets no content. The dereference
  // needs release.version to parse, as its table key did in latest_for.
  if (!found || !(*parse_version((*found)->version) > *current)) {
    ex.check("update_available", false);
    return no_content();
  }
  ex.check("update_available", true);
  return json_reply(200, release_manifest(platform, **found));
}

Response download(Platform& platform, Exchange& ex) {
  const std::string& name = ex.params["file"];
  if (!is_download_name(name)) return error_reply(404, "not_found");
  std::lock_guard lock(platform.mutex);
  for (const auto& [version, release] : platform.state.releases) {
    if (release.file_name != name) continue;
    Response r;
    r.status = 200;
    r.body = release.package;
    r.delivery = release.delivery;
    r.headers = {{"Content-Type", "application/gzip"},
                 {"Content-Disposition", "attachment; filename=\"" + name + "\""},
                 {"Cache-Control", "no-store"}};
    return r;
  }
  return error_reply(404, "not_found");
}

}  // namespace

// Accepts exactly three dot-separated numbers without leading zeros. Nine digits at most keeps
// each part below 2,147,483,647, so it fits even a 32-bit long.
std::optional<std::array<long, 3>> parse_version(std::string_view text) {
  std::array<long, 3> parts{};
  std::size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    const auto end = i < 2 ? text.find('.', at) : text.size();
    if (end == std::string_view::npos) return std::nullopt;
    const auto piece = text.substr(at, end - at);
    if (piece.empty() || piece.size() > 9 || (piece.size() > 1 && piece[0] == '0')) return std::nullopt;
    for (char c : piece) {
      if (c < '0' || c > '9') return std::nullopt;
    }
    std::from_chars(piece.data(), piece.data() + piece.size(), parts[static_cast<std::size_t>(i)]);
    at = end + 1;
  }
  return parts;
}

// An unlisted mode yields a normal manifest. Signature faults are applied before the base64 step
// and the others after it.
ojson release_manifest(const Platform& platform, const Release& release) {
  const std::string& mode = release.manifest_mode;
  std::string signature;
  if (mode == "foreignKey") {
    signature = platform.foreign_key.sign_file(release.package, trusted_comment(release, release.version));
  } else if (mode == "wrongVersionComment") {
    signature = platform.signing_key.sign_file(release.package, trusted_comment(release, "1.0.33"));
  } else {
    signature = platform.signing_key.sign_file(release.package, trusted_comment(release, release.version));
  }
  if (mode == "badSignature") {
    // Flip one byte of the file signature on line 2, keeping valid base64.
    const auto line2 = signature.find('\n') + 1;
    const auto end = signature.find('\n', line2);
    std::string blob;
    crypto::base64_decode(std::string_view(signature).substr(line2, end - line2), blob);
    // Needs a decoded blob of at least 21 bytes. Its length doesn't change, so the line still
    // decodes.
    blob[20] = static_cast<char>(blob[20] ^ 0x01);
    signature.replace(line2, end - line2, crypto::base64(blob));
  } else if (mode == "badGlobal") {
    const auto at = signature.find("timestamp:");
    // Ten is the length of "timestamp:", so 1700 would become 91700 after the comment was signed.
    signature.insert(at + 10, "9");
  }
  std::string encoded = crypto::base64(signature);
  if (mode == "garbage") encoded = "not base64 at all!";
  std::string url = platform.update_origin + "/downloads/" + release.file_name;
  // Swaps the first five characters, so update_origin must begin with "https".
  if (mode == "httpUrl") url.replace(0, 5, "http");
  ojson platforms = ojson::object();
  if (mode != "missingPlatform") platforms[release.target] = {{"url", url}, {"signature", encoded}};
  ojson pub_date = release.pub_date;
  // Sends a number where the field is otherwise a string.
  if (mode == "pubDateNumber") pub_date = 1763632800;
  return {{"version", release.version}, {"notes", release.notes}, {"pub_date", pub_date}, {"platforms", platforms}};
}

void add_release_routes(Router& router, Platform& platform) {
  const auto route = [&](std::string pattern, Response (*handler)(Platform&, Exchange&)) {
    Route r;
    r.listener = Listener::update;
    r.method = "GET";
    r.pattern = std::move(pattern);
    r.authorization = Authorization::none;
    // The handler is captured by value because the parameter is gone once the helper returns;
    // platform is held by reference and must outlive the router.
    r.handle = [&platform, handler](Exchange& ex) { return handler(platform, ex); };
    router.add(std::move(r));
  };
  route("/api/releases/latest/{target}/{arch}", latest_release);
  route("/api/updates/{target}/{arch}/{version}", update_check);
  route("/downloads/{file}", download);
}

}  // namespace webplatform
