#pragma once
// One solution's reading at the user's home: how long until its S wave
// reaches home, and how far home is. What `HomeCount` counts down from;
// pure functions on the user-interface thread.

#include "tesk_core/mag_spread.hpp"
#include "tesk_core/model.hpp"
#include "tesk_travel/engine.hpp"

#include <cstdint>
#include <optional>
#include <span>

namespace tesk_core {

// The user's home, degrees.
struct HomePlace {
  double lat = 0;
  double lon = 0;
  friend bool operator==(const HomePlace&, const HomePlace&) = default;
};

// The countdown of one solution at home: seconds until its S wave reaches
// home (negative once it has passed) and the distance. None when it gives
// no countdown there: cancelled or assumed, its wave no longer spreading
// `elapsed_s` after its origin, home beyond 2000 km or 1.05 times the reach
// of its magnitude, or no usable travel time.
struct HomeReading {
  double remaining_s = 0;
  double distance_km = 0;
};

// Seconds since `r`'s origin at `now_ms`, or `no_origin_elapsed_s` for a
// report without origin time; never below 0.
double seconds_since_origin(const EewReport& r, std::int64_t now_ms, double no_origin_elapsed_s);

std::optional<HomeReading> reading_at_home(const EewReport& r, const tesk_travel::TravelEngine& travel,
                                           std::span<const MagSpreadPoint> rows, HomePlace home, double elapsed_s);

}  // namespace tesk_core
