/*
 * Converts between longitude/latitude and screen pixels, for a flat Mercator map and for a globe.
 * ViewCtx::make fixes one view; project goes from the ground to the screen, screen_to_lonlat goes
 * back, and pan_by_delta finds the new centre after a drag. Flat positions are offsets from the
 * view centre in a world whose pixel size doubles with each zoom level, while globe positions go
 * through the camera that make builds. FlatProjector repeats the flat path with the centre worked
 * out once, for loops over many points.
 */
#include "tesk_map/projection.hpp"

#include <algorithm>
#include <cmath>

#include "tesk_util/text.hpp"

namespace tesk_map::projection {
namespace {
// The log term in mercator_y is twice the Mercator ordinate, which runs from -pi to pi on a square
// world, so this factor brings it to -0.5..0.5.
constexpr double kInv4Pi = 0.07957747154594767;
}  // namespace

ProjectionMode parse_projection_mode(std::string_view text) {
  const std::string word = tesk_util::text::ascii_lower(tesk_util::text::trim(text));
  if (word == "3d" || word == "ball" || word == "globe" || word == "sphere") {
    return ProjectionMode::Globe;
  }
  return ProjectionMode::Flat;
}

// Zoom 0 gives 256 pixels and zoom 3 gives 2048; fractional zooms work too.
double world_size(double zoom) { return 256.0 * std::exp2(zoom); }

double mercator_x(double lon, double world) { return (lon + 180.0) / 360.0 * world; }

double mercator_y(double lat, double world) {
  // At a pole s would be 1 or -1 and the log below infinite, hence the clamp first.
  const double s = std::sin(std::clamp(lat, -kFlatLatLimit, kFlatLatLimit) * kDegToRad);
  return (0.5 - std::log((1.0 + s) / (1.0 - s)) * kInv4Pi) * world;
}

double mercator_lon(double x, double world) { return x / world * 360.0 - 180.0; }

double mercator_lat(double y, double world) {
  return std::atan(std::sinh(kPi - 2.0 * kPi * y / world)) * kRadToDeg;
}

ViewCtx ViewCtx::make(ProjectionMode mode, const ImRect& rect, double center_lon,
                      double center_lat, double zoom) {
  ViewCtx v;
  v.center_lon = center_lon;
  v.center_lat = center_lat;
  v.zoom = zoom;
  v.rect = rect;
  v.projection = mode;
  // The camera is filled for the globe only, and project_surface_square relies on that to return
  // nothing on a flat map.
  if (mode == ProjectionMode::Globe) {
    v.camera = globe::GlobeCamera::make(rect, center_lon, center_lat, zoom);
  }
  return v;
}

std::optional<ImVec2> ViewCtx::project(double lon, double lat) const {
  if (!std::isfinite(lon) || !std::isfinite(lat)) return std::nullopt;
  if (projection == ProjectionMode::Globe) {
    if (!camera) return std::nullopt;
    return camera->try_project(rect, lon, lat);
  }
  const double world = world_size(zoom);
  // Takes the copy of the point nearest the centre. With the centre at 179 and lon at -179,
  // near_lon is 181, so the point lands 2 degrees to the right and not 358 to the left.
  const double near_lon = wrap_lon(lon - center_lon) + center_lon;
  const double dx = mercator_x(near_lon, world) - mercator_x(center_lon, world);
  const double dy = mercator_y(lat, world) - mercator_y(center_lat, world);
  const ImVec2 c = rect.GetCenter();
  // The subtraction is done in double and only the small offset becomes float; at high zoom the
  // world coordinates themselves are too large for float to hold to the pixel.
  return ImVec2(c.x + static_cast<float>(dx), c.y + static_cast<float>(dy));
}

LonLat ViewCtx::screen_to_lonlat(ImVec2 p) const {
  const ImVec2 c = rect.GetCenter();
  const double dx = static_cast<double>(p.x) - static_cast<double>(c.x);
  const double dy = static_cast<double>(p.y) - static_cast<double>(c.y);
  if (projection == ProjectionMode::Globe) {
    if (!camera) return {center_lon, center_lat};
    // Linear around the centre, using one scale for both axes. Screen y grows downwards, so dy is
    // subtracted: at 10 pixels per degree, a point 50 right and 20 below is 5 degrees east and 2
    // south.
    return {wrap_lon(camera->center_lon + dx / camera->px_per_deg),
            std::clamp(camera->center_lat - dy / camera->px_per_deg, -kGlobeLatLimit,
                       kGlobeLatLimit)};
  }
  const double world = world_size(zoom);
  const double x = mercator_x(center_lon, world) + dx;
  const double y = mercator_y(center_lat, world) + dy;
  return {mercator_lon(x, world), mercator_lat(y, world)};
}

// The signs are the reverse of screen_to_lonlat: dragging the map to the right brings land from
// the west into view, so the centre moves west.
LonLat ViewCtx::pan_by_delta(ImVec2 delta) const {
  const double dx = static_cast<double>(delta.x);
  const double dy = static_cast<double>(delta.y);
  if (projection == ProjectionMode::Globe) {
    if (!camera) return {center_lon, center_lat};
    return {wrap_lon(camera->center_lon - dx / camera->px_per_deg),
            std::clamp(camera->center_lat + dy / camera->px_per_deg, -kGlobeLatLimit,
                       kGlobeLatLimit)};
  }
  const double world = world_size(zoom);
  const double x = mercator_x(center_lon, world) - dx;
  const double y = mercator_y(center_lat, world) - dy;
  return {wrap_lon(x / world * 360.0 - 180.0),
          std::clamp(mercator_lat(y, world), -kFlatLatLimit, kFlatLatLimit)};
}

std::optional<std::array<ImVec2, 4>> ViewCtx::project_surface_square(double lon, double lat,
                                                                     float side) const {
  // Written as a negated test so that a NaN side is refused as well.
  if (!camera || !(side >= 1.0f)) return std::nullopt;
  if (!std::isfinite(lon) || !std::isfinite(lat)) return std::nullopt;
  // Half the side goes from pixels to degrees to kilometres to an angle in radians, and the root
  // of two reaches from the edge to the corner. A side of 20 at 10 pixels per degree gives 1
  // degree, or 1.41 to the corner.
  const double half_diagonal = (static_cast<double>(side) / 2.0) /
                               std::fmax(camera->px_per_deg, 1e-6) * kKmPerDegree *
                               std::sqrt(2.0) / kEarthRadiusKm;
  std::array<ImVec2, 4> corners;
  constexpr std::array<double, 4> kBearings = {315.0, 45.0, 135.0, 225.0};
  for (std::size_t i = 0; i < corners.size(); ++i) {
    const LonLat c = destination_point(lon, lat, half_diagonal, kBearings[i]);
    const auto p = camera->try_project(rect, c.lon, c.lat);
    // One corner that cannot be projected drops the whole square.
    if (!p) return std::nullopt;
    corners[i] = *p;
  }
  return corners;
}

// center_x_ and center_y_ read world_, so world_ must be declared before them in the class.
FlatProjector::FlatProjector(const ViewCtx& view)
    : center_lon_(view.center_lon),
      world_(world_size(view.zoom)),
      center_x_(mercator_x(view.center_lon, world_)),
      center_y_(mercator_y(view.center_lat, world_)),
      screen_center_(view.rect.GetCenter()) {}

std::optional<ImVec2> FlatProjector::project(double lon, double lat) const {
  if (!std::isfinite(lon) || !std::isfinite(lat)) return std::nullopt;
  // Must stay in step with the flat branch of ViewCtx::project, or points placed by the two would
  // drift apart on one map.
  const double near_lon = wrap_lon(lon - center_lon_) + center_lon_;
  const double dx = mercator_x(near_lon, world_) - center_x_;
  const double dy = mercator_y(lat, world_) - center_y_;
  return ImVec2(screen_center_.x + static_cast<float>(dx),
                screen_center_.y + static_cast<float>(dy));
}

}  // namespace tesk_map::projection
