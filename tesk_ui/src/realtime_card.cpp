/*
 * Turns a snapshot's station readings into a row of small tiles, one per station network present,
 * and draws them as a card over the map's top-right corner. Each frame the tiles are built afresh,
 * the card's width follows from their number, and a place is sought that avoids the left column
 * and the clocks. Each tile then gets its figure and colour from the network's peak and its time
 * colour from the age of the network's clock. No state is kept between frames; a click is handed
 * back to the caller as the tile's key.
 */
#include "tesk_ui/realtime_card.hpp"

#include "overlay_area.hpp"
#include "tesk_core/intensity.hpp"
#include "tesk_core/palette.hpp"
#include "tesk_core/station_freshness.hpp"
#include "tesk_ui/settings/widgets.hpp"
#include "tesk_ui/text.hpp"
#include "tesk_ui/time_text.hpp"
#include "tesk_util/num.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace tesk_ui {

namespace {

struct Network {
  std::string_view key;
  std::string_view name;
};

// The order here is the tiles' order from left to right. A key serves both as the prefix of
// station codes and as the lookup into the snapshot's clocks, and "kma" also switches its tile to
// levels.
constexpr std::array<Network, 3> kNetworks{{
    {"kmoni", "Kmoni"},
    {"snet", "S-Net"},
    {"kma", "KMA"},
}};

constexpr float kTileW = 76.0F;
constexpr float kTileH = 88.0F;

// The colon must follow the key directly: "kma:12" belongs to "kma", "kma12" does not. The size
// test comes first so that the index stays inside the code.
bool in_network(std::string_view code, std::string_view key) {
  return code.size() > key.size() && code.starts_with(key) && code[key.size()] == ':';
}

// A NaN reading leaves the running peak as it was.
double take(double peak, double v) { return std::isnan(v) ? peak : std::max(peak, v); }

}  // namespace

std::vector<StationTile> build_station_tiles(const tesk_core::AppSnapshot& snap) {
  std::vector<StationTile> tiles;
  if (snap.stations.empty()) return tiles;
  for (const Network& n : kNetworks) {
    StationTile tile{.key = n.key, .name = n.name, .is_level = n.key == "kma"};
    bool any = false;
    for (const auto& s : snap.stations) {
      if (!in_network(s.code, n.key)) continue;
      any = true;
      tile.peak = take(tile.peak, tile.is_level ? static_cast<double>(s.level) : s.value);
    }
    // A network without stations gets no tile, so the row closes up rather than showing a gap.
    if (!any) continue;
    if (const auto it = snap.station_clocks.find(n.key); it != snap.station_clocks.end()) tile.clock_ms = it->second;
    tiles.push_back(tile);
  }
  // Stations exist but none carries a known prefix: a single tile takes the peak of them all and
  // the latest of all clocks.
  if (tiles.empty()) {
    StationTile tile{.key = "all", .name = "NIED"};
    for (const auto& s : snap.stations) tile.peak = take(tile.peak, s.value);
    for (const auto& [key, ms] : snap.station_clocks) tile.clock_ms = std::max(tile.clock_ms, ms);
    tiles.push_back(tile);
  }
  return tiles;
}

TileValue station_tile_value(const StationTile& tile) {
  if (tile.is_level) {
    // Negated so that NaN also ends up as the dash.
    if (!(tile.peak >= 1.0)) return {"-", std::nullopt};
    // A peak of 4.6 shows as 5, and one of 14 is held at 12.
    const int level = std::clamp(tesk_util::num::saturating_round<int>(tile.peak), 1, 12);
    return {std::to_string(level), tesk_core::palette::cn_intensity_rgb(static_cast<std::uint8_t>(level))};
  }
  if (!(tile.peak >= -3.0)) return {"-", std::nullopt};
  return {tesk_core::intensity::instrumental_half_step_text(tile.peak), tesk_core::palette::instrumental_rgb(tile.peak)};
}

bool station_tile_fresh(const StationTile& tile, std::int64_t now_ms) {
  // The map and the station list fade readings by the same rule.
  return tesk_core::station_clock_fresh(tile.key, tile.clock_ms, now_ms);
}

float realtime_card_width(std::size_t n) {
  // Without this, n - 1 would wrap round to a huge unsigned number.
  if (n == 0) return 0.0F;
  // Three tiles give 3 * 76 + 2 * 6 = 240. The gap of 6 is repeated where the tiles are placed;
  // change both together.
  return static_cast<float>(n) * kTileW + static_cast<float>(n - 1) * 6.0F;
}

