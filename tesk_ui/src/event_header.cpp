#include "tesk_ui/event_header.hpp"

#include "tesk_core/agency.hpp"
#include "tesk_core/eew_list.hpp"
#include "tesk_ui/i18n.hpp"
#include "tesk_ui/live_waves.hpp"
#include "tesk_ui/settings/widgets.hpp"
#include "tesk_ui/text.hpp"
#include "tesk_ui/time_text.hpp"
#include "tesk_util/geo.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace tesk_ui {

namespace {

using tesk_core::EewReport;

constexpr float kCardWidth = 340.0F;
constexpr float kBadgePx = 72.0F;
constexpr float kCardGap = 6.0F;

std::vector<const EewReport*> live_reports(const tesk_core::AppSnapshot& snap, const tesk_travel::TravelEngine* travel,
                                           std::int64_t now_ms, const tesk_util::Clock& clock) {
  return tesk_core::live_eews(snap.eews, now_ms, snap.spread_points, travel, clock);
}

// ① for 1 up to ⑩ for 10.
std::string circled_number(std::size_t n) {
  // ① is U+2460; the next nine follow it.
  std::string out;
  const auto cp = static_cast<char32_t>(0x2460 + (n - 1));
  out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
  out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
  out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  return out;
}

}  // namespace

std::vector<const EewReport*> header_live_eews(const tesk_core::AppSnapshot& snap,
                                               const tesk_travel::TravelEngine* travel, std::int64_t now_ms,
                                               const tesk_util::Clock& clock) {
  // A card for every live quake: a report of another quake (an older one
  // from a start-up list, a second quake of the same agency) never takes a
  // live quake's card. Within an agency the newest quake comes first.
  auto cards = tesk_core::dedupe_same_eew_events(live_reports(snap, travel, now_ms, clock));
  std::stable_sort(cards.begin(), cards.end(), [](const EewReport* a, const EewReport* b) {
    const auto ra = header_source_rank(a->source);
    const auto rb = header_source_rank(b->source);
    if (ra != rb) return ra < rb;
    return a->origin_ms > b->origin_ms;
  });
  return cards;
}

std::vector<const EewReport*> header_slot_peers(const tesk_core::AppSnapshot& snap,
                                                const tesk_travel::TravelEngine* travel, std::string_view source,
                                                std::int64_t now_ms, const tesk_util::Clock& clock) {
  const std::string_view key = tesk_core::eew_sidebar_group_key(source);
  std::vector<const EewReport*> same_group;
  for (const EewReport* r : live_reports(snap, travel, now_ms, clock)) {
    if (tesk_core::eew_sidebar_group_key(r->source) == key) same_group.push_back(r);
  }
  // In the order the cards stand: newest first.
  auto peers = tesk_core::dedupe_same_eew_events(same_group);
  std::stable_sort(peers.begin(), peers.end(),
                   [](const EewReport* a, const EewReport* b) { return a->origin_ms > b->origin_ms; });
  return peers;
}

std::size_t header_card_number(std::size_t slot, std::size_t live_count) {
  constexpr std::size_t kNumbered = 10;  // ① to ⑩
  return live_count >= 2 && slot < kNumbered ? slot + 1 : 0;
}

std::vector<std::size_t> header_card_numbers(std::span<const EewReport> reports,
                                             std::span<const EewReport* const> cards) {
  std::vector<std::size_t> out;
  out.reserve(reports.size());
  for (const EewReport& r : reports) {
    const auto card = std::ranges::find_if(cards, [&](const EewReport* c) { return tesk_core::same_stored_event(*c, r); });
    out.push_back(card == cards.end() ? 0
                                      : header_card_number(static_cast<std::size_t>(card - cards.begin()), cards.size()));
  }
  return out;
}

