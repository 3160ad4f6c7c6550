// Cost of the site-intensity estimate: the shell evaluates it every frame
// during an S-wave countdown.
#include <benchmark/benchmark.h>

#include "tesk_core/estimate.hpp"

namespace {

void BM_EstimateAtSite(benchmark::State& state) {
  const auto kind = static_cast<tesk_core::IntensityKind>(state.range(0));
  double distance = 0.0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tesk_core::estimate::estimate_at_site(kind, 7.1, 42.0, distance));
    distance = distance > 900.0 ? 0.0 : distance + 3.7;
  }
}
BENCHMARK(BM_EstimateAtSite)->Arg(0)->Arg(1)->ArgName("cn_scale");

}  // namespace

BENCHMARK_MAIN();
