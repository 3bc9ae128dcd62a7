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

// POST /api/fs/scandwg: drawings below a folder, never following folder links.
http::Reply scan_drawings(std::string_view body);
inline constexpr std::size_t kMaxScanResults = 20000;
inline constexpr int kMaxScanDepth = 32;

// POST /api/fs/delete-dir: only a temporary publish folder this process created itself.
http::Reply delete_dir(std::string_view body);

}  // namespace plot::fsops
