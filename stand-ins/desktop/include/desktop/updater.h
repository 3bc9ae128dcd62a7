// The updater facility: check a release manifest, download and verify a signed package,
// install it in place of the running application folder.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/invocation.h"
#include "desktop/result.h"

namespace desktop {

namespace detail {
class AppCore;
struct UpdateSource;
struct UpdaterSettings;
}  // namespace detail

// The standard reason phrase of an HTTP status (3xx to 5xx), empty when unknown.
std::string_view http_reason_phrase(long status);
// "404 Not Found", or the number alone for an unknown code.
std::string http_status_text(long status);

// Shared between threads: a download looks at it while it runs.
class CancelToken {
 public:
  void cancel() { flag_->store(true); }
  bool cancelled() const { return flag_->load(); }

 private:
  std::shared_ptr<std::atomic<bool>> flag_ = std::make_shared<std::atomic<bool>>(false);
};

// Time-outs of the facility's requests; none means no limit.
struct UpdaterTimeouts {
  std::optional<std::chrono::milliseconds> total, connect, read;
};

// One offered release; kept by the page's resource table between check and install.
class Update : public Resource {
 public:
  static constexpr std::string_view kKindText = "an update";
  Update(std::shared_ptr<const detail::UpdateSource> source, UpdaterTimeouts timeouts);
  std::string_view kind() const override { return "update"; }

  const std::string& current_version() const;
  const std::string& version() const;
  const Json& date() const;  // "pub_date" as received, or null when absent
  const std::optional<std::string>& body() const;
  const Json& raw_json() const;

  // A copy with another total time-out; the connect and read time-outs stay.
  Update with_timeout(std::optional<std::chrono::milliseconds> total) const;

  // The verified package bytes. `on_chunk` gets each chunk's length and, with it, the
  // announced total (none when the server sends no length).
  Result<std::vector<std::uint8_t>> download(
      std::function<void(std::size_t chunk, std::optional<std::uint64_t> content_length)> on_chunk,
      const CancelToken& cancel) const;

  // Replaces the running application folder with the package's, in one step.
  Status install(std::span<const std::uint8_t> bytes) const;

 private:
  std::shared_ptr<const detail::UpdateSource> source_;
  UpdaterTimeouts timeouts_;
};

class Updater {
 public:
  explicit Updater(std::shared_ptr<const detail::UpdaterSettings> settings, UpdaterTimeouts timeouts)
      : settings_(std::move(settings)), timeouts_(timeouts) {}
  // None when no newer release is offered.
  Result<std::optional<Update>> check() const;

 private:
  std::shared_ptr<const detail::UpdaterSettings> settings_;
  UpdaterTimeouts timeouts_;
};

class UpdaterBuilder {
 public:
  explicit UpdaterBuilder(detail::AppCore* core) : core_(core) {}
  UpdaterBuilder& timeout(std::optional<std::chrono::milliseconds> total);
  UpdaterBuilder& connect_timeout(std::chrono::milliseconds);
  UpdaterBuilder& read_timeout(std::chrono::milliseconds);
  Result<Updater> build() const;

 private:
  detail::AppCore* core_;
  UpdaterTimeouts timeouts_;
};

}  // namespace desktop
