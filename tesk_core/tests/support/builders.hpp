#pragma once
// Small builders for events in tests: a positioned, plausible value that each
// test changes only where it matters.

#include <cstdint>
#include <string>

#include "tesk_core/model.hpp"
#include "tesk_travel/engine.hpp"

namespace tesk_core::testing {

// A fixed "now" for tests: 2023-11-14 22:13:20 UTC.
inline constexpr std::int64_t kNow = 1'700'000'000'000;

inline EewReport make_eew(std::string source, std::string event_id, std::uint32_t serial,
                          std::int64_t origin_ms) {
  EewReport r;
  r.source = std::move(source);
  r.event_id = std::move(event_id);
  r.serial = serial;
  r.place = "Test place";
  r.magnitude = 5.0;
  r.depth_km = 10;
  r.lat = 35.0;
  r.lon = 139.0;
  r.origin_ms = origin_ms;
  r.intensity_text = "4";
  r.level = 4;
  return r;
}

inline EqRecord make_record(std::string source, std::string place, std::int64_t origin_ms,
                            double magnitude) {
  EqRecord r;
  r.source = std::move(source);
  r.place = std::move(place);
  r.time_text = "2023-11-14 22:00:00";
  r.magnitude = magnitude;
  r.intensity_text = "Ⅴ";
  r.lat = 30.0;
  r.lon = 103.0;
  r.depth_km = 10;
  r.origin_ms = origin_ms;
  r.intensity_kind = IntensityKind::Cn;
  r.level = 5;
  return r;
}

inline StationSample make_station(std::string code, double value, std::uint8_t level = 0) {
  StationSample s;
  s.code = std::move(code);
  s.name = "Station";
  s.intensity_text = "1";
  s.lat = 36.0;
  s.lon = 140.0;
  s.value = value;
  s.intensity_kind = IntensityKind::Jma;
  s.level = level;
  return s;
}

// Travel tables with S at `s_km_s` km/s at every depth, out to 3000 km.
inline tesk_travel::TravelEngine straight_tables(double s_km_s = 5.0) {
  tesk_travel::TravelEngine e;
  e.primary.depths_km = {0, 700};
  e.primary.distances_km = {0, 3000};
  e.primary.p_times_s = {{0, 3000 / 7.0}, {0, 3000 / 7.0}};
  e.primary.s_times_s = {{0, 3000 / s_km_s}, {0, 3000 / s_km_s}};
  return e;
}

}  // namespace tesk_core::testing
