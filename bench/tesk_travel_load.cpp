// Loading each shipped table (start-up and every reload). Target: under 300 ms.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "tesk_travel/table.hpp"

namespace {

void load(benchmark::State& state, const char* file) {
  const auto path = std::filesystem::path(TESK_BUILD_RESOURCE_ROOT) / "media/travel" / file;
  for (auto _ : state) {
    auto t = tesk_travel::TravelTable::load_json(path);
    if (!t) {
      state.SkipWithError(t.error().display().c_str());
      return;
    }
    benchmark::DoNotOptimize(t->p_times_s.data());
  }
}

void BM_LoadJma2001(benchmark::State& state) { load(state, "jma2001.json"); }
BENCHMARK(BM_LoadJma2001)->Unit(benchmark::kMillisecond);

void BM_LoadAk135(benchmark::State& state) { load(state, "ak135.json"); }
BENCHMARK(BM_LoadAk135)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
