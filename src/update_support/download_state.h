// The update download session: one download at a time, its cancellation, and the verified
// bytes of one update kept until they are installed.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "desktop/result.h"
#include "desktop/updater.h"

namespace update_support {

inline constexpr std::string_view kDownloadRunning = "An update download is already running";
inline constexpr std::string_view kDownloadCancelled = "Update download was cancelled";
inline constexpr std::string_view kNothingToInstall = "No verified update is ready to install";

struct ReadyPackage {
  std::uint32_t rid = 0;
  std::vector<std::uint8_t> bytes;
};

struct DownloadSession {
  std::optional<std::uint64_t> running;  // the number of the download in progress
  std::uint64_t counter = 0;
  std::optional<desktop::CancelToken> cancel_sender;
  bool cancelled = false;
  std::optional<ReadyPackage> ready;
};

// Never held across a wait: a cancellation is never blocked by a running download.
class UpdateDownloadState {
 public:
  // Starts download number n, or fails while one runs; drops any ready package.
  desktop::Result<std::pair<std::uint64_t, desktop::CancelToken>> begin();
  // Ends download n with its result; keeps the bytes only when n is still the running,
  // uncancelled download, else answers the cancellation text.
  desktop::Status finish(std::uint64_t n, std::uint32_t rid, desktop::Result<std::vector<std::uint8_t>> result);
  // Drops the ready package, marks a running download cancelled and signals it.
  void cancel();
  // The ready package of `rid`; any other is left in place.
  desktop::Result<ReadyPackage> take_ready(std::uint32_t rid);
  // Puts bytes back after a failed install, replacing whatever is ready now.
  void put_back(ReadyPackage package);

  DownloadSession snapshot() const;

 private:
  mutable std::mutex mutex_;
  DownloadSession session_;
};

}  // namespace update_support
