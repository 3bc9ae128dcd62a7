// A sheet-set publish run of 500 layouts over 25 drawings through the service and the real
// plug-in in the simulated CAD host, timed per layout, beside the bare floor: the host's plot
// engine's own time for the same layouts (each plot record's engineMs, from beginDocument to
// the end of endDocument) plus one bare relay round trip (service -> CAD hub -> plug-in ->
// back) per layout. The difference is what the run adds per layout: opening and closing
// drawings, staging, naming and moving files. Beside it, the part of that difference the run
// cannot shed: the CAD program's own open and close times from the host's log, and the
// plug-in's fixed settle after each drawing it opens.
#include "build_paths.h"
#include "http_client.h"
#include "publish_body.h"
#include "service_process.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>

#include "cadhost/host.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr int kDrawings = 25;
constexpr int kLayoutsPerDrawing = 20;
constexpr int kLayouts = kDrawings * kLayoutsPerDrawing;
// The plug-in's openDwg waits this long after a drawing it opened has loaded, by design; a
// run opens each of its drawings once.
constexpr double kOpenSettleMs = 100;

struct Bench {
  std::unique_ptr<plot_test::ServiceProcess> svc;
  std::unique_ptr<cadhost::Host> host;
  fs::path folder, out;
  std::string client_id;
  std::vector<double> engine_ms;      // of every layout plotted by the runs
  std::vector<double> open_close_ms;  // the CAD program's own, per run
  int runs = 0;

  // Runs the host's loop while the request is out; the answer wakes the loop at once, as
  // posted work does, so a short call is not timed with the loop's idle wait in it.
  plot_test::Response call(const std::string& method, const std::string& target, const std::string& body) {
    const int answered = ::eventfd(0, EFD_CLOEXEC);
    auto future = std::async(std::launch::async, [&] {
      auto response = plot_test::request(svc->port(), method, target, body);
      const std::uint64_t one = 1;
      (void)!::write(answered, &one, sizeof one);
      return response;
    });
    const auto deadline = std::chrono::steady_clock::now() + 600s;
    while (future.wait_for(0ms) != std::future_status::ready && std::chrono::steady_clock::now() < deadline) {
      if (!host->step()) host->waitForWork(20ms, {answered});
    }
    auto response = future.get();
    ::close(answered);
    return response;
  }
};

// Ten drawings of twenty layouts each, made from the house fixture's first layout, and a
// sheet set with one subset per drawing.
void write_fixture(const fs::path& folder) {
  std::ifstream in(fs::path(plot_test::plot_fixtures_dir()) / "house.dwg");
  const json house = json::parse(in);
  std::string sheets;
  for (int d = 1; d <= kDrawings; ++d) {
    json drawing = house;
    drawing["layouts"] = json::array();
    const std::string file = "tower-" + std::to_string(d) + ".dwg";
    sheets += "<subset id=\"sub-" + std::to_string(d) + "\" name=\"Block " + std::to_string(d) + "\">";
    for (int k = 1; k <= kLayoutsPerDrawing; ++k) {
      json layout = house["layouts"][0];
      const std::string name = "S" + std::to_string(d) + "-" + std::to_string(k);
      layout["name"] = name;
      layout["tabOrder"] = k;
      drawing["layouts"].push_back(layout);
      sheets += "<sheet id=\"" + name + "\" number=\"" + name + "\" title=\"Sheet\"><layout name=\"" + name +
                "\" handle=\"\" fileName=\"" + file + "\"/></sheet>";
    }
    sheets += "</subset>";
    std::ofstream(folder / file) << drawing.dump();
  }
  std::ofstream(folder / "tower.dst") << "<vaskorSheetSet formatVersion=\"1\"><sheetSet id=\"tower\" name=\"Tower\">" +
                                             sheets + "</sheetSet></vaskorSheetSet>";
}

Bench& bench() {
  static Bench b = [] {
    Bench b;
    const fs::path home = std::getenv("HOME");
    b.folder = home / "tower";
    b.out = home / "out";
    fs::create_directories(b.folder);
    write_fixture(b.folder);
    plot_test::StartOptions o;
    o.home = home;
    o.unset = {"PELVAR_PLOT_LOG_STDERR"};
    b.svc = plot_test::ServiceProcess::start(o);
    b.host = std::make_unique<cadhost::Host>(cadhost::HostOptions{});
    if (!b.svc || !b.host->load(plot_test::plugin_module()).ok()) std::abort();
    b.host->newDrawing();
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (b.client_id.empty() && std::chrono::steady_clock::now() < deadline) {
      const auto clients = json::parse(b.call("GET", "/api/clients", "").body, nullptr, false);
      if (clients.is_array() && clients.size() == 1 && clients[0]["documentReady"] == true) b.client_id = clients[0]["clientId"];
      b.host->runUntil([] { return false; }, 50ms);
    }
    if (b.client_id.empty()) std::abort();
    return b;
  }();
  return b;
}

