#pragma once
// The perspective globe: a camera built once per frame (all trigonometry of the
// view is done here) and the projection of points, small surface squares and
// km circles through it. Plain values; built and used on the user-interface
// thread and, with their own values, on the fault-mesh rebuild thread.

#include <array>
#include <optional>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "tesk_map/geo.hpp"

namespace tesk_map::globe {

// A point on the Earth's surface in the Earth-fixed frame the camera projects
// from (km).
std::array<double, 3> surface_point(double lon, double lat);

struct GlobeCamera {
  double center_lon = 0.0;  // wrapped
  double center_lat = 0.0;  // clamped to ±89.9
  double altitude_km = kEarthRadiusKm;
  // View basis: cos λ, -sin λ, -cos φ, sin φ of the centre.
  std::array<double, 4> basis{};
  // Out of the screen, east and north at the centre, in the Earth-fixed frame.
  std::array<double, 3> out{};
  std::array<double, 3> east{};
  std::array<double, 3> north{};
  std::array<double, 3> eye{};  // km
  double eye_distance_km = 0.0;  // R + altitude
  double horizon_km = 0.0;
  double px_per_deg = 0.001;
  double disk_radius_px = 1.0;
  std::array<double, 2> viewport_size{};  // w, h

  static GlobeCamera make(const ImRect& rect, double lon, double lat, double zoom);

  // None when the point lies beyond the horizon (or its distance is NaN).
  std::optional<ImVec2> try_project(const ImRect& rect, double lon, double lat) const;
  // The wider horizon margin that keeps filled polygons closed at the rim.
  std::optional<ImVec2> try_project_fill(const ImRect& rect, double lon, double lat) const;
  // Projection without the visibility test, in coordinates local to the rectangle.
  std::array<double, 2> project_local(double lon, double lat) const;
  // `try_project` of a point given in the Earth-fixed frame (km).
  std::optional<ImVec2> try_project_point(const ImRect& rect,
                                          const std::array<double, 3>& p) const;

 private:
  std::optional<ImVec2> project_within(const ImRect& rect, const std::array<double, 3>& p,
                                       double margin) const;
};

// The circle of surface radius `radius_km` around (lon, lat), sampled every
// `step_deg` of bearing (positive), as screen polylines: a run ends where the
// circle goes behind the horizon or jumps across the screen. Runs of one point
// are dropped; runs touching at bearing 0/360 are not joined.
std::vector<std::vector<ImVec2>> project_polyline_km(const GlobeCamera& camera, const ImRect& rect,
                                                     double center_lon, double center_lat,
                                                     double radius_km, double step_deg);

}  // namespace tesk_map::globe
