// desktop-smoke: the smallest real program of the layer. One window "main", shown at start,
// whose webview shows the embedded front end from pelvar-app://localhost/index.html with the
// page bridge. With "--automation" (test-hook builds) WebKitWebDriver can drive it; ending
// the WebDriver session ends the process.
#include <optional>

#include "desktop/desktop.h"
#include "embedded/pelvar_frontend_assets.h"
#include "headless/fixture_config.h"
#include "single_window_run.h"

int main(int argc, char** argv) {
  desktop::AppConfig config = desktop::test::product_config(&desktop::embedded::pelvar_frontend_assets());
  config.executable_name = "desktop-smoke";
  desktop::WindowConfig main_window = desktop::test::window_config("main", "index.html", {1200, 800});
  main_window.min_size = desktop::Size{900, 600};
  main_window.visible = true;  // no launch handshake here
  main_window.title_bar_style = desktop::TitleBarStyle::Overlay;
  config.windows.push_back(main_window);
  for (const char* key : {"plugin:app|version", "plugin:app|name", "plugin:app|identifier", "plugin:event|listen",
                          "plugin:event|unlisten", "plugin:event|emit", "plugin:window|close",
                          "plugin:window|minimize", "plugin:window|toggle_maximize",
                          "plugin:window|internal_toggle_maximize", "plugin:window|start_dragging",
                          "plugin:window|is_maximized", "plugin:window|theme"}) {
    config.grants.push_back({key, {"main"}});
  }

  std::optional<desktop::App> app;
  desktop::Builder builder(argc, argv);
  builder.opener();
  return desktop::test::run_until_closed(builder, config, app);
}
