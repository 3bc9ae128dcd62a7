// desktop_bridge_bench: bridge round trips of a small command from a real page (per second,
// p50 and p99 latency) beside bare posts with no reply, measured in one run. Needs a display:
//   xvfb-run -a build/stand-ins/desktop/desktop_bridge_bench [rounds]
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include "desktop/desktop.h"
#include "embedded/desktop_probe_assets.h"
#include "headless/fixture_config.h"

int main(int argc, char** argv) {
  const std::string rounds = argc > 1 ? argv[1] : "2000";
  desktop::AppConfig config =
      desktop::test::product_config(&desktop::embedded::desktop_probe_assets(), "com.vaskor.pelvar.bench");
  config.windows = {desktop::test::window_config("main", "bench.html?rounds=" + rounds, {400, 300})};

  std::optional<desktop::App> app;
  int status = 1;
  desktop::Builder builder(1, argv);
  builder.invoke_handler([&](desktop::Invocation call) {
    if (call.command() == "ping") {
      call.responder().resolve(nullptr);
      return true;
    }
    if (call.command() == "bench_result") {
      std::cout << call.args().dump(2) << std::endl;
      status = call.args().contains("error") ? 1 : 0;
      call.responder().resolve(nullptr);
      app->exit(status);
      return true;
    }
    return false;
  });
  auto built = builder.build(config, desktop::gtk_backend());
  if (!built.ok()) return 1;
  app = built.value().handle();
  return built.value().run([](desktop::App&, desktop::RunEvent&) {});
}
