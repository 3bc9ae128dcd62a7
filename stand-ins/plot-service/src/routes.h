// Every HTTP endpoint of the service, in one routing table.
#pragma once

#include "http/policy.h"
#include "http/reply.h"
#include "service.h"

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace plot {

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;

struct RequestContext {
  Service& svc;
  const HttpRequest& req;
  std::string path;   // raw path, query removed
  std::string query;  // raw query, without "?"
  std::vector<std::string> params;  // decoded path parameters of the route
  http::OriginVerdict origin = http::OriginVerdict::absent;
  // Completes when the HTTP client has closed its connection (never when none is known).
  std::function<boost::asio::awaitable<void>()> client_gone;

  std::optional<std::string> header(std::string_view name) const;
  std::optional<std::string> query_value(std::string_view key) const;
};

using RouteHandler = std::function<boost::asio::awaitable<http::Reply>(RequestContext&)>;

// Answers one (non-upgrade) request after the Host and Origin checks.
boost::asio::awaitable<http::Reply> dispatch(Service& svc, const HttpRequest& req,
                                             std::function<boost::asio::awaitable<void>()> client_gone = {});

}  // namespace plot
