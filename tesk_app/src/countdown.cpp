#include "tesk_app/countdown.hpp"

#include "tesk_core/eew_list.hpp"
#include "tesk_core/estimate.hpp"
#include "tesk_util/geo.hpp"
#include "tesk_util/num.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace quorvel {

namespace {

using tesk_core::EewReport;

// Beyond this no countdown is meaningful, whatever the tables say.
constexpr double kMaxCountdownKm = 2000.0;
// The home may lie a little beyond the drawn spread limit.
constexpr double kSpreadMargin = 1.05;
// A wave is still "incoming" while its count shows 0, the second after it
// arrives: the countdown moves on to the next wave only after its 0.
constexpr double kArrivalShownS = 1.0;

void clear(tesk_core::AppSnapshot& s) {
  s.countdown_secs.reset();
  s.local_intensity_level = 0;
  s.local_intensity_text.clear();
}

double seconds_since_origin(std::int64_t now_ms, std::int64_t origin_ms) {
  return std::max(0.0, static_cast<double>(now_ms - origin_ms) / 1000.0);
}

// The frame's clock for a warning: its origin, or the window's opening for
// a report without origin time.
double frame_elapsed(const tesk_core::AppSnapshot& snapshot, const EewReport& f,
                     std::chrono::steady_clock::time_point start_instant, std::chrono::steady_clock::time_point now) {
  if (f.origin_ms > 0) return seconds_since_origin(snapshot.clock().now_ms(), f.origin_ms);
  return std::max(0.0, std::chrono::duration<double>(now - start_instant).count());
}

// The countdown of one warning at home, `elapsed` seconds after its origin.
struct Reading {
  double remaining_s = 0;  // negative once the wave has passed home
  double distance_km = 0;
};

// None when the warning gives no countdown at home: cancelled or assumed,
// its wave no longer spreading, home too far or out of its reach, or no
// usable travel time.
std::optional<Reading> read_at_home(const EewReport& f, const tesk_travel::TravelEngine& travel,
                                    std::span<const tesk_core::MagSpreadPoint> rows, double home_lat, double home_lon,
                                    double elapsed) {
  if (f.is_cancel || f.is_assumption) return std::nullopt;
  const double limit = tesk_core::max_s_spread_km(rows, f.magnitude);
  if (!tesk_travel::s_wave_still_spreading_to(travel, f.depth_km, elapsed, limit)) return std::nullopt;

  const double distance = tesk_util::haversine_km(f.lon, f.lat, home_lon, home_lat);
  // Written so that a distance that is not a number gives no countdown.
  if (!(distance <= kMaxCountdownKm) || !(distance <= limit * kSpreadMargin)) return std::nullopt;

  const double eta = travel.eta_s_to_site(f.lon, f.lat, f.depth_km, home_lon, home_lat);
  if (!std::isfinite(eta) || !(eta > 0.0)) return std::nullopt;
  return Reading{.remaining_s = eta - elapsed, .distance_km = distance};
}

void store(tesk_core::AppSnapshot& snapshot, const EewReport& f, const Reading& r) {
  const double left = std::fmax(std::ceil(r.remaining_s), 0.0);
  const auto estimate = tesk_core::estimate::estimate_at_site(f.intensity_kind, f.magnitude, f.depth_km, r.distance_km);
  snapshot.countdown_secs = tesk_util::num::saturating_cast<std::int32_t>(left);
  snapshot.local_intensity_kind = f.intensity_kind;
  snapshot.local_intensity_level = estimate.level;
  snapshot.local_intensity_text = estimate.text;
}

// The countdown of `focused` (the header's report, or the live warning kept
// behind a station or record the user holds there).
void refresh_for(tesk_core::AppSnapshot& snapshot, const EewReport* focused, const tesk_travel::TravelEngine* travel,
                 std::optional<double> home_lat, std::optional<double> home_lon, std::optional<double> elapsed_s) {
  const bool home = home_lat.has_value() && home_lon.has_value();
  if (travel == nullptr || focused == nullptr) {
    // Without tables a computed countdown stays until the focus goes.
    if (focused == nullptr || !home) clear(snapshot);
    return;
  }
  if (!home) return clear(snapshot);
  const EewReport& f = *focused;
  if (f.is_cancel || f.is_assumption) return clear(snapshot);
  if (f.origin_ms <= 0 && !elapsed_s) return clear(snapshot);

  const double elapsed = elapsed_s ? *elapsed_s : seconds_since_origin(snapshot.clock().now_ms(), f.origin_ms);
  const auto reading = read_at_home(f, *travel, snapshot.spread_points, *home_lat, *home_lon, elapsed);
  if (!reading) return clear(snapshot);
  store(snapshot, f, *reading);
}

}  // namespace

