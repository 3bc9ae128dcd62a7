// Linux: the Application Support folder of the macOS stand-in, the one place that names it.
#include "macos/paths.h"
#include "platform_paths.h"

namespace vkplugin {

namespace vkplatform {

std::optional<std::string> ApplicationSupportDir() {
  const auto dir = macos::application_support_dir();
  if (!dir) return std::nullopt;
  return dir.value().string();
}

}  // namespace vkplatform

}  // namespace vkplugin
