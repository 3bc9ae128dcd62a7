// Benchmarks of the plug-in's drawing road in the simulated CAD host, each beside a bare
// baseline in the same run:
// - nativeplot of 100 frames through the whole road (HTTP to the real Plot service, its
//   /cadHub, the plug-in's queue and the plot engine) against the same plots called in
//   process; the engine's own time per frame comes from the host's plot log, and the road's
//   overhead is reported as a share of it;
// - layout snapshots of 200 drawings of 20 layouts each, closed (side databases) and open,
//   against bare side-database reads of the same files.
// Run inside a private network namespace (the plug-in probes port 8165 first).
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "cadhost/host.h"
#include "plot_service_process.h"
#include "test_build_paths.h"
#include "cadsdk/sdk.h"
#include "drawing_services.h"
#include "json_text.h"

extern char** environ;

using namespace vkplugin;

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

// FrameRequest lays frames ten to a row, so 100 of them fill ten rows.
constexpr int kFrames = 100;
constexpr int kDrawings = 200;
constexpr int kLayoutsPerDrawing = 20;

fs::path Home() { return fs::path(std::getenv("HOME")); }

// One host for the whole run, on the main thread that runs every benchmark.
cadhost::Host* g_host = nullptr;

using plugin_test::PlotService;

// Copies a fixture under Home() and returns the copy's path, so a run works on the copy. Both plot
// benchmarks ask for the same name, hence overwrite_existing: without it the second copy would
// throw.
std::string Fixture(const std::string& name) {
  const fs::path folder = Home() / "drawings";
  fs::create_directories(folder);
  fs::copy_file(fs::path(plugin_test::fixtures_dir()) / name, folder / name, fs::copy_options::overwrite_existing);
  return (folder / name).string();
}

// A frame of the titleblock drawing's model space per plot: 10 x 10 windows across it.
json FrameRequest(int i, const fs::path& folder) {
  // Integer division picks the row and the remainder the column: frame 37 gives x = 7 * 100 = 700
  // and y = 3 * 80 = 240, so its window runs from (700, 240) to (800, 320). Neighbouring windows
  // share an edge and do not overlap. The index is also part of the output name, which keeps the
  // frames of one run in separate files.
  const double x = (i % 10) * 100.0, y = (i / 10) * 80.0;
  return {{"printer", "DWG To PDF.pc3"}, {"paper", "ISO_A4_(297.00_x_210.00_MM)"}, {"layout", "Model"},
          {"xmin", x}, {"ymin", y}, {"xmax", x + 100}, {"ymax", y + 80}, {"rotation", "landscape"},
          {"outputPath", (folder / ("frame " + std::to_string(i) + ".pdf")).string()}};
}

// Sums the engine time of the plot records from index before to the end of the host's log, so
// plots of earlier iterations or benchmarks stay out. A record without engineMs adds 0. Callers
// take before from plots().size() ahead of their first plot.
double EngineMsSince(const cadhost::Host& host, std::size_t before) {
  const json plots = host.plots();
  double total = 0;
  for (std::size_t i = before; i < plots.size(); ++i) total += plots[i].value("engineMs", 0.0);
  return total;
}

