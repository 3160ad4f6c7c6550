/*
 * Builds and draws the typhoon card. A record comes from the hovered typhoon or, without one, from
 * the first of the list; it becomes a title and five body lines, drawn as a coloured strip above a
 * body box. Body lines are known by their index, so the order in which typhoon_card_texts adds
 * them and the order in which draw_typhoon_card gives them up belong together. A click on the
 * strip is handed back to the caller as a position.
 */
#include "tesk_ui/typhoon_card.hpp"

#include "overlay_area.hpp"
#include "tesk_core/typhoon.hpp"
#include "tesk_ui/i18n.hpp"
#include "tesk_ui/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace tesk_ui {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Two bytes as an unsigned decimal number, a leading "+" allowed.
std::optional<unsigned> parse_two(std::string_view s) {
  if (s.size() != 2) return std::nullopt;
  if (is_digit(s[0]) && is_digit(s[1])) return static_cast<unsigned>((s[0] - '0') * 10 + (s[1] - '0'));
  if (s[0] == '+' && is_digit(s[1])) return static_cast<unsigned>(s[1] - '0');
  return std::nullopt;
}

}  // namespace

std::optional<TyphoonCardRecord> typhoon_card_record(const std::optional<tesk_map::overlay::TyphoonHoverHit>& hover,
                                                     std::span<const tesk_core::TyphoonInfo> typhoons,
                                                     bool typhoons_shown) {
  // A hover wins even when typhoons_shown is false or the list is empty.
  if (hover) return *hover;
  if (!typhoons_shown || typhoons.empty()) return std::nullopt;
  const tesk_core::TyphoonInfo& t = typhoons.front();
  // The last track point completes or replaces fields of the summary. It may be missing, so the
  // uses below test p first.
  const tesk_core::TyphoonTrackPoint* p = t.points.empty() ? nullptr : &t.points.back();
  TyphoonCardRecord r;
  r.id = t.id;
  r.name = t.name;
  // Grade and power come from the summary first and the track point second; direction, wind,
  // pressure and speed go the other way round. A number of zero or less counts as absent: a point
  // with wind 0 beside a summary with 35 gives 35. Time is taken from the point alone.
  r.grade = !t.grade.empty() ? t.grade : (p != nullptr ? p->grade : std::string());
  r.time = p != nullptr ? p->time : std::string();
  r.move_direction = (p != nullptr && !p->move_direction.empty()) ? p->move_direction : t.move_direction;
  r.lon = t.lon;
  r.lat = t.lat;
  r.wind_speed = (p != nullptr && p->wind_speed > 0.0) ? p->wind_speed : t.wind_speed;
  r.pressure_hpa = (p != nullptr && p->pressure_hpa > 0.0) ? p->pressure_hpa : t.pressure_hpa;
  r.move_speed = (p != nullptr && p->move_speed > 0.0) ? p->move_speed : t.move_speed;
  r.power = t.power > 0 ? t.power : (p != nullptr ? p->power : 0);
  return r;
}

// Finds the first date with an hour after it and shortens it to day and hour. "2026-09-05T14:00"
// has its day at index 8 and its hour at 11, giving "5日14时" without the leading zero. Where no
// position fits, as with a date that has no hour, the text comes back whole.
std::string typhoon_short_time(std::string_view time) {
  if (time.size() < 10) return std::string(time);
  for (std::size_t p = 0; p + 10 <= time.size(); ++p) {
    if (!(is_digit(time[p]) && is_digit(time[p + 1]) && is_digit(time[p + 2]) && is_digit(time[p + 3]))) continue;
    if (time[p + 4] != '-' && time[p + 4] != '/') continue;
    const auto day = parse_two(time.substr(p + 8, 2));
    if (!day) continue;
    std::size_t q = p + 10;
    while (q < time.size() && (time[q] == 'T' || time[q] == ' ')) ++q;
    if (q + 2 > time.size() || !is_digit(time[q]) || !is_digit(time[q + 1])) continue;
    const unsigned hour = static_cast<unsigned>((time[q] - '0') * 10 + (time[q + 1] - '0'));
    return fmt::format("{}日{}时", *day, hour);
  }
  return std::string(time);
}

