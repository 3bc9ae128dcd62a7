// One CAD call: ExecuteCommand to a client's plug-in, then its CadResult, a drop or a time-out.
#pragma once

#include "service.h"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <string>

namespace plot {

struct CadCallResult {
  enum Kind { result, not_found, timed_out, disconnected, shutting_down, caller_gone } kind = result;
  bool ok = false;
  std::string text;
  int timeout_ms = 0;
  std::string request_id;
};

// With `caller_gone`, the call is abandoned (and its late result dropped) once that completes.
boost::asio::awaitable<CadCallResult> call_cad(Service& svc, const std::string& client_id, const std::string& action,
                                               const std::string& params,
                                               std::function<boost::asio::awaitable<void>()> caller_gone = {});

}  // namespace plot
