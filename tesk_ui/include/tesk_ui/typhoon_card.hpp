#pragma once
// The typhoon card at the right-hand edge of the map: the typhoon point under
// the pointer when the map reports one, else the newest point of the first
// typhoon. A click on its title strip picks the typhoon; the shell flies the
// map there. Built anew every frame; user-interface thread.

#include "tesk_core/color.hpp"
#include "tesk_core/model.hpp"
#include "tesk_map/map_viewport.hpp"
#include "tesk_map/typhoon_hover.hpp"
#include "tesk_ui/context.hpp"
#include "tesk_ui/theme.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tesk_ui {

using TyphoonCardRecord = tesk_map::overlay::TyphoonHoverHit;

// The card's record: the hover hit, else the first typhoon (when typhoons
// are shown), else none.
std::optional<TyphoonCardRecord> typhoon_card_record(const std::optional<tesk_map::overlay::TyphoonHoverHit>& hover,
                                                     std::span<const tesk_core::TyphoonInfo> typhoons,
                                                     bool typhoons_shown);

// "31日14时" from "2025-08-31 14:00"; the text unchanged when it holds no
// four-digit year with a day and an hour after it.
std::string typhoon_short_time(std::string_view time);

struct TyphoonCardTexts {
  std::string title;
  std::vector<std::string> lines;  // five body lines
};
TyphoonCardTexts typhoon_card_texts(const TyphoonCardRecord& rec);

// The strip colour: the stored premultiplied channels (accent × 0.85 + 0.5,
// alpha 217) turned into the straight colour that looks the same.
theme::Color typhoon_strip_color(tesk_core::Rgb accent);

struct TyphoonCardDrawn {
  std::optional<ImRect> rect;               // none: no card this frame
  std::optional<tesk_map::LonLat> picked;  // the typhoon's centre, when its title was clicked
};

// Draws the card at the map's right edge: under `realtime_card` when there is
// one, never over `left_column` (the warning header and what stacks under
// it), and above the clocks and countdown (`hud`), with fewer body lines or
// not at all where it does not fit. Returns what it covers and the user's
// pick of the typhoon (a click on the title, for a typhoon with a position).
TyphoonCardDrawn draw_typhoon_card(Context& ctx, const ImRect& area, const std::optional<TyphoonCardRecord>& record,
                                   const std::optional<ImRect>& realtime_card,
                                   const std::optional<ImRect>& left_column, const ImRect& hud,
                                   const theme::ThemePalette& palette);

}  // namespace tesk_ui