RealtimeCardDrawn draw_realtime_intensity_card(Context& ctx, const ImRect& area, const tesk_core::AppSnapshot& snap,
                                               const theme::ThemePalette& palette, std::int64_t now_ms,
                                               const std::optional<ImRect>& left_column, const ImRect& hud) {
  const auto tiles = build_station_tiles(snap);
  if (tiles.empty()) return {};
  const float w = realtime_card_width(tiles.size());
  const auto placed = detail::place_right_card(area, ImVec2(std::max(w, 72.0F), kTileH), 12.0F, left_column, hud);
  if (!placed) return {};
  const ImRect rect = *placed;

  const bool dark = !palette.text_is_dark();
  const ImU32 fill = dark ? IM_COL32(26, 26, 26, 255) : palette.surface.u32();
  const ImU32 strip = dark ? IM_COL32(45, 45, 45, 255) : palette.button_bg.u32();
  const ImU32 outline = dark ? IM_COL32(64, 64, 64, 255) : IM_COL32(197, 203, 211, 255);
  const ImU32 name_col = dark ? IM_COL32_WHITE : palette.text.u32();
  const ImU32 fresh_col = dark ? IM_COL32_WHITE : palette.text_muted.u32();
  const ImU32 no_data = dark ? IM_COL32(102, 102, 102, 255) : palette.text_faint.u32();

  std::optional<std::string> clicked;
  if (settings::ITEM_RECORDER != nullptr) settings::ITEM_RECORDER->record("realtime_card", rect);
  if (detail::begin_overlay("realtime_intensity_card", rect, true)) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    for (std::size_t i = 0; i < tiles.size(); ++i) {
      const StationTile& tile = tiles[i];
      const ImVec2 p0(rect.Min.x + static_cast<float>(i) * (kTileW + 6.0F), rect.Min.y);
      const ImVec2 p1(p0.x + kTileW, p0.y + kTileH);
      ImGui::SetCursorScreenPos(p0);
      ImGui::PushID(static_cast<int>(i));
      // Every tile uses the same label, so the pushed index is what keeps their IDs apart.
      if (ImGui::InvisibleButton("tile", ImVec2(kTileW, kTileH))) clicked = std::string(tile.key);
      if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
      ImGui::PopID();

      const TileValue value = station_tile_value(tile);
      const ImU32 value_col = value.color ? IM_COL32(value.color->r, value.color->g, value.color->b, 255) : no_data;
      const bool fresh = station_tile_fresh(tile, now_ms);
      // Only the time turns to the danger colour when the clock is stale; the figure keeps its
      // own.
      const ImU32 time_col = fresh ? fresh_col : palette.danger.u32();

      dl->AddRectFilled(p0, p1, fill, 6.0F);
      dl->AddRectFilled(p0, ImVec2(p1.x, p0.y + 20.0F), strip, 6.0F, ImDrawFlags_RoundCornersTop);
      dl->AddRect(ImVec2(p0.x + 0.5F, p0.y + 0.5F), ImVec2(p1.x - 0.5F, p1.y - 0.5F), outline, 6.0F, 0, 1.0F);
      dl->AddLine(ImVec2(p0.x, p0.y + 20.0F), ImVec2(p1.x, p0.y + 20.0F), outline, 1.0F);
      const float cx = (p0.x + p1.x) * 0.5F;
      text::paint(ctx, *dl, ImVec2(cx, p0.y + 10.0F), text::Anchor::CenterCenter, tile.name, 12.0F, name_col);
      // Midway between the 20-point strip and the 18 points left for the time: 45 below the tile's
      // top.
      const float vy = ((p0.y + 20.0F) + (p1.y - 18.0F)) * 0.5F;
      // Painted twice, a third of a pixel apart: a bolder figure.
      text::paint(ctx, *dl, ImVec2(cx + 0.35F, vy), text::Anchor::CenterCenter, value.text, 28.0F, value_col);
      text::paint(ctx, *dl, ImVec2(cx, vy), text::Anchor::CenterCenter, value.text, 28.0F, value_col);
      text::paint(ctx, *dl, ImVec2(cx, p1.y - 10.0F), text::Anchor::CenterCenter,
                  time_text::format_local_hms(tile.clock_ms), 11.0F, time_col);
    }
  }
  // Runs even when the child reports nothing visible, since the child and its padding style were
  // pushed either way.
  detail::end_overlay();
  return {rect, std::move(clicked)};
}

}  // namespace tesk_ui
