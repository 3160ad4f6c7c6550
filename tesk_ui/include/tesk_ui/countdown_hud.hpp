#pragma once
// The clock and countdown block in the bottom-right corner of the map: the
// Beijing clock, optionally the Tokyo clock above it, and while an S-wave
// countdown exists, the status line, the remaining time and the estimated
// intensity at home. Reads the store; keeps nothing. User-interface thread.

#include "tesk_core/state.hpp"
#include "tesk_ui/context.hpp"
#include "tesk_ui/theme.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <string>

namespace tesk_ui {

// Height of the HUD for the given inputs (width is 280).
float countdown_hud_height(bool has_countdown, bool tokyo_clock);
// Where the HUD goes in the map `area`: its bottom-right corner 4 points in
// from the area's. The cards over the map keep clear of it.
ImRect countdown_hud_rect(const ImRect& area, bool has_countdown, bool tokyo_clock);

// "1:15" for 75 s; negative values count as 0.
std::string countdown_text(std::int32_t secs);
// Yellow above 10 s, the palette's danger colour from 10 s down.
theme::Color countdown_color(std::int32_t secs, const theme::ThemePalette& p);

// The clocks' label and time colours: light grey and white over the dark
// theme's map; the palette's muted and primary text colours over the light
// theme's pale map, where grey and white would all but vanish.
struct ClockColors {
  theme::Color label;
  theme::Color time;
};
ClockColors clock_colors(const theme::ThemePalette& p);

// The S-wave status line: white with a dark outline over the dark theme's
// map; over the light theme's, where white cannot be read, the palette's
// text colour with a light outline.
struct OutlinedInk {
  theme::Color text;
  theme::Color outline;
};
OutlinedInk status_line_ink(const theme::ThemePalette& p);

// The time chip's fill: half-transparent grey over the dark theme's map; over
// the light theme's pale map that grey leaves the yellow seconds at about
// 2:1, so there it is nearly opaque black.
theme::Color countdown_chip_fill(const theme::ThemePalette& p);

struct IntensityChipLook {
  std::string text;
  theme::Color fill;
  theme::Color text_color;
  bool border = false;
};
IntensityChipLook local_intensity_chip(const tesk_core::AppSnapshot& snap);

void draw_countdown_hud(Context& ctx, const ImRect& area, const tesk_core::AppSnapshot& snap,
                        const theme::ThemePalette& palette, bool tokyo_clock, std::int64_t now_ms);

}  // namespace tesk_ui
