// The one check of every file-system path a request names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plot {

// Why a path from a request cannot be used, as the sentence of a 400; nullopt when it can. A
// path must be absolute and hold no control character (C0, DEL or C1): a NUL would cut the
// path the system opens short of the one that was checked.
std::optional<std::string> path_refusal(std::string_view path);

// The same without the absolute rule, for paths that may be written in Windows style.
std::optional<std::string> control_refusal(std::string_view path);

}  // namespace plot
