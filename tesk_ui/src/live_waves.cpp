#include "tesk_ui/live_waves.hpp"

#include "tesk_core/eew_list.hpp"
#include "tesk_map/camera.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace tesk_ui {

namespace {

double elapsed_s(std::int64_t now_ms, std::int64_t origin_ms) {
  if (origin_ms <= 0) return 0.0;
  // Widened so that hostile times cannot overflow the subtraction.
  const double d = (static_cast<double>(now_ms) - static_cast<double>(origin_ms)) / 1000.0;
  return std::max(d, 0.0);
}

// Zoom 7 is the widest view in the default window's map (720 points high);
// a smaller map goes as far out as shows the same ground, or a small window
// would lose the front a minute before the default one does.
constexpr double kDefaultMapSide = 720.0;

double widest_wave_zoom(float view_px) {
  return view_px > 0.0F && view_px < kDefaultMapSide ? 7.0 + std::log2(view_px / kDefaultMapSide) : 7.0;
}

}  // namespace

std::vector<tesk_core::EewReport> live_wave_eews_travel(std::span<const tesk_core::EewReport> eews,
                                                        const tesk_travel::TravelEngine* travel, std::int64_t now_ms,
                                                        std::span<const tesk_core::MagSpreadPoint> spread_points,
                                                        const tesk_util::Clock& clock) {
  std::vector<tesk_core::EewReport> out;
  for (const tesk_core::EewReport* r : tesk_core::live_eews(eews, now_ms, spread_points, travel, clock)) out.push_back(*r);
  return out;
}

double eew_framing_radius_km(const tesk_core::EewReport& r, const tesk_travel::TravelEngine* travel,
                             std::int64_t now_ms, std::span<const tesk_core::MagSpreadPoint> spread_points,
                             const tesk_util::Clock& clock) {
  const double r0 = tesk_core::max_s_spread_km(spread_points, r.magnitude);
  const double elapsed = elapsed_s(now_ms, r.origin_ms);
  if (!tesk_core::eew_is_live(r, now_ms, spread_points, travel, clock)) return 90.0;
  const double d = travel != nullptr ? travel->surface_distance_for_elapsed(true, r.depth_km, elapsed) : elapsed * 4.0;
  double radius = std::isnan(r0) ? d : std::min(r0, d);
  if (std::isnan(radius)) radius = 18.0;
  return std::max(radius, 18.0);
}

double wave_zoom_cap_km(double magnitude) {
  static constexpr std::array<std::pair<double, double>, 13> kLadder{{
      {2.0, 200}, {2.5, 350}, {3.0, 500}, {3.5, 700}, {4.0, 900}, {4.5, 1200}, {5.0, 1600},
      {5.5, 2100}, {6.0, 2600}, {6.5, 3400}, {7.0, 4200}, {7.5, 5200}, {8.0, 6200},
  }};
  for (const auto& [bound, cap] : kLadder) {
    if (magnitude <= bound) return cap;
  }
  return 7500.0;
}

double wave_zoom_target(const tesk_core::EewReport& r, const tesk_travel::TravelEngine* travel, double elapsed_s,
                        float view_px) {
  const double d = travel != nullptr ? travel->surface_distance_for_elapsed(true, r.depth_km, elapsed_s)
                                     : elapsed_s * 5.0;
  const double cap = wave_zoom_cap_km(r.magnitude);
  double radius = std::isnan(cap) ? d : std::min(d, cap);
  if (!(radius >= 8.0)) radius = 8.0;
  return std::clamp(tesk_map::camera::zoom_to_fit_radius_km(r.lat, radius, view_px, 0.46F), widest_wave_zoom(view_px),
                    11.0);
}

double wave_zoom_lead_target(const tesk_core::EewReport& r, const tesk_travel::TravelEngine* travel,
                             double elapsed_s, float view_px) {
  const double target = wave_zoom_target(r, travel, elapsed_s, view_px);
  if (!(view_px > 0.0F) || !std::isfinite(elapsed_s)) return target;
  // The target only falls as the front grows, so between two samples it is
  // at least the later sample's: pairing that with the earlier time keeps the
  // result at or below the exact envelope, less than a step's zoom-out away.
  constexpr double kStepS = 0.25;
  // The target never falls below the widest view nor below zoom 2: later
  // samples cannot lower the result once backing out alone gets there.
  const double floor = std::max(widest_wave_zoom(view_px), 2.0);
  constexpr int kMaxSteps = static_cast<int>((11.0 - 2.0) / kWaveZoomRate / kStepS) + 2;
  double lead = target;
  for (int i = 1; i <= kMaxSteps; ++i) {
    const double back_out = kWaveZoomRate * kStepS * (i - 1);
    if (floor + back_out >= lead) break;
    lead = std::min(lead, wave_zoom_target(r, travel, elapsed_s + kStepS * i, view_px) + back_out);
  }
  return lead;
}

WarningFlight warning_flight(const tesk_core::EewReport& r, const tesk_config::UiConfig& ui,
                             const tesk_travel::TravelEngine* travel, std::int64_t now_ms, float view_px,
                             tesk_map::projection::ProjectionMode projection) {
  constexpr double kWarningZoom = 11.0;
  // Where the wave zoom will not run the flight keeps its close look.
  if (!ui.auto_zoom_waves || !ui.show_wave_rings || r.is_cancel || !tesk_core::has_position(r.lat, r.lon)) {
    return {.zoom = kWarningZoom, .centred = false};
  }
  // The wave zoom glides onto the epicentre, also with no origin time, where
  // the front restarts with the animation and the flight keeps zoom 11.
  if (r.origin_ms <= 0 || !(view_px > 0.0F)) return {.zoom = kWarningZoom, .centred = true};
  // The camera is the wave zoom's again at most this long after the flight
  // starts; a shorter flight lands a little wider than it needs.
  const double hand_back_s =
      tesk_map::camera::longest_hand_back_s(projection == tesk_map::projection::ProjectionMode::Globe);
  const double elapsed = elapsed_s(now_ms, r.origin_ms);
  return {.zoom = std::fmin(kWarningZoom, wave_zoom_lead_target(r, travel, elapsed + hand_back_s, view_px)),
          .centred = true};
}

}  // namespace tesk_ui
