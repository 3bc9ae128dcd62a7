/*
 * Judges a request's Host, Origin and path against a Policy and builds the CORS headers and
 * preflight replies that follow from it. The functions keep no state and work only on their
 * arguments. preflight_reply relies on check_origin, whose three verdicts let a caller treat a
 * request without an Origin differently from one with a foreign Origin.
 */
#include "http/policy.h"

namespace plot::http {

bool host_allowed(const Policy& p, std::optional<std::string_view> host) {
  if (!host) return false;
  const std::string port = std::to_string(p.port);
  auto matches = [&](std::string_view name) {
    return *host == name || *host == std::string(name) + ":" + port;
  };
  if (matches("127.0.0.1")) return true;
  return p.allow_localhost_host && matches("localhost");
}

OriginVerdict check_origin(const Policy& p, std::optional<std::string_view> origin) {
  if (!origin) return OriginVerdict::absent;
  // Browsers send "null" for opaque origins such as sandboxed frames. Testing it before the list
  // refuses it even if the list contains that text.
  if (*origin == "null") return OriginVerdict::refused;
  for (const auto& o : p.allowed_origins) {
    if (*origin == o) return OriginVerdict::allowed;
  }
  return OriginVerdict::refused;
}

std::vector<std::pair<std::string, std::string>> cors_headers(std::string_view origin) {
  return {{"Access-Control-Allow-Origin", std::string(origin)},
          {"Vary", "Origin"},
          {"Access-Control-Expose-Headers", "X-Vaskor-Output-Path, X-Vaskor-Output-Path-Encoding"}};
}

Reply preflight_reply(const Policy& p, const PreflightRequest& req) {
  auto refuse = [](std::string text) {
    Reply r = text_reply(403, std::move(text));
    // Keeps the server from adding CORS headers to the refusal when the origin itself is allowed
    // but the method is not.
    r.no_cors = true;
    return r;
  };
  // Must come first: only an allowed verdict guarantees that req.origin holds a value, which is
  // dereferenced below.
  if (check_origin(p, req.origin) != OriginVerdict::allowed) return refuse("Origin not allowed");
  static constexpr std::string_view methods[] = {"GET", "POST", "PUT", "DELETE"};
  bool method_ok = false;
  // An absent request method matches nothing and so leads to the refusal.
  for (auto m : methods) method_ok = method_ok || (req.request_method && *req.request_method == m);
  if (!method_ok) return refuse("Preflight method not allowed");
  Reply r = empty_reply(204);
  r.headers = {{"Access-Control-Allow-Origin", std::string(*req.origin)},
               {"Vary", "Origin"},
               {"Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS"},
               {"Access-Control-Allow-Headers", "Content-Type, Accept, Authorization"},
               // Chromium keeps a preflight at most two hours: one per route and page load.
               {"Access-Control-Max-Age", "7200"}};
  if (req.request_private_network && *req.request_private_network == "true") {
    r.headers.emplace_back("Access-Control-Allow-Private-Network", "true");
  }
  return r;
}

std::size_t body_limit_for(std::string_view path) {
  // A prefix test: "/api/proxy/c1/x" gets the proxy limit, but "/api/proxy" without the final
  // slash gets the general one.
  if (path.rfind("/api/proxy/", 0) == 0) return kProxyBodyLimit;
  if (path == "/api/analyze/frames") return kFramesBodyLimit;
  return kGeneralBodyLimit;
}

}  // namespace plot::http
