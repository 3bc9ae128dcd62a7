/*
 * Takes a non-blocking exclusive flock on a file and hands the open descriptor to a move-only
 * owner. An fd_ of -1 marks an owner that holds nothing; moving from it and releasing it both
 * leave that mark, so a descriptor is closed once.
 */
#include "macos/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace macos {

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    (void)release();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileLock::~FileLock() { (void)release(); }

Status FileLock::release() {
  if (fd_ < 0) return {};
  // Clearing fd_ first makes a second release, or the destructor after it, return success without
  // touching a descriptor number that may since be reused.
  const int fd = std::exchange(fd_, -1);
  Status result;
  if (::flock(fd, LOCK_UN) != 0) result = system_error(errno);
  // Closing drops the lock in any case; its error only matters when unlocking worked.
  if (::close(fd) != 0 && result.ok() && errno != EINTR) result = system_error(errno);
  return result;
}

Result<std::variant<FileLock, LockBusy>> try_lock_exclusive(const std::filesystem::path& file,
                                                           mode_t create_mode) {
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, create_mode);
  if (fd < 0) return system_error(errno);
  int result;
  do {
    result = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    // close may overwrite errno, so the flock error is saved first.
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return std::variant<FileLock, LockBusy>(LockBusy{});
    return system_error(error);
  }
  return std::variant<FileLock, LockBusy>(std::in_place_type<FileLock>, fd);
}

}  // namespace macos
