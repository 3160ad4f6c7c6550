/*
 * Appends invented rows to the lists of a snapshot, each row computed from its loop index, so two
 * runs with the same arguments give the same data. The computed times are offsets from now_ms,
 * while the time texts are fixed strings that do not follow it. Lists are appended to but the
 * clocks, the tsunami notice and the local values are assigned, so a second call on one snapshot
 * doubles the lists and replaces the rest.
 */
#pragma once
// A store filled the way a busy afternoon fills it: warnings of several
// agencies (some live), earthquake reports, thousands of stations, volcano
// notices, a tsunami notice and typhoons. Shared by the window tests and
// the benchmarks' idea of a heavy frame.

#include "tesk_core/state.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <string>

namespace tesk_ui::test {

inline void fill_busy_store(tesk_core::AppSnapshot& snap, std::int64_t now_ms, std::size_t stations = 2500) {
  static const char* const kSources[] = {"wolfx-jma-eew", "cea", "cwa", "kma", "gq", "usgs", "cea-pr:四川", "sa"};
  for (int i = 0; i < 80; ++i) {
    tesk_core::EewReport r;
    // Ten reports per source; the ten live ones (i 0 to 9) already reach all eight sources, the
    // first two of them twice.
    r.source = kSources[i % 8];
    r.event_id = fmt::format("ev{}", i);
    r.serial = static_cast<std::uint32_t>(i % 7 + 1);
    r.place = i % 3 == 0 ? "石川県能登地方" : "四川省甘孜州泸定县";
    r.magnitude = 3.0 + (i % 50) * 0.1;
    r.depth_km = 10.0 + i;
    r.lat = 25.0 + (i % 20);
    r.lon = 100.0 + (i % 40);
    // Ten live ones, the rest older than the waves last.
    r.origin_ms = i < 10 ? now_ms - 2'000 * (i + 1) : now_ms - 3'600'000 * i;
    r.level = static_cast<std::uint8_t>(i % 10);
    // Both this and the level follow the parity of i, so Jma reports carry even levels and Cn
    // reports odd ones.
    r.intensity_kind = i % 2 == 0 ? tesk_core::IntensityKind::Jma : tesk_core::IntensityKind::Cn;
    snap.eews.push_back(r);
  }
  for (int i = 0; i < 80; ++i) {
    tesk_core::EqRecord r;
    r.source = i % 2 == 0 ? "cenc" : "p2pquake";
    r.place = fmt::format("台湾花莲县海域 {}", i);
    r.time_text = "2026-12-12 16:10:09";
    r.magnitude = 4.0 + (i % 30) * 0.1;
    // All 80 records share one point; only the number in the place text tells them apart there.
    r.lat = 24.0;
    r.lon = 122.0;
    r.depth_km = 20.0;
    r.level = static_cast<std::uint8_t>(i % 10);
    r.is_automatic = i % 5 == 0;
    snap.records.push_back(r);
  }
  for (std::size_t i = 0; i < stations; ++i) {
    tesk_core::StationSample s;
    s.code = fmt::format("{}:{}", i % 3 == 0 ? "kmoni" : (i % 3 == 1 ? "snet" : "kma"), i);
    s.name = fmt::format("観測点{}", i);
    s.lat = 30.0 + static_cast<double>(i % 100) * 0.1;
    // Integer division starts a new column every 100 stations: station 250 lies at lat 35.0, lon
    // 130.2, and no two stations coincide.
    s.lon = 130.0 + static_cast<double>(i / 100) * 0.1;
    s.value = -3.0 + static_cast<double>(i % 100) * 0.1;
    s.level = static_cast<std::uint8_t>(i % 10);
    snap.stations.push_back(s);
  }
  // The keys match the prefixes of the station codes above; the lags differ, at 1, 60 and 20
  // seconds.
  snap.station_clocks = {{"kmoni", now_ms - 1'000}, {"snet", now_ms - 60'000}, {"kma", now_ms - 20'000}};
  for (int i = 0; i < 40; ++i) {
    tesk_core::VolcanoNotice v;
    v.source = "pancakes-jma-volcano";
    v.name = "桜島";
    v.title = i % 2 == 0 ? "桜島 降灰予報（定時）" : "噴火警報（火口周辺）";
    v.time_text = "2026-12-12 16:00";
    v.lat = 31.58;
    v.lon = 130.65;
    snap.volcanoes.push_back(v);
  }
  tesk_core::TsunamiInfo t;
  t.title = "津波警報";
  t.grade = "Warning";
  t.area_text = "北海道太平洋沿岸東部、岩手県、宮城県";
  t.areas.push_back({"岩手県", "Warning"});
  t.expire_ms = now_ms + 3'600'000;
  snap.tsunami = t;
  for (int i = 0; i < 5; ++i) {
    tesk_core::TyphoonInfo ty;
    ty.id = fmt::format("20262{}", i);
    ty.name = fmt::format("Typhoon{}", i);
    ty.grade = "强台风";
    ty.lat = 20.0 + i;
    ty.lon = 130.0 + i;
    ty.power = 14;
    tesk_core::TyphoonTrackPoint p;
    p.time = "2026-12-12 14:00";
    p.lat = ty.lat;
    p.lon = ty.lon;
    ty.points.push_back(p);
    snap.typhoons.push_back(ty);
  }
  snap.countdown_secs = 42;
  snap.local_intensity_level = 5;
  snap.local_intensity_text = "5弱";
}

}  // namespace tesk_ui::test
