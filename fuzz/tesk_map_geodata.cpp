// Basemap files come with the resource root and may be replaced by anyone:
// any bytes must read or fail cleanly, and whatever reads must survive the
// ring preparation and the coded corrections without faults or hangs.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tesk_map/basemap_geography.hpp"
#include "tesk_map/topojson.hpp"
#include "tesk_map/vector_basemap.hpp"

using namespace tesk_map::vector_basemap;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<RingSet> rings;
  if (auto geo = rings_from_geojson(text)) {
    rings = std::move(*geo);
  } else {
    (void)geo.error().display();
  }
  if (auto topo = tesk_map::topojson::load_region_polygons(text)) {
    for (const auto& p : *topo) {
      for (RingSet& rs : ringsets_from_polygon(p.outer, p.holes)) rings.push_back(std::move(rs));
    }
  }
  const auto national = dissolve_national_outlines(rings);
  (void)strip_jp_diaoyu_rings(rings);
  (void)strip_zangnan_corridor_from_world(std::move(rings));
  (void)national;
  return 0;
}
