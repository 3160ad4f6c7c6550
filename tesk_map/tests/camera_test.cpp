#include "tesk_map/camera.hpp"

#include <cmath>

#include <gtest/gtest.h>

namespace {

using tesk_map::camera::CameraFlight;

CameraFlight flight(double from_lon, double from_lat, double from_zoom, double to_lon,
                    double to_lat, double to_zoom, bool globe, double duration_s = 1.0) {
  CameraFlight f;
  f.from_lon = from_lon;
  f.from_lat = from_lat;
  f.from_zoom = from_zoom;
  f.to_lon = to_lon;
  f.to_lat = to_lat;
  f.to_zoom = to_zoom;
  f.duration_s = duration_s;
  f.globe = globe;
  return f;
}

// 100 km due east at 35 N is about 1.1 degrees of longitude.
constexpr double kHundredKmLon = 100.0 / (111.19492664455873 * 0.8191520442889918);

TEST(CameraFlight, StartMiddleAndEnd) {
  const CameraFlight f = flight(100.0, 30.0, 4.0, 140.0, 36.0, 7.0, false, 2.0);
  const auto s0 = f.sample_at(0.0);
  EXPECT_DOUBLE_EQ(s0.lon, 100.0);
  EXPECT_DOUBLE_EQ(s0.lat, 30.0);
  EXPECT_DOUBLE_EQ(s0.zoom, 4.0);
  EXPECT_FALSE(s0.finished);

  const auto mid = f.sample_at(1.0);
  EXPECT_NEAR(mid.lon, 120.0, 1e-9);
  EXPECT_NEAR(mid.lat, 33.0, 1e-9);
  EXPECT_NEAR(mid.zoom, std::clamp(std::fmin(f.apex_zoom(), 12.0), 2.0, 12.0), 1e-9);

  // Finished: exactly the target, even one the clamps would have changed.
  CameraFlight g = flight(0, 0, 3, 500.0, 95.0, 14.0, false, 1.0);
  const auto end = g.sample_at(1.5);
  EXPECT_TRUE(end.finished);
  EXPECT_EQ(end.lon, 500.0);
  EXPECT_EQ(end.lat, 95.0);
  EXPECT_EQ(end.zoom, 14.0);
}

TEST(CameraFlight, ShorterWayAcrossTheAntimeridian) {
  const CameraFlight f = flight(170.0, 0.0, 5.0, -170.0, 0.0, 5.0, false);
  for (double t = 0.05; t < 1.0; t += 0.05) {
    const double lon = f.sample_at(t).lon;
    EXPECT_TRUE(lon >= 170.0 || lon <= -170.0) << t << " " << lon;
  }
  EXPECT_NEAR(std::fabs(f.sample_at(0.5).lon), 180.0, 1e-9);
}

TEST(CameraFlight, ApexByLengthAndProjection) {
  struct Case {
    double from_zoom, to_zoom;
    double dlon;
    bool globe;
    double want_mid_zoom;
  };
  const Case cases[] = {
      {8, 8, kHundredKmLon, false, 7.6},  // flat short flight: lifts 0.4
      {8, 8, kHundredKmLon, true, 7.8},   // globe: never farther out than 7.8 when short
      {5, 5, kHundredKmLon, true, 7.8},   // ... even closer in than both ends
      {3, 3, 60.0, false, 3.8},           // flat floor
      {9, 9, 60.0, true, 7.0},            // long globe flight: apex 7
  };
  for (const auto& c : cases) {
    const CameraFlight f = flight(135.0, 35.0, c.from_zoom, 135.0 + c.dlon, 35.0, c.to_zoom,
                                  c.globe, 1.0);
    EXPECT_NEAR(f.sample_at(0.5).zoom, c.want_mid_zoom, 1e-6)
        << c.from_zoom << "->" << c.to_zoom << " globe " << c.globe;
  }
}

TEST(CameraFlight, LatitudeLimitsFollowTheMode) {
  // The eased path overshoots nothing, but a target beyond the limit is held.
  const CameraFlight flat = flight(0, 80, 4, 0, 89.5, 4, false);
  const CameraFlight globe = flight(0, 80, 4, 0, 89.5, 4, true);
  EXPECT_LE(flat.sample_at(0.95).lat, tesk_map::kFlatLatLimit);
  EXPECT_GT(globe.sample_at(0.95).lat, tesk_map::kFlatLatLimit);
  EXPECT_LE(globe.sample_at(0.95).lat, tesk_map::kGlobeLatLimit);
}

TEST(CameraFlight, RunsOnAnInjectedClock) {
  tesk_map::ManualMonoClock clock;
  CameraFlight f = flight(0, 0, 4, 10, 10, 6, false, 0.8);
  f.start = clock.now();
  EXPECT_DOUBLE_EQ(f.tick(clock.now()).lon, 0.0);
  clock.advance_s(0.4);
  EXPECT_NEAR(f.tick(clock.now()).lon, 5.0, 1e-9);
  clock.advance_s(0.4);
  EXPECT_TRUE(f.tick(clock.now()).finished);
}

TEST(GlobeFramedCenter, Boxes) {
  using tesk_map::camera::globe_framed_center;
  struct Case {
    double lon, lat, zoom, want_lon, want_lat;
  };
  const Case cases[] = {
      {140, 36, 6, 164.5, 36},    // Japan: k = 0.625
      {140, 36, 11, 140, 36},     // close in: unchanged
      {-80, 20, 4, -80, 20},      // Caribbean: excluded
      {-100, 40, 3, -122, 40},    // Americas: k = 1
      {10, 50, 3, 10, 50},        // elsewhere
      {145, 95, 11, 145, 89.9},   // the clamp still applies
      {149, 30, 2, -179, 30},     // pushed past the antimeridian: wrapped
      {-170, -10, 10, -178.0 - 1.75, -10},
  };
  for (const auto& c : cases) {
    const auto got = globe_framed_center(c.lon, c.lat, c.zoom);
    EXPECT_NEAR(got.lon, c.want_lon, 1e-9) << c.lon << "," << c.lat << " z" << c.zoom;
    EXPECT_NEAR(got.lat, c.want_lat, 1e-9) << c.lon << "," << c.lat << " z" << c.zoom;
  }
}

TEST(ZoomToFitRadius, Table) {
  using tesk_map::camera::zoom_to_fit_radius_km;
  EXPECT_DOUBLE_EQ(zoom_to_fit_radius_km(0, 0.5, 720, 0.46f), 8.0);
  EXPECT_DOUBLE_EQ(zoom_to_fit_radius_km(0, NAN, 720, 0.46f), 8.0);
  EXPECT_NEAR(zoom_to_fit_radius_km(0, 2, 720, 0.46f), 12.0, 1e-5);
  EXPECT_NEAR(zoom_to_fit_radius_km(0, 20000, 720, 0.46f), 2.0, 1e-5);
  // A mid-size radius lands where it fills the target: 331.2 px.
  const double z = zoom_to_fit_radius_km(35, 300, 720, 0.46f);
  const double m_per_px = 2 * std::cos(35 * tesk_map::kDegToRad) * tesk_map::kPi * 6371000.0 /
                          (256.0 * std::exp2(z));
  EXPECT_NEAR(300000.0 / m_per_px, 331.2, 0.1);
  // The fraction is held within 0.25..0.95, the target at 32 px at least.
  EXPECT_DOUBLE_EQ(zoom_to_fit_radius_km(35, 300, 720, 0.01f),
                   zoom_to_fit_radius_km(35, 300, 720, 0.25f));
  EXPECT_DOUBLE_EQ(zoom_to_fit_radius_km(35, 300, 10, 0.5f),
                   zoom_to_fit_radius_km(35, 300, 64, 0.5f));
}

}  // namespace
