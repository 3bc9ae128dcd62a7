// The shell's embedded configuration: identity, the two windows, plug-in settings and the
// framework commands its pages may call. Fixed at build time, read once at assembly.
#pragma once

#include <string_view>

#include "desktop/config.h"

namespace shell_config {

inline constexpr std::string_view kProductName = "Draftory Pelvar";
inline constexpr std::string_view kIdentifier = "com.vaskor.pelvar.shell";

// The update service's base URL, shared with the build information.
std::string_view update_base_url();

// The whole record, serving the given front-end table.
desktop::AppConfig app_config(const desktop::AssetTable& assets);

// The 32 x 32 RGBA default window icon (also the tray's image).
desktop::Rgba32Image default_window_icon();

}  // namespace shell_config
