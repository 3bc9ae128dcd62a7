// One CAD call: ExecuteCommand to a client's plug-in, then its CadResult, a drop or a time-out.
#pragma once

#include "service.h"

#include <boost/asio/awaitable.hpp>

#include <string>

namespace plot {

struct CadCallResult {
  enum Kind { result, not_found, timed_out, disconnected, shutting_down } kind = result;
  bool ok = false;
  std::string text;
  int timeout_ms = 0;
};

boost::asio::awaitable<CadCallResult> call_cad(Service& svc, const std::string& client_id, const std::string& action,
                                               const std::string& params);

}  // namespace plot
