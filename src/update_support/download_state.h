// The update download record, empty until the update flow starts a download.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace update_support {

struct UpdateDownloadRecord {
  bool active = false;
  bool cancelled = false;
  std::optional<std::uint32_t> kept_rid;
  std::vector<std::uint8_t> kept_bytes;
};

struct UpdateDownloadState {
  std::mutex mutex;
  UpdateDownloadRecord record;
};

}  // namespace update_support
