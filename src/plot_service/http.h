// One loopback HTTP exchange per call: a fresh client each time, never a proxy, and one
// time-out covering connect, send and the whole reply.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/result.h"

namespace plot_service {

struct HttpReply {
  long status = 0;
  std::string body;
};

// Replies are read up to `body_limit` bytes; a longer one fails with
// "The reply is larger than <n> bytes" as soon as it passes the limit.
inline constexpr std::size_t kDefaultBodyLimit = 1024 * 1024;

desktop::Result<HttpReply> http_request(std::string_view method, const std::string& url,
                                        const std::vector<std::pair<std::string, std::string>>& headers,
                                        std::chrono::milliseconds timeout,
                                        std::size_t body_limit = kDefaultBodyLimit);

// "404 Not Found"; the number alone for a code outside the table.
std::string status_text(long status);

}  // namespace plot_service
