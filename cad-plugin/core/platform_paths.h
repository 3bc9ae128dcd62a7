// The plug-in's platform seam for where files live, apart from the rest of the seam
// (platform.h) because the code that needs no CAD SDK reads these places too. One
// implementation per platform, chosen by the build.
#pragma once

#include <optional>
#include <string>

namespace vkplugin {

namespace vkplatform {

// The user's Application Support folder, as the platform names it; none when it cannot be
// named (HOME unset). Neither checked nor created.
std::optional<std::string> ApplicationSupportDir();

}  // namespace vkplatform

}  // namespace vkplugin
