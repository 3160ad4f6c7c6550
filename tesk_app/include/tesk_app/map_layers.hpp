#pragma once
// The map's layers as the configuration asks for them: projection, basemap
// mode, the vector basemap load, raster tiles, faults, the tsunami coast and
// the overlays. Called on the user-interface thread when the window is
// created (and again by a settings save); the loads themselves run on the
// layers' own threads where they have one.

#include "tesk_config/config.hpp"
#include "tesk_map/basemap_style.hpp"
#include "tesk_map/map_viewport.hpp"

#include <filesystem>
#include <string_view>

namespace quorvel {

// "vector", "tiles" or "both", as the "config ready" line names the mode.
std::string_view basemap_mode_name(tesk_map::BasemapMode mode);

// Whether `tile_base` names a tile service the user chose, not the built-in
// address (which has no public server). Blanks, ASCII case and trailing
// slashes do not make an address the user's own.
bool tile_address_set(const tesk_config::MapConfig& map);

// The basemap mode of the map settings under the theme.
tesk_map::BasemapMode basemap_mode_for(const tesk_config::AppConfig& config);

// Installs every layer of the map (the ones not yet installed) and starts
// the loads the settings ask for. An unchanged tile source keeps its tiles.
void apply_map_layers(tesk_map::MapViewport& map, const tesk_config::AppConfig& config,
                      const std::filesystem::path& geodata_dir);

}  // namespace quorvel
