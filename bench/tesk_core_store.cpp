// The state store under the load of a busy day: a full warning list, a full
// station list and one frame's worth of the shell's domain work.
//
// Targets: an early warning merged into 80 stored ones within 50 µs; a batch
// of 1,000 station samples merged into 2,500 within 2 ms; one frame's domain
// work with 80 warnings (10 live), 80 records and 2,500 stations within 0.5 ms.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "tesk_core/eew_list.hpp"
#include "tesk_core/state.hpp"

namespace {

using namespace tesk_core;

constexpr std::int64_t kNow = 1'700'000'000'000;

// Eight feeds of six agency groups, as on a day with several quakes.
const char* const kSources[] = {"wolfx-jma-eew", "jma",   "p2pquake", "wolfx-cenc-eew",
                                "cea-pr:Hubei",  "cwa",   "kma",      "fssn-cea"};

EewReport warning(int i, std::int64_t origin_ms) {
  EewReport r;
  r.source = kSources[i % 8];
  r.event_id = "event-" + std::to_string(i);
  r.serial = static_cast<std::uint32_t>(1 + i % 5);
  r.place = "Offshore test region";
  r.magnitude = 4.0 + (i % 30) * 0.1;
  r.depth_km = 30;
  // Spread out so that every report is its own event.
  r.lat = 20.0 + (i % 40) * 0.9;
  r.lon = 100.0 + (i / 40) * 5.0;
  r.origin_ms = origin_ms;
  r.intensity_text = "4";
  r.level = 4;
  return r;
}

// 80 warnings, the newest `live` of them within their S-wave spread.
AppSnapshot store_with_warnings(const tesk_util::Clock& clock, int live) {
  // No travel tables: S waves run at 4 km/s, as in a store never given any.
  AppSnapshot s = AppSnapshot::empty(clock);
  for (int i = 0; i < 80; ++i) {
    const std::int64_t age = i < live ? 5'000 + i * 1'000 : 3'600'000 + i * 60'000;
    s.upsert_eew(warning(i, kNow - age));
  }
  return s;
}

std::vector<StationSample> station_batch(const std::string& prefix, int n, int seed) {
  std::vector<StationSample> out;
  out.reserve(n);
  for (int i = 0; i < n; ++i) {
    StationSample st;
    st.code = prefix + std::to_string(i);
    st.name = "Station " + std::to_string(i);
    st.intensity_text = "1";
    st.lat = 30.0 + (i % 100) * 0.1;
    st.lon = 130.0 + (i / 100) * 0.1;
    // Many equal values and a few missing readings, as real batches have.
    st.value = (i * 7 + seed) % 13 == 0 ? std::numeric_limits<double>::quiet_NaN()
                                        : ((i * 37 + seed) % 60) * 0.1 - 1.0;
    st.level = static_cast<std::uint8_t>((i + seed) % 5);
    out.push_back(std::move(st));
  }
  return out;
}

void BM_UpsertEewReplacingInto80(benchmark::State& state) {
  tesk_util::ManualClock clock(kNow);
  AppSnapshot s = store_with_warnings(clock, 10);
  EewReport update = s.eews[40];
  for (auto _ : state) {
    ++update.serial;  // the next report of a stored event
    s.upsert_eew(update);
    benchmark::DoNotOptimize(s.eews.data());
  }
}
BENCHMARK(BM_UpsertEewReplacingInto80)->Unit(benchmark::kMicrosecond);

void BM_UpsertEewNewInto80(benchmark::State& state) {
  tesk_util::ManualClock clock(kNow);
  AppSnapshot s = store_with_warnings(clock, 10);
  int i = 1000;
  for (auto _ : state) {
    // A new event each time; the prune drops the oldest to stay at 80.
    s.upsert_eew(warning(i++, kNow - 2'000));
    benchmark::DoNotOptimize(s.eews.data());
  }
  state.counters["stored"] = static_cast<double>(s.eews.size());
}
BENCHMARK(BM_UpsertEewNewInto80)->Unit(benchmark::kMicrosecond);

void BM_MergeStations1000Into2500(benchmark::State& state) {
  tesk_util::ManualClock clock(kNow);
  AppSnapshot s = AppSnapshot::empty(clock);
  s.merge_stations("snet", station_batch("N", 800, 1));
  s.merge_stations("kma", station_batch("K", 700, 2));
  s.merge_stations("kmoni", station_batch("J", 1000, 3));
  const auto next = station_batch("J", 1000, 4);
  for (auto _ : state) {
    state.PauseTiming();
    auto batch = next;  // the feed hands over a fresh batch each time
    state.ResumeTiming();
    s.merge_stations("kmoni", std::move(batch));
    benchmark::DoNotOptimize(s.stations.data());
  }
  state.counters["stored"] = static_cast<double>(s.stations.size());
}
BENCHMARK(BM_MergeStations1000Into2500)->Unit(benchmark::kMicrosecond);

EqRecord record(int i) {
  EqRecord r;
  r.source = i % 2 == 0 ? "cenc" : "usgs";
  r.place = "Record " + std::to_string(i);
  r.time_text = std::to_string(i);
  r.magnitude = 3.0 + (i % 40) * 0.1;
  r.lat = -40.0 + i % 80;
  r.lon = 120.0 + (i / 80) * 2.0;
  r.origin_ms = kNow - 3'600'000 - i * 600'000;
  return r;
}

// A list poll answers with dozens of reports the store mostly holds already.
void BM_UpsertRecordInto80(benchmark::State& state) {
  tesk_util::ManualClock clock(kNow);
  AppSnapshot s = AppSnapshot::empty(clock);
  for (int i = 0; i < 80; ++i) s.upsert_record(record(i));
  int i = 0;
  for (auto _ : state) {
    EqRecord r = record(i++ % 120);
    s.upsert_record(std::move(r));
    benchmark::DoNotOptimize(s.records.data());
  }
  state.counters["stored"] = static_cast<double>(s.records.size());
}
BENCHMARK(BM_UpsertRecordInto80)->Unit(benchmark::kMicrosecond);

// What the shell asks of the domain core in one frame, with the store full.
void BM_FrameDomainWork(benchmark::State& state) {
  tesk_util::ManualClock clock(kNow);
  AppSnapshot s = store_with_warnings(clock, 10);
  for (int i = 0; i < 80; ++i) s.upsert_record(record(i));
  s.merge_stations("snet", station_batch("N", 800, 1));
  s.merge_stations("kma", station_batch("K", 700, 2));
  s.merge_stations("kmoni", station_batch("J", 1000, 3));
  s.spread_points = {{0.0, 4.0, 600.0}, {4.0, 6.0, 1800.0}, {6.0, 9.9, 5000.0}};

  std::size_t live_count = 0;
  for (auto _ : state) {
    const std::int64_t now = clock.now_ms();
    s.prune_finished_eews();
    const auto sidebar = eew_sidebar_entries(s.eews);
    std::vector<const EewReport*> live;
    for (const auto& r : s.eews) {
      if (eew_wave_active_spread(r, now, s.spread_points, clock)) live.push_back(&r);
    }
    const auto follow = dedupe_same_eew_events(live);
    std::string signature;
    for (const auto* r : follow) {
      signature += cinema_event_key(*r);
      signature += ';';
    }
    const auto focus = s.focus_latest_event();
    s.prune_expired_tsunami(now);
    const auto record = s.latest_record_camera();
    live_count = live.size();
    benchmark::DoNotOptimize(sidebar.data());
    benchmark::DoNotOptimize(signature.data());
    benchmark::DoNotOptimize(&focus);
    benchmark::DoNotOptimize(&record);
  }
  state.counters["live"] = static_cast<double>(live_count);
  state.counters["eews"] = static_cast<double>(s.eews.size());
  state.counters["stations"] = static_cast<double>(s.stations.size());
}
BENCHMARK(BM_FrameDomainWork)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
