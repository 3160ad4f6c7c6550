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
// closer than zoom 11; where the wave zoom will not run it keeps zoom 11.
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
  const auto fits = [](double zoom, float view) {
    const double m_per_px = 2.0 * std::cos(41.0 * M_PI / 180.0) * M_PI * 6'371'000.0 / (256.0 * std::exp2(zoom));
    return 150'000.0 / m_per_px <= 0.46 * view + 1.0;
  };
  for (const float view : {460.0F, 720.0F, 1000.0F}) {
    const double z = tesk_ui::warning_flight_zoom(base, on, nullptr, kNow, view);
    EXPECT_LT(z, 11.0) << view;
    EXPECT_TRUE(fits(z, view)) << view << " zoom " << z;
    EXPECT_FALSE(fits(z + 0.05, view)) << view << " zoom " << z;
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
      {"a young front", [](auto& r, auto&, auto&) { r.origin_ms = kNow - 2'000; }},
      {"wave zoom off", [](auto&, auto& ui, auto&) { ui.auto_zoom_waves = false; }},
      {"wave rings off", [](auto&, auto& ui, auto&) { ui.show_wave_rings = false; }},
      {"a cancellation", [](auto& r, auto&, auto&) { r.is_cancel = true; }},
      {"no origin time", [](auto& r, auto&, auto&) { r.origin_ms = 0; }},
      {"no position", [](auto& r, auto&, auto&) { r.lat = r.lon = 0.0; }},
      {"no map yet", [](auto&, auto&, auto& view) { view = 0.0F; }},
      {"an origin ahead of the clock", [](auto& r, auto&, auto&) { r.origin_ms = kNow + 5'000; }},
  };
  for (const Case& c : keep_eleven) {
    tesk_core::EewReport r = base;
    tesk_config::UiConfig ui = on;
    float view = 460.0F;
    c.change(r, ui, view);
    EXPECT_EQ(tesk_ui::warning_flight_zoom(r, ui, nullptr, kNow, view), 11.0) << c.what;
  }
}
