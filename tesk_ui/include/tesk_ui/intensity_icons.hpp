#pragma once
// Intensity badges: one picture per level of the JMA and the Chinese scale,
// rasterised once from the same SVG documents the map uses, and the painter
// of one badge (the picture, or a square of the level's colour with its text
// when the picture is missing). Owned by the main window; user-interface
// thread only.

#include "tesk_core/intensity_kind.hpp"
#include "tesk_map/marker_icons.hpp"
#include "tesk_ui/context.hpp"

#include <imgui.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace tesk_ui::intensity_icons {

struct BadgeEntry {
  std::uint8_t level = 0;
  std::string_view svg;
};

// Rasterises each entry (longer side 128 px) and registers it as
// "{prefix}/{level}"; an entry that does not parse or render is skipped.
void load_set(const std::shared_ptr<tesk_map::marker_icons::TextureSink>& sink, std::string_view prefix,
              std::span<const BadgeEntry> entries, std::map<std::uint8_t, tesk_map::marker_icons::Texture>& out);

struct IntensityIcons {
  std::map<std::uint8_t, tesk_map::marker_icons::Texture> shindo;
  std::map<std::uint8_t, tesk_map::marker_icons::Texture> csis;
  bool loaded = false;

  // Loads both sets on the first call, never again (also after failures).
  void ensure(const std::shared_ptr<tesk_map::marker_icons::TextureSink>& sink);
  // The texture of a level: JMA levels above 9 take 9; Chinese level 0 takes
  // Ⅰ and levels above 12 take Ⅻ.
  std::optional<ImTextureID> get_ex(tesk_core::IntensityKind kind, std::uint8_t level) const;
};

// A report or record whose feed gave no intensity: level 0 and a text that
// is no reading of its scale (blank, "—", "不明", "//", "unknown" … whatever
// the feed wrote for a value it did not know). A JMA "0" is an intensity.
bool has_no_intensity(tesk_core::IntensityKind kind, std::uint8_t level, std::string_view text);

// Size of the fallback text of a badge: large for one or two characters.
float fallback_text_px(std::string_view text, float badge_px);

}  // namespace tesk_ui::intensity_icons

namespace tesk_ui {

using intensity_icons::IntensityIcons;

// One square badge of `size_px` at the cursor, on the scale the user prefers;
// a neutral grey square with "—" when there is no intensity to show.
void paint_intensity(Context& ctx, const IntensityIcons& icons, tesk_core::IntensityKind kind, std::uint8_t level,
                     std::string_view text, float size_px, std::string_view scale_preference);

// The badge of a measured value (a station's reading): always its level's,
// whatever text the station shows, since a measurement is never "no
// intensity". `alpha` (of 255) fades the whole badge, for a stale reading.
void paint_reading_intensity(Context& ctx, const IntensityIcons& icons, tesk_core::IntensityKind kind,
                             std::uint8_t level, std::string_view text, float size_px,
                             std::string_view scale_preference, std::uint8_t alpha = 255);

}  // namespace tesk_ui
