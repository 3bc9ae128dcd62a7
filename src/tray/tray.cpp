/*
 * Creates the tray icon and turns its clicks and menu choices into actions on the app. setup
 * installs two callbacks, which lead to handle_tray_double_click and handle_menu_item. The labels
 * are fixed by the locale read during setup, while help and feedback read the locale again at each
 * choice. Failures to raise a window or open feedback are logged, as a tray event has no caller to
 * return them to.
 */
#include "tray/tray.h"

#include <memory>

#include "boot_preferences/boot_preferences.h"
#include "lib/diagnostics.h"
#include "lib/launch_state.h"
#include "lib/lifecycle.h"
#include "platform_auth/account.h"
#include "product_links/open.h"
#include "support/requests.h"
#include "tray/menu_text.h"

namespace tray {

desktop::Result<desktop::Menu> build_menu(desktop::App& app, std::string_view locale) {
  std::vector<desktop::MenuItemSpec> items;
  for (const auto& item : menu_texts(locale)) items.push_back({std::string(item.id), std::string(item.text), true});
  return app.make_menu(std::move(items));
}

void handle_tray_double_click(desktop::App& app) {
  // A hidden main window is not raised directly: a launch intent marked as coming from the tray is
  // published instead.
  if (app.state<shell::AppLifecycleState>().main_hidden.load(std::memory_order_acquire)) {
    shell::publish_launch_intent(app, {std::nullopt, std::nullopt, std::nullopt, std::string(shell::kSourceTray)});
    return;
  }
  if (auto s = shell::bring_main_window_to_front(app); !s) {
    shell::log_error("Failed to focus the main window from tray: " + s.error());
  }
}

void open_feedback(desktop::App& app, std::string locale) {
  desktop::App handle = app;
  // The task can run after this function has returned, so it owns copies of the app handle and the
  // locale.
  app.runtime().spawn([handle, locale = std::move(locale)]() mutable {
    auto& auth = handle.state<platform_auth::PlatformAuthState>();
    const std::string destination = support::feedback_compose_destination(locale);
    if (auto s = platform_auth::open_account_destination(handle, auth, destination); !s) {
      shell::log_error("Failed to open feedback from tray: " + s.error());
    }
  });
}

void handle_menu_item(desktop::App& app, const std::string& item_id) {
  if (item_id == "tray-open") {
    handle_tray_double_click(app);
  } else if (item_id == "tray-help") {
    const auto prefs = boot_preferences::get_boot_preferences();
    product_links::open_help_from_tray(
        app, product_links::documentation_url(product_links::settings(), web_language_code(prefs.locale)));
  } else if (item_id == "tray-feedback") {
    open_feedback(app, boot_preferences::get_boot_preferences().locale);
  } else if (item_id == "tray-update") {
    if (auto s = shell::open_update_window(app); !s) {
      shell::log_error("Failed to show the updater window: " + s.error());
    }
  } else if (item_id == "tray-exit") {
    // Set before exit, so code that runs during the shutdown already sees that quitting was
    // intended.
    app.state<shell::AppLifecycleState>().quit_requested.store(true);
    app.exit(0);
  }
}

desktop::Status setup(desktop::App& app) {
  auto menu = build_menu(app, boot_preferences::get_boot_preferences().locale);
  if (!menu) return desktop::fail(menu.error());
  // Shared, because the handler outlives setup and every copy of it must see the same last
  // release.
  auto clicks = std::make_shared<DoubleClickDetector>();
  desktop::TrayConfig config;
  config.id = std::string(kTrayId);
  config.tooltip = std::string(kTooltip);
  config.icon = app.default_window_icon();
  config.menu = std::move(menu).value();
  config.show_menu_on_left_click = false;
  config.on_icon_event = [clicks](desktop::App& a, const desktop::TrayIconEvent& event) {
    // Only the left button's release counts. Counting the press as well would turn one click into
    // two events within 500 ms, a false double click.
    if (event.kind != desktop::TrayIconEvent::Kind::Click || event.button != desktop::MouseButton::Left ||
        event.state != desktop::ButtonState::Up) {
      return;
    }
    if (clicks->release(DoubleClickDetector::Clock::now())) handle_tray_double_click(a);
  };
  config.on_menu_event = [](desktop::App& a, const std::string& id) { handle_menu_item(a, id); };
  auto icon = app.create_tray(std::move(config));
  if (!icon) return desktop::fail(icon.error());
  return {};
}

}  // namespace tray
