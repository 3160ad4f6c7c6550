#include "tesk_map/basemap_outlines.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "tesk_map/basemap_geography.hpp"
#include "tesk_map/geo.hpp"

namespace tesk_map::vector_basemap {
namespace {

bool at_meridian(Pt p) { return std::fabs(p.lon) >= 179.999f; }

// An edge that runs along the 180° meridian is where a ring was cut for the
// flat map (a ring round a pole is closed along the map's edge), not a coast.
bool along_meridian(Pt a, Pt b) {
  return std::fabs(std::fabs(a.lon) - 180.0f) <= 0.001f && std::fabs(std::fabs(b.lon) - 180.0f) <= 0.001f;
}

// Moves `lon` by whole turns until it lies within 180° of `prev`; the number
// of turns is computed, so a ring winding round many times costs nothing more.
double within_half_turn(double lon, double prev) {
  if (!std::isfinite(lon) || !std::isfinite(prev)) return lon;
  double d = lon - prev;
  if (d > 180.0 || d < -180.0) lon -= std::round(d / 360.0) * 360.0;
  while (lon - prev > 180.0) lon -= 360.0;
  while (prev - lon > 180.0) lon += 360.0;
  return lon;
}

class Polylines {
 public:
  explicit Polylines(std::vector<std::vector<ImVec2>>& out) : out_(out) {}
  std::vector<ImVec2>& current() { return current_; }
  // Ends the current polyline; one of fewer than two points is dropped.
  void end() {
    if (current_.size() >= 2) out_.push_back(std::move(current_));
    current_.clear();
  }

