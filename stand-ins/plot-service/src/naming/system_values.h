// The system.* naming values of this host, taken once per request.
#pragma once

#include "util.h"

#include <chrono>
#include <map>
#include <optional>
#include <string>

namespace plot::naming {

// Host values at `now`; keys of `fixed` (a JSON object of texts) replace them.
std::map<std::string, std::string> system_values(std::chrono::system_clock::time_point now,
                                                 const std::optional<ojson>& fixed);

}  // namespace plot::naming
