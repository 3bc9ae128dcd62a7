// desktop-restart-probe: restarts itself through App::restart ($PELVAR_TEST_RESTARTS times,
// once by default), then, as the last generation of the same process, waits as the primary
// instance for one forwarded launch. Each generation appends "<pid>" to
// $PELVAR_TEST_ROOT/generations; the last prints "ready" and then the forwarded arguments as
// one JSON line.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include "desktop/desktop.h"
#include "embedded/desktop_probe_assets.h"
#include "headless/fixture_config.h"

int main(int argc, char** argv) {
  const std::string log = std::string(std::getenv("PELVAR_TEST_ROOT")) + "/generations";
  const char* wanted = std::getenv("PELVAR_TEST_RESTARTS");
  const int restarts = wanted != nullptr ? std::atoi(wanted) : 1;
  int generation = 1;
  {
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) ++generation;
  }

  desktop::AppConfig c =
      desktop::test::product_config(&desktop::embedded::desktop_probe_assets(), "com.vaskor.pelvar.restart-probe");
  c.windows = {desktop::test::window_config("main", "index.html", {400, 300})};

  desktop::Builder builder(argc, argv);
  builder.single_instance([](desktop::App& app, std::vector<std::string> args, std::string cwd) {
    std::cout << desktop::Json{{"args", args}, {"cwd", cwd}}.dump() << std::endl;
    app.exit(0);
  });
  // A secondary process forwards inside build() and ends there.
  auto built = builder.build(c, desktop::gtk_backend());
  if (!built.ok()) return 1;
  std::ofstream(log, std::ios::app) << getpid() << "\n";
  return built.value().run([generation, restarts](desktop::App& app, desktop::RunEvent& e) {
    if (e.kind != desktop::RunEvent::Kind::Ready) return;
    if (generation <= restarts) {
      app.restart();
    } else {
      std::cout << "ready" << std::endl;
    }
  });
}