HeaderCardTexts header_card_texts(const EewReport& report, std::size_t slot, std::size_t live_count) {
  // The slot's number, whatever else its agency has live: read down the
  // column, ①②③ say which cards are there and a gap that more are live.
  const std::size_t number = header_card_number(slot, live_count);
  std::string prefix;
  if (number > 0) {
    prefix = circled_number(number) + " ";
  } else if (live_count >= 2) {
    prefix = "· ";
  }
  const std::string agency = tesk_core::agency::agency_bracket(report.source);
  HeaderCardTexts t;
  // The place is a feed's text: bounded before it is copied into the title.
  const std::string_view place = text::bounded(report.place, text::kMaxLineBytes);
  if (const auto mark = report.serial_mark()) {
    t.title = fmt::format("{}{} ({})  {}", prefix, place, agency, *mark);
  } else {
    t.title = fmt::format("{}{} ({})", prefix, place, agency);
  }
  t.time = time_text::format_header_time(report.origin_ms);
  if (report.magnitude_assumed()) {
    t.magnitude = std::string(i18n::t("调查中"));
  } else {
    t.magnitude = fmt::format("M{:.1f}", report.magnitude);
  }
  t.depth = report.depth_label();
  return t;
}

std::size_t header_cards_that_fit(float top, float floor_y, float card_h, std::size_t live) {
  if (live == 0) return 0;
  const float room = floor_y - top + kCardGap;
  const float per_card = card_h + kCardGap;
  const float fit = room > 0.0F && per_card > 0.0F ? std::floor(room / per_card) : 0.0F;
  // Saturating: a huge room is as good as every card.
  const auto n = fit >= static_cast<float>(live) ? live : static_cast<std::size_t>(fit);
  return std::clamp<std::size_t>(n, 1, live);
}

namespace {

// The cards besides the pinned one, and the room they share.
struct Others {
  std::size_t count = 0;
  std::size_t room = 0;
};

bool holds(const std::vector<std::size_t>& slots, std::size_t slot) {
  return std::ranges::find(slots, slot) != slots.end();
}

Others others_of(std::size_t live, std::size_t room, std::optional<std::size_t> pinned) {
  const bool pin = pinned && *pinned < live;
  const std::size_t taken = pin && room > 0 ? 1 : 0;
  return {live - (pin ? 1 : 0), room - std::min(room, taken)};
}

}  // namespace

std::optional<std::size_t> header_home_slot(std::span<const EewReport* const> live,
                                            const tesk_core::AppSnapshot& snap) {
  if (!snap.home_quake()) return std::nullopt;
  return snap.home_quake()->index_in(live);
}

std::size_t header_page_count(std::size_t live, std::size_t room, std::optional<std::size_t> pinned) {
  const Others o = others_of(live, room, pinned);
  if (o.count == 0 || o.room == 0) return 1;
  return (o.count + o.room - 1) / o.room;
}

std::vector<std::size_t> header_page_slots(std::size_t live, std::size_t room, std::optional<std::size_t> pinned,
                                           std::size_t page) {
  room = std::min(room, live);
  const bool pin = pinned && *pinned < live && room > 0;
  const Others o = others_of(live, room, pin ? pinned : std::nullopt);
  const std::size_t pages = header_page_count(live, room, pin ? pinned : std::nullopt);
  // The last page moved up to stay whole: every page fills the room.
  const std::size_t first = std::min((page % pages) * o.room, o.count - std::min(o.count, o.room));
  std::vector<std::size_t> out;
  std::size_t other = 0;  // position among the cards besides the pinned one
  for (std::size_t k = 0; k < live; ++k) {
    if (pin && k == *pinned) {
      out.push_back(k);
      continue;
    }
    if (other >= first && other < first + o.room) out.push_back(k);
    ++other;
  }
  return out;
}