void refresh_countdown(tesk_core::AppSnapshot& snapshot, const tesk_travel::TravelEngine* travel,
                       std::optional<double> home_lat, std::optional<double> home_lon,
                       std::optional<double> elapsed_s) {
  refresh_for(snapshot, snapshot.focused ? &*snapshot.focused : nullptr, travel, home_lat, home_lon, elapsed_s);
}

const EewReport* incoming_warning(const tesk_core::AppSnapshot& snapshot, const tesk_travel::TravelEngine* travel,
                                  std::optional<double> home_lat, std::optional<double> home_lon,
                                  std::span<const EewReport* const> live,
                                  std::chrono::steady_clock::time_point start_instant,
                                  std::chrono::steady_clock::time_point now) {
  if (travel == nullptr || !home_lat || !home_lon) return nullptr;
  const EewReport* best = nullptr;
  double best_remaining = 0;
  // One report per event: an older report of an event never competes with
  // its current one.
  for (const EewReport* r : tesk_core::dedupe_same_eew_events(live)) {
    const double elapsed = frame_elapsed(snapshot, *r, start_instant, now);
    const auto reading = read_at_home(*r, *travel, snapshot.spread_points, *home_lat, *home_lon, elapsed);
    // Written so that a remaining time that is not a number is never chosen.
    if (!reading || !(reading->remaining_s > -kArrivalShownS)) continue;
    if (best == nullptr || reading->remaining_s < best_remaining) {
      best = r;
      best_remaining = reading->remaining_s;
    }
  }
  return best;
}

CountdownSource countdown_frame_step(tesk_core::AppSnapshot& snapshot, const tesk_travel::TravelEngine* travel,
                                     std::optional<double> home_lat, std::optional<double> home_lon,
                                     std::chrono::steady_clock::time_point start_instant,
                                     std::chrono::steady_clock::time_point now, std::span<const EewReport* const> live,
                                     const EewReport* held_live) {
  if (const EewReport* incoming = incoming_warning(snapshot, travel, home_lat, home_lon, live, start_instant, now)) {
    refresh_for(snapshot, incoming, travel, home_lat, home_lon, frame_elapsed(snapshot, *incoming, start_instant, now));
    return CountdownSource::Incoming;
  }
  if (!snapshot.focused) {
    refresh_countdown(snapshot, travel, home_lat, home_lon, std::nullopt);
    return CountdownSource::Focus;
  }
  const EewReport* f = &*snapshot.focused;
  if (tesk_core::is_pseudo_report(*f)) {
    if (held_live == nullptr || tesk_core::is_pseudo_report(*held_live)) {
      clear(snapshot);
      return CountdownSource::Focus;
    }
    f = held_live;
  }
  refresh_for(snapshot, f, travel, home_lat, home_lon, frame_elapsed(snapshot, *f, start_instant, now));
  return CountdownSource::Focus;
}

std::optional<std::int32_t> audio_countdown(const tesk_core::AppSnapshot& snapshot, CountdownSource source) {
  const auto secs = snapshot.countdown_secs;
  if (source == CountdownSource::Incoming || (secs && *secs > 0)) return secs;
  return std::nullopt;
}

}  // namespace quorvel
