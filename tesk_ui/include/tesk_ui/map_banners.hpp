#pragma once
// Overlays over the map that take no input: the basemap load banner (top
// centre), the map pick banner (below it), the tsunami card (top left, under
// the event header) and the intensity legend (bottom left). Each frame shows
// that frame's state; none keeps anything. User-interface thread, inside a
// frame.

#include "tesk_core/model.hpp"
#include "tesk_ui/basemap_progress.hpp"
#include "tesk_ui/context.hpp"
#include "tesk_ui/settings/session.hpp"
#include "tesk_ui/theme.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tesk_ui {

void draw_map_load_banner(Context& ctx, const ImRect& area, const theme::ThemePalette& palette,
                          const BasemapProgress& basemap);

// The banner of a pending settings pick, top centre under the load banner
// (drawn after it, so it lies on top where the two meet).
std::string_view pick_banner_text(settings::PickTarget target);
void draw_map_pick_banner(Context& ctx, const ImRect& area, const theme::ThemePalette& palette,
                          settings::PickTarget target);

struct TsunamiStyle {
  theme::Color border;
  theme::Color fill;
  theme::Color headline;
  theme::Color text;
  std::string_view advice;  // a translation key
};
// By the grade word as written (case matters); unknown words take the
// mildest style.
TsunamiStyle tsunami_style(std::string_view grade);

// The rule between the card's notice and its area line: the border colour,
// unless that vanishes into the fill (the warning styles fill with their
// border colour), then the text colour.
theme::Color tsunami_divider_color(const TsunamiStyle& style);

// Whether the notice gets a card at all.
bool tsunami_card_visible(const std::optional<tesk_core::TsunamiInfo>& notice);

// The card's height down to its first line of area names: what it keeps
// however little room the map leaves (the warning header yields first).
float tsunami_card_least_height(Context& ctx, const tesk_core::TsunamiInfo& notice);

// "预计解除 2024/01/01 16:10" at UTC+8, or the translated placeholder.
std::string tsunami_expiry_line(std::int64_t expire_ms);

// Draws the card under the header's cards (`header_column`, none without
// cards: at the map's top), ending above the clocks and countdown (`hud`)
// where they share its width; returns the rectangle it covers.
std::optional<ImRect> draw_tsunami_banner(Context& ctx, const ImRect& area,
                                          const std::optional<tesk_core::TsunamiInfo>& notice,
                                          const std::optional<ImRect>& header_column, const ImRect& hud);

// The legend's title, level numbers (left column) and band labels (right
// column). The dark theme's faint and muted whites; on the light theme's map
// its faint grey falls below 4.5:1, so the numbers take the muted colour too.
struct LegendInk {
  theme::Color title;
  theme::Color level;
  theme::Color band;
};
LegendInk legend_ink(const theme::ThemePalette& palette);
// Draws the legend in the bottom-left corner, unless it would cover one of
// `keep_clear` (the panels drawn before it): then it is left out this frame.
// Returns the rectangle it covers, none when left out.
std::optional<ImRect> draw_legend_bar(Context& ctx, const ImRect& area, const theme::ThemePalette& palette,
                                      std::span<const ImRect> keep_clear = {});

}  // namespace tesk_ui
