// One masked log entry per exchange, made when the exchange ends (or is cut).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "server/http.h"

namespace webplatform {

nlohmann::ordered_json make_log_entry(const Exchange& exchange, const Response* response, std::string_view outcome,
                                      std::optional<int> fault_id, std::int64_t duration_ms, std::int64_t at_ms);

}  // namespace webplatform
