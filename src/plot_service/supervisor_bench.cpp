// Latency of Plot supervision against the real stand-in service: a cold ensure (start and
// health wait), a warm ensure (reuse of the verified instance), and the bare health round
// trip they are built from. Runs in a private HOME; probes the product port like the shell.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <iostream>

#include "plot_service/health.h"
#include "plot_service/healthy_context.h"
#include "plot_service/supervisor.h"

namespace {

using plot_service::PlotContext;
using plot_service::PlotServiceState;
using plot_service::PlotTimings;

// The shell's own poll interval would dominate a cold start; a finer one shows the service.
constexpr PlotTimings kBenchTimings{std::chrono::milliseconds(5), 25, 3000, 15};

PlotContext context() { return plot_service::testing::healthy_context(PELVAR_BENCH_APP_RESOURCES, PELVAR_SHELL_VERSION); }

void stop(const PlotContext& ctx) { (void)plot_service::stop_plot_service(ctx, kBenchTimings); }

void BM_EnsureCold(benchmark::State& state) {
  const PlotContext ctx = context();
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

void BM_EnsureWarm(benchmark::State& state) {
  const PlotContext ctx = context();
  PlotServiceState plot(kBenchTimings);
  if (auto d = plot.ensure(ctx); !d) {
    state.SkipWithError(d.error().c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(plot.ensure(ctx));
  stop(ctx);
}

void BM_HealthRoundTrip(benchmark::State& state) {
  const PlotContext ctx = context();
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
BENCHMARK(BM_HealthRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  std::string home = (std::filesystem::temp_directory_path() / "pelvar-bench-XXXXXX").string();
  if (mkdtemp(home.data()) == nullptr) return 1;
  setenv("HOME", home.c_str(), 1);
  setenv("PELVAR_PLOT_PORT", "0", 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
  return 0;
}
