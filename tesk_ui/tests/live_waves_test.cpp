#include "tesk_ui/live_waves.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace {

constexpr std::int64_t kWavesNow = 1'760'000'000'000;

tesk_core::EewReport report(std::int64_t origin_ms, double magnitude = 6.0) {
  tesk_core::EewReport r;
  r.source = "wolfx-jma-eew";
  r.event_id = "e1";
  r.lat = 35.0;
  r.lon = 139.0;
  r.depth_km = 10.0;
  r.magnitude = magnitude;
  r.origin_ms = origin_ms;
  return r;
}

}  // namespace

TEST(LiveWaves, WithoutTablesTheStoresSpreadRuleDecides) {
  const tesk_util::ManualClock clock(kWavesNow);
  const std::vector<tesk_core::EewReport> eews{report(kWavesNow - 5'000), report(kWavesNow - 590'000, 3.0), report(0),
                                               report(kWavesNow + 120'000)};
  const auto live = tesk_ui::live_wave_eews_travel(eews, nullptr, kWavesNow, {}, clock);
  ASSERT_EQ(live.size(), 2U);
  EXPECT_EQ(live[0].origin_ms, kWavesNow - 5'000);
  EXPECT_EQ(live[1].origin_ms, 0);
}

TEST(LiveWaves, FramingRadius) {
  const tesk_util::ManualClock clock(kWavesNow);
  // No origin: the wave distance at 0 s bounds R0, so the 18 km floor holds.
  EXPECT_EQ(tesk_ui::eew_framing_radius_km(report(0), nullptr, kWavesNow, {}, clock), 18.0);
  // Spreading: elapsed × 4 km/s.
  EXPECT_DOUBLE_EQ(tesk_ui::eew_framing_radius_km(report(kWavesNow - 20'000), nullptr, kWavesNow, {}, clock), 80.0);
  // No longer spreading.
  EXPECT_EQ(tesk_ui::eew_framing_radius_km(report(kWavesNow - 590'000, 3.0), nullptr, kWavesNow, {}, clock), 90.0);
  // A hostile magnitude never gives a radius that is not a number.
  const double r = tesk_ui::eew_framing_radius_km(report(kWavesNow - 1'000, std::numeric_limits<double>::quiet_NaN()),
                                                  nullptr, kWavesNow, {}, clock);
  EXPECT_FALSE(std::isnan(r));
  EXPECT_GE(r, 18.0);
}

TEST(LiveWaves, ZoomCapLadder) {
  EXPECT_EQ(tesk_ui::wave_zoom_cap_km(2.0), 200.0);
  EXPECT_EQ(tesk_ui::wave_zoom_cap_km(2.01), 350.0);
  EXPECT_EQ(tesk_ui::wave_zoom_cap_km(8.0), 6200.0);
  EXPECT_EQ(tesk_ui::wave_zoom_cap_km(9.0), 7500.0);
  EXPECT_EQ(tesk_ui::wave_zoom_cap_km(std::numeric_limits<double>::quiet_NaN()), 7500.0);
  EXPECT_EQ(tesk_ui::wave_zoom_cap_km(-1.0), 200.0);
}

// A flight to a warning lands where the wave zoom will hold its S front, never
// closer than zoom 11 (in a map smaller than the default one, where it will
// hold the front when it takes the camera over after the flight); where the
// wave zoom will not run it keeps zoom 11.
TEST(LiveWaves, WarningFlightZoom) {
  constexpr std::int64_t kNow = 1'765'000'000'000;
  tesk_core::EewReport base;
  base.event_id = "e";
  base.magnitude = 7.2;
  base.depth_km = 40.0;
  base.lat = 41.0;
  base.lon = 142.6;
  base.origin_ms = kNow - 30'000;  // 150 km at 5 km/s
  const tesk_config::UiConfig on;
  const auto fits = [](double front_km, double zoom, float view) {
    const double m_per_px = 2.0 * std::cos(41.0 * M_PI / 180.0) * M_PI * 6'371'000.0 / (256.0 * std::exp2(zoom));
    return front_km * 1000.0 / m_per_px <= 0.46 * view + 1.0;
  };
  // The default map and larger: the front as it is now. A smaller one: the
  // front 3.25 s later, when the longest flight and its hold are over.
  for (const auto& [view, front_km] : {std::pair{720.0F, 150.0}, {1000.0F, 150.0}, {460.0F, 166.25}}) {
    const double z = tesk_ui::warning_flight_zoom(base, on, nullptr, kNow, view);
    EXPECT_LT(z, 11.0) << view;
    EXPECT_TRUE(fits(front_km, z, view)) << view << " zoom " << z;
    EXPECT_FALSE(fits(front_km, z + 0.05, view)) << view << " zoom " << z;
  }
  // A smaller map goes further out for the same front.
  EXPECT_LT(tesk_ui::warning_flight_zoom(base, on, nullptr, kNow, 460.0F),
            tesk_ui::warning_flight_zoom(base, on, nullptr, kNow, 720.0F));
  // The widest view: zoom 7 in the default map, the same ground in a smaller one.
  base.origin_ms = kNow - 600'000;
  EXPECT_DOUBLE_EQ(tesk_ui::warning_flight_zoom(base, on, nullptr, kNow, 720.0F), 7.0);
  EXPECT_DOUBLE_EQ(tesk_ui::warning_flight_zoom(base, on, nullptr, kNow, 1000.0F), 7.0);
  EXPECT_NEAR(tesk_ui::warning_flight_zoom(base, on, nullptr, kNow, 360.0F), 6.0, 1e-9);
  base.origin_ms = kNow - 30'000;

  struct Case {
    const char* what;
    std::function<void(tesk_core::EewReport&, tesk_config::UiConfig&, float&)> change;
  };
  const Case keep_eleven[] = {
      {"a young front in the default map",
       [](auto& r, auto&, auto& view) {
         r.origin_ms = kNow - 2'000;
         view = 720.0F;
       }},
      {"wave zoom off", [](auto&, auto& ui, auto&) { ui.auto_zoom_waves = false; }},
      {"wave rings off", [](auto&, auto& ui, auto&) { ui.show_wave_rings = false; }},
      {"a cancellation", [](auto& r, auto&, auto&) { r.is_cancel = true; }},
      {"no origin time", [](auto& r, auto&, auto&) { r.origin_ms = 0; }},
      {"no position", [](auto& r, auto&, auto&) { r.lat = r.lon = 0.0; }},
      {"no map yet", [](auto&, auto&, auto& view) { view = 0.0F; }},
      {"an origin ahead of the clock in the default map",
       [](auto& r, auto&, auto& view) {
         r.origin_ms = kNow + 5'000;
         view = 720.0F;
       }},
  };
  for (const Case& c : keep_eleven) {
    tesk_core::EewReport r = base;
    tesk_config::UiConfig ui = on;
    float view = 460.0F;
    c.change(r, ui, view);
    EXPECT_EQ(tesk_ui::warning_flight_zoom(r, ui, nullptr, kNow, view), 11.0) << c.what;
  }
}

// A quake 60 km deep, whose S front (straight rays at 5 km/s) reaches the
// surface 12 s after the origin and then outgrows any zoom-out of 0.28 levels
// a second for a while. Backing out from the lead target as the map does,
// frame by frame, keeps the front whole (at the wave zoom's fill) in a small
// map from any moment on; the lead is no wider than the exact envelope allows,
// less a sampling step. The default map and larger keep the plain target.
TEST(LiveWaves, LeadTargetKeepsAGrowingFrontWholeFromAnyMoment) {
  tesk_travel::TravelEngine rays;
  rays.linear_fallback = true;
  tesk_core::EewReport r;
  r.event_id = "e";
  r.magnitude = 7.2;
  r.depth_km = 60.0;
  r.lat = 41.0;
  r.lon = 142.6;
  const auto target = [&](double t, float view) { return tesk_ui::wave_zoom_target(r, &rays, t, view); };
  const auto lead = [&](double t, float view) { return tesk_ui::wave_zoom_lead_target(r, &rays, t, view); };
  for (const float view : {360.0F, 460.0F, 576.0F}) {
    for (const double start : {0.0, 5.0, 8.0, 11.5, 12.5, 14.0, 20.0, 40.0}) {
      double envelope = target(start, view);
      for (double s = start; s <= start + 60.0; s += 0.01) {
        envelope = std::min(envelope, target(s, view) + tesk_ui::kWaveZoomRate * (s - start));
      }
      double zoom = lead(start, view);
      EXPECT_LE(zoom, envelope + 1e-9) << view << " from " << start << " s";
      EXPECT_GE(zoom, envelope - 0.075) << view << " from " << start << " s";
      constexpr double kFrameS = 0.1;
      for (double t = start + kFrameS; t <= start + 60.0; t += kFrameS) {
        const double aim = lead(t, view);
        if (zoom - 0.02 > aim) zoom = std::max(zoom - tesk_ui::kWaveZoomRate * kFrameS, aim);
        ASSERT_LE(zoom, target(t, view) + 0.021) << view << " from " << start << " s, at " << t << " s";
      }
    }
  }
  // Just before the front surfaces the small map is already backing out; the
  // default one keeps zoom 11 until the front is there.
  EXPECT_EQ(target(11.5, 460.0F), 11.0);
  EXPECT_LT(lead(11.5, 460.0F), 10.5);
  for (const float view : {720.0F, 1000.0F}) {
    for (const double t : {0.0, 8.0, 11.5, 12.5, 30.0}) EXPECT_EQ(lead(t, view), target(t, view)) << view << " " << t;
  }
  EXPECT_EQ(lead(11.5, 720.0F), 11.0);
}
