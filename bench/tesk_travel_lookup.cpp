// Lookups on the shipped tables: the countdown and the wave circles ask these
// every frame. Target: under 2 us per call.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "tesk_travel/engine.hpp"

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

// Spread queries over the table so no single row stays hot.
template <class F>
void sweep(benchmark::State& state, double max_depth, double max_value, F f) {
  double depth = 0, value = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(f(depth, value));
    depth += 37.3;
    if (depth > max_depth) depth -= max_depth;
    value += 173.9;
    if (value > max_value) value -= max_value;
  }
}

void BM_TableTravelTime(benchmark::State& state) {
  const auto& t = engine().primary;
  sweep(state, 700, 2000, [&](double d, double x) { return t.travel_time(true, d, x); });
}
BENCHMARK(BM_TableTravelTime);

void BM_TableDistanceForTime(benchmark::State& state) {
  const auto& t = engine().primary;
  sweep(state, 700, 450, [&](double d, double s) { return t.distance_for_time(true, d, s); });
}
BENCHMARK(BM_TableDistanceForTime);

// The secondary table alone: more columns than the primary (out to 10,700 km).
void BM_Ak135TravelTime(benchmark::State& state) {
  const auto& t = *engine().secondary;
  sweep(state, 700, 10700, [&](double d, double x) { return t.travel_time(true, d, x); });
}
BENCHMARK(BM_Ak135TravelTime);

void BM_Ak135DistanceForTime(benchmark::State& state) {
  const auto& t = *engine().secondary;
  sweep(state, 700, 1400, [&](double d, double s) { return t.distance_for_time(true, d, s); });
}
BENCHMARK(BM_Ak135DistanceForTime);

// Beyond the primary's 2000 km: the primary says no, the secondary answers.
void BM_EngineTravelTimeSecondary(benchmark::State& state) {
  const auto& e = engine();
  sweep(state, 700, 8000, [&](double d, double x) { return e.travel_time(false, d, 2100 + x); });
}
BENCHMARK(BM_EngineTravelTimeSecondary);

void BM_EngineSurfaceDistanceSecondary(benchmark::State& state) {
  const auto& e = engine();
  sweep(state, 700, 1000, [&](double d, double s) { return e.surface_distance_for_elapsed(true, d, 460 + s); });
}
BENCHMARK(BM_EngineSurfaceDistanceSecondary);

}  // namespace

BENCHMARK_MAIN();
