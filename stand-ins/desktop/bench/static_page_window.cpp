// desktop-static-page-window: the layer's bare window over a static page, hidden until the
// page has loaded and asks to be shown. The shell's main window is shown the same way, by its
// page, so this is the least time the layer needs to show any page: the start-up benchmark's
// floor for the shell (bench/startup.mjs).
#include <optional>

#include "desktop/desktop.h"
#include "embedded/desktop_probe_assets.h"
#include "headless/fixture_config.h"
#include "../tests/single_window_run.h"

int main(int argc, char** argv) {
  desktop::AppConfig config =
      desktop::test::product_config(&desktop::embedded::desktop_probe_assets(), "com.vaskor.pelvar.static");
  config.executable_name = "desktop-static-page-window";
  desktop::WindowConfig main_window = desktop::test::window_config("main", "static-page.html", {1200, 800});
  main_window.visible = false;
  config.windows = {main_window};

  std::optional<desktop::App> app;
  desktop::Builder builder(argc, argv);
  builder.invoke_handler([&app](desktop::Invocation call) {
    if (call.command() != "present" || !app) return false;
    call.responder().resolve(nullptr);
    (void)app->post([&app] {
      if (desktop::Window* main = app->window("main")) {
        (void)main->show();
        (void)main->set_focus();
      }
    });
    return true;
  });
  return desktop::test::run_until_closed(builder, config, app);
}
