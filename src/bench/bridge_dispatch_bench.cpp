// shell_bridge_bench: a shell command's round trip from a real page through the shell's own
// dispatcher (the window gate and the command table), beside a bare script-message round trip
// through the same bridge (post, an immediate reply, the promise resolved), taken in turn in
// one run. The page sends each call as soon as the one before resolved and the native side
// stamps every arrival, so the time from one arrival to the next is one whole round trip of
// the first; p50 and p99 are in microseconds. Needs a display:
//   xvfb-run -a build/src/shell_bridge_bench [rounds] [command]
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "desktop/desktop.h"
#include "embedded/desktop_probe_assets.h"
#include "lib/commands.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Arrival {
  bool bare;
  Clock::time_point at;
};

// p50, p99 and mean of the round trips of one kind: each from its arrival to the next one.
desktop::Json percentiles(const std::vector<Arrival>& arrivals, bool bare) {
  std::vector<double> micros;
  for (std::size_t i = 0; i + 1 < arrivals.size(); ++i) {
    if (arrivals[i].bare != bare) continue;
    micros.push_back(std::chrono::duration<double, std::micro>(arrivals[i + 1].at - arrivals[i].at).count());
  }
  if (micros.empty()) return {{"rounds", 0}};
  std::sort(micros.begin(), micros.end());
  double sum = 0;
  for (double m : micros) sum += m;
  return {{"rounds", micros.size()},
          {"p50Us", micros[micros.size() / 2]},
          {"p99Us", micros[std::min(micros.size() - 1, micros.size() * 99 / 100)]},
          {"meanUs", sum / static_cast<double>(micros.size())}};
}

}  // namespace

int main(int argc, char** argv) {
  const std::string rounds = argc > 1 ? argv[1] : "2000";
  const std::string command = argc > 2 ? argv[2] : "get_build_info";
  std::string home = (std::filesystem::temp_directory_path() / "pelvar-bench-XXXXXX").string();
  if (mkdtemp(home.data()) == nullptr) return 1;
  setenv("HOME", home.c_str(), 1);

  desktop::AppConfig config;
  config.product_name = "Draftory Pelvar";
  config.version = "1.0.34";
  config.identifier = "com.vaskor.pelvar.bench";
  config.executable_name = "vaskor-pelvar-shell";
  config.assets = &desktop::embedded::desktop_probe_assets();
  desktop::WindowConfig window;
  window.label = "main";  // the dispatcher admits the shell's own windows only
  window.page = "round-trips.html?rounds=" + rounds + "&command=" + command;
  window.title = "Draftory Pelvar";
  window.size = {400, 300};
  config.windows = {window};

  std::optional<desktop::App> app;
  std::vector<Arrival> arrivals;
  bool timing = false;
  int status = 1;
  desktop::Builder builder(1, argv);
  builder.invoke_handler([&](desktop::Invocation call) {
    const auto arrived = Clock::now();
    if (call.command() == "bench_start") {
      timing = true;
      call.responder().resolve(nullptr);
      return true;
    }
    if (call.command() == "bench_result") {
      arrivals.push_back({false, arrived});  // ends the last command's round trip
      desktop::Json result = {
          {"command", command}, {"bare", percentiles(arrivals, true)}, {"dispatched", percentiles(arrivals, false)}};
      if (call.args().contains("error")) result["error"] = call.args()["error"];
      std::cout << result.dump(2) << std::endl;
      status = result.contains("error") ? 1 : 0;
      call.responder().resolve(nullptr);
      app->exit(status);
      return true;
    }
    if (call.command() == "ping") {
      if (timing) arrivals.push_back({true, arrived});
      call.responder().resolve(nullptr);
      return true;
    }
    if (timing) arrivals.push_back({false, arrived});
    return shell::handle_invocation(std::move(call));
  });
  auto built = builder.build(config, desktop::gtk_backend());
  if (!built.ok()) return 1;
  app = built.value().handle();
  const int code = built.value().run([](desktop::App&, desktop::RunEvent&) {});
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
  return code;
}