// The CAD program's own time to open and to close drawings in the host's events given: from
// the document manager's first notice to the host's open (or close) record of that document.
double open_close_ms(const json& events) {
  std::map<std::string, double> started;
  double total = 0;
  for (const auto& e : events) {
    const std::string kind = e.value("kind", ""), doc = e.contains("doc") ? e["doc"].dump() : "";
    const double at = e.value("timeMs", 0.0);
    if (kind == "reactor") {
      const std::string callback = e.value("callback", "");
      if (callback == "documentCreateStarted" || callback == "documentToBeDestroyed") started[callback + doc] = at;
    } else if (kind == "open" || kind == "close") {
      const auto it = started.find((kind == "open" ? "documentCreateStarted" : "documentToBeDestroyed") + doc);
      if (it != started.end()) total += at - it->second;
    }
  }
  return total;
}

json run_body(const Bench& b, int run) {
  json ids = json::array();
  for (int d = 1; d <= kDrawings; ++d) {
    for (int k = 1; k <= kLayoutsPerDrawing; ++k) ids.push_back("S" + std::to_string(d) + "-" + std::to_string(k));
  }
  return plot_test::publish_body("bench-" + std::to_string(run),
                                 {{{"kind", "dst"}, {"dstPath", (b.folder / "tower.dst").string()}, {"selectedSheetIds", ids}}},
                                 "single", b.out.string(), {{"path", "[sheet.subsetname]"}, {"file", "[sheet.number]"}});
}

// Times the iterations with what the publish runs recorded, in turn, each taken to the
// milliseconds one iteration stands for.
template <typename PerIteration>
void replay(benchmark::State& state, const std::vector<double>& recorded, const char* what, PerIteration ms_of) {
  if (recorded.empty()) {
    state.SkipWithError((std::string("no publish run recorded ") + what).c_str());
    return;
  }
  std::size_t i = 0;
  for (auto _ : state) state.SetIterationTime(ms_of(recorded[i++ % recorded.size()]) / 1000.0);
}

// One whole run per iteration; the time reported is the run's time per layout.
void BM_PublishRun500Layouts(benchmark::State& state) {
  auto& b = bench();
  for (auto _ : state) {
    const auto plots_before = b.host->plots().size();
    const auto events = b.host->events();
    const std::uint64_t events_mark = events.empty() ? 0 : events.back()["seq"].get<std::uint64_t>();
    const auto body = run_body(b, ++b.runs).dump();
    const auto t0 = std::chrono::steady_clock::now();
    const auto r = b.call("POST", "/api/sheetsets/" + b.client_id + "/publish", body);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const auto result = json::parse(r.body, nullptr, false);
    if (r.status != 200 || result.value("status", "") != "completed") {
      state.SkipWithError(("the run did not complete: " + r.body.substr(0, 200)).c_str());
      return;
    }
    const auto plots = b.host->plots();
    for (std::size_t i = plots_before; i < plots.size(); ++i) b.engine_ms.push_back(plots[i].value("engineMs", 0.0));
    b.open_close_ms.push_back(open_close_ms(b.host->events(events_mark)));
    state.SetIterationTime(seconds / kLayouts);
  }
  state.counters["layouts_per_run"] = kLayouts;
}

// What the run cannot shed besides the floor, per layout: the CAD program's own open and close
// times of the run's drawings, and the plug-in's settle after each drawing it opened.
void BM_OpenCloseAndSettle(benchmark::State& state) {
  replay(state, bench().open_close_ms, "open and close times",
         [](double run_ms) { return (run_ms + kDrawings * kOpenSettleMs) / kLayouts; });
  state.counters["settle_ms_per_layout"] = kDrawings * kOpenSettleMs / kLayouts;
}

// The bare baseline: the plot engine's own time for each layout those runs plotted.
void BM_PlotEngineOwnTime(benchmark::State& state) {
  const auto& times = bench().engine_ms;
  replay(state, times, "engine times", [](double layout_ms) { return layout_ms; });
  state.counters["layouts"] = static_cast<double>(times.size());
}

// The other half of the floor: a bare proxy call through the real plug-in, as the whole-road
// benchmarks take it.
void BM_RelayRoundTrip(benchmark::State& state) {
  auto& b = bench();
  const std::string target = "/api/proxy/" + b.client_id + "/currentspace";
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const auto r = b.call("GET", target, "");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (r.status != 200) {
      state.SkipWithError(("the relay round trip failed: HTTP " + std::to_string(r.status)).c_str());
      return;
    }
    state.SetIterationTime(seconds);
  }
}

BENCHMARK(BM_PublishRun500Layouts)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlotEngineOwnTime)->Iterations(1500)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RelayRoundTrip)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCloseAndSettle)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

// The service, the host and the plug-in share a HOME inside a temporary folder removed at exit.
int main(int argc, char** argv) {
  std::string root = (fs::temp_directory_path() / "pelvar-bench-XXXXXX").string();
  if (mkdtemp(root.data()) == nullptr) return 1;
  setenv("PELVAR_TEST_ROOT", root.c_str(), 1);
  const auto home = fs::path(root) / "home";
  fs::create_directories(home);
  setenv("HOME", home.c_str(), 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  {
    auto& b = bench();
    b.host->unload("vaskorcadbridgemac");
    b.host.reset();
    b.svc->stop();
  }
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return 0;
}