// Pumps the host on this thread while a second thread plays the HTTP client. The plug-in's queue
// runs its tasks in the host's application context, so a request sent from this thread would wait
// for work that this same thread has to do.
void NativePlotThroughTheRoad(benchmark::State& state) {
  cadhost::Host& host = *g_host;
  PlotService plot;
  if (plot.port() == 0 || !host.loadEntry(acrxEntryPoint, "vaskorcadbridgemac").ok()) {
    state.SkipWithError("the Plot service or the plug-in did not start");
    return;
  }
  host.open(Fixture("titleblock.dwg"));
  std::string clientId;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (clientId.empty() && std::chrono::steady_clock::now() < deadline) {
    auto future = std::async(std::launch::async, [&] {
      const auto client = plot.Client();
      const auto reply = client->Get("/api/clients");
      return reply ? reply->body : std::string();
    });
    host.runUntil([&] { return future.wait_for(0ms) == std::future_status::ready; }, 5000ms);
    const json clients = json::parse(future.get(), nullptr, false);
    if (clients.is_array() && !clients.empty() && clients[0]["documentReady"] == true) clientId = clients[0]["clientId"];
    // The predicate is false throughout, so this is a 100 ms pause between polls during which the
    // host goes on working and the plug-in can report its state.
    host.runUntil([] { return false; }, 100ms);
  }
  if (clientId.empty()) {
    state.SkipWithError("the plug-in never reported a ready drawing");
    return;
  }
  const fs::path folder = Home() / "road";
  double engineMs = 0, roadMs = 0;
  for (auto _ : state) {
    const std::size_t before = host.plots().size();
    const auto start = std::chrono::steady_clock::now();
    auto future = std::async(std::launch::async, [&] {
      const auto client = plot.Client();
      client->set_read_timeout(60, 0);
      int ok = 0;
      for (int i = 0; i < kFrames; ++i) {
        const auto reply = client->Post("/api/proxy/" + clientId + "/nativeplot", FrameRequest(i, folder).dump(),
                                       "text/plain");
        // Status 200 alone is not a success: a body that starts with Error counts as a failed
        // frame, and so does a missing reply.
        ok += reply && reply->status == 200 && reply->body.rfind("Error", 0) != 0;
      }
      return ok;
    });
    host.runUntil([&] { return future.wait_for(0ms) == std::future_status::ready; }, 600000ms);
    if (future.get() != kFrames) state.SkipWithError("a plot through the road failed");
    const double elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // Manual time is given in seconds: 2500 ms is passed as 2.5, and over 100 frames shows as 25
    // in ms_per_frame.
    state.SetIterationTime(elapsed / 1000.0);
    roadMs += elapsed;
    engineMs += EngineMsSince(host, before);
  }
  const double frames = static_cast<double>(state.iterations()) * kFrames;
  state.counters["ms_per_frame"] = roadMs / frames;
  state.counters["engine_ms_per_frame"] = engineMs / frames;
  // Time outside the engine as a share of the engine's own: 1200 ms on the road with 1000 ms in
  // the engine gives 0.2.
  state.counters["overhead_share_of_engine"] = (roadMs - engineMs) / engineMs;
  host.unload("vaskorcadbridgemac");
}
BENCHMARK(NativePlotThroughTheRoad)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The bare baseline: the same plots called in process, on the main thread, no hub or HTTP.
void NativePlotInProcess(benchmark::State& state) {
  cadhost::Host& host = *g_host;
  const auto doc = host.open(Fixture("titleblock.dwg"));
  AcApDocManager* manager = acDocManagerPtr();
  const fs::path folder = Home() / "direct";
  double engineMs = 0, totalMs = 0;
  for (auto _ : state) {
    const std::size_t before = host.plots().size();
    const auto start = std::chrono::steady_clock::now();
    // PerformNativePlot is called here without the queue, whose nativePlot row has the drawing
    // locked for write, so the benchmark takes that lock itself. One lock covers all 100 frames,
    // while the road needs one per task.
    manager->lockDocument(manager->curDocument(), AcAp::kWrite, nullptr, nullptr, true);
    for (int i = 0; i < kFrames; ++i) {
      const json request = FrameRequest(i, folder);
      PlotParams params;
      params.printer = request["printer"];
      params.paper = request["paper"];
      params.layout = "Model";
      params.xmin = request["xmin"];
      params.ymin = request["ymin"];
      params.xmax = request["xmax"];
      params.ymax = request["ymax"];
      params.rotation = "landscape";
      params.outputPath = request["outputPath"];
      benchmark::DoNotOptimize(PerformNativePlot(params));
    }
    manager->unlockDocument(manager->curDocument());
    const double elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(elapsed / 1000.0);
    totalMs += elapsed;
    engineMs += EngineMsSince(host, before);
  }
  const double frames = static_cast<double>(state.iterations()) * kFrames;
  state.counters["ms_per_frame"] = totalMs / frames;
  state.counters["engine_ms_per_frame"] = engineMs / frames;
  (void)doc;
}
BENCHMARK(NativePlotInProcess)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// 200 drawings of 20 layouts, each layout with an attributed title block.
std::vector<std::string> SnapshotDrawings() {
  json drawing = {{"cadDrawing", 1},
                  {"blocks", json::array({{{"name", "TB"},
                                           {"entities", json::array({{{"type", "LINE"}, {"start", {0, 0}},
                                                                      {"end", {180, 0}}}})}}})},
                  {"layouts", json::array()}};
  // tabOrder runs against the array order: l = 0 is Sheet 1 with tabOrder 20 and value A-0, l = 19
  // is Sheet 20 with tabOrder 1 and value A-19. A reader that lists layouts by tab has to sort
  // them.
  for (int l = 0; l < kLayoutsPerDrawing; ++l) {
    drawing["layouts"].push_back(
        {{"name", "Sheet " + std::to_string(l + 1)},
         {"tabOrder", kLayoutsPerDrawing - l},
         {"entities", json::array({{{"type", "INSERT"},
                                    {"block", "TB"},
                                    {"position", {230, 10}},
                                    {"attributes", json::array({{{"tag", "NO"}, {"value", "A-" + std::to_string(l)},
                                                                 {"position", {5, 5}}, {"height", 2.5}}})}}})}});
  }
  const fs::path folder = Home() / "snapshots";
  fs::create_directories(folder);
  std::vector<std::string> paths;
  for (int d = 0; d < kDrawings; ++d) {
    const fs::path path = folder / ("drawing-" + std::to_string(d) + ".dwg");
    std::ofstream(path) << drawing.dump();
    paths.push_back(path.string());
  }
  return paths;
}

