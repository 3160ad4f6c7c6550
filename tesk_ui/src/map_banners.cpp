/*
 * Paints the panels that lie over the map: the basemap loading notice, the prompt shown during a
 * map pick, the tsunami card and the intensity colour legend. The draw functions keep no state of
 * their own; they work from the area and data passed in, and pair begin_overlay with end_overlay
 * even when begin_overlay returns false. The tsunami card and the legend return the rectangle they
 * take, so the caller can keep later panels and the focus framing clear of it. That fixes an
 * order: header first, then the tsunami card under it, then the legend, which gives way to the
 * cards already placed.
 */
#include "tesk_ui/map_banners.hpp"

#include "overlay_area.hpp"
#include "tesk_core/palette.hpp"
#include "tesk_ui/i18n.hpp"
#include "tesk_ui/text.hpp"
#include "tesk_ui/time_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace tesk_ui {

// Text supplied in basemap.text wins over the built-in translated message, for loading and for
// failure alike; only failure changes the colour.
void draw_map_load_banner(Context& ctx, const ImRect& area, const theme::ThemePalette& palette,
                          const BasemapProgress& basemap) {
  std::string_view shown;
  theme::Color color = palette.text_muted;
  switch (basemap.status) {
    case BasemapLoad::Loading:
    case BasemapLoad::WorldReady:
      shown = basemap.text.empty() ? i18n::t("正在加载底图…") : std::string_view(basemap.text);
      break;
    case BasemapLoad::Failed:
      shown = basemap.text.empty() ? i18n::t("底图加载失败") : std::string_view(basemap.text);
      color = palette.danger;
      break;
    // Returning here, before begin_overlay, means there is no overlay to close.
    case BasemapLoad::Idle:
    case BasemapLoad::Done:
      return;
  }
  const float cx = (area.Min.x + area.Max.x) * 0.5F;
  // The widest the banner can get is 260 points. The text is cut at 236, and the frame adds 12 on
  // both sides, so the longest line fills the rectangle exactly and a shorter one gives a narrower
  // frame from the same left edge.
  const ImRect rect(ImVec2(cx - 120.0F, area.Min.y + 10.0F), ImVec2(cx + 140.0F, area.Min.y + 46.0F));
  if (detail::begin_overlay("map_load_banner", rect, false)) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const std::string line = text::fit_with_ellipsis(ctx, shown, 12.0F, rect.GetWidth() - 24.0F);
    const ImVec2 size = text::measure(ctx, line, 12.0F);
    const ImRect frame(rect.Min, ImVec2(rect.Min.x + size.x + 24.0F, rect.Min.y + size.y + 12.0F));
    dl->AddRectFilled(frame.Min, frame.Max, palette.banner_bg.u32(), 8.0F);
    dl->AddRect(frame.Min, frame.Max, palette.hairline.u32(), 8.0F, 0, 1.0F);
    text::paint(ctx, *dl, ImVec2(frame.Min.x + 12.0F, frame.Min.y + 6.0F), text::Anchor::LeftTop, line, 12.0F,
                color.u32());
  }
  detail::end_overlay();
}

std::string_view pick_banner_text(settings::PickTarget target) {
  return target == settings::PickTarget::Home ? i18n::t("点击地图设置本机位置（Esc 取消）")
                                              : i18n::t("点击地图设置默认视口（Esc 取消）");
}

void draw_map_pick_banner(Context& ctx, const ImRect& area, const theme::ThemePalette& palette,
                          settings::PickTarget target) {
  const float cx = (area.Min.x + area.Max.x) * 0.5F;
  const ImRect rect(ImVec2(cx - 140.0F, area.Min.y + 44.0F), ImVec2(cx + 140.0F, area.Min.y + 84.0F));
  if (detail::begin_overlay("map_pick_banner", rect, false)) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // The frame spans the area's width, so the banner sits centred over the
    // map whatever the language; a text wider than the area is cut, never
    // wrapped out of it.
    const std::string line = text::fit_with_ellipsis(ctx, pick_banner_text(target), 13.0F, rect.GetWidth() - 24.0F);
    const ImVec2 size = text::measure(ctx, line, 13.0F);
    const ImRect frame(rect.Min, ImVec2(rect.Max.x, std::min(rect.Min.y + size.y + 12.0F, rect.Max.y)));
    dl->AddRectFilled(frame.Min, frame.Max, palette.banner_bg.u32(), 8.0F);
    dl->AddRect(frame.Min, frame.Max, palette.accent.u32(), 8.0F, 0, 1.0F);
    text::paint(ctx, *dl, ImVec2(frame.Min.x + 12.0F, frame.Min.y + 6.0F), text::Anchor::LeftTop, line, 13.0F,
                palette.text.u32());
  }
  detail::end_overlay();
}

