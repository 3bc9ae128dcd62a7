#pragma once

#include <string>
#include <vector>

namespace desktop::detail {

// Every "plugin:FAMILY|COMMAND" key the layer implements for pages.
std::vector<std::string> implemented_framework_keys();

}  // namespace desktop::detail
