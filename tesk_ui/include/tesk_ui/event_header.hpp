#pragma once
// The event header: one card per live quake, in the top-left corner of the
// map. A card shows the quake's current report; when its agency has several
// live quakes, a click on one moves the focus to it and flies the map there.
// Reads the store afresh every frame; only which page of cards shows, where
// they do not all fit, lasts from frame to frame (`HeaderPager`).
// User-interface thread, inside a frame.

#include "tesk_config/config.hpp"
#include "tesk_core/one_quake.hpp"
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
using tesk_core::header_source_rank;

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

// The number of the card in slot `slot` of `live_count` cards
// (`header_live_eews`): its slot counted from 1 while two or more quakes are
// live, up to ten; 0, none, otherwise. One numbering runs across the header
// (also where an agency has several live quakes) and the map: the quake's
// crosses carry it too (`header_card_numbers`).
std::size_t header_card_number(std::size_t slot, std::size_t live_count);

// For each of `reports` (the warnings the map marks), the number on the card
// of its quake among `cards` (`header_live_eews`); 0 where no card shows it.
std::vector<std::size_t> header_card_numbers(std::span<const tesk_core::EewReport> reports,
                                             std::span<const tesk_core::EewReport* const> cards);

// The texts of the card in slot `slot` of `live_count` cards, its title
// led by its number (`header_card_number`; "·" past the tenth).
HeaderCardTexts header_card_texts(const tesk_core::EewReport& report, std::size_t slot, std::size_t live_count);

// How many of `live` cards `card_h` tall, 6 apart, the column shows from
// `top` without reaching below `floor_y`: always at least one.
std::size_t header_cards_that_fit(float top, float floor_y, float card_h, std::size_t live);

// The slot of the card that shows the quake counted at home
// (`AppSnapshot::home_quake`): the card of the solution counted, else the
// first of that quake's cards (`live`, in header order). None while no quake
// is counted.
std::optional<std::size_t> header_home_slot(std::span<const tesk_core::EewReport* const> live,
                                            const tesk_core::AppSnapshot& snap);

// Where `room` cards show of `live`: the `pinned` slot always, the others
// in pages that fill the rest of the room, the last page moved up to stay
// whole. Slots in header order.
std::size_t header_page_count(std::size_t live, std::size_t room, std::optional<std::size_t> pinned);
std::vector<std::size_t> header_page_slots(std::size_t live, std::size_t room, std::optional<std::size_t> pinned,
                                           std::size_t page);

// Which page of cards the header shows where they do not all fit. The pages
// turn every `kTurnMs` on their own, whatever the camera does; a card that
// takes the focus (a new quake, the camera's rotation, a click), and the
// focused card when the cards or their room change, bring its page into
// view at once, and the next turn waits a full period. Owned by the main
// shell; user-interface thread.
class HeaderPager {
 public:
  static constexpr std::int64_t kTurnMs = 10'000;

  // The slots to show this frame, in header order. `focused` is the focused
  // card's slot and `focus_key` names its quake (empty for none).
  std::vector<std::size_t> choose(std::size_t live, std::size_t room, std::optional<std::size_t> pinned,
                                  std::optional<std::size_t> focused, std::string_view focus_key,
                                  std::int64_t now_ms);

 private:
  struct Layout {
    std::size_t live = 0;
    std::size_t room = 0;
    std::optional<std::size_t> pinned;
    friend bool operator==(const Layout&, const Layout&) = default;
  };
  std::size_t page_ = 0;
  std::optional<std::int64_t> turn_at_ms_;
  std::string focus_key_;
  Layout layout_;
};

struct EventHeaderDrawn {
  std::size_t cards = 0;  // drawn this frame
  std::size_t live = 0;   // the live list's length: more than `cards` where they did not all fit
  std::optional<ImRect> column;  // what the cards cover; none without cards
};

// Draws the header over `area` (the map area) and returns what it drew: as
// many cards as fit above `floor_y` (screen points), at least one, paged by
// `pager`, with the card of the quake counted down at home always among
// them. A click on a card with peers changes the focus and flies the map
// there (with the wave zoom's framing that `ui` asks for).
EventHeaderDrawn draw_event_header(Context& ctx, const ImRect& area, tesk_core::AppSnapshot& snap,
                                   const tesk_travel::TravelEngine* travel, const IntensityIcons& icons,
                                   std::string_view scale_preference, tesk_map::MapViewport& map,
                                   std::int64_t now_ms, const tesk_config::UiConfig& ui, HeaderPager& pager,
                                   float floor_y = FLT_MAX);

}  // namespace tesk_ui
