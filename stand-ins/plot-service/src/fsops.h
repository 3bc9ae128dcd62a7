// File-system work the page asks for: output folders, drawing scans, removing temporary
// publish folders.
#pragma once

#include "http/reply.h"

#include <string_view>

namespace plot::fsops {

// POST /api/naming/ensure-dirs: a JSON array of absolute paths; an entry ending ".pdf" names
// a planned file, whose folder is created.
http::Reply ensure_dirs(std::string_view body);

inline constexpr std::size_t kMaxEnsureDirs = 10000;

}  // namespace plot::fsops
