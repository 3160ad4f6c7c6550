/*
 * Works out camera movement: the path of a flight between two views, a shifted centre for the
 * globe, and the zoom at which a radius fits the view. sample_at is called with the elapsed time
 * and computes the position afresh, with no state kept between calls. It takes from apex_zoom how
 * far the flight zooms out on the way.
 */
#include "tesk_map/camera.hpp"

#include <algorithm>
#include <cmath>

namespace tesk_map::camera {

double CameraFlight::apex_zoom() const {
  const double phi1 = from_lat * kDegToRad;
  const double phi2 = to_lat * kDegToRad;
  const double dphi = phi2 - phi1;
  const double dlambda = (to_lon - from_lon) * kDegToRad;
  const double h = std::sin(dphi / 2.0) * std::sin(dphi / 2.0) +
                   std::cos(phi1) * std::cos(phi2) * std::sin(dlambda / 2.0) *
                       std::sin(dlambda / 2.0);
  // Haversine distance in km, 12742 being twice the Earth's radius of 6371. The clamp keeps
  // rounding from taking asin or sqrt out of range.
  const double km = 12742.0 * std::asin(std::sqrt(std::clamp(h, 0.0, 1.0)));
  const double f = std::fmin(from_zoom, to_zoom);
  const double m = (from_zoom + to_zoom) / 2.0;
  // fmin/fmax take the other operand when one is NaN, as the apex rule wants.
  if (globe) {
    double g;
    if (km < 350.0) {
      g = std::fmax(std::fmin(f - 0.3, m - 0.55), 7.8);
    } else if (km < 1800.0) {
      g = std::fmin(f - 0.55, 8.0 - 0.75 * std::clamp((km - 350.0) / 1450.0, 0.0, 1.0));
    } else {
      g = std::fmin(f - 0.8, 7.0);
    }
    return std::fmax(g, 7.0);
  }
  double lift;
  if (km < 400.0) {
    lift = 0.4;
  } else if (km < 1500.0) {
    lift = 0.4 + 0.7 * (km - 400.0) / 1100.0;
  } else {
    lift = 1.1 + 0.9 * std::fmin(km / 14000.0, 1.0);
  }
  return std::fmax(std::fmin(f - 0.35, m - lift), 3.8);
}

FlightSample CameraFlight::sample_at(double elapsed_s) const {
  const double t = std::clamp(elapsed_s / duration_s, 0.0, 1.0);
  // Lands on the exact target, free of the rounding in the formulas below.
  if (t >= 0.999999999) return {to_lon, to_lat, to_zoom, true};
  const double e = 0.5 - 0.5 * std::cos(kPi * t);
  const double dlon = wrap_lon(to_lon - from_lon);
  const double lon = wrap_lon(from_lon + dlon * e);
  const double limit = globe ? kGlobeLatLimit : kFlatLatLimit;
  const double lat = std::clamp(from_lat + e * (to_lat - from_lat), -limit, limit);
  const double apex = std::fmin(apex_zoom(), 12.0);
  const double m = (from_zoom + to_zoom) / 2.0;
  // Makes the zoom a parabola that passes through apex at t = 0.5. From 8 to 8 with apex 6, bend
  // is 8 and the middle is 8 - 4 + 2 = 6.
  const double bend = 4.0 * (m - apex);
  const double zoom =
      std::clamp(from_zoom + (to_zoom - from_zoom - bend) * t + bend * t * t, 2.0, 12.0);
  return {lon, lat, zoom, false};
}

LonLat globe_framed_center(double lon, double lat, double zoom) {
  lon = wrap_lon(lon);
  lat = std::clamp(lat, -kGlobeLatLimit, kGlobeLatLimit);
  if (zoom >= 11.0) return {lon, lat};
  // k grows from 0 at zoom 11 to 1 at zoom 3 and below. At zoom 7 it is 0.5, so longitude 140
  // moves by 12 + 10 to 162.
  const double k = std::clamp((11.0 - zoom) * 0.125, 0.0, 1.0);
  if (lon >= 125.0 && lon < 150.0 && lat >= 24.0 && lat < 46.0) {
    return {wrap_lon(lon + 12.0 + 20.0 * k), lat};
  }
  // The Caribbean and Central America sit between the two coasts: centred.
  if (lon >= -90.0 && lon < -55.0 && lat >= 5.0 && lat < 28.0) return {lon, lat};
  if (lon >= -170.0 && lon < -50.0 && lat >= -10.0 && lat < 70.0) {
    return {wrap_lon(lon - (8.0 + 14.0 * k)), lat};
  }
  return {lon, lat};
}

double zoom_to_fit_radius_km(double lat, double radius_km, float view_px, float fraction) {
  if (!(radius_km > 1.0)) return 8.0;
  const float target = std::fmax(view_px * std::clamp(fraction, 0.25f, 0.95f), 32.0f);
  const double lat_c = std::clamp(lat, -kFlatLatLimit, kFlatLatLimit) * kDegToRad;
  double lo = 2.0;
  double hi = 12.0;
  // Halves the zoom range 24 times. The radius in pixels grows with zoom, so a radius that fits
  // raises lo and one too large lowers hi.
  for (int i = 0; i < 24; ++i) {
    const double mid = (lo + hi) / 2.0;
    const double m_per_px = 2.0 * std::cos(lat_c) * kPi * 6371.0 * 1000.0 / (256.0 * std::exp2(mid));
    if (m_per_px <= 1e-9) {
      lo = mid;
      continue;
    }
    const float r = static_cast<float>(radius_km * 1000.0 / m_per_px);
    if (r <= target) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return std::clamp((lo + hi) / 2.0, 2.0, 12.0);
}

}  // namespace tesk_map::camera
