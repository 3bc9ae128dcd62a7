// Independent tool queries run side by side: each one is a process start and a wait, so a
// check of a few dozen of them one after another spends seconds waiting for nothing.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "desktop/result.h"

namespace mac_cad_install {

using Query = std::function<desktop::Result<std::string>()>;

// Runs every query, a bounded number at a time, and answers their results in the order
// of `queries`, so a caller reads them as if they had run one after another.
std::vector<desktop::Result<std::string>> run_side_by_side(const std::vector<Query>& queries);

}  // namespace mac_cad_install
