// Naming and frame analysis at two sizes, ten times apart, beside a bare baseline of the same
// input: the time per item at the larger size should stay close to the smaller one.
#include "analysis/frames.h"
#include "naming/api.h"

#include <benchmark/benchmark.h>

namespace {

using plot::ojson;

std::string naming_body(int frames) {
  ojson list = ojson::array();
  for (int i = 1; i <= frames; ++i) {
    list.push_back({{"index", i},
                    {"dwgName", "Plan-" + std::to_string(i % 40)},
                    {"layoutName", "Model"},
                    {"blockAttributes", {{{"blockName", "TB"}, {"attrs", {{{"tag", "DWG_NO"}, {"value", "A-" + std::to_string(i)}}}}}}}});
  }
  return ojson{{"rootPath", "/out"},
               {"pathExpression", "[frame.dwgname|upper]/[system.year]"},
               {"fileExpression", "[Block::TB::DWG_NO]-[frame.index]"},
               {"frames", list}}
      .dump();
}

void BM_NameSingle(benchmark::State& state) {
  const auto body = naming_body(static_cast<int>(state.range(0)));
  plot::naming::NamingEnv env;
  env.system = {{"system.year", "2026"}};
  for (auto _ : state) {
    auto r = plot::naming::name_single(body, env);
    benchmark::DoNotOptimize(r.body.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Bare baseline: parsing the same request body, without naming anything.
void BM_NameSingleBareParse(benchmark::State& state) {
  const auto body = naming_body(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto j = plot::parse_json(body);
    benchmark::DoNotOptimize(j->size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// A drawing of frames in rows of 50: border, inner border and a title block of 12 lines each.
plot::analysis::RecognitionInput drawing(long lines) {
  plot::analysis::RecognitionInput in;
  const long frames = lines / 20;
  auto box = [&](double x0, double y0, double x1, double y1) {
    in.horizontals.push_back({y0, x0, x1});
    in.horizontals.push_back({y1, x0, x1});
    in.verticals.push_back({x0, y0, y1});
    in.verticals.push_back({x1, y0, y1});
  };
  for (long f = 0; f < frames; ++f) {
    const double x = static_cast<double>(f % 50) * 500, y = -static_cast<double>(f / 50) * 400;
    box(x, y, x + 420, y + 297);
    box(x + 10, y + 10, x + 410, y + 287);
    box(x + 230, y + 10, x + 410, y + 60);
    for (int k = 1; k <= 4; ++k) in.horizontals.push_back({y + 10 + 10 * k, x + 230, x + 410});
    for (int k = 1; k <= 4; ++k) in.verticals.push_back({x + 230 + 36 * k, y + 10, y + 60});
  }
  return in;
}

void BM_RecogniseFrames(benchmark::State& state) {
  const auto in = drawing(state.range(0));
  for (auto _ : state) {
    auto frames = plot::analysis::recognise_frames(in);
    if (static_cast<long>(frames.size()) != state.range(0) / 20) state.SkipWithError("wrong number of frames");
    benchmark::DoNotOptimize(frames.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Bare baseline: sorting the same lines once, the least any recognition must do.
void BM_RecogniseFramesBareSort(benchmark::State& state) {
  const auto in = drawing(state.range(0));
  for (auto _ : state) {
    auto hs = in.horizontals;
    std::sort(hs.begin(), hs.end(), [](const auto& a, const auto& b) { return a.y < b.y || (a.y == b.y && a.x0 < b.x0); });
    benchmark::DoNotOptimize(hs.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// A grid of n x n lines 10 units apart, each spanning the whole grid: a hatch drawn as lines.
// 1,001 lines are recognised (cut into 100,000 pieces); 3,001 are refused at the piece limit.
plot::analysis::RecognitionInput grid(long n) {
  plot::analysis::RecognitionInput in;
  const double end = 10.0 * static_cast<double>(n - 1);
  for (long i = 0; i < n; ++i) {
    in.horizontals.push_back({10.0 * static_cast<double>(i), 0, end});
    in.verticals.push_back({10.0 * static_cast<double>(i), 0, end});
  }
  return in;
}

void BM_RecogniseGrid(benchmark::State& state) {
  const auto in = grid(state.range(0));
  for (auto _ : state) {
    try {
      auto frames = plot::analysis::recognise_frames(in);
      benchmark::DoNotOptimize(frames.data());
    } catch (const plot::analysis::TooComplex&) {
      if (state.range(0) < 3001) state.SkipWithError("refused a grid below the limit");
    }
  }
  state.SetItemsProcessed(state.iterations() * 2 * state.range(0));
}

void BM_RecogniseGridBareSort(benchmark::State& state) {
  const auto in = grid(state.range(0));
  for (auto _ : state) {
    auto hs = in.horizontals;
    std::sort(hs.begin(), hs.end(), [](const auto& a, const auto& b) { return a.y < b.y || (a.y == b.y && a.x0 < b.x0); });
    auto vs = in.verticals;
    std::sort(vs.begin(), vs.end(), [](const auto& a, const auto& b) { return a.x < b.x || (a.x == b.x && a.y0 < b.y0); });
    benchmark::DoNotOptimize(hs.data());
    benchmark::DoNotOptimize(vs.data());
  }
  state.SetItemsProcessed(state.iterations() * 2 * state.range(0));
}

}  // namespace

BENCHMARK(BM_NameSingle)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NameSingleBareParse)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecogniseFrames)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecogniseFramesBareSort)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecogniseGrid)->Arg(1001)->Arg(3001)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecogniseGridBareSort)->Arg(1001)->Arg(3001)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