std::vector<std::size_t> HeaderPager::choose(std::size_t live, std::size_t room, std::optional<std::size_t> pinned,
                                             std::optional<std::size_t> focused, std::string_view focus_key,
                                             std::int64_t now_ms) {
  const std::size_t pages = header_page_count(live, room, pinned);
  if (page_ >= pages) page_ = 0;
  const auto shown = [&] { return header_page_slots(live, room, pinned, page_); };
  // A new layout (a quake more or less, a resized window, a tsunami card
  // taking room) starts from the focused card, as a new focus does.
  const Layout layout{live, room, pinned};
  const bool focus_moved = focus_key != focus_key_ || layout != layout_;
  if (focus_key != focus_key_) focus_key_ = std::string(focus_key);
  layout_ = layout;
  if (pages <= 1) {
    turn_at_ms_.reset();
    return shown();
  }
  // A wall clock set back would hold the page for as long.
  if (!turn_at_ms_ || *turn_at_ms_ - now_ms > kTurnMs) turn_at_ms_ = now_ms + kTurnMs;
  // The pinned card shows on every page: its focus leaves the pages turning.
  if (focus_moved && focused && *focused < live && focused != pinned) {
    if (!holds(shown(), *focused)) {
      for (std::size_t p = 0; p < pages; ++p) {
        if (holds(header_page_slots(live, room, pinned, p), *focused)) {
          page_ = p;
          break;
        }
      }
    }
    // Shown for a full period, as long as the camera stays on it.
    turn_at_ms_ = now_ms + kTurnMs;
  } else if (now_ms >= *turn_at_ms_) {
    page_ = (page_ + 1) % pages;
    turn_at_ms_ = now_ms + kTurnMs;
  }
  return shown();
}

