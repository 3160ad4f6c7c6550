#pragma once
// The realtime intensity card: one tile per station network with live
// samples (its strongest value and the time of its last data, stale after a
// network's limit), in the top-right corner of the map. A click on a tile
// hands back its network key. Built anew every frame; user-interface thread.

#include "tesk_core/color.hpp"
#include "tesk_core/state.hpp"
#include "tesk_ui/context.hpp"
#include "tesk_ui/theme.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesk_ui {

struct StationTile {
  std::string_view key;   // "kmoni", "snet", "kma", or "all" for the fallback
  std::string_view name;  // shown as is
  double peak = -99.0;
  bool is_level = false;
  std::int64_t clock_ms = 0;
};

std::vector<StationTile> build_station_tiles(const tesk_core::AppSnapshot& snap);

struct TileValue {
  std::string text;
  std::optional<tesk_core::Rgb> color;  // none: the "no data" colour of the theme
};
TileValue station_tile_value(const StationTile& tile);

// Within the network's stale limit of `now_ms`.
bool station_tile_fresh(const StationTile& tile, std::int64_t now_ms);

// Width of the card for `n` tiles.
float realtime_card_width(std::size_t n);

struct RealtimeCardDrawn {
  std::optional<ImRect> rect;        // none: no card this frame
  std::optional<std::string> clicked;  // the key of a clicked tile
};

// Draws the card in the map's top-right corner, or below `left_column` (the
// warning header and what stacks under it) when the map is too narrow for
// both side by side. Where it would then reach the clocks and countdown
// (`hud`), it is not drawn: the warning and the countdown come first.
RealtimeCardDrawn draw_realtime_intensity_card(Context& ctx, const ImRect& area, const tesk_core::AppSnapshot& snap,
                                               const theme::ThemePalette& palette, std::int64_t now_ms,
                                               const std::optional<ImRect>& left_column, const ImRect& hud);

}  // namespace tesk_ui
