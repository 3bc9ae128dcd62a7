// save_boot_locale: the file, then the tray menu in the new language.
#pragma once

#include <string_view>

#include "desktop/app.h"

namespace boot_preferences {

desktop::Status save_boot_locale(desktop::App& app, std::string_view locale);

}  // namespace boot_preferences