// Grades are matched exactly, case included. Anything else, an empty grade too, gets the last and
// mildest style, so callers need no error path. The advice is source text: both the measuring and
// the drawing code pass it through i18n::t.
TsunamiStyle tsunami_style(std::string_view grade) {
  if (grade == "MajorWarning" || grade == "Major") {
    return {{192, 0, 192}, {192, 0, 192, 230}, {255, 255, 255}, {248, 250, 252},
            "大海啸警报：请立即撤离到高处或坚固建筑。"};
  }
  if (grade == "Warning") {
    return {{255, 0, 0}, {255, 0, 0, 230}, {255, 255, 255}, {248, 250, 252}, "海啸警报：海岸附近请立即撤离。"};
  }
  if (grade == "Watch") {
    return {{255, 255, 0}, {20, 20, 24, 230}, {255, 255, 102}, {229, 231, 235}, "海啸注意报：注意海面异常，远离海岸。"};
  }
  return {{0, 229, 255}, {12, 24, 40, 235}, {125, 249, 255}, {209, 213, 219},
          "海面可能发生些许变动，但无需采取特殊防灾措施。"};
}

// Picks the colour of the rule between the notice and its area list. Where border and fill are the
// same red, the border colour would vanish into the card, so the rule takes the text colour
// instead.
theme::Color tsunami_divider_color(const TsunamiStyle& style) {
  // Three to one is what a thin rule needs to be seen.
  return theme::contrast_ratio(style.border, style.fill) >= 3.0 ? style.border : style.text;
}

// The title test hides a notice only when its area list is empty as well; with areas, the same
// title is shown. The map area asks this before it reserves header room, and draw_tsunami_banner
// asks it again before drawing, so room is reserved under the same condition that lets the card
// draw.
bool tsunami_card_visible(const std::optional<tesk_core::TsunamiInfo>& notice) {
  if (!notice || notice->is_cancel) return false;
  return !(notice->areas.empty() && notice->title.find("海啸信息") != std::string::npos);
}

namespace {

// With kTsunamiPad on both sides this makes a frame 360 wide, 4 less than the 364 of the overlay
// that holds it.
constexpr float kTsunamiContentW = 340.0F;
constexpr float kTsunamiMaxH = 220.0F;
constexpr float kTsunamiPad = 10.0F;
// Serves both as the text size of the area list and as its line pitch: the least height and the
// whole-line cut both count lines in this unit.
constexpr float kAreaLinePx = 12.0F;

// Shared by the height estimate and the painter so that both work on the same words. An empty
// title falls back to the grade's Chinese name.
std::string tsunami_headline(const tesk_core::TsunamiInfo& n) {
  const std::string_view grade_zh = tesk_core::tsunami_grade_zh(n.grade);
  return fmt::format("{}生效中", n.title.empty() ? grade_zh : text::bounded(n.title, 256));
}

}  // namespace

// The fixed parts add up to 48 points, or 50 with an expiry line; the measured text heights come
// on top. The gaps repeat those in draw_tsunami_banner, so a change to one needs the same change
// in the other, or the header will reserve the wrong room.
float tsunami_card_least_height(Context& ctx, const tesk_core::TsunamiInfo& n) {
  // Laid out as the card lays it out: the headline, the advice, the expiry,
  // the rule, and one line of area names, inside the frame's margins.
  const std::string headline = text::fit_with_ellipsis(ctx, tsunami_headline(n), 16.0F, kTsunamiContentW);
  float h = kTsunamiPad + text::measure(ctx, headline, 16.0F).y;
  h += 4.0F + text::measure_wrapped(ctx, i18n::t(tsunami_style(n.grade).advice), 12.5F, kTsunamiContentW).y;
  if (n.expire_ms > 0) {
    const std::string expiry = text::fit_with_ellipsis(ctx, tsunami_expiry_line(n.expire_ms), 11.5F, kTsunamiContentW);
    h += 2.0F + text::measure(ctx, expiry, 11.5F).y;
  }
  return h + 6.0F + 2.0F + 4.0F + kAreaLinePx + kTsunamiPad;
}

// Formats the expiry to the minute at offset 8, and gives a dash in place of the time when the
// conversion yields nothing.
std::string tsunami_expiry_line(std::int64_t expire_ms) {
  const auto c = time_text::civil_at_offset(expire_ms, 8);
  if (!c) return std::string(i18n::t("预计解除 —"));
  return fmt::format("预计解除 {:04}/{:02}/{:02} {:02}:{:02}", c->year, c->month, c->day, c->hour, c->minute);
}

