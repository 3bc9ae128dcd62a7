// Latency of Plot supervision against the real stand-in service, with the real checks of
// the packaged resources and the installed plug-in: a cold ensure (checks, plug-in install,
// start and health wait), a warm ensure with remembered verdicts (what the page pays on
// every call), a warm ensure that runs every check again, and the bare health round trip
// they are all built on. Runs in a private HOME; probes the product port like the shell.
// Hermetic: the "is the CAD program running" probe answers "no" whatever runs on the
// machine, so a user's (or another test's) CAD program cannot defer the cold install.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "lib/test_paths.h"
#include "macos/testing.h"
#include "plot_service/cad_plugin.h"
#include "plot_service/check_verdicts.h"
#include "plot_service/health.h"
#include "plot_service/packaged_resource_check.h"
#include "plot_service/supervisor.h"

namespace {

namespace fs = std::filesystem;
using plot_service::PlotContext;
using plot_service::PlotServiceState;
using plot_service::PlotTimings;

// The shell's own timings: a cold start costs what the shell pays, poll interval included.
const PlotTimings kBenchTimings{};

plot_service::PackagedApp packaged_app() {
  const fs::path resources = pelvar_test::app_resources();
  plot_service::PackagedApp app;
  app.resource_dir = [resources] { return desktop::Result<fs::path>(resources); };
  app.shell_version = PELVAR_SHELL_VERSION;
  app.executable_path = [resources] {
    return desktop::Result<fs::path>(resources.parent_path() / "MacOS" / "vaskor-pelvar-shell");
  };
  return app;
}

// The checks as the shell wires them: through remembered verdicts, or afresh each call.
PlotContext context(const std::shared_ptr<plot_service::CheckVerdicts>& verdicts) {
  const plot_service::PackagedApp app = packaged_app();
  PlotContext ctx;
  ctx.resource_dir = app.resource_dir;
  ctx.shell_version = app.shell_version;
  if (verdicts) {
    ctx.verify_packaged_plot_resources = [verdicts, app] { return verdicts->verify_packaged_plot_resources(app); };
    ctx.cad_plugin_status = [verdicts, app] { return verdicts->cad_plugin_status(app); };
  } else {
    ctx.verify_packaged_plot_resources = [app] { return plot_service::verify_packaged_plot_resources(app); };
    ctx.cad_plugin_status = [app] { return plot_service::cad_plugin_status(app); };
  }
  ctx.install_or_repair_cad_plugin = [app] { return plot_service::install_or_repair_cad_plugin(app); };
  return ctx;
}

void stop(const PlotContext& ctx) { (void)plot_service::stop_plot_service(ctx, kBenchTimings); }

void BM_EnsureCold(benchmark::State& state) {
  const PlotContext ctx = context(std::make_shared<plot_service::CheckVerdicts>());
  for (auto _ : state) {
    PlotServiceState plot(kBenchTimings);
    auto d = plot.ensure(ctx);
    if (!d) {
      state.SkipWithError(d.error().c_str());
      break;
    }
    state.PauseTiming();
    stop(ctx);
    state.ResumeTiming();
  }
}

void warm(benchmark::State& state, const PlotContext& ctx) {
  PlotServiceState plot(kBenchTimings);
  if (auto d = plot.ensure(ctx); !d) {
    state.SkipWithError(d.error().c_str());
    return;
  }
  for (auto _ : state) {
    auto d = plot.ensure(ctx);
    if (!d) {
      state.SkipWithError(d.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(d);
  }
  stop(ctx);
}

void BM_EnsureWarm(benchmark::State& state) { warm(state, context(std::make_shared<plot_service::CheckVerdicts>())); }

void BM_EnsureWarmCheckingAgain(benchmark::State& state) { warm(state, context(nullptr)); }

void BM_HealthRoundTrip(benchmark::State& state) {
  const PlotContext ctx = context(std::make_shared<plot_service::CheckVerdicts>());
  PlotServiceState plot(kBenchTimings);
  auto d = plot.ensure(ctx);
  if (!d) {
    state.SkipWithError(d.error().c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(plot_service::health(d.value()));
  stop(ctx);
}

BENCHMARK(BM_EnsureCold)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_EnsureWarm)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EnsureWarmCheckingAgain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HealthRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  std::string home = (fs::temp_directory_path() / "pelvar-bench-XXXXXX").string();
  if (mkdtemp(home.data()) == nullptr) return 1;
  setenv("HOME", home.c_str(), 1);
  setenv("PELVAR_PLOT_PORT", "0", 1);
  const fs::path no_cad_program = fs::path(home) / "pgrep-no-match";
  std::ofstream(no_cad_program) << "#!/bin/sh\nexit 1\n";
  fs::permissions(no_cad_program, fs::perms::owner_all);
  {
    macos::testing::ScopedToolOverride pgrep(macos::Tool::pgrep, no_cad_program);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
  }
  std::error_code ignored;
  fs::remove_all(home, ignored);
  return 0;
}
