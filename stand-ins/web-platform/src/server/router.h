// The route table: every route answers only on its own listener.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "server/http.h"

namespace webplatform {

enum class Authorization {
  none,     // the shell sends no credentials: an Authorization header is refused
  bearer,   // a valid bearer token, checked before the body is read
  browser,  // browser routes: no rule on headers
  custom,   // the route's own checks before the body (uploads)
};

struct Route {
  Listener listener = Listener::api;
  std::string method;
  std::string pattern;  // "{name}" matches one raw segment
  Authorization authorization = Authorization::none;
  std::size_t body_limit = 256 * 1024;
  std::string too_large_code = "payload_too_large";
  std::string unexpected_authorization_code = "unexpected_authorization";
  std::function<Response(Exchange&)> handle;
  // Checks that need no body, run before "100 Continue": a refusal or nullopt.
  std::function<std::optional<Response>(Exchange&)> before_body;
};

class Router {
 public:
  void add(Route route) { routes_.push_back(std::move(route)); }
  // The route of (listener, method, raw path), filling `params`; nullptr when none.
  const Route* find(Listener listener, std::string_view method, std::string_view path,
                    std::map<std::string, std::string>& params) const;

 private:
  std::vector<Route> routes_;
};

}  // namespace webplatform
