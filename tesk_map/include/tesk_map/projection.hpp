#pragma once
// The projection switch and the per-frame view of the map: turning longitude
// and latitude into screen points and back on the flat Web Mercator map or the
// perspective globe. `ViewCtx` is a plain value built once per frame by the
// viewport and lent to every painter; any thread may build its own.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include <imgui.h>
#include <imgui_internal.h>

#include "tesk_map/geo.hpp"
#include "tesk_map/globe.hpp"

namespace tesk_map::projection {

enum class ProjectionMode : std::uint8_t { Flat = 0, Globe = 1 };

// Trimmed, ASCII-lowercased: "3d", "ball", "globe", "sphere" are the globe;
// anything else, the empty text included, the flat map.
ProjectionMode parse_projection_mode(std::string_view text);

// Web Mercator. World size in pixels at a zoom level.
double world_size(double zoom);
double mercator_x(double lon, double world);
// Latitude clamped to the flat map's limit first.
double mercator_y(double lat, double world);
double mercator_lon(double x, double world);
double mercator_lat(double y, double world);

struct ViewCtx {
  std::optional<globe::GlobeCamera> camera;  // exactly when `projection` is Globe
  double center_lon = 0.0;
  double center_lat = 0.0;
  double zoom = 2.0;
  ImRect rect;
  ProjectionMode projection = ProjectionMode::Flat;

  // The view of a frame; builds the globe camera in globe mode.
  static ViewCtx make(ProjectionMode mode, const ImRect& rect, double center_lon,
                      double center_lat, double zoom);

  // Flat: always a point for a finite position (the copy of the world nearest
  // the centre), also far outside the rectangle. Globe: none behind the
  // horizon. Never a point for a non-finite position.
  std::optional<ImVec2> project(double lon, double lat) const;
  // Flat: the exact inverse, longitude not wrapped and latitude not clamped.
  // Globe: linearised around the centre.
  LonLat screen_to_lonlat(ImVec2 p) const;
  // The centre after the pointer moved by `delta` pixels (the content follows).
  LonLat pan_by_delta(ImVec2 delta) const;
  // A square of `side` pixels lying on the sphere, corners NW, NE, SE, SW;
  // globe only, none when a corner is hidden or the side is below 1.
  std::optional<std::array<ImVec2, 4>> project_surface_square(double lon, double lat,
                                                              float side) const;
};

// The flat map's projection with the view's constant terms worked out once,
// for painters that project many vertices of one view (mesh rebuilds). Gives
// the same points as `ViewCtx::project` on the flat map.
class FlatProjector {
 public:
  explicit FlatProjector(const ViewCtx& view);
  std::optional<ImVec2> project(double lon, double lat) const;

 private:
  double center_lon_;
  double world_;
  double center_x_;
  double center_y_;
  ImVec2 screen_center_;
};

}  // namespace tesk_map::projection
