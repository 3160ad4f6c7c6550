/*
 * Finds the point reached from a start along a great circle, and tells whether a coordinate pair
 * holds a usable position. Angles are in degrees except the distance, which is arc length divided
 * by the sphere's radius.
 */
#include "tesk_map/geo.hpp"

#include <algorithm>
#include <cmath>

namespace tesk_map {

LonLat destination_point(double lon, double lat, double distance_rad, double bearing_deg) {
  const double phi = lat * kDegToRad;
  const double lambda = lon * kDegToRad;
  const double beta = bearing_deg * kDegToRad;
  const double sin_phi = std::sin(phi);
  const double cos_phi = std::cos(phi);
  const double sin_d = std::sin(distance_rad);
  const double cos_d = std::cos(distance_rad);
  // Rounding may push the sine a hair past 1, where asin gives NaN.
  const double s = std::clamp(sin_phi * cos_d + cos_phi * sin_d * std::cos(beta), -1.0, 1.0);
  const double lat2 = std::asin(s);
  const double lon2 =
      lambda + std::atan2(std::sin(beta) * sin_d * cos_phi, cos_d - sin_phi * std::sin(lat2));
  return {wrap_lon(lon2 * kRadToDeg), std::clamp(lat2 * kRadToDeg, -90.0, 90.0)};
}

bool has_position(double lon, double lat) {
  if (!std::isfinite(lon) || !std::isfinite(lat)) return false;
  // Both must be near zero: (0.005, -0.005) is refused, (0, 51) passes.
  return !(std::fabs(lon) < 0.01 && std::fabs(lat) < 0.01);
}

}  // namespace tesk_map
