// The end of the layer's one-window programs (the smoke program, the start-up benchmark's
// static page window): with no tray, closing the window ends the program.
#pragma once

#include <optional>

#include "desktop/desktop.h"

namespace desktop::test {

// Builds `config` on the GTK backend and runs it until its window is closed; the exit code,
// or 1 when the layer could not build it (it has written why). `app` holds the handle for
// the program's own hooks from the moment it exists.
inline int run_until_closed(Builder& builder, const AppConfig& config, std::optional<App>& app) {
  builder.on_window_event([&app](Window&, const WindowEvent& event) {
    if (event.kind == WindowEvent::Kind::CloseRequested && app) app->exit(0);
  });
  auto built = builder.build(config, gtk_backend());
  if (!built.ok()) return 1;
  app = built.value().handle();
  return built.value().run([](App&, RunEvent&) {});
}

}  // namespace desktop::test
