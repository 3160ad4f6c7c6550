#pragma once
// Basemap polygons as drawable ring sets: GeoJSON ring reading, longitude
// normalisation and the split of rings that cross the 180° meridian, so that
// the painters can cull and project each piece without wrapping around the
// world. Pure computation, run on the basemap loader thread; any thread.

#include <array>
#include <cstddef>
#include <optional>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tesk_map::vector_basemap {

// (longitude, latitude) in degrees.
struct Pt {
  float lon = 0.0f;
  float lat = 0.0f;
  friend bool operator==(const Pt&, const Pt&) = default;
};
using Ring = std::vector<Pt>;

// One drawable polygon piece that lies on one side of the 180° meridian.
struct RingSet {
  Ring outer;               // at least three points, stored open
  std::vector<Ring> holes;
  // Bounding box of `outer` as stored (NaN coordinates take no part).
  float min_lon = 0.0f;
  float min_lat = 0.0f;
  float max_lon = 0.0f;
  float max_lat = 0.0f;
  float lon_span = 0.0f;  // width of `outer` after unwrap_ring
  // False for a piece of an outline that was cut open (the corridor cut): its
  // last point does not join its first, so no closing edge is drawn.
  bool closed = true;
  // Web Mercator y of each outer point on a world one unit wide (0 at the
  // top), computed once so that the flat map's rebuilds skip the logarithms.
  std::vector<float> unit_y;
  // Each outer point on the Earth's surface (km, the globe camera's frame),
  // computed once so that the globe's rebuilds skip the trigonometry.
  std::vector<std::array<double, 3>> surface;

  // None for an outer ring of two points or fewer.
  static std::optional<RingSet> from_parts(Ring outer, std::vector<Ring> holes);
};

// Into (−180, 180]; −180 is written as 180.
float normalize_lon(float lon);

// Longitudes without jumps over 180° (may leave (−180, 180]).
Ring unwrap_ring(const Ring& ring);
// Largest minus smallest longitude of unwrap_ring.
float unwrapped_span(const Ring& ring);

// An edge (the closing one included) whose longitudes differ by more than
// 180°, unless both lie at the meridian (|lon| ≥ 179.999).
bool has_antimeridian_edge(const Ring& ring);

// Pieces of a ring on either side of the meridian, each normalised.
std::vector<Ring> split_closed_ring(const Ring& ring);

std::vector<RingSet> ringsets_from_polygon(const Ring& outer, const std::vector<Ring>& holes);

// GeoJSON: a ring (array of positions); none when invalid.
std::optional<Ring> parse_ring(const nlohmann::json& value);
// GeoJSON: a Polygon's coordinates.
std::vector<RingSet> polygon_ringsets(const nlohmann::json& value);

// A double as a 32-bit float, saturating at the float range instead of the
// undefined narrowing of an out-of-range value.
float narrow(double v);

}  // namespace tesk_map::vector_basemap