// Returns the frame as painted, which can be shorter than the overlay's rectangle, or nothing when
// no card is drawn.
std::optional<ImRect> draw_tsunami_banner(Context& ctx, const ImRect& area,
                                          const std::optional<tesk_core::TsunamiInfo>& notice,
                                          const std::optional<ImRect>& header_column, const ImRect& hud) {
  if (!tsunami_card_visible(notice)) return std::nullopt;
  const tesk_core::TsunamiInfo& n = *notice;
  const TsunamiStyle style = tsunami_style(n.grade);
  // Under the cards the header drew, whatever their number and height.
  const float top = header_column ? header_column->Max.y + detail::kPanelGap : area.Min.y + 12.0F;
  ImRect rect(ImVec2(area.Min.x + 12.0F, top), ImVec2(area.Min.x + 12.0F + 364.0F, top + kTsunamiMaxH));
  // A long area list is cut where the card ends: above the clocks and
  // countdown where they share the card's width, inside the map; but never
  // before the first area names, for which the header leaves room.
  const float floor = detail::left_column_floor(area, hud);
  // With top 100 and a least height of 110, the bottom may lie between 210 and 320: a floor of 250
  // is used as it is, 180 becomes 210 and 400 becomes 320. Capping the least height at
  // kTsunamiMaxH keeps the lower bound from passing the upper one, which std::clamp requires.
  rect.Max.y = std::clamp(floor, top + std::min(tsunami_card_least_height(ctx, n), kTsunamiMaxH), rect.Max.y);
  if (!detail::begin_overlay("tsunami_banner", rect, false)) {
    detail::end_overlay();
    return std::nullopt;
  }
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float content_w = kTsunamiContentW;
  const std::string_view grade_zh = tesk_core::tsunami_grade_zh(n.grade);
  const std::string headline = tsunami_headline(n);
  const std::string_view area_line =
      (n.area_text.empty() || n.area_text == "—") ? grade_zh : std::string_view(n.area_text);

  // Lay out first, then paint the frame behind the content.
  const ImVec2 p0(rect.Min.x + kTsunamiPad, rect.Min.y + kTsunamiPad);
  // The frame's height is known only after the content is laid out, yet it must lie behind it.
  // Content goes to channel 1, the frame later to channel 0, and the merge puts them in that
  // order.
  dl->ChannelsSplit(2);
  dl->ChannelsSetCurrent(1);
  ImGui::SetCursorScreenPos(p0);
  // With no item spacing, the Dummy items alone make the vertical gaps, which keeps the layout
  // equal to the sum in tsunami_card_least_height.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  ImGui::BeginGroup();
  text::sized_label(ctx, headline, 16.0F, style.headline.u32(), content_w);
  detail::record_overlay("tsunami_card:headline", ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()));
  ImGui::Dummy(ImVec2(0, 4.0F));
  text::sized_label(ctx, i18n::t(style.advice), 12.5F, style.text.u32(), 0.0F, content_w);
  if (n.expire_ms > 0) {
    ImGui::Dummy(ImVec2(0, 2.0F));
    text::sized_label(ctx, tsunami_expiry_line(n.expire_ms), 11.5F, style.text.u32(), content_w);
  }
  ImGui::Dummy(ImVec2(0, 6.0F));
  const ImVec2 bar = ImGui::GetCursorScreenPos();
  dl->AddRectFilled(bar, ImVec2(bar.x + content_w, bar.y + 2.0F), tsunami_divider_color(style).u32());
  // Drawing into the draw list does not move the layout cursor, so this item takes up the rule's
  // height.
  ImGui::Dummy(ImVec2(content_w, 2.0F));
  ImGui::Dummy(ImVec2(0, 4.0F));
  // Area lists can be long: wrapped, and cut after the last whole line that
  // fits above the card's bottom margin.
  const ImVec2 area_at = ImGui::GetCursorScreenPos();
  // (A hair of slack: the header leaves exactly one line's room, which
  // rounding must not take away.)
  const float whole_lines =
      std::max(std::floor((rect.Max.y - kTsunamiPad - area_at.y) / kAreaLinePx + 0.001F), 0.0F);
  // Clipping hides the surplus lines but does not shorten the label's layout, so the group can
  // reach below the card; the frame's bottom is limited separately for that reason.
  ImGui::PushClipRect(area_at, ImVec2(area_at.x + content_w, area_at.y + whole_lines * kAreaLinePx + 1.0F), true);
  text::sized_label(ctx, text::bounded(area_line, 600), kAreaLinePx, style.text.u32(), 0.0F, content_w);
  ImGui::PopClipRect();
  // Its first line (the first area names), where it shows whole.
  if (whole_lines >= 1.0F) {
    detail::record_overlay("tsunami_card:area",
                           ImRect(area_at, ImVec2(ImGui::GetItemRectMax().x, area_at.y + kAreaLinePx)));
  }
  ImGui::EndGroup();
  ImGui::PopStyleVar();
  // After EndGroup the last item is the whole group, so this is the lower right corner of all the
  // content.
  const ImVec2 content_max = ImGui::GetItemRectMax();
  dl->ChannelsSetCurrent(0);
  // The width is fixed, while the bottom follows the content until it meets the overlay's end,
  // less one point.
  const ImVec2 frame_max(p0.x + content_w + kTsunamiPad, std::min(content_max.y + kTsunamiPad, rect.Max.y - 1.0F));
  dl->AddRectFilled(rect.Min, frame_max, style.fill.u32(), 6.0F);
  dl->AddRect(rect.Min, frame_max, style.border.u32(), 6.0F, 0, 2.0F);
  dl->ChannelsMerge();
  detail::end_overlay();
  detail::record_overlay("tsunami_card", ImRect(rect.Min, frame_max));
  return ImRect(rect.Min, frame_max);
}

