#pragma once
// The event header: one card per live quake, in the top-left corner of the
// map. A card shows the quake's current report; when its agency has several
// live quakes, the card is numbered among them and a click moves the focus
// to it and flies the map there. Reads the store afresh every frame and
// keeps nothing; user-interface thread, inside a frame.

#include "tesk_config/config.hpp"
#include "tesk_core/state.hpp"
#include "tesk_map/map_viewport.hpp"
#include "tesk_travel/engine.hpp"
#include "tesk_ui/context.hpp"
#include "tesk_ui/intensity_icons.hpp"
#include "tesk_util/clock.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tesk_ui {

// Card order of an agency group: JMA first, unknown groups last.
std::uint8_t header_source_rank(std::string_view source);

// One report per live quake, by agency rank, then newest first; pointers
// into `snap.eews`.
std::vector<const tesk_core::EewReport*> header_live_eews(
    const tesk_core::AppSnapshot& snap, const tesk_travel::TravelEngine* travel, std::int64_t now_ms,
    const tesk_util::Clock& clock = tesk_util::SystemClock::instance());

// The live reports of the group of `source`, one per event, newest first.
std::vector<const tesk_core::EewReport*> header_slot_peers(
    const tesk_core::AppSnapshot& snap, const tesk_travel::TravelEngine* travel, std::string_view source,
    std::int64_t now_ms, const tesk_util::Clock& clock = tesk_util::SystemClock::instance());

struct HeaderCardTexts {
  std::string title;
  std::string time;
  std::string magnitude;
  std::string depth;
};

// The texts of the card in slot `slot` of `live_count` cards, showing
// `report` among `peers` (one per event of its group).
HeaderCardTexts header_card_texts(const tesk_core::EewReport& report, std::size_t slot, std::size_t live_count,
                                  std::span<const tesk_core::EewReport* const> peers);

// How many of `live` cards `card_h` tall, 6 apart, the column shows from
// `top` without reaching below `floor_y`: always at least one.
std::size_t header_cards_that_fit(float top, float floor_y, float card_h, std::size_t live);

// The slot of the first card shown when only `shown` of `live` fit: the run
// of `shown` cards that holds the focused slot (the first run without one),
// the last run moved up to stay whole.
std::size_t header_first_shown(std::optional<std::size_t> focused_slot, std::size_t shown, std::size_t live);

struct EventHeaderDrawn {
  std::size_t cards = 0;  // drawn this frame
  std::size_t live = 0;   // the live list's length: more than `cards` where they did not all fit
  std::optional<ImRect> column;  // what the cards cover; none without cards
};

// Draws the header over `area` (the map area) and returns what it drew: as
// many cards as fit above `floor_y` (screen points), at least one. A click
// on a card with peers changes the focus and flies the map there (with the
// wave zoom's framing that `ui` asks for).
EventHeaderDrawn draw_event_header(Context& ctx, const ImRect& area, tesk_core::AppSnapshot& snap,
                              const tesk_travel::TravelEngine* travel, const IntensityIcons& icons,
                              std::string_view scale_preference, tesk_map::MapViewport& map, std::int64_t now_ms,
                              const tesk_config::UiConfig& ui, float floor_y = FLT_MAX);

}  // namespace tesk_ui
