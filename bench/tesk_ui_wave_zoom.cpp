// The automatic wave zoom's target, asked once a frame while a warning is
// focused, on the shipped tables: the target that holds the front now, and
// the lead target the map backs out towards.
// Target: under 50 us per call, a small part of a 16 ms frame.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "tesk_travel/engine.hpp"
#include "tesk_ui/live_waves.hpp"

namespace {

const tesk_travel::TravelEngine& engine() {
  static const tesk_travel::TravelEngine e = [] {
    auto r = tesk_travel::TravelEngine::load_named(std::filesystem::path(TESK_BUILD_RESOURCE_ROOT) / "media/travel",
                                                   "jma2001", "ak135", true);
    if (!r) {
      std::cerr << r.error().display() << "\n";
      std::exit(1);
    }
    return std::move(*r);
  }();
  return e;
}

tesk_core::EewReport aomori() {
  tesk_core::EewReport r;
  r.event_id = "e";
  r.magnitude = 7.2;
  r.depth_km = 60.0;
  r.lat = 41.0;
  r.lon = 142.6;
  return r;
}

// The first two minutes after the origin, a frame's worth apart, round and
// round: the front below the surface, just out, and wide.
template <class F>
void sweep(benchmark::State& state, F f) {
  const tesk_core::EewReport r = aomori();
  const float view = static_cast<float>(state.range(0));
  double elapsed = 0.0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(f(r, &engine(), elapsed, view));
    elapsed += 0.016;
    if (elapsed > 120.0) elapsed = 0.0;
  }
}

void BM_WaveZoomTarget(benchmark::State& state) { sweep(state, tesk_ui::wave_zoom_target); }
BENCHMARK(BM_WaveZoomTarget)->Arg(460)->Arg(720)->ArgName("view")->Unit(benchmark::kMicrosecond);

void BM_WaveZoomLeadTarget(benchmark::State& state) { sweep(state, tesk_ui::wave_zoom_lead_target); }
BENCHMARK(BM_WaveZoomLeadTarget)->Arg(460)->Arg(720)->ArgName("view")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