// The lines are added in a fixed order: 0 number, 1 position, 2 wind, 3 pressure, 4 motion.
// Changing it means changing kKeepOrder as well. Wind 33.4 with power 12 gives "33 m/s (12级)";
// without a wind it is "— (12级)".
TyphoonCardTexts typhoon_card_texts(const TyphoonCardRecord& rec) {
  TyphoonCardTexts t;
  const std::string short_time = typhoon_short_time(text::bounded(rec.time, 128));
  const std::string_view grade = text::bounded(rec.grade, 128);
  const std::string_view name = text::bounded(rec.name, 128);
  t.title = short_time.empty() ? fmt::format("{} {}", grade, name) : fmt::format("{} {}  {}", grade, name, short_time);
  const std::string power = rec.power > 0 ? fmt::format("{}级", rec.power) : std::string("—");
  const std::string wind =
      rec.wind_speed > 0.0 ? fmt::format("{:.0f} m/s ({})", rec.wind_speed, power) : fmt::format("— ({})", power);
  const std::string pressure = rec.pressure_hpa > 0.0 ? fmt::format("{:.0f} hPa", rec.pressure_hpa) : std::string("—");
  std::string motion;
  // With a direction given, the speed is printed even when it is 0; without one, a dash takes its
  // place if there is a speed.
  if (!rec.move_direction.empty()) {
    motion = fmt::format("{} ({:.0f} KM/H)", text::bounded(rec.move_direction, 64), rec.move_speed);
  } else if (rec.move_speed > 0.0) {
    motion = fmt::format("— ({:.0f} KM/H)", rec.move_speed);
  } else {
    motion = "—";
  }
  t.lines.push_back(i18n::fill(i18n::t("编号: {}"), text::bounded(rec.id, 64)));
  t.lines.push_back(fmt::format("中心位置: ({:.1f}°N, {:.1f}°E)", rec.lat, rec.lon));
  t.lines.push_back(fmt::format("最大风速: {}", wind));
  t.lines.push_back(fmt::format("中心气压: {}", pressure));
  t.lines.push_back(fmt::format("移动速度: {}", motion));
  return t;
}

// Scales a channel by 0.85 and rounds it, as a premultiplied colour would hold it, then divides by
// the alpha of 217 to get a straight colour again. 200 goes to 170 and back to 200. The rounding
// can shift a channel by one: 3 stays 3 after scaling, then 3 * 255 / 217 = 3.5 becomes 4.
theme::Color typhoon_strip_color(tesk_core::Rgb accent) {
  constexpr int kAlpha = 217;
  const auto straight = [](std::uint8_t c) {
    const double stored = std::clamp(std::trunc(c * 0.85 + 0.5), 0.0, 255.0);
    return static_cast<std::uint8_t>(std::clamp(std::lround(stored * 255.0 / kAlpha), 0L, 255L));
  };
  return {straight(accent.r), straight(accent.g), straight(accent.b), kAlpha};
}

