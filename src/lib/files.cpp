/*
 * Reads whole files with POSIX calls and turns errno into the error text; read_file owns its
 * descriptor, read_open_file starts at the current position.
 */
#include "lib/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace shell {

desktop::Result<std::string> read_open_file(int fd) {
  std::string text;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal interrupted the read before any byte arrived, so it is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return desktop::fail(std::system_category().message(errno));
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

desktop::Result<std::string> read_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return desktop::fail(std::system_category().message(errno));
  auto text = read_open_file(fd);
  ::close(fd);
  return text;
}

}  // namespace shell
