#pragma once
// Quantised TopoJSON basemap files: the polygons of the geometry collection
// named "region", decoded from shared, delta-encoded arcs. Runs on the basemap
// loader thread; pure function of the text, any thread.

#include <cstddef>
#include <string_view>
#include <vector>

#include "tesk_map/basemap_rings.hpp"
#include "tesk_util/error.hpp"

namespace tesk_map::topojson {

struct Polygon {
  vector_basemap::Ring outer;  // stored open
  std::vector<vector_basemap::Ring> holes;
};

// Rings name arcs by index and may name one arc any number of times, so a
// small file could expand without bound; past this many points in all its
// rings a file is refused. The finest world layer holds well under a million.
inline constexpr std::size_t kMaxExpandedPoints = 8'000'000;

// The polygons in file order (a MultiPolygon's members in their order), or
// the reader's error text for a file that breaks the format.
tesk_util::Result<std::vector<Polygon>> load_region_polygons(std::string_view text);

}  // namespace tesk_map::topojson
