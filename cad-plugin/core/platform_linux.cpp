// Linux: `open` from the search path (the CAD host puts the macOS stand-in's tool folder
// first), the display name from the running-applications facility, the host's clock.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "cadsdk/hostext.h"
#include "macos/running_apps.h"
#include "platform.h"

extern char** environ;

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

}  // namespace vkplatform
