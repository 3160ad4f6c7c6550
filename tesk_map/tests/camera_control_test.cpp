/*
 * Drives a map viewport's camera from a hand-advanced clock, so flights, holds and zoom steps are
 * checked at exact times without sleeping. A fly-to call either snaps to a near target or stores a
 * flight, and tick_flight then moves the centre and zoom along it until it lands. Both endings
 * leave a timed hold that keeps repaints coming and blocks the gradual zoom-out. The last test
 * steps that zoom-out directly, passing its own time step instead of using the clock.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "tesk_map/map_viewport.hpp"

namespace {

using tesk_map::MapViewport;
using tesk_map::projection::ProjectionMode;

// The viewport follows later advances of this clock, so the clock is declared first and destroyed
// last.
struct Cam {
  tesk_map::ManualMonoClock clock;
  MapViewport vp;
  explicit Cam(ProjectionMode mode = ProjectionMode::Flat) {
    vp.textures = nullptr;
    vp.set_clock(clock);
    vp.projection = mode;
  }
};

TEST(FlyTo, NearTargetSnapsAndHolds) {
  Cam c;
  c.vp.user_moved = true;
  c.vp.fly_to(135.02, 35.02, 6.85, 0.9);
  EXPECT_FALSE(c.vp.flight);
  EXPECT_NEAR(c.vp.center_lon, 135.02, 1e-9);
  EXPECT_EQ(c.vp.center_lat, 35.02);
  EXPECT_EQ(c.vp.zoom, 6.85);
  EXPECT_FALSE(c.vp.user_moved);
  ASSERT_TRUE(c.vp.hold_until);
  EXPECT_TRUE(c.vp.wants_anim_repaint());
  // The hold after a snap lasts about 1.2 s: still on at 1.19 s, over at 1.21 s.
  c.clock.advance_s(1.19);
  EXPECT_TRUE(c.vp.wants_anim_repaint());
  c.clock.advance_s(0.02);
  EXPECT_FALSE(c.vp.wants_anim_repaint());
  // Ticking with no flight returns false, and the expired hold is cleared by then.
  EXPECT_FALSE(c.vp.tick_flight());
  EXPECT_FALSE(c.vp.hold_until);
}

TEST(FlyTo, ZoomIsClampedOrKeptAndFlightLeavesUserMoved) {
  Cam c;
  c.vp.user_moved = true;
  c.vp.fly_to(100.0, 20.0, 15.0, 0.9);
  ASSERT_TRUE(c.vp.flight);
  EXPECT_EQ(c.vp.flight->to_zoom, 12.0);
  EXPECT_TRUE(c.vp.user_moved);
  // With no zoom given, the current one is kept but still clamped, so 14 becomes 12 at both ends
  // of the flight.
  c.vp.zoom = 14.0;
  c.vp.fly_to(90.0, 20.0, std::nullopt, 0.9);
  EXPECT_EQ(c.vp.flight->to_zoom, 12.0);
  EXPECT_EQ(c.vp.flight->from_zoom, 12.0);
  c.vp.fly_to(90.0, 20.0, NAN, 0.9);  // an unusable zoom keeps the current one
  EXPECT_EQ(c.vp.flight->to_zoom, 12.0);
}

TEST(FlyTo, GlobeFramesOffCentreUnlessCentred) {
  Cam c(ProjectionMode::Globe);
  c.vp.center_lon = 0.0;
  c.vp.fly_to(139.7, 35.7, 6.0, 0.9);
  ASSERT_TRUE(c.vp.flight);
  // At zoom 6 the framing shifts this longitude by 24.5 degrees: 139.7 + 24.5 = 164.2. The centred
  // variant below skips the shift.
  EXPECT_NEAR(c.vp.flight->to_lon, 164.2, 1e-9);
  EXPECT_NEAR(c.vp.flight->to_lat, 35.7, 1e-9);
  EXPECT_TRUE(c.vp.flight->globe);
  c.vp.fly_to_centered(139.7, 35.7, 6.0, 0.9);
  EXPECT_NEAR(c.vp.flight->to_lon, 139.7, 1e-9);
}

TEST(FlyTo, DurationRule) {
  struct Case {
    ProjectionMode mode;
    double from_lon, from_lat, to_lon, to_lat, base, want;
  };
  // Flat flights add 0.00925 s per degree here: 0.9 + 10 * 0.00925 = 0.9925. A base of 0.4 is
  // first raised to 0.55, giving 0.6425. The globe counts 1110 km for ten degrees at 9000 km per
  // second, and its cap is 3.2 s instead of 2.4.
  const Case cases[] = {
      {ProjectionMode::Flat, 0, 0, 10, 0, 0.9, 0.9925},
      {ProjectionMode::Flat, 0, 0, 10, 0, 0.4, 0.6425},   // floor 0.55
      {ProjectionMode::Flat, 0, 0, 180, 0, 0.9, 2.4},     // cap (2.565 uncapped)
      {ProjectionMode::Globe, 0, 0, 10, 0, 0.9, 0.9 + 1110.0 / 9000.0},
      {ProjectionMode::Globe, 0, -60, 180, 60, 0.9, 3.2}, // cap
  };
  for (const auto& k : cases) {
    Cam c(k.mode);
    c.vp.center_lon = k.from_lon;
    c.vp.center_lat = k.from_lat;
    c.vp.fly_to_centered(k.to_lon, k.to_lat, std::nullopt, k.base);
    ASSERT_TRUE(c.vp.flight);
    EXPECT_NEAR(c.vp.flight->duration_s, k.want, 1e-4) << k.to_lon << " " << k.base;
  }
}

TEST(TickFlight, EasesLandsExactlyAndHolds) {
  Cam c;
  c.vp.center_lon = 170.0;
  c.vp.center_lat = 0.0;
  c.vp.zoom = 5.0;
  c.vp.fly_to_centered(-170.0, 10.0, 7.0, 0.9);
  ASSERT_TRUE(c.vp.flight);
  const double duration = c.vp.flight->duration_s;
  EXPECT_TRUE(c.vp.tick_flight());
  EXPECT_EQ(c.vp.center_lon, 170.0);
  c.clock.advance_s(duration / 2);
  EXPECT_TRUE(c.vp.tick_flight());
  // Halfway along the 20 degree short way the longitude may come out as 180 or -180, hence the
  // absolute value.
  EXPECT_NEAR(std::fabs(c.vp.center_lon), 180.0, 1e-6);  // across the antimeridian
  EXPECT_NEAR(c.vp.center_lat, 5.0, 1e-6);
  c.clock.advance_s(duration);
  EXPECT_FALSE(c.vp.tick_flight());
  EXPECT_FALSE(c.vp.flight);
  EXPECT_EQ(c.vp.center_lon, -170.0);
  EXPECT_EQ(c.vp.center_lat, 10.0);
  EXPECT_EQ(c.vp.zoom, 7.0);
  // A landing holds for about 0.85 s, shorter than a snap.
  c.clock.advance_s(0.84);
  EXPECT_TRUE(c.vp.wants_anim_repaint());
  c.clock.advance_s(0.02);
  EXPECT_FALSE(c.vp.wants_anim_repaint());
}

TEST(TickFlight, ProjectionSwitchKeepsTheFlightsLatitudeLimits) {
  Cam c(ProjectionMode::Globe);
  c.vp.center_lat = 80.0;
  c.vp.fly_to_centered(0.0, 89.5, 5.0, 0.9);
  c.vp.projection = ProjectionMode::Flat;
  // Stops short of the end, because a finished flight returns its target without clamping and
  // would not show which limit applied.
  c.clock.advance_s(c.vp.flight->duration_s * 0.9);
  c.vp.tick_flight();
  EXPECT_GT(c.vp.center_lat, tesk_map::kFlatLatLimit);
}

TEST(LinearZoomOut, StepsRefusalsAndGlide) {
  Cam c;
  c.vp.zoom = 8.0;
  c.vp.apply_linear_zoom_out(true, false, 6.0, 0.28, 0.016, 0, 0);
  // One step lowers the zoom by rate times time: 0.28 * 0.016 = 0.00448.
  EXPECT_NEAR(c.vp.zoom, 8.0 - 0.00448, 1e-12);
  // Down to within 0.02 of the target, never below it.
  for (int i = 0; i < 2000; ++i) c.vp.apply_linear_zoom_out(true, false, 6.0, 0.28, 0.016, 0, 0);
  EXPECT_GE(c.vp.zoom, 6.0);
  EXPECT_LE(c.vp.zoom, 6.02);
  // A target within 0.02 below does not move it.
  c.vp.zoom = 6.0;
  c.vp.apply_linear_zoom_out(true, false, 5.99, 0.28, 0.016, 0, 0);
  EXPECT_EQ(c.vp.zoom, 6.0);
  // Never raises the zoom.
  c.vp.apply_linear_zoom_out(true, false, 9.0, 0.28, 0.016, 0, 0);
  EXPECT_EQ(c.vp.zoom, 6.0);

  // A camera the user has moved refuses both the zoom step and the glide.
  c.vp.user_moved = true;
  c.vp.apply_linear_zoom_out(true, true, 3.0, 0.28, 0.016, 10, 10);
  EXPECT_EQ(c.vp.zoom, 6.0);
  c.vp.user_moved = false;
  c.vp.fly_to_centered(c.vp.center_lon, c.vp.center_lat, std::nullopt, 0.9);  // snap: hold
  c.vp.apply_linear_zoom_out(true, true, 3.0, 0.28, 0.016, 10, 10);
  EXPECT_EQ(c.vp.zoom, 6.0);

  Cam g;
  g.vp.center_lon = 135.0;
  g.vp.center_lat = 35.0;
  g.vp.zoom = 6.0;
  // The centre is only 0.04 degrees off on each axis, too little to start a glide.
  g.vp.apply_linear_zoom_out(true, true, 6.0, 0.28, 0.016, 135.04, 35.04);
  EXPECT_EQ(g.vp.center_lon, 135.0);
  EXPECT_EQ(g.vp.center_lat, 35.0);
  g.vp.apply_linear_zoom_out(true, true, 6.0, 0.28, 0.016, 136.0, 36.0);
  // The glide closes a share of the gap that depends on the time step: 0.016 * 30 = 0.48, so k is
  // about 0.091 of the one degree gap. It runs even though the zoom is already at its target.
  const double k = 1.0 - std::pow(0.82, 0.48);
  EXPECT_NEAR(g.vp.center_lon, 135.0 + k, 1e-9);
  EXPECT_NEAR(g.vp.center_lat, 35.0 + k, 1e-9);
  // Without the first switch nothing glides.
  g.vp.apply_linear_zoom_out(false, true, 6.0, 0.28, 0.016, 140.0, 40.0);
  EXPECT_NEAR(g.vp.center_lon, 135.0 + k, 1e-9);
}

}  // namespace