EventHeaderDrawn draw_event_header(Context& ctx, const ImRect& area, tesk_core::AppSnapshot& snap,
                                   const tesk_travel::TravelEngine* travel, const IntensityIcons& icons,
                                   std::string_view scale_preference, tesk_map::MapViewport& map,
                                   std::int64_t now_ms, const tesk_config::UiConfig& ui, HeaderPager& pager,
                                   float floor_y) {
  const auto live = header_live_eews(snap, travel, now_ms, snap.clock());
  if (live.empty()) return {};

  const ImVec2 origin(area.Min.x + 12.0F, area.Min.y + 12.0F);
  ImGui::SetCursorScreenPos(origin);
  const float title_px = 16.0F;
  const float column_h = text::measure(ctx, "M", title_px).y + 2.0F + text::measure(ctx, "0", 14.0F).y + 2.0F +
                         text::measure(ctx, "M", 15.0F).y;
  const float inner_h = std::max(kBadgePx, column_h);
  const float card_h = inner_h + 16.0F;
  // Where the room above `floor_y` holds fewer cards than there are live
  // quakes, the card of the quake counted down at home stays, and the others
  // take turns in the room left; each card keeps its number, so a gap in
  // ①②③ says more are live.
  std::optional<std::size_t> focused_slot;
  for (std::size_t k = 0; k < live.size() && snap.focused() && !focused_slot; ++k) {
    if (tesk_core::same_stored_event(*snap.focused(), *live[k])) focused_slot = k;
  }
  const std::string focus_key = focused_slot ? tesk_core::cinema_event_key(*live[*focused_slot]) : std::string();
  const std::size_t room = header_cards_that_fit(origin.y, floor_y, card_h, live.size());
  const std::vector<std::size_t> slots =
      pager.choose(live.size(), room, header_home_slot(live, snap), focused_slot, focus_key, now_ms);
  const std::size_t shown = slots.size();
  // Only as tall as its cards, so the map below the column keeps the pointer.
  const float cards_h = static_cast<float>(shown) * (card_h + kCardGap);
  const ImVec2 size(364.0F, std::min(cards_h, std::max(area.GetHeight(), 120.0F)));
  constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                                      ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings;
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, kCardGap));
  std::optional<EewReport> pending;
  if (ImGui::BeginChild("event_header", size, false, kFlags)) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    for (const std::size_t k : slots) {
      const EewReport& r = *live[k];
      const auto peers = header_slot_peers(snap, travel, r.source, now_ms, snap.clock());
      const HeaderCardTexts t = header_card_texts(r, k, live.size());
      const bool highlight = snap.focused() && tesk_core::same_stored_event(*snap.focused(), r);
      const ImVec2 p0 = ImGui::GetCursorScreenPos();
      const ImVec2 p1(p0.x + kCardWidth + 20.0F, p0.y + card_h);
      dl->AddRectFilled(p0, p1, IM_COL32(28, 28, 32, 230), 6.0F);
      if (highlight) {
        dl->AddRect(p0, p1, IM_COL32(125, 249, 255, 255), 6.0F, 0, 1.5F);
      } else {
        dl->AddRect(p0, p1, IM_COL32(85, 85, 102, 255), 6.0F, 0, 1.0F);
      }
      // Badge, vertically centred.
      ImGui::SetCursorScreenPos(ImVec2(p0.x + 10.0F, p0.y + 8.0F + (inner_h - kBadgePx) * 0.5F));
      paint_intensity(ctx, icons, r.intensity_kind, r.level, r.intensity_text, kBadgePx, scale_preference);
      const float cx = p0.x + 10.0F + kBadgePx + 10.0F;
      const float text_w = kCardWidth - kBadgePx - 10.0F;
      float y = p0.y + 8.0F + (inner_h - column_h) * 0.5F;
      // Each line's box is recorded for tools and tests that check what
      // covers it.
      const auto line = [&](std::string_view field, ImVec2 at, std::string_view s, float px, ImU32 col,
                            ImFont* font = nullptr) {
        text::paint(ctx, *dl, at, text::Anchor::LeftTop, s, px, col, font);
        if (settings::ITEM_RECORDER != nullptr) {
          const ImVec2 box = text::measure(ctx, s, px, font);
          settings::ITEM_RECORDER->record(fmt::format("event_header:{}:{}", field, k),
                                          ImRect(at, ImVec2(at.x + box.x, at.y + box.y)));
        }
      };
      const std::string title = text::fit_with_ellipsis(ctx, t.title, title_px, text_w);
      line("title", ImVec2(cx, y), title, title_px, IM_COL32_WHITE);
      y += text::measure(ctx, "M", title_px).y + 2.0F;
      line("time", ImVec2(cx, y), t.time, 14.0F, IM_COL32_WHITE, ctx.fonts().mono());
      y += text::measure(ctx, "0", 14.0F).y + 2.0F;
      line("magnitude", ImVec2(cx, y), t.magnitude, 15.0F, IM_COL32_WHITE);
      const ImVec2 depth_size = text::measure(ctx, t.depth, 14.0F);
      line("depth", ImVec2(cx + text_w - depth_size.x, y), t.depth, 14.0F, IM_COL32(221, 221, 238, 255));
      if (settings::ITEM_RECORDER != nullptr) {
        settings::ITEM_RECORDER->record(fmt::format("event_header:card:{}", k), ImRect(p0, p1));
        // Which quake the card shows, by agency and event.
        settings::ITEM_RECORDER->record(fmt::format("event_header:quake:{}", tesk_core::cinema_event_key(r)),
                                        ImRect(p0, p1));
      }

      ImGui::SetCursorScreenPos(p0);
      const ImVec2 card_size(p1.x - p0.x, p1.y - p0.y);
      if (peers.size() >= 2) {
        ImGui::PushID("eew_hdr_cycle");
        ImGui::PushID(static_cast<int>(k));
        const ImRect bb(p0, p1);
        const ImGuiID id = ImGui::GetID("card");
        ImGui::ItemSize(card_size);
        if (ImGui::ItemAdd(bb, id)) {
          bool hovered = false;
          bool held = false;
          const bool pressed = ImGui::ButtonBehavior(bb, id, &hovered, &held, ImGuiButtonFlags_None);
          if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
          // Every quake has its own card: a click shows that one.
          if (pressed) pending = r;
        }
        ImGui::PopID();
        ImGui::PopID();
      } else {
        ImGui::Dummy(card_size);
      }
    }
  }
  ImGui::EndChild();
  ImGui::PopStyleVar(2);

  if (pending) {
    const double lon = pending->lon;
    const double lat = pending->lat;
    const WarningFlight to = warning_flight(*pending, ui, travel, now_ms, map.focus_side(), map.projection);
    snap.request_focus({.by = tesk_core::FocusBy::Hand, .report = std::move(*pending), .tab = tesk_core::ListKind::Eew});
    map.fly_to_focus(lon, lat, to.zoom, 0.9, to.centred);
    map.user_moved = false;
  }
  // The cards themselves, without the spacing under the last one.
  const ImVec2 covered(kCardWidth + 20.0F, std::min(cards_h - kCardGap, size.y));
  return {shown, live.size(), ImRect(origin, ImVec2(origin.x + covered.x, origin.y + covered.y))};
}

}  // namespace tesk_ui