std::string SnapshotRequest(const std::vector<std::string>& paths) {
  return json{{"source", "files"}, {"dwgPaths", paths}, {"includeBlocks", true}, {"allowDocumentFallback", true}}.dump();
}

void Snapshot(benchmark::State& state, bool open) {
  cadhost::Host& host = *g_host;
  const std::vector<std::string> paths = SnapshotDrawings();
  if (open) {
    for (const auto& path : paths) host.open(path, cadhost::OpenOptions{true});
  }
  AcApDocManager* manager = acDocManagerPtr();
  std::size_t drawings = 0;
  for (auto _ : state) {
    // Makes the same call as RunQueryDrawingLayouts, but with its own finder and a null in place
    // of the check for cancellation and connection, as there is no hub request behind it.
    const std::string reply = VkDrawingLayouts::Query(
        manager, "files", SnapshotRequest(paths), [](const std::string& s) { return UnescapeJsonString(s); },
        [](AcApDocManager* m, const std::string& p) -> AcApDocument* {
          // The caller owns the iterator, hence the delete below. The search stops at the first
          // document whose file name equals the path exactly. A null result means the drawing is
          // not open, which is the closed case.
          AcApDocumentIterator* it = m->newAcApDocumentIterator();
          AcApDocument* found = nullptr;
          for (; it != nullptr && !it->done() && found == nullptr; it->step()) {
            if (AcString(it->document()->fileName()) == AcString::fromUtf8(p.c_str())) found = it->document();
          }
          delete it;
          return found;
        },
        nullptr);
    if (reply.find("\"error\"") != std::string::npos) state.SkipWithError("a snapshot failed");
    drawings += paths.size();
  }
  // kIsRate divides the count by the measured time and kInvert turns the quotient over, giving
  // seconds per drawing: 3 iterations of 200 drawings are 600, and 600 in 3 seconds give 200 per
  // second, shown as 0.005.
  state.counters["per_drawing"] =
      benchmark::Counter(static_cast<double>(drawings), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
void SnapshotsOfClosedDrawings(benchmark::State& state) { Snapshot(state, false); }
void SnapshotsOfOpenDrawings(benchmark::State& state) { Snapshot(state, true); }
// Has to stay registered ahead of the open variant. Both use the same paths and the same host, and
// Snapshot leaves its drawings open, so in the reverse order this one would find them open too.
BENCHMARK(SnapshotsOfClosedDrawings)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(SnapshotsOfOpenDrawings)->Iterations(3)->Unit(benchmark::kMillisecond);

// The bare baseline: reading the same files into side databases, nothing else.
void SideDatabaseReads(benchmark::State& state) {
  const std::vector<std::string> paths = SnapshotDrawings();
  std::size_t drawings = 0;
  for (auto _ : state) {
    for (const auto& path : paths) {
      // The arguments ask for no default drawing and no document: readDwgFile needs a database
      // that was not filled beforehand. Each file gets a database of its own, whose construction
      // and destruction are part of the time.
      AcDbDatabase database(false, true);
      benchmark::DoNotOptimize(database.readDwgFile(AcString::fromUtf8(path.c_str()).kwszPtr()));
    }
    drawings += paths.size();
  }
  state.counters["per_drawing"] =
      benchmark::Counter(static_cast<double>(drawings), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(SideDatabaseReads)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // A private HOME: the benchmark writes drawings, plots and the Plot service's files there.
  char pattern[] = "/tmp/cadplugin-bench-XXXXXX";
  const char* root = mkdtemp(pattern);
  if (root == nullptr) return 1;
  setenv("HOME", root, 1);
  benchmark::Initialize(&argc, argv);
  {
    // The block ends the host's life before the folder is deleted, and g_host is cleared while the
    // host still exists so the pointer does not dangle.
    cadhost::HostOptions options;
    cadhost::Host host(options);
    g_host = &host;
    benchmark::RunSpecifiedBenchmarks();
    g_host = nullptr;
  }
  benchmark::Shutdown();
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return 0;
}
