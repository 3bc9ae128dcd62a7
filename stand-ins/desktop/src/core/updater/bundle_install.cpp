#include "core/updater/bundle_install.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "core/app_core.h"

namespace desktop::detail {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kMaxEntries = 200'000;
constexpr std::uint64_t kMaxUnpacked = 2ULL * 1024 * 1024 * 1024;

Failure install_error(const std::string& detail) { return fail("Unable to install the update: " + detail); }

std::string system_text(int err) { return std::system_category().message(err); }

// A package path must stay under the top folder: no absolute path, no "..", no "." games.
bool safe_entry_path(const std::string& name, const std::string& top) {
  if (name.empty() || name[0] == '/') return false;
  const fs::path p(name);
  auto it = p.begin();
  if (it == p.end() || it->string() != top) return false;
  for (; it != p.end(); ++it) {
    const std::string part = it->string();
    if (part == ".." || part == ".") return false;
  }
  return true;
}

bool safe_link_target(const std::string& entry, const std::string& target, const std::string& top) {
  if (target.empty() || target[0] == '/') return false;
  const fs::path resolved = (fs::path(entry).parent_path() / target).lexically_normal();
  auto it = resolved.begin();
  if (it == resolved.end() || it->string() != top) return false;
  for (; it != resolved.end(); ++it) {
    if (it->string() == "..") return false;
  }
  return true;
}

Status extract(std::span<const std::uint8_t> package, const fs::path& staging, const std::string& top) {
  std::unique_ptr<archive, decltype(&archive_read_free)> in(archive_read_new(), archive_read_free);
  std::unique_ptr<archive, decltype(&archive_write_free)> out(archive_write_disk_new(), archive_write_free);
  archive_read_support_format_tar(in.get());
  archive_read_support_filter_gzip(in.get());
  // Paths are rebased onto the staging folder after the checks below, so they are absolute
  // by construction; the other guards stay on.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME);
  if (archive_read_open_memory(in.get(), package.data(), package.size()) != ARCHIVE_OK) {
    return install_error(archive_error_string(in.get()) ? archive_error_string(in.get()) : "not a gzip tar archive");
  }
  std::size_t entries = 0;
  std::uint64_t unpacked = 0;
  archive_entry* entry = nullptr;
  while (true) {
    const int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return install_error(archive_error_string(in.get()));
    if (++entries > kMaxEntries) return install_error("the package has more than 200000 entries");
    const std::string name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
    const mode_t type = archive_entry_filetype(entry);
    const bool allowed_type = type == AE_IFDIR || type == AE_IFREG || type == AE_IFLNK;
    if (!safe_entry_path(name, top) || !allowed_type || archive_entry_hardlink(entry) != nullptr ||
        (type == AE_IFLNK &&
         !safe_link_target(name, archive_entry_symlink(entry) ? archive_entry_symlink(entry) : "", top))) {
      return install_error("unsafe entry " + name);
    }
    if (type == AE_IFREG) {
      unpacked += static_cast<std::uint64_t>(std::max<la_int64_t>(0, archive_entry_size(entry)));
      if (unpacked > kMaxUnpacked) return install_error("the package unpacks to more than 2 GiB");
    }
    // No set-id, no sticky bit, nothing writable by group or others; never the owner.
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
    archive_entry_set_pathname(entry, (staging / name).c_str());
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK) return install_error(archive_error_string(out.get()));
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    while (true) {
      const int d = archive_read_data_block(in.get(), &block, &size, &offset);
      if (d == ARCHIVE_EOF) break;
      if (d != ARCHIVE_OK) return install_error(archive_error_string(in.get()));
      if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK) {
        return install_error(archive_error_string(out.get()));
      }
    }
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) return install_error(archive_error_string(out.get()));
  }
  if (archive_write_close(out.get()) != ARCHIVE_OK) return install_error(archive_error_string(out.get()));
  return {};
}

Status sync_folder(const fs::path& folder, bool whole_file_system) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return install_error(system_text(errno));
  const int r = whole_file_system ? ::syncfs(fd) : ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (r != 0) return install_error(system_text(err));
  return {};
}

// Swaps two folders of one file system in one step; false where the system cannot.
int exchange(const fs::path& a, const fs::path& b) {
  return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE));
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
  if (ec) diagnostic("could not remove " + p.string() + ": " + ec.message());
}

constexpr const char* kAside = ".previous";  // the old folder, inside the staging, while two renames swap

bool is_digits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Staging folders ".<bundle>.update-<pid>" of earlier installs whose process is gone (it was
// killed or crashed): nothing else ever removes them. One of them may hold the old folder,
// moved aside by two renames, while the application's own folder is missing: that one goes
// back first, since it was complete when it was moved.
// `ours_is_stale`: a staging folder named after this process is a leftover only where this
// process is about to install; the recovery at start runs beside installs of its own.
void remove_leftovers(const fs::path& parent, const fs::path& bundle, bool ours_is_stale) {
  const std::string prefix = "." + bundle.filename().string() + ".update-";
  std::error_code ec;
  std::vector<fs::path> gone;
  for (const auto& entry : fs::directory_iterator(parent, ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix) || !is_digits(name.substr(prefix.size()))) continue;
    const long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
    const bool ours = pid == ::getpid();
    if (ours && !ours_is_stale) continue;
    const bool running = !ours && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH);
    if (running) continue;  // an install of another process still at work
    if (entry.is_symlink(ec) || !entry.is_directory(ec)) continue;
    gone.push_back(entry.path());
  }
  for (const auto& staging : gone) {
    const fs::path aside = staging / kAside;
    struct stat st {};
    const bool missing = ::lstat(bundle.c_str(), &st) != 0 && errno == ENOENT;
    if (missing && ::lstat(aside.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      if (::rename(aside.c_str(), bundle.c_str()) == 0) {
        diagnostic("put back " + bundle.string() + " that an interrupted update had moved aside");
        (void)sync_folder(parent, false);
      } else {
        diagnostic("could not put back " + bundle.string() + ": " + system_text(errno));
        continue;  // keep the only copy
      }
    }
    remove_quietly(staging);
  }
}

