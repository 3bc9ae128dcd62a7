// One HTTPS GET through libcurl for the updater: the manifest or the package.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop/updater.h"

namespace desktop::detail {

struct TransferOptions {
  UpdaterTimeouts timeouts;
  std::optional<std::filesystem::path> ca_file;
  bool allow_http = false;  // only for an endpoint configured as insecure
  long max_redirects = 0;
  std::uint64_t max_bytes = 0;
  std::string accept, user_agent;
  const CancelToken* cancel = nullptr;
  std::function<void(std::size_t chunk, std::optional<std::uint64_t> length)> on_chunk;
};

enum class TransferFault { None, Transport, Stalled, TooLarge, Cancelled };

struct TransferResult {
  TransferFault fault = TransferFault::None;
  std::string error;  // libcurl's text for Transport
  long status = 0;
  std::vector<std::uint8_t> body;
};

TransferResult http_get(const std::string& url, const TransferOptions& options);

}  // namespace desktop::detail
