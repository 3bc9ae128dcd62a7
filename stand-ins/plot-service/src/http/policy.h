// Host, Origin, CORS and size rules for every request: pure functions, tested as tables.
#pragma once

#include "http/reply.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plot::http {

struct Policy {
  int port = 0;
  std::vector<std::string> allowed_origins;
  bool allow_localhost_host = false;
};

// Host must be 127.0.0.1 or 127.0.0.1:<port> (localhost alike when switched on).
bool host_allowed(const Policy& p, std::optional<std::string_view> host);

enum class OriginVerdict { absent, allowed, refused };
OriginVerdict check_origin(const Policy& p, std::optional<std::string_view> origin);

// Headers every reply to an allowed origin carries.
std::vector<std::pair<std::string, std::string>> cors_headers(std::string_view origin);

struct PreflightRequest {
  std::optional<std::string_view> origin;
  std::optional<std::string_view> request_method;
  std::optional<std::string_view> request_private_network;
};
Reply preflight_reply(const Policy& p, const PreflightRequest& req);

inline constexpr std::size_t kHeaderLimit = 16 * 1024;
inline constexpr std::size_t kGeneralBodyLimit = 8 * 1024 * 1024;
inline constexpr std::size_t kProxyBodyLimit = 1024 * 1024;
inline constexpr std::size_t kFramesBodyLimit = 64 * 1024 * 1024;
// HTTP connections served at once (hub connections have their own limits).
inline constexpr int kMaxConnections = 256;

// The body limit that applies to a request path (the raw path, query removed).
std::size_t body_limit_for(std::string_view path);

}  // namespace plot::http
