// What every stand-in tool shares: one error line on standard error starting with the
// tool's name, exit status 1 for failures and 64 for a wrong argument list.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

namespace tool_output {

inline bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

struct Tool {
  std::string_view name;

  // Writes "<name>: <text>" as one line; answers the failure status.
  int fail(const std::string& text) const {
    line(text);
    return 1;
  }

  int usage(std::string_view form) const {
    line("usage: " + std::string(form));
    return 64;
  }

  // Paths and keys may hold line breaks; they are flattened so the message stays one line.
  void line(std::string text) const {
    for (char& c : text) {
      if (c == '\n' || c == '\r') c = ' ';
    }
    (void)write_all(STDERR_FILENO, std::string(name) + ": " + text + "\n");
  }
};

}  // namespace tool_output
