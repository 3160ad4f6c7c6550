#pragma once
// Resident memory of this process over a long benchmark run: read from
// /proc/self/statm, sampled by the run's loop, reported as the run's first
// tenth, half-way, end and peak. Header-only.

#include <algorithm>
#include <fstream>
#include <vector>

#include <benchmark/benchmark.h>

namespace tesk_bench {

inline double resident_mib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * 4096.0 / (1024.0 * 1024.0);
}

// `samples` are taken once per tenth of the run, so the first is the memory
// after start-up and the rest show whether it keeps growing.
inline void report_resident(benchmark::State& state, const std::vector<double>& samples) {
  if (samples.empty()) return;
  state.counters["rss_first_tenth_mib"] = samples.front();
  state.counters["rss_half_mib"] = samples[samples.size() / 2];
  state.counters["rss_end_mib"] = samples.back();
  state.counters["rss_max_mib"] = *std::max_element(samples.begin(), samples.end());
}

}  // namespace tesk_bench
