// Linux: `open` from the search path (the CAD host puts the macOS stand-in's tool folder
// first), the display name from the running-applications facility, the host's clock.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "cadsdk/hostext.h"
#include "macos/running_apps.h"
#include "platform.h"

extern char** environ;

namespace vkplugin {

namespace vkplatform {

void OpenUrl(const std::string& url) {
  std::string program = "open";
  std::string argument = url;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "open", nullptr, nullptr, argv, environ) != 0) return;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

std::string HostDisplayName() {
  try {
    const auto app = macos::running_application(::getpid());
    if (app && !app->localized_name.empty()) return app->localized_name;
  } catch (...) {
  }
  return "AutoCAD";
}

std::uint64_t SteadyMs() { return cadhostSteadyMs(); }

void SleepMs(std::uint32_t ms) { cadhostSleepMs(ms); }

namespace {

// The boot time in seconds since the epoch, from /proc/stat; 0 when it cannot be read.
std::int64_t BootTimeSeconds() {
  std::ifstream in("/proc/stat");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("btime ", 0) == 0) return std::stoll(line.substr(6));
  }
  return 0;
}

// A process's start in milliseconds since the epoch, from field 22 of /proc/<pid>/stat.
std::int64_t ProcessStartMs(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  for (int index = 3; index <= 22 && fields >> field; ++index) {
    if (index == 22) {
      const long ticks = ::sysconf(_SC_CLK_TCK);
      if (ticks <= 0) return 0;
      return BootTimeSeconds() * 1000 + static_cast<std::int64_t>(std::stoull(field) * 1000 / static_cast<unsigned long long>(ticks));
    }
  }
  return 0;
}

bool IsCadApplication(const macos::RunningApplication& app) {
  if (app.bundle_identifier && app.bundle_identifier->rfind("com.autodesk.AutoCAD", 0) == 0) return true;
  return app.executable.filename() == "AutoCAD";
}

}  // namespace

std::vector<std::int64_t> OtherCadProcessStartTimesMs() {
  std::vector<std::int64_t> starts;
  try {
    const auto apps = macos::running_applications();
    if (!apps) return {0};  // unknown: as if a CAD process of any age ran
    for (const auto& app : *apps) {
      if (app.pid == ::getpid() || !IsCadApplication(app)) continue;
      try {
        starts.push_back(ProcessStartMs(app.pid));
      } catch (...) {
        starts.push_back(0);
      }
    }
  } catch (...) {
    return {0};
  }
  return starts;
}

}  // namespace vkplatform

}  // namespace vkplugin