// Palettes with dark text use the muted ink throughout; the fainter ink appears only with light
// text.
LegendInk legend_ink(const theme::ThemePalette& palette) {
  if (palette.text_is_dark()) return {palette.text_muted, palette.text_muted, palette.text_muted};
  return {palette.text_muted, palette.text_faint, palette.text_muted};
}

// Draws two colour columns side by side, levels 12 to 1 on the left and the labelled bands on the
// right. If any rectangle in keep_clear overlaps its corner, the whole legend is left out rather
// than moved or shortened.
std::optional<ImRect> draw_legend_bar(Context& ctx, const ImRect& area, const theme::ThemePalette& palette,
                                      std::span<const ImRect> keep_clear) {
  const LegendInk ink = legend_ink(palette);
  // The second value is the index handed to instrumental_band_rgb. The indices are unevenly
  // spaced, so they cannot be worked out from the row.
  static constexpr std::array<std::pair<std::string_view, std::size_t>, 13> kBands{{
      {"7", 20}, {"6+", 19}, {"6-", 18}, {"5+", 17}, {"5-", 16}, {"4", 15}, {"3", 13},
      {"2", 11}, {"1", 9}, {"0", 7}, {"-1", 5}, {"-2", 3}, {"-3", 0},
  }};
  // Of the 243 points of height, 13 rows of 17 take 221 and the gap under the title 2, which
  // leaves 20 for the title. Another row or a larger pitch needs a taller rectangle.
  const ImRect rect(ImVec2(area.Min.x + 4.0F, area.Max.y - 247.0F), ImVec2(area.Min.x + 80.0F, area.Max.y - 4.0F));
  // Where a card reaches down into the legend's corner (a tsunami card under
  // two warning cards in a short window), the card's text comes first.
  if (std::ranges::any_of(keep_clear, [&](const ImRect& r) { return r.Overlaps(rect); })) return std::nullopt;
  detail::record_overlay("legend", rect);
  if (detail::begin_overlay("legend_bar", rect, false)) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 title_size = text::measure(ctx, i18n::t("图例"), 15.0F);
    text::paint(ctx, *dl, ImVec2(rect.Min.x + 38.0F, rect.Min.y), text::Anchor::CenterTop, i18n::t("图例"), 15.0F,
                ink.title.u32());
    const float x0 = rect.Min.x;
    const float y0 = rect.Min.y + title_size.y + 2.0F;
    for (int r = 0; r < 13; ++r) {
      const float row_top = y0 + 17.0F * static_cast<float>(r);
      // The swatches run from 1.5 to 15.5 within the row, so 8.5 centres the labels on them.
      const float mid = row_top + 8.5F;
      // The left column has one row fewer: row 0 is level 12, row 11 is level 1, and the last row
      // shows only a band.
      if (r < 12) {
        const auto level = static_cast<std::uint8_t>(12 - r);
        const std::string num = std::to_string(level);
        text::paint(ctx, *dl, ImVec2(x0 + 18.0F, mid), text::Anchor::RightCenter, num, 12.0F, ink.level.u32());
        const tesk_core::Rgb c = tesk_core::palette::cn_intensity_rgb(level);
        dl->AddRectFilled(ImVec2(x0 + 18.0F, row_top + 1.5F), ImVec2(x0 + 32.0F, row_top + 15.5F),
                          IM_COL32(c.r, c.g, c.b, 255), 2.0F);
      }
      const auto& [label, band] = kBands[static_cast<std::size_t>(r)];
      const tesk_core::Rgb c = tesk_core::palette::instrumental_band_rgb(band);
      dl->AddRectFilled(ImVec2(x0 + 34.0F, row_top + 1.5F), ImVec2(x0 + 48.0F, row_top + 15.5F),
                        IM_COL32(c.r, c.g, c.b, 255), 2.0F);
      text::paint(ctx, *dl, ImVec2(x0 + 48.0F, mid), text::Anchor::LeftCenter, label, 12.0F, ink.band.u32());
    }
  }
  detail::end_overlay();
  return rect;
}

}  // namespace tesk_ui
