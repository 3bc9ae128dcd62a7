/*
 * Names the temporary file for a plot, renames it over the target or deletes it, and clears a
 * folder of leftovers from processes that are gone. The process id in the name ties this together:
 * PlotTempPath writes it, and RemoveDeadPlotLeftovers parses it back and asks the system whether
 * that process still exists.
 */
#include "plot_output.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>

namespace vkplugin {

namespace {

constexpr std::string_view kOwnPrefix = ".vkplot-";
constexpr std::string_view kPartSuffix = ".part";

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  // "/a.pdf" gives "/" and "a.pdf" gives ".", so the result is never empty.
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

// Digits only, at least one, in range: a process id.
std::optional<pid_t> ParsePid(std::string_view digits) {
  // Nine digits at most, so 999999999 still fits a 32-bit pid_t.
  if (digits.empty() || digits.size() > 9) return std::nullopt;
  long value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  // Zero must not reach kill(), where it means the caller's process group.
  if (value <= 0) return std::nullopt;
  return static_cast<pid_t>(value);
}

// The process id a leftover's name carries: ".<name>.<pid>.part" (the CAD program's) or
// ".vkplot-<pid>-<n>.pdf" (ours); none for any other name.
std::optional<pid_t> LeftoverPid(std::string_view name) {
  if (name.size() < 2 || name.front() != '.') return std::nullopt;
  if (name.substr(0, kOwnPrefix.size()) == kOwnPrefix && name.size() > kOwnPrefix.size() + 4 &&
      name.substr(name.size() - 4) == ".pdf") {
    // ".vkplot-123-4.pdf" leaves "123-4"; both halves must be numbers, and 123 is returned.
    const std::string_view rest = name.substr(kOwnPrefix.size(), name.size() - kOwnPrefix.size() - 4);
    const std::size_t dash = rest.find('-');
    if (dash == std::string_view::npos || !ParsePid(rest.substr(dash + 1))) return std::nullopt;
    return ParsePid(rest.substr(0, dash));
  }
  if (name.size() > kPartSuffix.size() && name.substr(name.size() - kPartSuffix.size()) == kPartSuffix) {
    // ".frame.pdf.123.part" leaves "frame.pdf.123", whose last dot precedes the id.
    const std::string_view stem = name.substr(1, name.size() - 1 - kPartSuffix.size());
    const std::size_t dot = stem.find_last_of('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return ParsePid(stem.substr(dot + 1));
  }
  return std::nullopt;
}

// Signal 0 only probes. EPERM means the process exists under another user, so ESRCH alone counts
// as gone.
bool ProcessGone(pid_t pid) { return pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace

std::string PlotTempPath(const std::string& target) {
  static std::atomic<unsigned> serial{0};
  return FolderOf(target) + "/" + std::string(kOwnPrefix) + std::to_string(::getpid()) + "-" +
         std::to_string(++serial) + ".pdf";
}

bool CommitPlotFile(const std::string& temp, const std::string& target) {
  // The temporary file sits in the target's folder, so rename() can replace an earlier file in one
  // step.
  if (::rename(temp.c_str(), target.c_str()) == 0) return true;
  ::unlink(temp.c_str());
  return false;
}

void DiscardPlotFile(const std::string& temp) { ::unlink(temp.c_str()); }

void RemoveDeadPlotLeftovers(const std::string& folder) {
  {
    // A batch plots hundreds of sheets into one folder: it is listed once, not once a sheet.
    static std::mutex mutex;
    static std::set<std::string> swept;
    const std::lock_guard<std::mutex> lock(mutex);
    // Recorded before the listing, so a folder that cannot be opened is not tried again by this
    // process.
    if (!swept.insert(folder).second) return;
  }
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    const std::optional<pid_t> pid = LeftoverPid(entry->d_name);
    if (!pid || !ProcessGone(*pid)) continue;
    struct stat info {};
    // Links are not followed: a symbolic link is judged as itself and stays.
    if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) continue;
    ::unlinkat(::dirfd(dir), entry->d_name, 0);
  }
  ::closedir(dir);
}

}  // namespace vkplugin