 private:
  std::vector<std::vector<ImVec2>>& out_;
  std::vector<ImVec2> current_;
};

float dist2(ImVec2 a, ImVec2 b) {
  const float dx = a.x - b.x;
  const float dy = a.y - b.y;
  return dx * dx + dy * dy;
}

}  // namespace

Rgba hole_color(Rgba c) {
  const auto scale = [](std::uint8_t v) {
    return static_cast<std::uint8_t>(std::min(255.0, std::floor(v * 0.75 + 0.5)));
  };
  return {scale(c.r), scale(c.g), scale(c.b), scale(c.a)};
}

std::vector<std::vector<ImVec2>> project_segments(std::span<const Pt> points, const projection::ViewCtx& view,
                                                  bool corridor, float min_spacing, float max_jump,
                                                  double lon_offset, bool close, std::span<const float> unit_y) {
  std::vector<std::vector<ImVec2>> out;
  const double w = projection::world_size(view.zoom);
  const double c = view.center_lon;
  const double cx = projection::mercator_x(c, w);
  const double cy = projection::mercator_y(view.center_lat, w);
  const ImVec2 s = view.rect.GetCenter();
  const float spacing2 = min_spacing * min_spacing;
  const float jump2 = max_jump * max_jump;
  Polylines lines(out);
  std::optional<Pt> prev;
  double prev_lon = 0.0;

  const bool known_y = unit_y.size() == points.size();
  const auto process = [&](std::size_t i) {
    const Pt p = points[i];
    if (corridor) {
      if (in_corridor(p)) {
        lines.end();
        prev.reset();
        return;
      }
      if (prev && edge_hits_zangnan(*prev, p)) {
        lines.end();
        prev.reset();
      }
    }
    if (prev && along_meridian(*prev, p)) lines.end();
    double lon = c + wrap_lon(static_cast<double>(p.lon) - c) + lon_offset;
    if (prev) lon = within_half_turn(lon, prev_lon);
    prev_lon = lon;
    prev = p;
    const double y = known_y ? static_cast<double>(unit_y[i]) * w : projection::mercator_y(p.lat, w);
    const ImVec2 pt(static_cast<float>(projection::mercator_x(lon, w) - cx + s.x), static_cast<float>(y - cy + s.y));
    auto& cur = lines.current();
    if (!cur.empty()) {
      const float d2 = dist2(pt, cur.back());
      if (d2 < spacing2) return;
      if (d2 > jump2) lines.end();
    }
    lines.current().push_back(pt);
  };

  for (std::size_t i = 0; i < points.size(); ++i) process(i);
  // Rings are stored open; their closing edge is drawn too, except where a
  // ring split at the 180° meridian was cut along it.
  if (close && points.size() >= 3 && !(at_meridian(points.front()) && at_meridian(points.back()))) {
    process(0);
  }
  lines.end();
  return out;
}

void paint_rings(std::vector<OutlineShape>& shapes, std::span<const RingSet> rings, const projection::ViewCtx& view,
                 const Stroke& stroke, const LonLatBox& box, const FlatOutlineOptions& options) {
  const ImU32 color = to_im_col(stroke.color);
  const ImU32 hole_col = to_im_col(hole_color(stroke.color));
  const float hole_width = stroke.width * 0.7f;
  for (const RingSet& rs : rings) {
    if (rs.max_lat < box.min_lat || rs.min_lat > box.max_lat) continue;
    bool overlaps = false;
    for (double shift : {-360.0, 0.0, 360.0}) {
      if (rs.min_lon + shift <= box.max_lon && rs.max_lon + shift >= box.min_lon) overlaps = true;
    }
    if (!overlaps) continue;
    for (auto& line : project_segments(rs.outer, view, options.corridor, options.min_spacing, options.max_jump,
                                       options.lon_offset, rs.closed, rs.unit_y)) {
      shapes.push_back({std::move(line), stroke.width, color});
    }
    if (!options.holes) continue;
    for (const Ring& hole : rs.holes) {
      for (auto& line : project_segments(hole, view, false, options.min_spacing, options.max_jump, options.lon_offset,
                                         true)) {
        shapes.push_back({std::move(line), hole_width, hole_col});
      }
    }
  }
}

bool box_faces_camera(const RingSet& rs, const globe::GlobeCamera& cam) {
  const double span = static_cast<double>(rs.max_lon) - rs.min_lon;
  const double lat0 = rs.min_lat * kDegToRad;
  const double lat1 = rs.max_lat * kDegToRad;
  if (!(span >= 0.0) || !(lat1 >= lat0)) return true;
  const double phi = cam.center_lat * kDegToRad;
  const double a = std::sin(phi);
  double nearest_cos = -1.0;
  const double east_of_min = std::fmod(std::fmod(cam.center_lon - rs.min_lon, 360.0) + 360.0, 360.0);
  if (span >= 360.0 || east_of_min <= span) {
    // The centre's meridian crosses the box: the nearest point lies on it.
    nearest_cos = std::cos(phi - std::clamp(phi, lat0, lat1));
  } else {
    // Otherwise on one of the box's two meridians, where the cosine of the
    // angle is a·sin(lat) + b·cos(lat), greatest at atan2(a, b) or else at
    // an end of the latitude range.
    for (const double lon : {static_cast<double>(rs.min_lon), static_cast<double>(rs.max_lon)}) {
      const double b = std::cos(phi) * std::cos((lon - cam.center_lon) * kDegToRad);
      const double top = std::atan2(a, b);
      const double c = top >= lat0 && top <= lat1
                           ? std::hypot(a, b)
                           : std::max(a * std::sin(lat0) + b * std::cos(lat0), a * std::sin(lat1) + b * std::cos(lat1));
      nearest_cos = std::max(nearest_cos, c);
    }
  }
  const double r = kEarthRadiusKm;
  const double e = cam.eye_distance_km;
  const double dist2 = r * r + e * e - 2.0 * r * e * std::min(nearest_cos, 1.0);
  // The projection's own horizon test allows 0.2 % past the horizon; a
  // little more here keeps the skip on the safe side of rounding.
  const double reach = cam.horizon_km * 1.01;
  return !(dist2 > reach * reach);
}

void paint_rings_globe(std::vector<OutlineShape>& shapes, std::span<const RingSet> rings,
                       const projection::ViewCtx& view, const Stroke& stroke, int step, bool corridor) {
  if (view.projection != projection::ProjectionMode::Globe || !view.camera) return;
  const std::size_t t = static_cast<std::size_t>(std::max(step, 1));
  const float jump = static_cast<float>(std::max(0.55 * view.camera->disk_radius_px, 48.0));
  const float jump2 = jump * jump;
  const ImU32 color = to_im_col(stroke.color);
  std::vector<std::vector<ImVec2>> out;
  std::vector<std::size_t> samples;
  for (const RingSet& rs : rings) {
    if (rs.max_lat < -90.0f || rs.min_lat > 90.0f) continue;
    bool overlaps = false;
    for (float shift : {-360.0f, 0.0f, 360.0f}) {
      if (rs.min_lon + shift <= 180.0f && rs.max_lon + shift >= -180.0f) overlaps = true;
    }
    const Ring& ring = rs.outer;
    const std::size_t n = ring.size();
    if (!overlaps || n < 2 || !box_faces_camera(rs, *view.camera)) continue;
    samples.clear();
    for (std::size_t k = 0; k * t < n; ++k) samples.push_back(k * t);
    const float dlon = ring.front().lon - ring.back().lon;
    const float dlat = ring.front().lat - ring.back().lat;
    const bool ends_meet = std::sqrt(dlon * dlon + dlat * dlat) < 0.35f;
    // A whole ring is drawn closed as on the flat map, unless its closing
    // edge is the cut along the 180° meridian.
    const bool closes = rs.closed && n >= 3 && !(at_meridian(ring.front()) && at_meridian(ring.back()));
    if (ends_meet || closes) samples.push_back(0);

    out.clear();
    Polylines lines(out);
    std::optional<Pt> prev;
    bool inside_run = false;
    for (std::size_t index : samples) {
      const Pt p = ring[index];
      if (corridor) {
        if (in_corridor(p)) {
          lines.end();
          inside_run = true;
          prev.reset();
          continue;
        }
        if (inside_run) {
          inside_run = false;
        } else if (prev && edge_hits_zangnan(*prev, p)) {
          lines.end();
        }
      }
      if (prev && along_meridian(*prev, p)) lines.end();
      prev = p;
      const bool finite = std::isfinite(p.lon) && std::isfinite(p.lat);
      const auto projected = !finite                 ? std::nullopt
                             : rs.surface.size() == n ? view.camera->try_project_point(view.rect, rs.surface[index])
                                                      : view.project(p.lon, p.lat);
      if (!projected) {
        lines.end();
        continue;
      }
      auto& cur = lines.current();
      if (cur.empty()) {
        cur.push_back(*projected);
        continue;
      }
      const float d2 = dist2(*projected, cur.back());
      if (d2 > jump2) {
        lines.end();
        lines.current().push_back(*projected);
      } else if (d2 > 0.35f * 0.35f) {
        cur.push_back(*projected);
      }
    }
    lines.end();
    for (auto& line : out) shapes.push_back({std::move(line), stroke.width, color});
  }
}

}  // namespace tesk_map::vector_basemap
