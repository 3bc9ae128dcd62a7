/*
 * Wraps the file-system calls the installer needs and returns failures with readable text. Kind
 * checks use lstat, so a symbolic link counts as itself and not as the folder or file it points
 * to. write_atomic keeps a fixed order so that its result survives a crash: flush the data,
 * rename, then sync the folder. remove_directory likewise syncs the parent after deleting.
 */
#include "mac_cad_install/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "lib/unique_fd.h"
#include "mac_cad_install/text.h"
#include "macos/sync.h"

namespace mac_cad_install {
namespace {

desktop::Failure os_failure(int err) { return desktop::fail(system_text(err)); }

using Fd = shell_files::UniqueFd;

// A missing path fails with the system's text; a path of another kind gets the refusal text.
desktop::Status require_kind(const path& p, mode_t kind, const char* refusal) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return os_failure(errno);
  if ((st.st_mode & S_IFMT) != kind) return desktop::fail(refusal + p.string());
  return {};
}

}  // namespace

bool path_exists(const path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

desktop::Status require_directory(const path& p) {
  return require_kind(p, S_IFDIR, "CAD bundle path is not a plain directory: ");
}

desktop::Status require_file(const path& p) {
  return require_kind(p, S_IFREG, "CAD package input is not a plain file: ");
}

desktop::Status sync_directory(const path& p) {
  if (auto synced = macos::full_sync_path(p); !synced) return desktop::fail(synced.error().message);
  return {};
}

desktop::Status remove_directory(const path& p) {
  if (!path_exists(p)) return {};
  // Checked before deleting, so a link or plain file in this place is an error and stays
  // untouched.
  if (auto plain = require_directory(p); !plain) return plain;
  std::error_code ec;
  std::filesystem::remove_all(p, ec);
  if (ec) return desktop::fail(ec.message());
  if (p.has_parent_path()) return sync_directory(p.parent_path());
  return {};
}

desktop::Status make_directories(const path& p) {
  std::error_code ec;
  std::filesystem::create_directories(p, ec);
  if (ec) return desktop::fail(ec.message());
  return {};
}

desktop::Status write_atomic(const path& p, std::string_view bytes) {
  if (!p.has_parent_path()) return desktop::fail("CAD state path has no parent");
  const path parent = p.parent_path();
  if (auto made = make_directories(parent); !made) return made;
  // Beside the target, so that rename stays on one volume and replaces in one step; the process id
  // keeps two processes off the same temporary file.
  const path temp =
      parent / ("." + p.filename().string() + "." + std::to_string(::getpid()) + ".tmp");

  // err is taken by value before unlink runs, since unlink may overwrite errno.
  const auto fail_and_clean = [&](int err) -> desktop::Status {
    ::unlink(temp.c_str());
    return os_failure(err);
  };
  {
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666));
    if (fd.get() < 0) return fail_and_clean(errno);
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail_and_clean(errno);
      }
      done += static_cast<std::size_t>(n);
    }
    // The bytes are flushed before the rename; otherwise a crash could leave the final name on
    // incomplete contents.
    if (auto synced = macos::full_sync(fd.get()); !synced) {
      ::unlink(temp.c_str());
      return desktop::fail(synced.error().message);
    }
    if (fd.close() != 0) return fail_and_clean(errno);
  }
  if (::rename(temp.c_str(), p.c_str()) != 0) return fail_and_clean(errno);
  // The target already holds the new bytes here, so a failed sync is reported although readers see
  // the new contents.
  if (auto synced = sync_directory(parent); !synced) {
    ::unlink(temp.c_str());
    return synced;
  }
  return {};
}

namespace {

desktop::Result<std::string> read_all(int fd) {
  std::string out;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_failure(errno);
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace

desktop::Result<std::string> read_whole_file(const path& p) {
  Fd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return os_failure(errno);
  return read_all(fd.get());
}

desktop::Result<std::optional<std::string>> read_manifest(const path& p) {
  Fd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) {
    // Only a missing file means there was no earlier manifest; other failures must not pass for
    // that.
    if (errno == ENOENT) return std::optional<std::string>();
    return desktop::fail("Unable to read the previous CAD manifest: " + system_text(errno));
  }
  auto bytes = read_all(fd.get());
  if (!bytes) return desktop::fail("Unable to read the previous CAD manifest: " + bytes.error());
  return std::optional<std::string>(std::move(bytes).value());
}

desktop::Status remove_file(const path& p) {
  // The folder is not synced here; a caller that needs the removal to last does that next.
  if (::unlink(p.c_str()) != 0) return os_failure(errno);
  return {};
}

}  // namespace mac_cad_install