std::optional<fs::path> bundle_of(const fs::path& executable) {
  for (fs::path p = executable; !p.empty(); p = p.parent_path()) {
    const std::string name = p.filename().string();
    if (name.size() > 4 && name.ends_with(".app")) return p;
    if (p == p.parent_path()) break;
  }
  return std::nullopt;
}

// Replaces `bundle` by `staged` where no one-step swap exists: the old folder moves aside
// into the staging, then the new one in. Between the two renames the application's path is
// empty, and no order of plain renames avoids that: rename() never replaces a folder that
// holds anything, and folders cannot be hard-linked, so the old folder must leave the path
// before the new one can take it. The renames are the only work between the two points, so
// the gap lasts two system calls. If the process dies there, the old folder waits whole in
// the staging and the next install puts it back; a start cannot, as nothing is left at the
// path to start.
Status swap_by_renames(const fs::path& staged, const fs::path& bundle, const fs::path& aside, const fs::path& parent,
                       const std::function<Status(InstallStep)>& step) {
  if (::rename(bundle.c_str(), aside.c_str()) != 0) return install_error(system_text(errno));
  Status moved = sync_folder(parent, false);
  if (moved) moved = step(InstallStep::MovedAside);
  if (moved && ::rename(staged.c_str(), bundle.c_str()) != 0) moved = install_error(system_text(errno));
  if (!moved) {
    (void)::rename(aside.c_str(), bundle.c_str());
    (void)sync_folder(parent, false);
  }
  return moved;
}

}  // namespace

void recover_interrupted_installs(const InstallTarget& target) {
  const auto found = bundle_of(target.executable);
  if (!found) return;
  std::error_code ec;
  const fs::path parent = fs::weakly_canonical(found->parent_path(), ec);
  if (ec) return;
  remove_leftovers(parent, parent / found->filename(), false);
}

Status install_bundle(std::span<const std::uint8_t> package, const InstallTarget& target,
                      const InstallObserver& observer) {
  const auto bundle_found = bundle_of(target.executable);
  if (!bundle_found) return install_error("the application is not inside an .app folder");
  std::error_code ec;
  const fs::path parent = fs::weakly_canonical(bundle_found->parent_path(), ec);
  if (ec) return install_error(ec.message());
  const fs::path bundle = parent / bundle_found->filename();
  const fs::path executable_inside = target.executable.lexically_relative(*bundle_found);
  const fs::path staging = parent / ("." + bundle.filename().string() + ".update-" + std::to_string(::getpid()));
  const fs::path staged = staging / target.package_top;
  const auto step = [&](InstallStep s) -> Status { return observer ? observer(s) : Status{}; };

  // Before the swap the installed folder is untouched: a failure only drops the staging.
  remove_leftovers(parent, bundle, true);
  const auto before_swap = [&]() -> Status {
    fs::remove_all(staging, ec);  // a stale one from an interrupted install
    if (ec) return install_error(ec.message());
    fs::create_directory(staging, ec);
    if (ec) return install_error(ec.message());
    if (auto s = step(InstallStep::Staged); !s) return s;
    if (auto s = extract(package, staging, target.package_top); !s) return s;
    if (auto s = step(InstallStep::Extracted); !s) return s;
    struct stat st {};
    const fs::path program = staged / executable_inside;
    if (::lstat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0) {
      return install_error("the package has no " + executable_inside.string());
    }
    if (auto s = step(InstallStep::Checked); !s) return s;
    if (auto s = sync_folder(staging, true); !s) return s;
    return step(InstallStep::Synced);
  }();
  if (!before_swap) {
    remove_quietly(staging);
    return before_swap;
  }

  bool exchanged = target.swap == FolderSwap::OneStepWherePossible;
  const fs::path aside = staging / kAside;
  if (exchanged && exchange(staged, bundle) != 0) {
    const int err = errno;
    if (err != EINVAL && err != ENOSYS && err != ENOTSUP) {
      remove_quietly(staging);
      return install_error(system_text(err));
    }
    exchanged = false;
  }
  if (!exchanged) {
    if (auto s = swap_by_renames(staged, bundle, aside, parent, step); !s) {
      remove_quietly(staging);
      return s;
    }
  }
  Status after = sync_folder(parent, false);
  if (after) after = step(InstallStep::Swapped);
  if (!after) {
    // Put the old folder back whole.
    if (exchanged) {
      (void)exchange(staged, bundle);
    } else {
      (void)::rename(bundle.c_str(), staged.c_str());
      (void)::rename(aside.c_str(), bundle.c_str());
    }
    (void)sync_folder(parent, false);
    remove_quietly(staging);
    return after;
  }
  remove_quietly(staging);
  return {};
}

}  // namespace desktop::detail
