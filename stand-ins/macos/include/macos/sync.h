// Flushing files and folders to stable storage (the full-flush role; on Linux fsync also
// flushes the drive cache).
#pragma once

#include <filesystem>

#include "macos/result.h"

namespace macos {

// fsync, retried after EINTR, never after EIO.
Status full_sync(int fd);

// Opens a file or folder read-only, syncs it and closes it.
Status full_sync_path(const std::filesystem::path& path);

}  // namespace macos
