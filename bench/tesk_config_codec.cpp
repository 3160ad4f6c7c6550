// Costs on the hot and start-up paths of the configuration: the per-message
// type question, the per-frame repaint intervals, reading the base file and
// writing settings.json.

#include "tesk_config/codec.hpp"

#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>

namespace {

void BM_TypeEnabled(benchmark::State& state) {
  const tesk_config::WolfxSourceConfig w;
  const std::string_view types[] = {"jma_eew", "cenc_eew", "cwa_eew", "cenc_eqlist", "jma_eqlist", "heartbeat"};
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(w.type_enabled(types[i++ % std::size(types)]));
  }
}
BENCHMARK(BM_TypeEnabled);

void BM_RepaintIntervals(benchmark::State& state) {
  const tesk_config::PerformanceConfig p{"gpu", "Extreme", 144};
  for (auto _ : state) {
    benchmark::DoNotOptimize(p.repaint_interval_ms());
    benchmark::DoNotOptimize(p.idle_repaint_ms());
    benchmark::DoNotOptimize(p.soft_repaint_ms());
    benchmark::DoNotOptimize(p.wave_repaint_ms());
  }
}
BENCHMARK(BM_RepaintIntervals);

std::string default_toml() {
  std::ifstream in(std::string(TESK_SOURCE_DIR) + "/resources/config/default.toml", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void BM_ReadDefaultToml(benchmark::State& state) {
  const std::string text = default_toml();
  if (text.empty()) {
    state.SkipWithError("resources/config/default.toml not found");
    return;
  }
  for (auto _ : state) {
    auto r = tesk_config::read_base_document(text);
    if (!r) state.SkipWithError(r.error().message.c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ReadDefaultToml)->Unit(benchmark::kMicrosecond);

void BM_WriteSettingsJson(benchmark::State& state) {
  tesk_config::AppConfig c;
  c.travel.mag_spread_km = {{3.0, 7.0, 800.0}, {7.0, 9.5, 6000.0}};
  c.filters.set_record_mag("cenc", 4.5);
  for (auto _ : state) {
    benchmark::DoNotOptimize(tesk_config::serialize_pretty(c));
  }
}
BENCHMARK(BM_WriteSettingsJson)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
