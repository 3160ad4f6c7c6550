#pragma once
// Which early warnings still have a spreading S wave (the "live waves"): the
// reports the map draws wave fronts for and the event header shows. Pure
// functions over the store's lists; user-interface thread.

#include "tesk_config/config.hpp"
#include "tesk_core/eew_list.hpp"
#include "tesk_core/mag_spread.hpp"
#include "tesk_core/model.hpp"
#include "tesk_map/projection.hpp"
#include "tesk_travel/engine.hpp"
#include "tesk_util/clock.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace tesk_ui {

// Copies of the live reports of `eews` (`tesk_core::live_eews`), in list
// order.
std::vector<tesk_core::EewReport> live_wave_eews_travel(std::span<const tesk_core::EewReport> eews,
                                                        const tesk_travel::TravelEngine* travel, std::int64_t now_ms,
                                                        std::span<const tesk_core::MagSpreadPoint> spread_points,
                                                        const tesk_util::Clock& clock = tesk_util::SystemClock::instance());

// The radius in km the map frames when a warning is picked from the list:
// the wave's reach so far, bounded by how far it will spread, at least 18 km;
// 90 km once it has stopped spreading.
double eew_framing_radius_km(const tesk_core::EewReport& r, const tesk_travel::TravelEngine* travel,
                             std::int64_t now_ms, std::span<const tesk_core::MagSpreadPoint> spread_points,
                             const tesk_util::Clock& clock = tesk_util::SystemClock::instance());

// The automatic wave zoom's cap on the framed radius, by magnitude.
double wave_zoom_cap_km(double magnitude);

// The zoom at which the automatic wave zoom holds `r`'s S front, `elapsed_s`
// after its origin, in a map whose shorter side is `view_px` points: the front
// (at most the magnitude's cap, at least 8 km) at 0.46 of that side, within
// zoom 7 .. 11; a map shorter than the default window's 720 points may go
// out as far as shows the ground of zoom 7 there. Without travel tables the
// front runs at 5 km/s.
double wave_zoom_target(const tesk_core::EewReport& r, const tesk_travel::TravelEngine* travel, double elapsed_s,
                        float view_px);

// How fast the automatic wave zoom backs out, in zoom levels a second.
inline constexpr double kWaveZoomRate = 0.28;

// The zoom the automatic wave zoom backs out towards: the highest zoom from
// which backing out at `kWaveZoomRate` holds the front as `wave_zoom_target`
// does at every later moment. A front that has just reached the surface grows
// faster than any zoom-out for several seconds, fastest from a deep focus; the
// map would show an empty field until the camera caught up. This way the
// camera is out before the front grows.
double wave_zoom_lead_target(const tesk_core::EewReport& r, const tesk_travel::TravelEngine* travel,
                             double elapsed_s, float view_px);

// Where a flight to the warning `r` lands. Where the automatic wave zoom will
// take the camera over after the flight, the flight goes where the wave zoom
// then holds it: centred on the epicentre (the globe's off-centre framing
// would put the epicentre out of a close view, and the wave zoom would then
// swing the camera back), at the wave zoom's lead target for the moment it
// takes over, never closer than 11. A flight to zoom 11 with the front about
// to outgrow the map would show an empty field until the slow zoom-out caught
// up, and never between rotations ten seconds apart. Elsewhere the flight
// keeps zoom 11 and the map's own framing.
struct WarningFlight {
  double zoom = 11.0;
  bool centred = false;
};
WarningFlight warning_flight(const tesk_core::EewReport& r, const tesk_config::UiConfig& ui,
                             const tesk_travel::TravelEngine* travel, std::int64_t now_ms, float view_px,
                             tesk_map::projection::ProjectionMode projection);

}  // namespace tesk_ui
