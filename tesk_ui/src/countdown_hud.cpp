/*
 * Draws the overlay in the bottom right corner of an area: a Beijing clock, a Tokyo clock above it
 * on request, and above those a countdown with a status line, the remaining time and the local
 * intensity. Small functions settle size, text and colours without drawing; the draw function
 * reads the snapshot and stacks the parts upwards from the bottom edge. The height formula and the
 * drawing steps share the same constants and must change together.
 */
#include "tesk_ui/countdown_hud.hpp"

#include "overlay_area.hpp"
#include "tesk_core/palette.hpp"
#include "tesk_ui/i18n.hpp"
#include "tesk_ui/text.hpp"
#include "tesk_ui/time_text.hpp"

#include <fmt/format.h>

#include <cmath>

namespace tesk_ui {

namespace {

constexpr float kWidth = 280.0F;
constexpr float kClockH = 36.0F;
constexpr float kCountdownH = 72.0F;

}  // namespace

// One clock alone takes 36 + 14 = 50; two clocks with a countdown take 72 + 72 + 14 = 158. The 14
// covers the gaps the drawing leaves between the parts.
float countdown_hud_height(bool has_countdown, bool tokyo_clock) {
  return (tokyo_clock ? 2.0F * kClockH : kClockH) + (has_countdown ? kCountdownH : 0.0F) + 6.0F + 8.0F;
}

// The bottom right corner stays fixed 4 units inside the area, so a second clock or a countdown
// makes the box grow upwards.
ImRect countdown_hud_rect(const ImRect& area, bool has_countdown, bool tokyo_clock) {
  const float h = countdown_hud_height(has_countdown, tokyo_clock);
  return {ImVec2(area.Max.x - 4.0F - kWidth, area.Max.y - 4.0F - h), ImVec2(area.Max.x - 4.0F, area.Max.y - 4.0F)};
}

// Negative seconds count as zero, and minutes are not wrapped into hours: 75 gives "1:15", 5 gives
// "0:05", -3 gives "0:00".
std::string countdown_text(std::int32_t secs) {
  const std::int32_t s = secs < 0 ? 0 : secs;
  return fmt::format("{}:{:02}", s / 60, s % 60);
}

// 11 is still yellow; 10 and everything below it, negatives included, takes the palette's danger
// colour.
theme::Color countdown_color(std::int32_t secs, const theme::ThemePalette& p) {
  return secs > 10 ? theme::Color{255, 235, 59} : p.danger;
}

// Dark text stands for a light theme, where the palette's own colours are readable; otherwise
// fixed light greys are used.
ClockColors clock_colors(const theme::ThemePalette& p) {
  if (p.text_is_dark()) return {p.text_muted, p.text};
  return {{204, 204, 204}, {255, 255, 255}};
}

OutlinedInk status_line_ink(const theme::ThemePalette& p) {
  if (p.text_is_dark()) return {p.text, {255, 255, 255, 170}};
  return {{255, 255, 255}, {0, 0, 0, 160}};
}

theme::Color countdown_chip_fill(const theme::ThemePalette& p) {
  // Near black, not the slate text colour: the red of the last ten seconds
  // is a mid-luminance colour and reaches 3:1 only on an almost black ground.
  if (p.text_is_dark()) return {20, 20, 24, 245};
  return {102, 102, 102, 128};
}

IntensityChipLook local_intensity_chip(const tesk_core::AppSnapshot& snap) {
  IntensityChipLook look;
  const std::uint8_t level = snap.local_intensity_level;
  if (!snap.local_intensity_text.empty()) {
    look.text = snap.local_intensity_text;
  } else {
    look.text = std::to_string(level);
  }
  // Level 0 never reaches the palette lookup: it gets a fixed dark fill, and the border keeps that
  // chip visible on a dark map.
  if (level == 0) {
    look.fill = {42, 42, 46};
    look.text_color = {255, 255, 255};
    look.border = true;
    return look;
  }
  const tesk_core::Rgb c = tesk_core::palette::color_for(snap.local_intensity_kind, level);
  look.fill = {c.r, c.g, c.b};
  // Weighted brightness from 0 to 255 picks the contrasting text: a fill of 255, 255, 0 gives
  // about 226, so black; 255, 0, 0 gives about 76, so white.
  const double luma = 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
  look.text_color = luma > 160.0 ? theme::Color{0, 0, 0} : theme::Color{255, 255, 255};
  return look;
}

void draw_countdown_hud(Context& ctx, const ImRect& area, const tesk_core::AppSnapshot& snap,
                        const theme::ThemePalette& palette, bool tokyo_clock, std::int64_t now_ms) {
  // A stored countdown of 0 still draws the block, with the arrived text; only an absent value
  // removes it.
  const bool has_countdown = snap.countdown_secs.has_value();
  const ImRect rect = countdown_hud_rect(area, has_countdown, tokyo_clock);
  detail::record_overlay("countdown_hud", rect);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  if (detail::begin_overlay("countdown_hud", rect, false)) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Right edge shared by the clock lines, floored to a whole pixel to keep the small text sharp.
    const float x = std::floor(rect.Max.x - 2.0F);
    // y is the top of the part being placed and only moves up from here.
    float y = rect.Max.y - 2.0F - kClockH;
    const ClockColors colors = clock_colors(palette);
    const ImU32 label_col = colors.label.u32();
    const ImU32 time_col = colors.time.u32();
    text::paint(ctx, *dl, ImVec2(x, std::floor(y + 12.0F)), text::Anchor::RightCenter, i18n::t("北京时间"), 13.0F, label_col);
    text::paint(ctx, *dl, ImVec2(x, std::floor(y + 28.0F)), text::Anchor::RightCenter,
                time_text::format_clock(now_ms, 8), 15.0F, time_col);
    y -= 2.0F;
    if (tokyo_clock) {
      y -= kClockH;
      text::paint(ctx, *dl, ImVec2(x, std::floor(y + 12.0F)), text::Anchor::RightCenter, i18n::t("东京时间"), 13.0F,
                  label_col);
      text::paint(ctx, *dl, ImVec2(x, std::floor(y + 28.0F)), text::Anchor::RightCenter,
                  time_text::format_clock(now_ms, 9), 15.0F, time_col);
      y -= 2.0F;
    }
    if (has_countdown) {
      const std::int32_t s = *snap.countdown_secs;
      // With two clocks y is 78 above the bottom, so the block starts at 156 of the 158 available.
      // The max keeps it from rising above the box if the constants change.
      const float top = std::max(y - 6.0F - kCountdownH, rect.Min.y);
      const float right = rect.Max.x;
      // Status line, right-aligned. Shown as stored in every language.
      const std::string_view status = s > 0 ? "S波即将到达" : "S波已到达";
      const ImVec2 status_size = text::measure(ctx, status, 14.0F);
      ImGui::SetCursorScreenPos(ImVec2(right - status_size.x, top));
      const OutlinedInk ink = status_line_ink(palette);
      outlined_label(ctx, status, ink.text, 14.0F, ink.outline);
      // The row below: time chip at the right, intensity chip to its left.
      const float row_top = top + status_size.y;
      const float row_h = 44.0F;
      const std::string time = countdown_text(s);
      const ImVec2 time_size = text::measure(ctx, time, 34.0F);
      // Centred in the 44 high row; the extra 12 and 4 are the padding of 6 at each side and 2
      // above and below the digits.
      const ImRect time_chip(ImVec2(right - time_size.x - 12.0F, row_top + (row_h - time_size.y - 4.0F) * 0.5F),
                             ImVec2(right, row_top + (row_h + time_size.y + 4.0F) * 0.5F));
      dl->AddRectFilled(time_chip.Min, time_chip.Max, countdown_chip_fill(palette).u32());
      ImGui::SetCursorScreenPos(ImVec2(time_chip.Min.x + 6.0F, time_chip.Min.y + 2.0F));
      outlined_label(ctx, time, countdown_color(s, palette), 34.0F);

      const IntensityChipLook chip = local_intensity_chip(snap);
      const std::string_view chip_text = text::bounded(chip.text, 64);
      const ImVec2 chip_size = text::measure(ctx, chip_text, 34.0F);
      // Measured from the time chip's left edge, so the intensity chip shifts left as the time
      // grows wider, keeping a gap of 6.
      const float chip_right = time_chip.Min.x - 6.0F;
      const ImRect chip_rect(ImVec2(chip_right - chip_size.x - 16.0F, time_chip.Min.y),
                             ImVec2(chip_right, time_chip.Min.y + chip_size.y + 4.0F));
      dl->AddRectFilled(chip_rect.Min, chip_rect.Max, chip.fill.u32());
      if (chip.border) dl->AddRect(chip_rect.Min, chip_rect.Max, IM_COL32_WHITE, 0.0F, 0, 1.0F);
      text::paint(ctx, *dl, ImVec2(chip_rect.Min.x + 8.0F, chip_rect.Min.y + 2.0F), text::Anchor::LeftTop, chip_text,
                  34.0F, chip.text_color.u32());
    }
  }
  // Runs even when begin_overlay returned false, as does the pop that balances the style push
  // above.
  detail::end_overlay();
  ImGui::PopStyleVar();
}

}  // namespace tesk_ui
