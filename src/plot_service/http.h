// One loopback HTTP exchange per call: a fresh client each time, never a proxy, and one
// time-out covering connect, send and the whole reply.
#pragma once

#include <chrono>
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

desktop::Result<HttpReply> http_request(std::string_view method, const std::string& url,
                                        const std::vector<std::pair<std::string, std::string>>& headers,
                                        std::chrono::milliseconds timeout);

// "404 Not Found"; the number alone for a code outside the table.
std::string status_text(long status);

}  // namespace plot_service
