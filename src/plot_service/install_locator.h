// The install locator "install.json": where the shell that last installed or repaired
// the plug-in lives, which version it is and which deep link opens it.
#pragma once

#include <string>
#include <string_view>

#include "desktop/result.h"
#include "plot_service/packaged_app.h"

namespace plot_service {

inline constexpr std::string_view kShellLaunchUri = "vaskor-pelvar://cad/open";

// The file's exact bytes: keys sorted, one per line, two-space indent, no final line feed.
// Fails when the path is not valid UTF-8.
desktop::Result<std::string> render_install_locator(const std::string& shell_path, const std::string& shell_version);

// Writes <Application Support>/VaskorPelvar/install.json through "install.<pid>.tmp".
desktop::Status write_install_locator(const PackagedApp& app);

}  // namespace plot_service
