#include "macos/process.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <string_view>

namespace macos {

namespace {

constexpr std::size_t kPathBuffer = 4096;
constexpr std::string_view kDeletedSuffix = " (deleted)";

Result<std::filesystem::path> executable_from_link(const std::string& link) {
  std::array<char, kPathBuffer> buffer{};
  const ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size());
  if (length < 0) {
    const int error = errno;
    // A missing /proc entry, a zombie and a kernel thread all read as "no executable".
    if (error == ENOENT || error == ESRCH) {
      return system_error(ESRCH);
    }
    return system_error(error);
  }
  if (static_cast<std::size_t>(length) >= buffer.size()) {
    return system_error(ENAMETOOLONG);
  }
  const std::string_view text(buffer.data(), static_cast<std::size_t>(length));
  if (text.ends_with(kDeletedSuffix)) {
    // The kernel marks an unlinked executable with this suffix; a file that is really
    // named so still has links. Only a stat through the magic link tells them apart.
    struct stat info{};
    if (::stat(link.c_str(), &info) != 0) {
      const int error = errno;
      return system_error(error == ENOENT ? ESRCH : error);
    }
    if (info.st_nlink == 0) {
      return system_error(ENOENT);
    }
  }
  return std::filesystem::path(std::string(text));
}

}  // namespace

Result<std::filesystem::path> process_executable_path(pid_t pid) {
  if (pid <= 0) {
    return system_error(ESRCH);
  }
  return executable_from_link("/proc/" + std::to_string(pid) + "/exe");
}

Result<std::filesystem::path> current_executable_path() {
  return process_executable_path(::getpid());
}

std::optional<std::filesystem::path> enclosing_app_bundle(const std::filesystem::path& p) {
  constexpr std::string_view kSuffix = ".app";
  for (std::filesystem::path candidate = p;;) {
    const std::string name = candidate.filename().string();
    if (name.size() > kSuffix.size() && std::string_view(name).ends_with(kSuffix)) {
      return candidate;
    }
    std::filesystem::path parent = candidate.parent_path();
    if (parent == candidate || parent.empty()) {
      return std::nullopt;
    }
    candidate = std::move(parent);
  }
}

Result<std::optional<std::filesystem::path>> current_application_bundle() {
  auto executable = current_executable_path();
  if (!executable) {
    return std::move(executable).error();
  }
  return enclosing_app_bundle(*executable);
}

}  // namespace macos
