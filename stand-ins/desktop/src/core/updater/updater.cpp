/*
 * Carries an update from configuration to installation. The builder turns the app's configuration
 * into settings that the Updater and its Updates share. check() asks the endpoints in turn for a
 * manifest and wraps a newer release in an Update; download() fetches that release's package and
 * returns it only after verify_package has accepted it; install() hands the bytes to the bundle
 * installer. Failures travel as message texts in the results, built here or passed on from the
 * lower layers.
 */
#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include "core/app_core.h"
#include "core/updater/transfer.h"
#include "core/updater/update_source.h"
#include "desktop/updater.h"

namespace desktop {
namespace {

// Both limits bound what http_get holds in memory. The messages below spell them out as 1 MiB and
// 1 GiB, so change them together.
constexpr std::uint64_t kManifestLimit = 1024 * 1024;
constexpr std::uint64_t kPackageLimit = 1024ULL * 1024 * 1024;

}  // namespace

std::string_view http_reason_phrase(long status) {
  switch (status) {
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    // An unlisted status gives an empty phrase, which http_status_text turns into the bare number:
    // 404 reads "404 Not Found", 418 just "418".
    default: return {};
  }
}

std::string http_status_text(long status) {
  const auto reason = http_reason_phrase(status);
  return reason.empty() ? std::to_string(status) : std::to_string(status) + " " + std::string(reason);
}

namespace detail {

std::string fill_endpoint(const std::string& endpoint, const UpdaterSettings& settings) {
  // Everything but letters, digits and - . _ ~ is encoded, so a value cannot add a slash or a
  // query to the URL: "1.0.0+b" becomes "1.0.0%2Bb".
  const auto encoded = [](const std::string& v) { return boost::urls::encode(v, boost::urls::unreserved_chars); };
  std::string out = endpoint;
  for (const auto& [name, value] : {std::pair<std::string, std::string>{"{{target}}", settings.target},
                                    {"{{arch}}", settings.arch},
                                    {"{{current_version}}", settings.current_version}}) {
    for (auto at = out.find(name); at != std::string::npos; at = out.find(name, at)) {
      const std::string v = encoded(value);
      out.replace(at, name.size(), v);
      // The search goes on behind the inserted value, so each pass moves forward and repeated
      // placeholders are filled too.
      at += v.size();
    }
  }
  return out;
}

Json update_metadata(std::uint32_t rid, const Update& update) {
  Json m = Json::object();
  m["rid"] = rid;
  m["currentVersion"] = update.current_version();
  m["version"] = update.version();
  // The manifest may carry a numeric date, which Release keeps; here it becomes null.
  m["date"] = update.date().is_string() ? update.date() : Json(nullptr);
  m["body"] = update.body() ? Json(*update.body()) : Json(nullptr);
  m["rawJson"] = update.raw_json();
  return m;
}

}  // namespace detail

// --- builder ---

UpdaterBuilder& UpdaterBuilder::timeout(std::optional<std::chrono::milliseconds> total) {
  timeouts_.total = total;
  return *this;
}
UpdaterBuilder& UpdaterBuilder::connect_timeout(std::chrono::milliseconds t) {
  timeouts_.connect = t;
  return *this;
}
UpdaterBuilder& UpdaterBuilder::read_timeout(std::chrono::milliseconds t) {
  timeouts_.read = t;
  return *this;
}

Result<Updater> UpdaterBuilder::build() const {
  // Without the updater plugin the build stops before the key or endpoints are looked at.
  if (!core_->builder().updater) return fail(core_->plugin_missing("updater"));
  const AppConfig& config = core_->config();
  // The key is parsed now, so a bad setting fails here and not at the first download.
  auto key = detail::parse_public_key(config.updater.public_key);
  if (!key) return fail(key.error());
  auto settings = std::make_shared<detail::UpdaterSettings>();
  settings->endpoints = config.updater.endpoints;
  settings->key = key.value();
  settings->target = config.updater.target;
  settings->arch = config.updater.arch;
  settings->current_version = config.version;
  settings->user_agent = config.product_name + "/" + config.version;
  settings->ca_file = config.updater.ca_file;
  settings->insecure_endpoints = config.updater.dangerous_insecure_transport_protocol;
  settings->install = detail::application_target(core_->executable(), config.product_name);
  // check() relies on this: with at least one endpoint its loop always runs, and its final error
  // has a text.
  if (settings->endpoints.empty()) return fail("Invalid update endpoint: none is configured");
  return Updater(std::move(settings), timeouts_);
}

// --- check ---

Result<std::optional<Update>> Updater::check() const {
  const detail::UpdaterSettings& s = *settings_;
  const std::string platform = s.target + "-" + s.arch;
  // Each pass that moves on to the next endpoint sets this first, so the error after the loop
  // describes the last one tried.
  std::string last_failure;
  for (const auto& endpoint : s.endpoints) {
    detail::TransferOptions options;
    options.timeouts = timeouts_;
    options.ca_file = s.ca_file;
    options.allow_http = s.insecure_endpoints;
    // max_redirects stays 0 here, so a redirecting endpoint counts as failed, for example with
    // "302 Found".
    options.max_bytes = kManifestLimit;
    options.accept = "application/json";
    options.user_agent = s.user_agent;
    const auto got = detail::http_get(detail::fill_endpoint(endpoint, s), options);
    // An oversized manifest ends the check at once, as a malformed one does below. Only an
    // unreachable endpoint or an unexpected status lets the next one have its turn.
    if (got.fault == detail::TransferFault::TooLarge) return fail("Invalid release manifest: larger than 1 MiB");
    if (got.fault != detail::TransferFault::None) {
      last_failure = "Could not reach the update endpoint: " +
                     (got.fault == detail::TransferFault::Stalled ? std::string("no data in time") : got.error);
      continue;
    }
    // 204 means there is no update: a success with no value, the same as a manifest that is not
    // newer.
    if (got.status == 204) return std::optional<Update>{};
    if (got.status != 200) {
      last_failure = "Update endpoint returned " + http_status_text(got.status);
      continue;
    }
    const std::string_view body(reinterpret_cast<const char*>(got.body.data()), got.body.size());
    auto release = detail::read_manifest(body, platform, s.current_version);
    if (!release) return fail(release.error());
    if (!release.value()) return std::optional<Update>{};
    // The Update shares ownership of the settings, so it stays usable after the Updater is gone.
    auto source = std::make_shared<detail::UpdateSource>(detail::UpdateSource{settings_, std::move(*release.value())});
    return std::optional<Update>(Update(std::move(source), timeouts_));
  }
  return fail(last_failure);
}

// --- update ---

Update::Update(std::shared_ptr<const detail::UpdateSource> source, UpdaterTimeouts timeouts)
    : source_(std::move(source)), timeouts_(timeouts) {}

const std::string& Update::current_version() const { return source_->settings->current_version; }
const std::string& Update::version() const { return source_->release.version; }
const Json& Update::date() const { return source_->release.pub_date; }
const std::optional<std::string>& Update::body() const { return source_->release.notes; }
const Json& Update::raw_json() const { return source_->release.raw; }

Update Update::with_timeout(std::optional<std::chrono::milliseconds> total) const {
  // Only the total limit changes, and only in the new Update; no value means no total limit. The
  // connect and read limits carry over.
  UpdaterTimeouts t = timeouts_;
  t.total = total;
  return Update(source_, t);
}

Result<std::vector<std::uint8_t>> Update::download(
    std::function<void(std::size_t, std::optional<std::uint64_t>)> on_chunk, const CancelToken& cancel) const {
  const detail::UpdaterSettings& s = *source_->settings;
  detail::TransferOptions options;
  options.timeouts = timeouts_;
  options.ca_file = s.ca_file;
  // Unlike the manifest, the package may sit behind redirects. allow_http stays false, so the
  // package URL needs HTTPS even when insecure endpoints are configured.
  options.max_redirects = 5;
  options.max_bytes = kPackageLimit;
  options.user_agent = s.user_agent;
  // The pointer is used only while http_get runs, so the caller's token need not outlive this
  // call.
  options.cancel = &cancel;
  // Chunks are reported as they arrive, before the signature check, so full progress does not yet
  // mean an accepted package.
  options.on_chunk = std::move(on_chunk);
  auto got = detail::http_get(source_->release.url, options);
  switch (got.fault) {
    case detail::TransferFault::None: break;
    case detail::TransferFault::Cancelled: return fail("Update download was cancelled");
    case detail::TransferFault::TooLarge: return fail("Update package is larger than 1 GiB");
    case detail::TransferFault::Stalled: {
      const auto seconds = timeouts_.read ? timeouts_.read->count() / 1000 : 0;
      return fail("Update download stalled: no data for " + std::to_string(seconds) + " seconds");
    }
    case detail::TransferFault::Transport: return fail("Could not download the update: " + got.error);
  }
  // An error page arrives without a transfer fault; this keeps it from being reported as a bad
  // signature.
  if (got.status != 200) return fail("Update download returned " + http_status_text(got.status));
  // The version and file name come from the manifest, and the signature must confirm both.
  if (auto verified = detail::verify_package(s.key, source_->release.signature, got.body, source_->release.version,
                                             source_->release.file_name);
      !verified) {
    return fail(verified.error());
  }
  return std::move(got.body);
}

Status Update::install(std::span<const std::uint8_t> bytes) const {
  // The signature check happens in download(), so pass the bytes it returned. The target was fixed
  // in build() from the executable and the product name.
  return detail::install_bundle(bytes, source_->settings->install);
}

}  // namespace desktop
