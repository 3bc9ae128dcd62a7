// The control API: tests and the demo scripts add records, queue decisions, script faults
// and read the masked log. The C++ Control class calls the same dispatch.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "server/http.h"

namespace webplatform {

class Platform;

// Without the token check: (method, path, query, body) -> reply.
Response control_dispatch(Platform& platform, std::string_view method, std::string_view path, std::string_view query,
                          const nlohmann::json& body);

// The control listener's handler: 401 without the right X-Control-Token.
Response handle_control(Platform& platform, const std::string& token, Exchange& exchange);

}  // namespace webplatform
