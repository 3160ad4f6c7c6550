#include "tesk_ui/live_waves.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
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

// A flight to a warning lands where the wave zoom will hold its S front when
// it takes the camera over after the flight (the longest flight and its hold
// later: 3.25 s on the flat map, 4.05 s on the globe), centred on the
// epicentre, never closer than zoom 11; where the wave zoom will not run it
// keeps zoom 11 and the map's framing.
TEST(LiveWaves, WarningFlight) {
  using tesk_map::projection::ProjectionMode;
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
  struct Fit {
    float view;
    ProjectionMode projection;
    double front_km;
  };
  for (const Fit c : {Fit{720.0F, ProjectionMode::Flat, 166.25}, Fit{1000.0F, ProjectionMode::Flat, 166.25},
                      Fit{460.0F, ProjectionMode::Flat, 166.25}, Fit{720.0F, ProjectionMode::Globe, 170.25},
                      Fit{460.0F, ProjectionMode::Globe, 170.25}}) {
    const std::string at = fmt::format("{} {}", c.view, c.projection == ProjectionMode::Globe ? "globe" : "flat");
    const tesk_ui::WarningFlight to = tesk_ui::warning_flight(base, on, nullptr, kNow, c.view, c.projection);
    EXPECT_TRUE(to.centred) << at;
    EXPECT_LT(to.zoom, 11.0) << at;
    EXPECT_TRUE(fits(c.front_km, to.zoom, c.view)) << at << " zoom " << to.zoom;
    EXPECT_FALSE(fits(c.front_km, to.zoom + 0.05, c.view)) << at << " zoom " << to.zoom;
  }
  const auto zoom_in = [&](const tesk_core::EewReport& r, float view) {
    return tesk_ui::warning_flight(r, on, nullptr, kNow, view, ProjectionMode::Flat).zoom;
  };
  // A smaller map goes further out for the same front.
  EXPECT_LT(zoom_in(base, 460.0F), zoom_in(base, 720.0F));
  // A young front in the default map: out before it grows.
  tesk_core::EewReport young = base;
  young.origin_ms = kNow - 2'000;
  EXPECT_LT(zoom_in(young, 720.0F), 11.0);
  // The widest view: zoom 7 in the default map, the same ground in a smaller one.
  base.origin_ms = kNow - 600'000;
  EXPECT_DOUBLE_EQ(zoom_in(base, 720.0F), 7.0);
  EXPECT_DOUBLE_EQ(zoom_in(base, 1000.0F), 7.0);
  EXPECT_NEAR(zoom_in(base, 360.0F), 6.0, 1e-9);
  base.origin_ms = kNow - 30'000;

  struct Case {
    const char* what;
    std::function<void(tesk_core::EewReport&, tesk_config::UiConfig&, float&)> change;
    bool centred;
  };
  const Case keep_eleven[] = {
      {"wave zoom off", [](auto&, auto& ui, auto&) { ui.auto_zoom_waves = false; }, false},
      {"wave rings off", [](auto&, auto& ui, auto&) { ui.show_wave_rings = false; }, false},
      {"a cancellation", [](auto& r, auto&, auto&) { r.is_cancel = true; }, false},
      {"no position", [](auto& r, auto&, auto&) { r.lat = r.lon = 0.0; }, false},
      // The wave zoom still glides onto these.
      {"no origin time", [](auto& r, auto&, auto&) { r.origin_ms = 0; }, true},
      {"no map yet", [](auto&, auto&, auto& view) { view = 0.0F; }, true},
  };
  for (const Case& c : keep_eleven) {
    tesk_core::EewReport r = base;
    tesk_config::UiConfig ui = on;
    float view = 460.0F;
    c.change(r, ui, view);
    for (const ProjectionMode projection : {ProjectionMode::Flat, ProjectionMode::Globe}) {
      const tesk_ui::WarningFlight to = tesk_ui::warning_flight(r, ui, nullptr, kNow, view, projection);
      EXPECT_EQ(to.zoom, 11.0) << c.what;
      EXPECT_EQ(to.centred, c.centred) << c.what;
    }
  }
}

