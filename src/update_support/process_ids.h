// The running AutoCAD processes as `pgrep -x AutoCAD` lists them.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "desktop/result.h"

namespace update_support {

using PidList = std::vector<std::int32_t>;
using PidLister = std::function<desktop::Result<PidList>()>;

// pgrep's standard output: pieces split at white space, each a signed 32-bit decimal number
// greater than 1, in the order printed. The first failing piece decides.
desktop::Result<PidList> parse_pgrep_output(std::string_view output);

// Runs pgrep (through the search path) and reads its answer: exit 1 is an empty list.
desktop::Result<PidList> auto_cad_pids();

}  // namespace update_support
