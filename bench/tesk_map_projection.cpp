// Projection cost per point: the basemap and fault meshes project every
// vertex each time they are rebuilt. Reported as ns per point over 1,000,000
// points spread over the view, on the flat map and on the globe.

#include <benchmark/benchmark.h>

#include <vector>

#include "tesk_map/projection.hpp"

namespace {

using tesk_map::projection::ProjectionMode;
using tesk_map::projection::ViewCtx;

std::vector<tesk_map::LonLat> points() {
  std::vector<tesk_map::LonLat> pts;
  pts.reserve(1'000'000);
  for (int i = 0; i < 1'000'000; ++i) {
    pts.push_back({100.0 + (i % 1000) * 0.08, 10.0 + (i / 1000) * 0.05});
  }
  return pts;
}

void BM_Project(benchmark::State& state) {
  const auto pts = points();
  const auto mode = static_cast<ProjectionMode>(state.range(0));
  const ViewCtx view = ViewCtx::make(mode, ImRect(0, 0, 1920, 1080), 135.0, 35.0, 5.0);
  for (auto _ : state) {
    std::size_t shown = 0;
    for (const auto& p : pts) {
      const auto s = view.project(p.lon, p.lat);
      shown += s ? 1 : 0;
      benchmark::DoNotOptimize(s);
    }
    benchmark::DoNotOptimize(shown);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(pts.size()));
  state.counters["ns_per_point"] = benchmark::Counter(
      static_cast<double>(pts.size()), benchmark::Counter::kIsIterationInvariantRate |
                                           benchmark::Counter::kInvert);
  state.SetLabel(mode == ProjectionMode::Flat ? "flat" : "globe");
}
BENCHMARK(BM_Project)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The flat map's bulk projector, for mesh rebuilds.
void BM_FlatProjector(benchmark::State& state) {
  const auto pts = points();
  const ViewCtx view = ViewCtx::make(ProjectionMode::Flat, ImRect(0, 0, 1920, 1080), 135.0, 35.0, 5.0);
  const tesk_map::projection::FlatProjector fast(view);
  for (auto _ : state) {
    for (const auto& p : pts) benchmark::DoNotOptimize(fast.project(p.lon, p.lat));
  }
  state.counters["ns_per_point"] = benchmark::Counter(
      static_cast<double>(pts.size()), benchmark::Counter::kIsIterationInvariantRate |
                                           benchmark::Counter::kInvert);
}
BENCHMARK(BM_FlatProjector)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