// A quake 60 km deep, whose S front (straight rays at 5 km/s) reaches the
// surface 12 s after the origin and then outgrows any zoom-out of 0.28 levels
// a second for a while. Backing out from the lead target as the map does,
// frame by frame, keeps the front whole (at the wave zoom's fill) from any
// moment on, in every map size; the lead is no wider than the exact envelope
// allows, less a sampling step.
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
  for (const float view : {360.0F, 460.0F, 576.0F, 720.0F, 1080.0F}) {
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
  // Just before the front surfaces the map is already backing out, in the
  // default window as in a small one.
  for (const float view : {460.0F, 720.0F}) {
    EXPECT_EQ(target(11.5, view), 11.0) << view;
    EXPECT_LT(lead(11.5, view), 10.9) << view;
  }
}

// The shipped travel tables, at every depth from 0 to 700 km in steps of
// 10 km, in maps whose shorter side is that of the map beside the sidebar at
// 640 x 480, 1280 x 720 and 1920 x 1080: a warning arriving well before its S
// front reaches the surface and one arriving after it. The flight lands at
// `warning_flight`'s zoom and holds until the camera is handed back (the
// longest flight and its hold), then the wave zoom backs out towards its lead
// target in 0.25 s frames, as the map does. From the hand-back on the camera is
// never closer than the zoom that holds the front at the wave zoom's fill (with
// the zoom-out's 0.02 dead band): the front is whole in the map, or, once the
// widest view cannot hold it, the camera is at the widest view.
TEST(LiveWaves, TheShippedTablesFrontIsHeldAtEveryDepth) {
  auto loaded = tesk_travel::TravelEngine::load_named(
      std::filesystem::path(TESK_BUILD_RESOURCE_ROOT) / "media" / "travel", "jma2001", "ak135", true);
  ASSERT_TRUE(loaded.has_value());
  const tesk_travel::TravelEngine& travel = *loaded;
  constexpr std::int64_t kOrigin = 1'765'000'000'000;
  const tesk_config::UiConfig on;
  tesk_core::EewReport r;
  r.event_id = "e";
  r.magnitude = 7.2;
  r.lat = 38.5;
  r.lon = 134.5;
  r.origin_ms = kOrigin;
  constexpr double kHandBackS = 3.25;
  constexpr double kFrameS = 0.25;
  for (int depth = 0; depth <= 700; depth += 10) {
    r.depth_km = depth;
    double surfaces_s = 0.0;
    while (travel.surface_distance_for_elapsed(true, r.depth_km, surfaces_s) <= 0.0) surfaces_s += 0.05;
    for (const float view : {460.0F, 720.0F, 1080.0F}) {
      for (const double arrives_s : {std::max(surfaces_s - 15.0, 0.0), surfaces_s + 3.0}) {
        const auto now_ms = kOrigin + static_cast<std::int64_t>(arrives_s * 1000.0);
        double zoom =
            tesk_ui::warning_flight(r, on, &travel, now_ms, view, tesk_map::projection::ProjectionMode::Flat).zoom;
        for (double t = arrives_s + kHandBackS; t <= surfaces_s + 30.0; t += kFrameS) {
          const double aim = tesk_ui::wave_zoom_lead_target(r, &travel, t, view);
          if (zoom - 0.02 > aim) zoom = std::max(zoom - tesk_ui::kWaveZoomRate * kFrameS, aim);
          ASSERT_LE(zoom, tesk_ui::wave_zoom_target(r, &travel, t, view) + 0.021)
              << depth << " km deep, view " << view << ", arriving " << arrives_s << " s after the origin, at " << t
              << " s (surfacing " << surfaces_s << " s)";
        }
      }
    }
  }
}
