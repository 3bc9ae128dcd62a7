#include "boot_preferences/save.h"

#include "boot_preferences/boot_preferences.h"
#include "lib/diagnostics.h"
#include "tray/menu_text.h"
#include "tray/tray.h"

namespace boot_preferences {
namespace {

desktop::Status rebuild_tray_menu(desktop::App& app, std::string_view locale) {
  auto menu = tray::build_menu(app, locale);
  if (!menu) return desktop::fail(menu.error());
  desktop::TrayIcon* icon = app.tray_by_id(tray::kTrayId);
  if (icon == nullptr) return desktop::fail("system tray is not initialized");
  return icon->set_menu(std::move(menu).value());
}

}  // namespace

desktop::Status save_boot_locale(desktop::App& app, std::string_view locale) {
  if (auto failed = save_locale_file(locale)) return desktop::fail(*failed);
  // The saved file is the truth: the language is stored and every reader follows it, so
  // a menu that could not be rebuilt is logged rather than reported as a failed save.
  if (auto s = rebuild_tray_menu(app, locale); !s) {
    shell::log_error("Failed to rebuild the tray menu: " + s.error());
  }
  return {};
}

}  // namespace boot_preferences
