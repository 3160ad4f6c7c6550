// Costs on the hot and start-up paths of the configuration: the per-message
// type question, the per-frame repaint intervals, reading the base file and
// writing settings.json.

#include "tesk_config/codec.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <new>
#include <sstream>

// Counts every allocation, so that the hot questions can report that they
// take none (the "allocs" counter).
namespace {
// Constant-initialised, so it is ready even for allocations made by static constructors. It is
// shared by all threads and never reset; readers take differences.
std::atomic<std::int64_t> g_allocations{0};
}  // namespace

// Replaces the global operator for the whole program. The default array form forwards here, so it
// is counted too.
void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, so a zero size asks for one byte and null then means failure alone.
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
// Memory from malloc must go back through free, so both forms of delete are replaced together with
// new.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// Allocations per iteration over the timed loop.
class AllocationCounter {
 public:
  // Declare it after the set-up and just before the loop, since counting starts here.
  explicit AllocationCounter(benchmark::State& state) : state_(state), start_(g_allocations.load()) {}
  ~AllocationCounter() {
    // The difference is taken before the counter is stored, because adding a counter can itself
    // allocate.
    const auto taken = static_cast<double>(g_allocations.load() - start_);
    // Divided by the iteration count: 3,000 allocations over 1,000 iterations report as 3.
    state_.counters["allocs"] = benchmark::Counter(taken, benchmark::Counter::kAvgIterations);
  }
  AllocationCounter(const AllocationCounter&) = delete;
  AllocationCounter& operator=(const AllocationCounter&) = delete;

 private:
  benchmark::State& state_;
  std::int64_t start_;
};

void BM_TypeEnabled(benchmark::State& state) {
  const tesk_config::WolfxSourceConfig w;
  const std::string_view types[] = {"jma_eew", "cenc_eew", "cwa_eew", "cenc_eqlist", "jma_eqlist", "heartbeat"};
  std::size_t i = 0;
  const AllocationCounter allocs(state);
  for (auto _ : state) {
    // Cycles through the six names: `i` = 5 asks for "heartbeat" and `i` = 6 is back at "jma_eew".
    // The figure is thus a mean over different names.
    benchmark::DoNotOptimize(w.type_enabled(types[i++ % std::size(types)]));
  }
}
BENCHMARK(BM_TypeEnabled);

// One iteration makes all four calls, so the time and the allocations are for the four together.
void BM_RepaintIntervals(benchmark::State& state) {
  const tesk_config::PerformanceConfig p{"gpu", "Extreme", 144};
  const AllocationCounter allocs(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(p.repaint_interval_ms());
    benchmark::DoNotOptimize(p.idle_repaint_ms());
    benchmark::DoNotOptimize(p.soft_repaint_ms());
    benchmark::DoNotOptimize(p.wave_repaint_ms());
  }
}
BENCHMARK(BM_RepaintIntervals);

// A file that cannot be opened gives an empty string and no error; the caller tests for that.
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
  // The file has been read by now, so only the parsing is counted and timed, along with freeing
  // its result.
  const AllocationCounter allocs(state);
  for (auto _ : state) {
    auto r = tesk_config::read_base_document(text);
    if (!r) state.SkipWithError(r.error().message.c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ReadDefaultToml)->Unit(benchmark::kMicrosecond);

// The configuration is filled in before counting starts, so the figures cover only serialising it
// and dropping the result.
void BM_WriteSettingsJson(benchmark::State& state) {
  tesk_config::AppConfig c;
  c.travel.mag_spread_km = {{3.0, 7.0, 800.0}, {7.0, 9.5, 6000.0}};
  c.filters.set_record_mag("cenc", 4.5);
  const AllocationCounter allocs(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(tesk_config::serialize_pretty(c));
  }
}
BENCHMARK(BM_WriteSettingsJson)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