TyphoonCardDrawn draw_typhoon_card(Context& ctx, const ImRect& area, const std::optional<TyphoonCardRecord>& record,
                                   const std::optional<ImRect>& realtime_card,
                                   const std::optional<ImRect>& left_column, const ImRect& hud,
                                   const theme::ThemePalette& palette) {
  if (!record) return {};
  const TyphoonCardRecord& rec = *record;
  const float base = realtime_card ? realtime_card->Max.y - area.Min.y : 12.0F;
  // Where the whole card does not fit above the clocks and countdown, it
  // gives up body lines, the number first, then the motion, the pressure;
  // with fewer than the position and the wind it is not drawn.
  constexpr std::array<std::size_t, 5> kKeepOrder = {1, 2, 3, 4, 0};
  constexpr std::size_t kFewestLines = 2;
  std::optional<ImRect> placed;
  std::size_t shown = kKeepOrder.size();
  // The heights tried are 120, 104, 88 and 72, 16 less for each line given up. When none fits, the
  // loop ends with placed still empty.
  for (; shown >= kFewestLines; --shown) {
    const float dropped = static_cast<float>(kKeepOrder.size() - shown) * 16.0F;
    placed = detail::place_right_card(area, ImVec2(240.0F, 120.0F - dropped), base + 14.0F, left_column, hud);
    if (placed) break;
  }
  if (!placed) return {};
  std::array<bool, 5> keep{};
  for (std::size_t i = 0; i < shown; ++i) keep[kKeepOrder[i]] = true;
  const ImRect card = *placed;
  const TyphoonCardTexts t = typhoon_card_texts(rec);
  const tesk_core::Rgb accent = tesk_core::typhoon_color_rgb(rec.grade, rec.power);
  const bool light = palette.text_is_dark();
  std::optional<tesk_map::LonLat> picked;
  // One pixel of room for the outlines drawn outside the card.
  const ImRect bounds(ImVec2(card.Min.x - 1.0F, card.Min.y - 1.0F), ImVec2(card.Max.x + 1.0F, card.Max.y + 1.0F));
  if (detail::begin_overlay("typhoon_detail_card", bounds, true)) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImRect strip(card.Min, ImVec2(card.Max.x, card.Min.y + 26.0F));
    const ImRect body(ImVec2(card.Min.x, strip.Max.y + 2.0F), ImVec2(card.Max.x, card.Max.y));
    dl->AddRectFilled(strip.Min, strip.Max, typhoon_strip_color(accent).u32(), 4.0F);
    dl->AddRect(ImVec2(strip.Min.x - 0.5F, strip.Min.y - 0.5F), ImVec2(strip.Max.x + 0.5F, strip.Max.y + 0.5F),
                light ? IM_COL32(107, 114, 128, 255) : IM_COL32(170, 170, 187, 255), 4.0F, 0, 1.0F);
    theme::Color body_fill = palette.surface;
    body_fill.a = 240;
    dl->AddRectFilled(body.Min, body.Max, body_fill.u32(), 4.0F);
    dl->AddRect(ImVec2(body.Min.x - 0.5F, body.Min.y - 0.5F), ImVec2(body.Max.x + 0.5F, body.Max.y + 0.5F),
                light ? IM_COL32(197, 203, 211, 255) : IM_COL32(68, 72, 88, 255), 4.0F, 0, 1.0F);
    const std::string title = text::fit_with_ellipsis(ctx, t.title, 13.0F, card.GetWidth() - 16.0F);
    text::paint(ctx, *dl, ImVec2(card.Min.x + 8.0F, (strip.Min.y + strip.Max.y) * 0.5F), text::Anchor::LeftCenter,
                title, 13.0F, IM_COL32_WHITE);
    float y = body.Min.y + 4.8F;
    for (std::size_t i = 0; i < t.lines.size(); ++i) {
      // Skipped before y moves on, so the next kept line closes the gap. The recorded name keeps
      // the index of the text, whatever was dropped above it.
      if (i < keep.size() && !keep[i]) continue;
      const std::string line = text::fit_with_ellipsis(ctx, t.lines[i], 12.0F, card.GetWidth() - 16.0F);
      text::paint(ctx, *dl, ImVec2(card.Min.x + 8.0F, y), text::Anchor::LeftTop, line, 12.0F, palette.text.u32());
      detail::record_overlay(fmt::format("typhoon_card:line:{}", i),
                             ImRect(ImVec2(card.Min.x + 8.0F, y), ImVec2(card.Max.x - 8.0F, y + 12.0F)));
      y += 16.0F;
    }
    ImGui::SetCursorScreenPos(strip.Min);
    // The button stands first in the condition, so it is submitted whether or not the record has a
    // position, and the hover test below refers to it. A click without a usable position picks
    // nothing.
    if (ImGui::InvisibleButton("typhoon_hdr_click", strip.GetSize()) &&
        tesk_core::has_position(rec.lat, rec.lon) && std::isfinite(rec.lat) && std::isfinite(rec.lon)) {
      picked = tesk_map::LonLat{rec.lon, rec.lat};
    }
    if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  }
  detail::end_overlay();
  detail::record_overlay("typhoon_card", card);
  return {card, picked};
}

}  // namespace tesk_ui
