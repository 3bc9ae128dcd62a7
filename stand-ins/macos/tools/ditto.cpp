// ditto SRC DST: copies the contents of folder SRC into DST, keeping links as links, file
// modes and times, and syncing DST's file system before reporting success.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "macos/result.h"
#include "tool_output.h"

namespace fs = std::filesystem;

namespace {

const tool_output::Tool kTool{"ditto"};

// A failed step: the path it concerns and the text after it.
struct CopyFailure {
  std::string path;
  std::string text;
};

[[noreturn]] void fail_errno(const std::string& path, int error) {
  throw CopyFailure{path, macos::system_message(error)};
}

[[noreturn]] void fail_errno(const std::string& path) { fail_errno(path, errno); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

  // Closes now and answers close's errno (0 on success); the holder is empty afterwards.
  int close_now() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

std::string join(const std::string& folder, const std::string& name) {
  return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

// The names inside an open folder, without "." and "..".
std::vector<std::string> entries_of(int dir_fd, const std::string& shown) {
  const int copy = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) fail_errno(shown);
  DIR* dir = ::fdopendir(copy);
  if (dir == nullptr) {
    const int error = errno;
    ::close(copy);
    fail_errno(shown, error);
  }
  ::rewinddir(dir);
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  const int error = errno;
  ::closedir(dir);
  if (error != 0) fail_errno(shown, error);
  return names;
}

// Clears a destination name for a new non-folder entry. A folder there is an error; any
// other entry (a planted link included) is removed, never written through.
void clear_for_file(int dst_dir, const std::string& name, const std::string& shown) {
  struct stat existing{};
  if (::fstatat(dst_dir, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return;
    fail_errno(shown);
  }
  if (S_ISDIR(existing.st_mode)) fail_errno(shown, EISDIR);
  if (::unlinkat(dst_dir, name.c_str(), 0) != 0) fail_errno(shown);
}

void copy_file(int src_dir, int dst_dir, const std::string& name, const std::string& src_shown,
               const std::string& dst_shown) {
  const int in_fd = ::openat(src_dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY |
                                                        O_NONBLOCK);
  if (in_fd < 0) fail_errno(src_shown);
  Fd in(in_fd);
  struct stat info{};
  if (::fstat(in.get(), &info) != 0) fail_errno(src_shown);
  // Swapped for something else between the listing and the open.
  if (!S_ISREG(info.st_mode)) throw CopyFailure{src_shown, "unsupported file type"};

  clear_for_file(dst_dir, name, dst_shown);
  const int out_fd = ::openat(dst_dir, name.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out_fd < 0) fail_errno(dst_shown);
  Fd out(out_fd);
  std::array<char, 1 << 16> buffer{};
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fail_errno(src_shown);
    }
    if (n == 0) break;
    if (!tool_output::write_all(out.get(), std::string_view(buffer.data(), static_cast<std::size_t>(n)))) {
      fail_errno(dst_shown);
    }
  }
  // Set-id and sticky bits are dropped: a staged copy never gains privileges.
  if (::fchmod(out.get(), info.st_mode & 0777) != 0) fail_errno(dst_shown);
  const std::array<timespec, 2> times{info.st_atim, info.st_mtim};
  if (::futimens(out.get(), times.data()) != 0) fail_errno(dst_shown);
  // A write error can surface only at close on some file systems.
  if (const int error = out.close_now(); error != 0 && error != EINTR) fail_errno(dst_shown, error);
}

void copy_link(int src_dir, int dst_dir, const std::string& name, const struct stat& info,
               const std::string& src_shown, const std::string& dst_shown) {
  std::vector<char> target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 1);
  for (;;) {
    const ssize_t n = ::readlinkat(src_dir, name.c_str(), target.data(), target.size());
    if (n < 0) fail_errno(src_shown);
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      break;
    }
    target.resize(target.size() * 2);
  }
  target.push_back('\0');
  clear_for_file(dst_dir, name, dst_shown);
  if (::symlinkat(target.data(), dst_dir, name.c_str()) != 0) fail_errno(dst_shown);
  const std::array<timespec, 2> times{info.st_atim, info.st_mtim};
  // Link times are kept where the file system allows it; the link text is what matters.
  (void)::utimensat(dst_dir, name.c_str(), times.data(), AT_SYMLINK_NOFOLLOW);
}

void copy_tree(int src_dir, int dst_dir, const std::string& src_shown, const std::string& dst_shown);

