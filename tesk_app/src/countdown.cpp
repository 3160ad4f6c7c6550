#include "tesk_app/countdown.hpp"

#include "tesk_core/eew_list.hpp"
#include "tesk_core/estimate.hpp"
#include "tesk_util/geo.hpp"
#include "tesk_util/num.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace quorvel {

namespace {

// Beyond this no countdown is meaningful, whatever the tables say.
constexpr double kMaxCountdownKm = 2000.0;
// The home may lie a little beyond the drawn spread limit.
constexpr double kSpreadMargin = 1.05;

void clear(tesk_core::AppSnapshot& s) {
  s.countdown_secs.reset();
  s.local_intensity_level = 0;
  s.local_intensity_text.clear();
}

double seconds_since_origin(std::int64_t now_ms, std::int64_t origin_ms) {
  return std::max(0.0, static_cast<double>(now_ms - origin_ms) / 1000.0);
}

// The countdown of `focused` (the header's report, or the live warning kept
// behind a station or record the user holds there).
void refresh_for(tesk_core::AppSnapshot& snapshot, const tesk_core::EewReport* focused,
                 const tesk_travel::TravelEngine* travel, std::optional<double> home_lat,
                 std::optional<double> home_lon, std::optional<double> elapsed_s) {
  const bool home = home_lat.has_value() && home_lon.has_value();
  if (travel == nullptr || focused == nullptr) {
    // Without tables a computed countdown stays until the focus goes.
    if (focused == nullptr || !home) clear(snapshot);
    return;
  }
  if (!home) return clear(snapshot);
  const tesk_core::EewReport& f = *focused;
  if (f.is_cancel || f.is_assumption) return clear(snapshot);
  if (f.origin_ms <= 0 && !elapsed_s) return clear(snapshot);

  const double elapsed = elapsed_s ? *elapsed_s : seconds_since_origin(snapshot.clock().now_ms(), f.origin_ms);
  const double limit = tesk_core::max_s_spread_km(snapshot.spread_points, f.magnitude);
  if (!tesk_travel::s_wave_still_spreading_to(*travel, f.depth_km, elapsed, limit)) return clear(snapshot);

  const double distance = tesk_util::haversine_km(f.lon, f.lat, *home_lon, *home_lat);
  // Written so that a distance that is not a number gives no countdown.
  if (!(distance <= kMaxCountdownKm) || !(distance <= limit * kSpreadMargin)) return clear(snapshot);

  const double eta = travel->eta_s_to_site(f.lon, f.lat, f.depth_km, *home_lon, *home_lat);
  if (!std::isfinite(eta) || !(eta > 0.0)) return clear(snapshot);

  const double left = std::fmax(std::ceil(eta - elapsed), 0.0);
  const auto estimate = tesk_core::estimate::estimate_at_site(f.intensity_kind, f.magnitude, f.depth_km, distance);
  snapshot.countdown_secs = tesk_util::num::saturating_cast<std::int32_t>(left);
  snapshot.local_intensity_kind = f.intensity_kind;
  snapshot.local_intensity_level = estimate.level;
  snapshot.local_intensity_text = estimate.text;
}

}  // namespace

void refresh_countdown(tesk_core::AppSnapshot& snapshot, const tesk_travel::TravelEngine* travel,
                       std::optional<double> home_lat, std::optional<double> home_lon,
                       std::optional<double> elapsed_s) {
  refresh_for(snapshot, snapshot.focused ? &*snapshot.focused : nullptr, travel, home_lat, home_lon, elapsed_s);
}

void countdown_frame_step(tesk_core::AppSnapshot& snapshot, const tesk_travel::TravelEngine* travel,
                          std::optional<double> home_lat, std::optional<double> home_lon,
                          std::chrono::steady_clock::time_point start_instant,
                          std::chrono::steady_clock::time_point now, const tesk_core::EewReport* live_warning) {
  if (!snapshot.focused) return refresh_countdown(snapshot, travel, home_lat, home_lon, std::nullopt);
  const tesk_core::EewReport* f = &*snapshot.focused;
  if (tesk_core::is_pseudo_report(*f)) {
    if (live_warning == nullptr || tesk_core::is_pseudo_report(*live_warning)) return clear(snapshot);
    f = live_warning;
  }
  const double elapsed = f->origin_ms > 0
                             ? seconds_since_origin(snapshot.clock().now_ms(), f->origin_ms)
                             : std::max(0.0, std::chrono::duration<double>(now - start_instant).count());
  refresh_for(snapshot, f, travel, home_lat, home_lon, elapsed);
}

}  // namespace quorvel
