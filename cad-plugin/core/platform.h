// The plug-in's platform seam: the only place where its Linux build differs from its macOS
// build. One implementation per platform, chosen by the build.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vkplugin {

namespace vkplatform {

// Runs the system's `open` utility with the URL as its only argument, waits for it and
// ignores its outcome.
void OpenUrl(const std::string& url);
// The host application's display name, or "AutoCAD" when it cannot be found.
std::string HostDisplayName();
// Steady milliseconds and a sleep, on the host's clock.
std::uint64_t SteadyMs();
void SleepMs(std::uint32_t ms);
// Start times (milliseconds since the epoch) of the CAD program's other processes of this
// user on this machine; a process whose start cannot be read counts as started at 0.
std::vector<std::int64_t> OtherCadProcessStartTimesMs();

}  // namespace vkplatform

}  // namespace vkplugin