void copy_folder(int src_dir, int dst_dir, const std::string& name, const std::string& src_shown,
                 const std::string& dst_shown) {
  struct stat existing{};
  if (::fstatat(dst_dir, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISDIR(existing.st_mode)) {
      if (::unlinkat(dst_dir, name.c_str(), 0) != 0) fail_errno(dst_shown);
      if (::mkdirat(dst_dir, name.c_str(), 0700) != 0) fail_errno(dst_shown);
    }
  } else if (errno == ENOENT) {
    if (::mkdirat(dst_dir, name.c_str(), 0700) != 0) fail_errno(dst_shown);
  } else {
    fail_errno(dst_shown);
  }
  const int sub_src = ::openat(src_dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (sub_src < 0) fail_errno(src_shown);
  Fd src(sub_src);
  const int sub_dst = ::openat(dst_dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (sub_dst < 0) fail_errno(dst_shown);
  Fd dst(sub_dst);
  copy_tree(src.get(), dst.get(), src_shown, dst_shown);
}

// Copies the contents of one open folder into another, then gives the destination the
// source's permission bits and times (after the contents, so read-only folders copy too).
void copy_tree(int src_dir, int dst_dir, const std::string& src_shown, const std::string& dst_shown) {
  for (const std::string& name : entries_of(src_dir, src_shown)) {
    const std::string src_path = join(src_shown, name);
    const std::string dst_path = join(dst_shown, name);
    struct stat info{};
    if (::fstatat(src_dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) fail_errno(src_path);
    if (S_ISDIR(info.st_mode)) {
      copy_folder(src_dir, dst_dir, name, src_path, dst_path);
    } else if (S_ISREG(info.st_mode)) {
      copy_file(src_dir, dst_dir, name, src_path, dst_path);
    } else if (S_ISLNK(info.st_mode)) {
      copy_link(src_dir, dst_dir, name, info, src_path, dst_path);
    } else {
      throw CopyFailure{src_path, "unsupported file type"};
    }
  }
  struct stat info{};
  if (::fstat(src_dir, &info) != 0) fail_errno(src_shown);
  if (::fchmod(dst_dir, info.st_mode & 0777) != 0) fail_errno(dst_shown);
  const std::array<timespec, 2> times{info.st_atim, info.st_mtim};
  if (::futimens(dst_dir, times.data()) != 0) fail_errno(dst_shown);
}

// Creates DST and its missing parents (0777 less the umask).
void make_destination(const fs::path& dst) {
  fs::path built;
  for (const fs::path& part : dst) {
    built /= part;
    if (part.empty() || part == "/") continue;
    if (::mkdir(built.c_str(), 0777) == 0) continue;
    const int error = errno;
    struct stat info{};
    if (error == EEXIST && ::stat(built.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
    fail_errno(built.string(), error == EEXIST ? ENOTDIR : error);
  }
}

// True when `inner` equals `outer` or lies below it, comparing whole components.
bool is_within(const fs::path& inner, const fs::path& outer) {
  const fs::path relative = inner.lexically_relative(outer);
  return !relative.empty() && *relative.begin() != "..";
}

int run(const std::string& src, const std::string& dst) {
  struct stat info{};
  if (::stat(src.c_str(), &info) != 0) fail_errno(src);
  if (!S_ISDIR(info.st_mode)) fail_errno(src, ENOTDIR);

  std::error_code ec;
  const fs::path src_real = fs::canonical(src, ec);
  if (ec) fail_errno(src, ec.value());
  const fs::path dst_real = fs::weakly_canonical(fs::absolute(dst, ec), ec);
  if (ec) fail_errno(dst, ec.value());
  if (is_within(dst_real, src_real)) throw CopyFailure{dst, "destination is inside the source"};

  make_destination(fs::absolute(dst));
  const int src_fd = ::open(src.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (src_fd < 0) fail_errno(src);
  Fd src_dir(src_fd);
  const int dst_fd = ::open(dst.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dst_fd < 0) fail_errno(dst);
  Fd dst_dir(dst_fd);
  copy_tree(src_dir.get(), dst_dir.get(), src, dst);
  // The installer renames the staged copy into place and commits its journal right after
  // this returns, so the copy must be on disk first.
  if (::syncfs(dst_dir.get()) != 0) fail_errno(dst);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return kTool.usage("ditto SRC DST");
  try {
    return run(argv[1], argv[2]);
  } catch (const CopyFailure& failure) {
    return kTool.fail(failure.path + ": " + failure.text);
  } catch (const std::exception& e) {
    return kTool.fail(e.what());
  }
}
