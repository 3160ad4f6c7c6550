/*
 * Carries the configuration over to a map viewport. The projection is settled first because the
 * basemap needs to know whether it draws a globe; tiles, coast, faults and overlays follow. The
 * basemap mode depends on the setting, the theme and whether a tile address of the user's own is
 * set.
 */
#include "tesk_app/map_layers.hpp"

#include "tesk_map/fault_lines.hpp"
#include "tesk_map/projection.hpp"
#include "tesk_map/station_overlay.hpp"
#include "tesk_map/tile_cache.hpp"
#include "tesk_map/tsunami_coast.hpp"
#include "tesk_map/typhoon_overlay.hpp"
#include "tesk_map/vector_basemap.hpp"
#include "tesk_util/perf.hpp"
#include "tesk_util/text.hpp"

#include <memory>

namespace quorvel {

// Vector breaks out to the shared return, so a value outside the enum also reads as "vector".
std::string_view basemap_mode_name(tesk_map::BasemapMode mode) {
  switch (mode) {
    case tesk_map::BasemapMode::Tiles:
      return "tiles";
    case tesk_map::BasemapMode::Both:
      return "both";
    case tesk_map::BasemapMode::Vector:
      break;
  }
  return "vector";
}

// True only for an address that differs from the default. Blanks around it, trailing slashes and
// ASCII case don't count: the default with "//" added still gives false, and so does a lone "/",
// which is trimmed to nothing.
bool tile_address_set(const tesk_config::MapConfig& map) {
  std::string_view base = tesk_util::text::trim(map.tile_base);
  while (base.ends_with('/')) base.remove_suffix(1);
  return !base.empty() && !tesk_util::text::ascii_iequals(base, tesk_config::default_tile_base());
}

tesk_map::BasemapMode basemap_mode_for(const tesk_config::AppConfig& config) {
  return tesk_map::resolve_basemap_mode(config.map.basemap, config.ui.theme, tile_address_set(config.map));
}

// Can be applied again to the same viewport: each layer is created only while its pointer is null,
// and later calls pass new settings to the existing object.
void apply_map_layers(tesk_map::MapViewport& map, const tesk_config::AppConfig& config,
                      const std::filesystem::path& geodata_dir) {
  namespace tm = tesk_map;
  map.projection = tm::projection::parse_projection_mode(config.map.projection);
  const bool globe = map.projection == tm::projection::ProjectionMode::Globe;

  if (!map.basemap) map.basemap = std::make_unique<tm::vector_basemap::VectorBasemap>();
  // The cast is unchecked, so whoever fills this pointer must store exactly this type; the same
  // holds for the tile cache, coast and faults below.
  auto& basemap = static_cast<tm::vector_basemap::VectorBasemap&>(*map.basemap);
  map.basemap_mode =
      tm::vector_basemap::apply_basemap_settings(basemap, config.map.basemap, config.ui.theme,
                                                 tile_address_set(config.map), geodata_dir, globe);

  if (!map.tile_cache) {
    map.tile_cache =
        std::make_unique<tm::tile_cache::TileCache>(config.map.tile_base, config.map.tile_source, map.textures);
  } else {
    static_cast<tm::tile_cache::TileCache&>(*map.tile_cache).set_source(config.map.tile_base, config.map.tile_source);
  }
  map.set_tile_capacity(tesk_util::perf::recommended_tile_slots(config.performance.is_cpu()));

  if (!map.coast) map.coast = std::make_unique<tm::tsunami_coast::TsunamiCoast>();
  static_cast<tm::tsunami_coast::TsunamiCoast&>(*map.coast).load_dir(geodata_dir);

  if (!map.faults) map.faults = std::make_unique<tm::fault_lines::FaultLines>();
  auto& faults = static_cast<tm::fault_lines::FaultLines&>(*map.faults);
  if (config.ui.show_faults) {
    faults.load_dir(geodata_dir);
  } else {
    // Lines loaded by an earlier call would otherwise stay after the setting is turned off.
    faults.clear();
  }

  if (!map.station_layer) map.station_layer = std::make_unique<tm::overlay::StationOverlay>();
  if (!map.volcano_layer) map.volcano_layer = std::make_unique<tm::overlay::VolcanoOverlay>();
  if (!map.typhoon_layer) map.typhoon_layer = std::make_unique<tm::overlay::TyphoonOverlay>();
}

}  // namespace quorvel
