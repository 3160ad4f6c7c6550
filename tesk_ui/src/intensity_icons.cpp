/*
 * Draws square intensity badges for two scales, from textures made out of SVG or, where a texture
 * is missing, as a coloured square with text. ensure fills the two maps through load_set and
 * get_ex looks them up, so pictures show only once ensure has run. paint_intensity draws a grey
 * mark for a report without a value and passes real readings to paint_reading_intensity, which
 * settles the scale before choosing picture or text.
 */
#include "tesk_ui/intensity_icons.hpp"

#include "tesk_core/intensity.hpp"
#include "tesk_core/palette.hpp"
#include "tesk_ui/text.hpp"
#include "tesk_util/log_target.hpp"
#include "tesk_util/text.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tesk_ui::intensity_icons {

namespace mi = tesk_map::marker_icons;

void load_set(const std::shared_ptr<mi::TextureSink>& sink, std::string_view prefix, std::span<const BadgeEntry> entries,
              std::map<std::uint8_t, mi::Texture>& out) {
  if (!sink) return;
  for (const BadgeEntry& e : entries) {
    const std::string name = fmt::format("{}/{}", prefix, e.level);
    auto tex = mi::load_svg_texture(sink, name, e.svg);
    // A failed badge leaves its level out of the map; get_ex then finds nothing and the painter
    // falls back to text.
    if (!tex) continue;
    out.insert_or_assign(e.level, std::move(*tex));
  }
}

void IntensityIcons::ensure(const std::shared_ptr<mi::TextureSink>& sink) {
  if (loaded) return;
  // Set before loading, so a failed badge is not retried, nor the warning repeated, on each later
  // call.
  loaded = true;
  std::vector<BadgeEntry> jma;
  for (std::uint8_t l = 0; l <= 9; ++l) jma.push_back({l, mi::shindo_badge_svg(l)});
  std::vector<BadgeEntry> cn;
  for (std::uint8_t l = 1; l <= 12; ++l) cn.push_back({l, mi::csis_badge_svg(l)});
  load_set(sink, "quorvel/shindo", jma, shindo);
  load_set(sink, "quorvel/csis", cn, csis);
  // The loops offer 10 and 12 levels, so a smaller map means some badge is absent.
  if (shindo.size() < 10 || csis.size() < 12) {
    tesk_util::log::line(spdlog::level::warn, "tesk_ui::intensity_icons", "部分烈度/震度 SVG 未能加载，将回退为色块文字");
  }
}

std::optional<ImTextureID> IntensityIcons::get_ex(tesk_core::IntensityKind kind, std::uint8_t level) const {
  const bool jma = kind == tesk_core::IntensityKind::Jma;
  const auto& set = jma ? shindo : csis;
  // Levels are clamped to the keys ensure offers: Jma 11 becomes 9, while on the other scale 0
  // becomes 1 and 15 becomes 12.
  const std::uint8_t key = jma ? std::min<std::uint8_t>(level, 9) : (level == 0 ? 1 : std::min<std::uint8_t>(level, 12));
  const auto it = set.find(key);
  if (it == set.end()) return std::nullopt;
  return it->second.id();
}

bool has_no_intensity(tesk_core::IntensityKind kind, std::uint8_t level, std::string_view text) {
  // Level 0 alone is ambiguous, as it can be a real reading; the text decides.
  return level == 0 && !tesk_core::intensity::is_scale_reading(kind, text);
}

float fallback_text_px(std::string_view text, float badge_px) {
  // Counts characters, not bytes: on a 40 px badge two characters get 18 px, three get 11.2 px.
  return tesk_util::text::char_count(text) < 3 ? 0.45F * badge_px : 0.28F * badge_px;
}

}  // namespace tesk_ui::intensity_icons

namespace tesk_ui {

void paint_intensity(Context& ctx, const IntensityIcons& icons, tesk_core::IntensityKind kind, std::uint8_t level,
                     std::string_view text, float size_px, std::string_view scale_preference) {
  if (!intensity_icons::has_no_intensity(kind, level, text)) {
    paint_reading_intensity(ctx, icons, kind, level, text, size_px, scale_preference);
    return;
  }
  // Taken before Dummy, which reserves the square in the layout and moves the cursor on.
  const ImVec2 p0 = ImGui::GetCursorScreenPos();
  const ImVec2 p1(p0.x + size_px, p0.y + size_px);
  ImGui::Dummy(ImVec2(size_px, size_px));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // Neither scale's lowest badge: that would claim an intensity nobody
  // reported.
  dl->AddRectFilled(p0, p1, IM_COL32(107, 114, 128, 255), 4.0F);
  const std::string_view mark = tesk_core::intensity::kNoValue;
  text::paint(ctx, *dl, ImVec2((p0.x + p1.x) * 0.5F, (p0.y + p1.y) * 0.5F), text::Anchor::CenterCenter, mark,
              intensity_icons::fallback_text_px(mark, size_px), IM_COL32_WHITE);
}

void paint_reading_intensity(Context& ctx, const IntensityIcons& icons, tesk_core::IntensityKind kind,
                             std::uint8_t level, std::string_view text, float size_px,
                             std::string_view scale_preference, std::uint8_t alpha) {
  const ImVec2 p0 = ImGui::GetCursorScreenPos();
  const ImVec2 p1(p0.x + size_px, p0.y + size_px);
  ImGui::Dummy(ImVec2(size_px, size_px));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // The conversion can change kind, level and text together, so everything below reads scaled, not
  // the parameters.
  const auto scaled = tesk_core::intensity::prefer_intensity_scale(kind, level, text, scale_preference);
  const tesk_core::Rgb c = tesk_core::palette::color_for(scaled.kind, scaled.level);
  if (const auto tex = icons.get_ex(scaled.kind, scaled.level)) {
    // A white tint keeps the picture's own colours; only alpha fades it.
    dl->AddImage(*tex, p0, p1, ImVec2(0, 0), ImVec2(1, 1), IM_COL32(255, 255, 255, alpha));
    return;
  }
  dl->AddRectFilled(p0, p1, IM_COL32(c.r, c.g, c.b, alpha), 4.0F);
  const std::string_view shown = text::bounded(scaled.text, 32);
  text::paint(ctx, *dl, ImVec2((p0.x + p1.x) * 0.5F, (p0.y + p1.y) * 0.5F), text::Anchor::CenterCenter, shown,
              intensity_icons::fallback_text_px(shown, size_px), IM_COL32(0, 0, 0, alpha));
}

}  // namespace tesk_ui
