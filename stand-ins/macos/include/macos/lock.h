// Exclusive advisory locks shared by every process of the user (flock semantics: the lock
// belongs to the open file description, so a second attempt in the same process is busy).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <variant>

#include "macos/result.h"

namespace macos {

class FileLock {
 public:
  explicit FileLock(int fd) noexcept : fd_(fd) {}
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();  // releases, dropping errors

  // The locked file, open read-write; the holder may truncate it and write its pid.
  int fd() const noexcept { return fd_; }

  // Unlocks and closes. The file itself is never deleted.
  Status release();

 private:
  int fd_ = -1;
};

struct LockBusy {};

// Opens `file` read-write (created with create_mode less the umask, never truncated) and
// takes flock(LOCK_EX | LOCK_NB). Held elsewhere: LockBusy. Other failures: the system's
// error. Every attempt opens the file anew.
Result<std::variant<FileLock, LockBusy>> try_lock_exclusive(const std::filesystem::path& file,
                                                           mode_t create_mode = 0666);

}  // namespace macos
