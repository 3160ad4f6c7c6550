// Time from an early warning handed to the engine until its sound is handed
// to the mixer (cache warm), and what the decoded packs cost in memory.
// Runs on SDL's dummy driver unless SDL_AUDIODRIVER says otherwise.
#include "tesk_audio/audio_engine.hpp"

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

const std::filesystem::path kSound = std::filesystem::path(TESK_BUILD_RESOURCE_ROOT) / "media/sound";

// Bytes of heap in use (the decoded sounds live on the heap).
double heap_in_use() { return static_cast<double>(mallinfo2().uordblks); }

tesk_audio::AudioEngine make_engine() {
  ::setenv("SDL_AUDIODRIVER", "dummy", 0);
  auto e = tesk_audio::AudioEngine::from_catalog(kSound / "catalog.json", kSound, "kova", "countdown", 0.8f, 1.0f,
                                                 false);
  if (!e || !e->has_output()) std::abort();
  // The packs are decoded on the player's thread; measure with them in.
  dynamic_cast<tesk_audio::player::Player*>(e->output())->wait_warmed();
  return std::move(*e);
}

void add_cache_counters(benchmark::State& state, const tesk_audio::AudioEngine& e) {
  const auto* p = dynamic_cast<const tesk_audio::player::Player*>(e.output());
  state.counters["cached_KiB"] = static_cast<double>(p->cached_bytes()) / 1024.0;
  state.counters["cached_sounds"] = static_cast<double>(p->cached_sounds());
}

// A new event each time: key lookup, Issue resolved (two file-status checks
// at most) and started on the event channel from the cache.
void BM_OnEewIssueWarm(benchmark::State& state) {
  auto e = make_engine();
  std::uint64_t n = 0;
  for (auto _ : state) e.on_eew(++n, 1, false, false, false, false);
  add_cache_counters(state, e);
}
BENCHMARK(BM_OnEewIssueWarm)->Unit(benchmark::kMicrosecond);

// The worst report: a new event flagged as a warning plays Issue, then Warn.
void BM_OnEewIssueAndWarnWarm(benchmark::State& state) {
  auto e = make_engine();
  std::uint64_t n = 0;
  for (auto _ : state) e.on_eew(++n, 1, false, false, true, true);
}
BENCHMARK(BM_OnEewIssueAndWarnWarm)->Unit(benchmark::kMicrosecond);

// A repeated report: decided and dropped without sound.
void BM_OnEewRepeat(benchmark::State& state) {
  auto e = make_engine();
  e.on_eew(1, 5, false, false, false, false);
  for (auto _ : state) e.on_eew(1, 5, false, false, false, false);
}
BENCHMARK(BM_OnEewRepeat)->Unit(benchmark::kMicrosecond);

// One countdown second inside the window: loop restart plus a spoken number.
void BM_CountdownSecond(benchmark::State& state) {
  auto e = make_engine();
  std::int32_t s = 10;
  for (auto _ : state) {
    e.tick_countdown(s);
    s = s == 1 ? 10 : s - 1;
  }
}
BENCHMARK(BM_CountdownSecond)->Unit(benchmark::kMicrosecond);

// Start-up: catalog, device and decoding every sound of the packs in use.
void BM_FromCatalogColdCache(benchmark::State& state) {
  double heap_growth = 0;
  for (auto _ : state) {
    const double before = heap_in_use();
    auto e = make_engine();
    heap_growth = heap_in_use() - before;
    benchmark::DoNotOptimize(e);
    state.PauseTiming();
    add_cache_counters(state, e);
    state.ResumeTiming();
  }
  state.counters["heap_growth_KiB"] = heap_growth / 1024.0;
}
BENCHMARK(BM_FromCatalogColdCache)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  spdlog::set_level(spdlog::level::warn);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
