#pragma once
// The main window's two colour themes and the outlined text painter used for
// text drawn straight onto the map. Palettes are constants built by value;
// `outlined_label` runs on the user-interface thread inside a frame.
//
// Colours are held as the toolkit holds them: straight (unmultiplied) alpha.

#include "tesk_ui/context.hpp"

#include <imgui.h>

#include <cstdint>
#include <string_view>

namespace tesk_ui::theme {

// Straight-alpha colour bytes.
struct Color {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 255;

  constexpr ImU32 u32() const { return IM_COL32(r, g, b, a); }
  ImVec4 vec4() const { return ImVec4(r / 255.0F, g / 255.0F, b / 255.0F, a / 255.0F); }
  friend constexpr bool operator==(const Color&, const Color&) = default;
};

struct ThemePalette {
  Color canvas;
  Color panel;
  Color banner_bg;
  Color surface;
  Color hairline;
  Color selection_bg;
  Color hint_bg;
  Color text;
  Color text_muted;
  Color text_faint;
  Color accent;
  Color danger;
  Color warning;
  Color success;
  Color selected_row_bg;
  Color button_bg;

  static ThemePalette dark();
  static ThemePalette light();
  // The realtime and typhoon cards decide their own light look from the text
  // colour: a dark text means a light theme.
  bool text_is_dark() const { return text.r < 128; }
};

// The contrast ratio of two colours' relative luminances, (L1 + 0.05) /
// (L2 + 0.05) with the lighter first: 1 for equal colours, 21 for black on
// white. Alpha is ignored. Text wants 4.5, a thin rule 3.
double contrast_ratio(Color a, Color b);

enum class UiTheme : std::uint8_t { Dark = 0, Light = 1 };

// Light only for exactly "light" in any ASCII case; every other word,
// blanks around it included, is Dark.
UiTheme theme_from_config(std::string_view text);
ThemePalette palette_of(UiTheme theme);

// Copies the palette into the toolkit's style (stock light or dark colours
// with the palette's text, panel, window, background and selection colours).
void apply_to_style(UiTheme theme, const ThemePalette& p, ImGuiStyle& style);

}  // namespace tesk_ui::theme

namespace tesk_ui {

// Text in `color` at `size_px` with a one-pixel outline (black at alpha 160
// unless told otherwise), laid out once; allocates exactly the text's size
// in the current layout.
void outlined_label(Context& ctx, std::string_view text, theme::Color color, float size_px,
                    theme::Color outline = {0, 0, 0, 160});

}  // namespace tesk_ui
