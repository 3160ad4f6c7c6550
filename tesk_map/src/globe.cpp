/*
 * Projects points of a spherical Earth onto a flat viewport, seen by an eye above the camera's
 * centre looking straight down. GlobeCamera::make fixes the eye, its axes, the horizon distance
 * and the pixel scale, and the projection methods only read them. The try_ variants refuse points
 * too far past the horizon, while project_local has no such test. project_polyline_km samples a
 * circle on the ground through the same camera and cuts it where it disappears.
 */
#include "tesk_map/globe.hpp"

#include <algorithm>
#include <cmath>

namespace tesk_map::globe {
namespace {

// Sets the lens: the focal length is the viewport width / sqrt(3), so the view is about 82 degrees
// wide.
constexpr double kSqrt3 = 1.7320508075688772;
constexpr double kCos1Deg = 0.9998476951563913;
constexpr double kSin1Deg = 0.01745240643728351;
// A point counts as visible a little past the exact horizon so that lines end
// at the rim rather than short of it; filled polygons need more slack still.
constexpr double kHorizonMargin = 1.002;
// With the eye one radius up, the horizon lies 60 degrees of arc from the centre; 1.002 reaches to
// about 60.2 degrees, 1.14 to about 74.
constexpr double kHorizonMarginFill = 1.14;

using Vec3 = std::array<double, 3>;

double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

double distance(const Vec3& a, const Vec3& b) {
  const double dx = a[0] - b[0];
  const double dy = a[1] - b[1];
  const double dz = a[2] - b[2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The destination point one degree of arc away, written out with the constants
// of that degree.
LonLat one_degree_from(double lon, double lat, double bearing_deg) {
  const double phi = lat * kDegToRad;
  const double beta = bearing_deg * kDegToRad;
  const double s =
      std::clamp(std::sin(phi) * kCos1Deg + std::cos(phi) * kSin1Deg * std::cos(beta), -1.0, 1.0);
  const double lat2 = std::asin(s);
  const double lon2 = lon * kDegToRad + std::atan2(std::sin(beta) * kSin1Deg * std::cos(phi),
                                                   kCos1Deg - std::sin(phi) * std::sin(lat2));
  return {wrap_lon(lon2 * kRadToDeg), std::clamp(lat2 * kRadToDeg, -90.0, 90.0)};
}

}  // namespace

// Kilometres from the Earth's centre, with the north pole on +y and longitude 0 at the equator on
// -z. The east and north vectors below rely on these signs.
Vec3 surface_point(double lon, double lat) {
  const double phi = lat * kDegToRad;
  const double lambda = lon * kDegToRad;
  const double cos_phi = std::cos(phi);
  return {-kEarthRadiusKm * cos_phi * std::sin(lambda), kEarthRadiusKm * std::sin(phi),
          -kEarthRadiusKm * cos_phi * std::cos(lambda)};
}

GlobeCamera GlobeCamera::make(const ImRect& rect, double lon, double lat, double zoom) {
  GlobeCamera c;
  c.center_lon = wrap_lon(lon);
  c.center_lat = std::clamp(lat, -kGlobeLatLimit, kGlobeLatLimit);
  // Each zoom step halves the height: zoom 6.5 gives one radius, 7.5 half of one. The clamp holds
  // it constant below about zoom 2.9 and above about 10.8.
  c.altitude_km = std::clamp(std::exp2(6.5 - zoom), 0.05, 12.0) * kEarthRadiusKm;
  const double lambda = c.center_lon * kDegToRad;
  const double phi = c.center_lat * kDegToRad;
  const double cos_l = std::cos(lambda);
  const double sin_l = std::sin(lambda);
  const double cos_p = std::cos(phi);
  const double sin_p = std::sin(phi);
  c.basis = {cos_l, -sin_l, -cos_p, sin_p};
  c.out = {-cos_p * sin_l, sin_p, -cos_p * cos_l};
  c.east = {-cos_l, 0.0, sin_l};
  c.north = {sin_p * sin_l, cos_p, sin_p * cos_l};
  c.eye_distance_km = kEarthRadiusKm + c.altitude_km;
  c.eye = {c.eye_distance_km * c.out[0], c.eye_distance_km * c.out[1],
           c.eye_distance_km * c.out[2]};
  c.viewport_size = {static_cast<double>(rect.GetWidth()), static_cast<double>(rect.GetHeight())};

  const double eye_len = std::sqrt(dot(c.eye, c.eye));
  // Arc from the centre to where a sight line touches the sphere: acos(1/2) = 60 degrees for an
  // eye at two radii. The horizon is a circle around the centre, so one sample due north stands
  // for every bearing.
  const double theta = std::acos(kEarthRadiusKm / std::max(eye_len, 6371.000001));
  const LonLat horizon = destination_point(c.center_lon, c.center_lat, theta, 0.0);
  c.horizon_km = distance(c.eye, surface_point(horizon.lon, horizon.lat));

  // Steps towards the equator, so the sample never crosses a pole. project_local reads the
  // viewport size, eye distance and axes, so those must be set before this point.
  const LonLat q = one_degree_from(c.center_lon, c.center_lat, c.center_lat >= 0.0 ? 180.0 : 0.0);
  const auto pc = c.project_local(c.center_lon, c.center_lat);
  const auto pq = c.project_local(q.lon, q.lat);
  const auto ph = c.project_local(horizon.lon, horizon.lat);
  const double measured = std::hypot(pq[0] - pc[0], pq[1] - pc[1]);
  const double w = c.viewport_size[0];
  const double h = c.viewport_size[1];
  const double disk = std::fmax(std::hypot(ph[0] - w / 2.0, ph[1] - h / 2.0), 1.0);
  c.disk_radius_px = disk;
  // fmax drops a NaN operand and disk is at least 1, so the scale stays positive even for a
  // viewport of zero width.
  c.px_per_deg = std::fmax(measured, std::fmax(disk / 120.0, 0.001));
  return c;
}

// Perspective division by the depth d along the view axis. Both axes scale by the width, so
// proportions hold and the height only moves the centre. Points on the far side get coordinates
// too.
std::array<double, 2> GlobeCamera::project_local(double lon, double lat) const {
  const Vec3 p = surface_point(lon, lat);
  const double w = viewport_size[0];
  const double h = viewport_size[1];
  const double d = eye_distance_km - dot(out, p);
  const double b = -kSqrt3 * d;
  if (std::fabs(b) < 1e-12) return {w / 2.0, h / 2.0};
  return {w / 2.0 + w * dot(east, p) / (kSqrt3 * d), h / 2.0 - w * dot(north, p) / (kSqrt3 * d)};
}

std::optional<ImVec2> GlobeCamera::project_within(const ImRect& rect, const Vec3& p,
                                                  double margin) const {
  // For a point on the surface, being nearer than the tangent length means being in view; off the
  // surface this is only a distance limit.
  const double dist = distance(eye, p);
  // Written so that a NaN distance fails the test.
  if (!(dist <= margin * horizon_km)) return std::nullopt;
  const double w = viewport_size[0];
  const double h = viewport_size[1];
  const double d = eye_distance_km - dot(out, p);
  double x = w / 2.0;
  double y = h / 2.0;
  if (std::fabs(-kSqrt3 * d) >= 1e-12) {
    x += w * dot(east, p) / (kSqrt3 * d);
    y -= w * dot(north, p) / (kSqrt3 * d);
  }
  return ImVec2(rect.Min.x + static_cast<float>(x), rect.Min.y + static_cast<float>(y));
}

std::optional<ImVec2> GlobeCamera::try_project(const ImRect& rect, double lon, double lat) const {
  return project_within(rect, surface_point(lon, lat), kHorizonMargin);
}

std::optional<ImVec2> GlobeCamera::try_project_point(const ImRect& rect, const Vec3& p) const {
  return project_within(rect, p, kHorizonMargin);
}

std::optional<ImVec2> GlobeCamera::try_project_fill(const ImRect& rect, double lon,
                                                    double lat) const {
  return project_within(rect, surface_point(lon, lat), kHorizonMarginFill);
}

std::vector<std::vector<ImVec2>> project_polyline_km(const GlobeCamera& camera, const ImRect& rect,
                                                     double center_lon, double center_lat,
                                                     double radius_km, double step_deg) {
  std::vector<std::vector<ImVec2>> result;
  // A non-positive or NaN step would never advance the bearing.
  if (!(radius_km >= 0.001) || !(step_deg > 0.0)) return result;
  // Finer than a thousandth of a degree would only burn time.
  step_deg = std::fmax(step_deg, 1e-3);
  const double delta = radius_km / kEarthRadiusKm;
  // Neighbouring samples lie at most step_deg of arc apart, so three times that in pixels marks a
  // jump. At 9 px per degree a step of 2 allows 54 px; a step of 1 gives 27, raised to 40.
  const float limit = static_cast<float>(std::fmax(camera.px_per_deg * step_deg * 3.0, 40.0));
  const float limit_sq = limit * limit;

  // The destination points, built as vectors: the centre turned by delta
  // towards each bearing (the same great circle as the destination formula,
  // without a trip through latitude and longitude per sample).
  const double phi = std::clamp(center_lat, -90.0, 90.0) * kDegToRad;
  const double lambda = center_lon * kDegToRad;
  const double sp = std::sin(phi);
  const double cp = std::cos(phi);
  const double sl = std::sin(lambda);
  const double cl = std::cos(lambda);
  const Vec3 c = {-cp * sl, sp, -cp * cl};
  const Vec3 north = {sp * sl, cp, sp * cl};
  const Vec3 east = {-cl, 0.0, sl};
  const double cd = std::cos(delta) * kEarthRadiusKm;
  const double sd = std::sin(delta) * kEarthRadiusKm;

  std::vector<ImVec2> run;
  const auto flush = [&] {
    if (run.size() >= 2) result.push_back(std::move(run));
    run = {};
  };
  // Counted in steps so that rounding never adds or loses the closing sample.
  for (int i = 0;; ++i) {
    // A step of 10 gives 37 samples, the last repeating the first to close the ring; a step of 7
    // stops at 357. An infinite step yields NaN at i = 0 and ends the loop.
    const double bearing = step_deg * i;
    if (!(bearing <= 360.000001)) break;
    const double b = bearing * kDegToRad;
    const double cb = std::cos(b) * sd;
    const double sb = std::sin(b) * sd;
    const Vec3 sample = {cd * c[0] + cb * north[0] + sb * east[0],
                         cd * c[1] + cb * north[1] + sb * east[1],
                         cd * c[2] + cb * north[2] + sb * east[2]};
    const auto p = camera.try_project_point(rect, sample);
    if (!p) {
      // Hidden samples split the ring. An arc in view across bearing 0 comes back as two runs,
      // since the first and last are not joined.
      flush();
      continue;
    }
    if (run.empty()) {
      run.push_back(*p);
      continue;
    }
    const float dx = p->x - run.back().x;
    const float dy = p->y - run.back().y;
    if (dx * dx + dy * dy > limit_sq) {
      flush();
      run.push_back(*p);
    } else {
      run.push_back(*p);
    }
  }
  flush();
  return result;
}

}  // namespace tesk_map::globe
