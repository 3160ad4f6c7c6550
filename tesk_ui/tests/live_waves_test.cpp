#include "tesk_ui/live_waves.hpp"

#include <gtest/gtest.h>

#include <cmath>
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
