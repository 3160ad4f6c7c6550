#pragma once
// Travel tables simple enough that a test can work out every arrival by hand.
#include "tesk_travel/engine.hpp"

namespace quorvel::testing {

// S at 5 km/s at every depth, out to 3000 km.
inline tesk_travel::TravelEngine straight_travel_engine() {
  tesk_travel::TravelEngine e;
  e.primary.depths_km = {0, 700};
  e.primary.distances_km = {0, 3000};
  e.primary.p_times_s = {{0, 3000 / 7.0}, {0, 3000 / 7.0}};
  e.primary.s_times_s = {{0, 600}, {0, 600}};
  return e;
}

// Straight rays at 7 and 5 km/s with the focus's depth in them and no end:
// the S front of a quake 60 km deep reaches the surface 12 s after its
// origin, and a great quake's wave still spreads half an hour after it.
inline tesk_travel::TravelEngine ray_travel_engine() {
  tesk_travel::TravelEngine e;
  e.linear_fallback = true;
  return e;
}

}  // namespace quorvel::testing
