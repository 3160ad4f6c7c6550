#pragma once
// Sphere geometry shared by every map module: the longitude wrap, the latitude
// limits of the two projections and the destination-point formula. Pure
// functions on values, any thread.

#include "tesk_util/geo.hpp"

namespace tesk_map {

// The Earth radius of every map computation (km).
inline constexpr double kEarthRadiusKm = 6371.0;
// Web Mercator's square world ends here.
inline constexpr double kFlatLatLimit = 85.05112878;
// The globe stops short of the poles, where east and north degenerate.
inline constexpr double kGlobeLatLimit = 89.9;
inline constexpr double kPi = 3.14159265358979323846;
inline constexpr double kDegToRad = kPi / 180.0;
inline constexpr double kRadToDeg = 180.0 / kPi;
// Kilometres per degree of arc on the 6371 km sphere.
inline constexpr double kKmPerDegree = 111.19492664455873;

// Longitude first, degrees.
struct LonLat {
  double lon = 0.0;
  double lat = 0.0;
  friend bool operator==(const LonLat&, const LonLat&) = default;
};

// Wraps into (-180, 180]: -180 is reported as 180. NaN stays NaN.
using tesk_util::wrap_lon;

// The point at `distance_rad` of arc from (lon, lat) along `bearing_deg`
// (clockwise from north); latitude clamped to ±90, longitude wrapped.
LonLat destination_point(double lon, double lat, double distance_rad, double bearing_deg);

// Both finite, and not the (0, 0) that feeds send for "no position".
bool has_position(double lon, double lat);

}  // namespace tesk_map
