#include "tesk_core/home_reading.hpp"

#include "tesk_core/eew_list.hpp"
#include "tesk_util/geo.hpp"

#include <algorithm>
#include <cmath>

namespace tesk_core {

namespace {

// Beyond this no countdown is meaningful, whatever the tables say.
constexpr double kMaxCountdownKm = 2000.0;
// The home may lie a little beyond the drawn spread limit.
constexpr double kSpreadMargin = 1.05;

}  // namespace

double seconds_since_origin(const EewReport& r, std::int64_t now_ms, double no_origin_elapsed_s) {
  if (r.origin_ms <= 0) return std::max(0.0, no_origin_elapsed_s);
  // Widened so that hostile times cannot overflow the subtraction.
  return std::max(0.0, (static_cast<double>(now_ms) - static_cast<double>(r.origin_ms)) / 1000.0);
}

std::optional<HomeReading> reading_at_home(const EewReport& f, const tesk_travel::TravelEngine& travel,
                                           std::span<const MagSpreadPoint> rows, HomePlace home, double elapsed) {
  if (f.is_cancel || f.is_assumption) return std::nullopt;
  const double limit = max_s_spread_km(rows, f.magnitude);
  if (!tesk_travel::s_wave_still_spreading_to(travel, f.depth_km, elapsed, limit)) return std::nullopt;
  const double distance = tesk_util::haversine_km(f.lon, f.lat, home.lon, home.lat);
  // Written so that a distance that is not a number gives no countdown.
  if (!(distance <= kMaxCountdownKm) || !(distance <= limit * kSpreadMargin)) return std::nullopt;
  const double eta = travel.eta_s_to_site(f.lon, f.lat, f.depth_km, home.lon, home.lat);
  if (!std::isfinite(eta) || !(eta > 0.0)) return std::nullopt;
  return HomeReading{.remaining_s = eta - elapsed, .distance_km = distance};
}

}  // namespace tesk_core
