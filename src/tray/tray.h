// The tray icon: the user's way back into the program and the way to quit it.
#pragma once

#include <string_view>

#include "desktop/app.h"

namespace tray {

desktop::Status setup(desktop::App& app);
desktop::Result<desktop::Menu> build_menu(desktop::App& app, std::string_view locale);
void handle_tray_double_click(desktop::App& app);
void handle_menu_item(desktop::App& app, const std::string& item_id);
void open_feedback(desktop::App& app, std::string locale);

}  // namespace tray
