#include "macos/sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace macos {

Status full_sync(int fd) {
  // EINTR means nothing was flushed yet, so the call is repeated; after EIO the kernel may
  // already have dropped the dirty pages, and a retry would report a false success.
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return system_error(errno);
  }
  return {};
}

Status full_sync_path(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return system_error(errno);
  Status synced = full_sync(fd);
  if (::close(fd) != 0 && synced.ok() && errno != EINTR) return system_error(errno);
  return synced;
}

}  // namespace macos
