// The translation lookup runs for nearly every text of every frame: its cost
// in the default language (one thread-local read), for a key in the other
// languages, for a long key and for a text that is no key (a feed's place
// name), and the one-time table build.

#include "tesk_ui/i18n.hpp"
#include "tesk_ui/i18n_table.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string_view>

// Counts every allocation, so that the lookups can report that they take
// none (the "allocs" counter).
namespace {
std::atomic<std::int64_t> g_allocations{0};
}  // namespace

void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using tesk_ui::i18n::CURRENT;
using tesk_ui::i18n::Lang;
using tesk_ui::i18n::t;

// Allocations per iteration over the timed loop.
class AllocationCounter {
 public:
  explicit AllocationCounter(benchmark::State& state) : state_(state), start_(g_allocations.load()) {}
  ~AllocationCounter() {
    const auto taken = static_cast<double>(g_allocations.load() - start_);
    state_.counters["allocs"] = benchmark::Counter(taken, benchmark::Counter::kAvgIterations);
  }
  AllocationCounter(const AllocationCounter&) = delete;
  AllocationCounter& operator=(const AllocationCounter&) = delete;

 private:
  benchmark::State& state_;
  std::int64_t start_;
};

// A frame's worth of typical texts: short labels, a template, a long hint.
constexpr std::string_view kKeys[] = {
    "预警", "速报", "测站", "设置", "中心位置: ({:.1}°N, {:.1}°E)", "{}级", "S波即将到达", "暂无预警",
    "节能空闲约 1.5 秒，正常约 1 秒，极致跟目标帧率（保存后立即生效）",
};

// Registered first, so that it runs before any other lookup of the process:
// the one-time table build, paid by the first frame drawn in a language other
// than Simplified Chinese.
void BM_FirstLookupBuildsTable(benchmark::State& state) {
  CURRENT = Lang::En;
  for (auto _ : state) benchmark::DoNotOptimize(t("预警"));
  CURRENT = Lang::ZhCn;
}
BENCHMARK(BM_FirstLookupBuildsTable)->Iterations(1)->Unit(benchmark::kMicrosecond);

void lookup_keys(benchmark::State& state, Lang lang) {
  CURRENT = lang;
  benchmark::DoNotOptimize(t("预警"));  // the table exists before timing
  std::size_t i = 0;
  const AllocationCounter allocs(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(t(kKeys[i++ % std::size(kKeys)]));
  }
  CURRENT = Lang::ZhCn;
}

void BM_T_ZhCn(benchmark::State& state) { lookup_keys(state, Lang::ZhCn); }
BENCHMARK(BM_T_ZhCn);

void BM_T_ZhTw(benchmark::State& state) { lookup_keys(state, Lang::ZhTw); }
BENCHMARK(BM_T_ZhTw);

void BM_T_Ja(benchmark::State& state) { lookup_keys(state, Lang::Ja); }
BENCHMARK(BM_T_Ja);

void BM_T_En(benchmark::State& state) { lookup_keys(state, Lang::En); }
BENCHMARK(BM_T_En);

// The longest key of the table: hashing and comparing all of its bytes.
void BM_T_En_LongestKey(benchmark::State& state) {
  CURRENT = Lang::En;
  constexpr std::string_view kLong =
      "本软件仅供信息展示与学习研究，不构成官方预警渠道。请以各国气象/地震主管部门发布为准；"
      "紧急情况下请遵从当地防灾指引。开发者不保证数据的实时性、完整性与准确性。";
  if (t(kLong) == kLong) state.SkipWithError("the long key is not in the table");
  const AllocationCounter allocs(state);
  for (auto _ : state) benchmark::DoNotOptimize(t(kLong));
  CURRENT = Lang::ZhCn;
}
BENCHMARK(BM_T_En_LongestKey);

// A text that is no key comes back unchanged after a failed lookup.
void BM_T_En_NotAKey(benchmark::State& state) {
  CURRENT = Lang::En;
  constexpr std::string_view kPlace = "石川県能登地方";
  const AllocationCounter allocs(state);
  for (auto _ : state) benchmark::DoNotOptimize(t(kPlace));
  CURRENT = Lang::ZhCn;
}
BENCHMARK(BM_T_En_NotAKey);

}  // namespace

BENCHMARK_MAIN();
