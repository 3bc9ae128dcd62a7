/*
 * Guards one download session with a mutex that is held only inside each call. begin hands out a
 * number and a cancel token, and the download's end is reported to finish under that number. A
 * cancel can fall between the two, so finish checks both number and flag before it keeps the bytes
 * for take_ready.
 */
#include "update_support/download_state.h"

namespace update_support {

desktop::Result<std::pair<std::uint64_t, desktop::CancelToken>> UpdateDownloadState::begin() {
  std::lock_guard lock(mutex_);
  if (session_.running) return desktop::fail(std::string(kDownloadRunning));
  // Numbers start at 1 and are not reused, so a repeated finish(1) after begin has handed out 2
  // matches nothing and leaves download 2 running.
  session_.running = ++session_.counter;
  session_.cancelled = false;
  session_.cancel_sender = desktop::CancelToken();
  session_.ready.reset();
  return std::make_pair(*session_.running, *session_.cancel_sender);
}

desktop::Status UpdateDownloadState::finish(std::uint64_t n, std::uint32_t rid,
                                            desktop::Result<std::vector<std::uint8_t>> result) {
  std::lock_guard lock(mutex_);
  if (session_.running == n && !session_.cancelled) {
    // Cleared before the result is looked at, so a failed download does not block the next begin.
    session_.running.reset();
    session_.cancel_sender.reset();
    if (!result) return desktop::fail(result.error());
    session_.ready = ReadyPackage{rid, std::move(result).value()};
    return {};
  }
  // Cancelled, or the session has moved on: whatever arrived is dropped.
  if (session_.running == n) {
    session_.running.reset();
    session_.cancel_sender.reset();
  }
  return desktop::fail(std::string(kDownloadCancelled));
}

void UpdateDownloadState::cancel() {
  std::lock_guard lock(mutex_);
  session_.ready.reset();
  // The number stays set, so begin keeps refusing until the cancelled download has itself called
  // finish.
  if (session_.running) session_.cancelled = true;
  if (session_.cancel_sender) {
    session_.cancel_sender->cancel();
    session_.cancel_sender.reset();
  }
}

desktop::Result<ReadyPackage> UpdateDownloadState::take_ready(std::uint32_t rid) {
  std::lock_guard lock(mutex_);
  if (!session_.ready || session_.ready->rid != rid) return desktop::fail(std::string(kNothingToInstall));
  ReadyPackage package = std::move(*session_.ready);
  session_.ready.reset();
  return package;
}

void UpdateDownloadState::put_back(ReadyPackage package) {
  std::lock_guard lock(mutex_);
  session_.ready = std::move(package);
}

DownloadSession UpdateDownloadState::snapshot() const {
  std::lock_guard lock(mutex_);
  return session_;
}

}  // namespace update_support
