/*
 * Lists the caller's own processes whose executable lies inside an .app folder.
 * running_applications collects the numeric names under /proc, then running_application checks the
 * owner and resolves the executable, and describe_application finds the bundle and fills in its
 * details from Info.plist. A process without a readable executable or a bundle is left out rather
 * than reported, while a failure to read /proc itself becomes an error.
 */
#include "macos/running_apps.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string_view>

#include "macos/plist.h"
#include "macos/process.h"
#include "utf8.h"

namespace macos {

namespace {

constexpr std::size_t kInfoPlistLimit = 1024 * 1024;

std::optional<pid_t> pid_from_name(std::string_view name) {
  pid_t pid = 0;
  const auto [ptr, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
  // The whole name must be a positive number: "412" passes, while "self" fails in from_chars and
  // "12ab" leaves ptr before the end.
  if (name.empty() || ec != std::errc() || ptr != name.data() + name.size() || pid <= 0) {
    return std::nullopt;
  }
  return pid;
}

// True when /proc/<pid> belongs to the caller's effective user.
bool owned_by_caller(pid_t pid) {
  struct stat info{};
  const std::string dir = "/proc/" + std::to_string(pid);
  // A failed stat, for example after the process has ended, counts as not owned.
  return ::stat(dir.c_str(), &info) == 0 && info.st_uid == ::geteuid();
}

std::optional<std::string> non_empty_string(const PlistValue& plist, std::string_view key) {
  const PlistValue* value = plist.find(key);
  const std::string* text = value ? value->as_string() : nullptr;
  if (text == nullptr || text->empty()) return std::nullopt;
  return *text;
}

}  // namespace

std::optional<RunningApplication> describe_application(pid_t pid,
                                                       const std::filesystem::path& executable) {
  auto bundle = enclosing_app_bundle(executable);
  if (!bundle) return std::nullopt;
  RunningApplication app;
  app.pid = pid;
  app.executable = executable;
  app.bundle = *bundle;

  auto plist = read_plist(*bundle / "Contents" / "Info.plist", kInfoPlistLimit);
  std::optional<std::string> name;
  if (plist.ok()) {
    app.bundle_identifier = non_empty_string(*plist, "CFBundleIdentifier");
    name = non_empty_string(*plist, "CFBundleDisplayName");
    if (!name) name = non_empty_string(*plist, "CFBundleName");
  }
  if (!name) {
    std::string folder = bundle->filename().string();
    // Cannot underflow, because enclosing_app_bundle requires a name longer than the suffix:
    // "Foo.app" has 7 characters and keeps 3.
    folder.resize(folder.size() - std::string_view(".app").size());
    name = detail::replace_invalid_utf8(folder);
  }
  app.localized_name = std::move(*name);
  return app;
}

std::optional<RunningApplication> running_application(pid_t pid) {
  if (pid <= 0 || !owned_by_caller(pid)) return std::nullopt;
  auto executable = process_executable_path(pid);
  if (!executable) return std::nullopt;
  return describe_application(pid, *executable);
}

Result<std::vector<RunningApplication>> running_applications() {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return system_error(errno);
  std::vector<pid_t> pids;
  // readdir returns null both at the end and on failure, and errno alone tells them apart, so it
  // is cleared first.
  errno = 0;
  while (const dirent* entry = ::readdir(proc)) {
    if (auto pid = pid_from_name(entry->d_name)) pids.push_back(*pid);
  }
  // Saved before closedir, which may overwrite errno.
  const int read_error = errno;
  ::closedir(proc);
  if (read_error != 0) return system_error(read_error);

  std::sort(pids.begin(), pids.end());
  std::vector<RunningApplication> apps;
  for (pid_t pid : pids) {
    if (auto app = running_application(pid)) apps.push_back(std::move(*app));
  }
  return apps;
}

}  // namespace macos
