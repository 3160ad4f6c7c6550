/*
 * Holds the dark and light colour sets and puts them to use. A config string selects a theme, the
 * theme selects a palette, and apply_to_style lays that palette over ImGui's own colours. Contrast
 * is computed apart from this, from the relative luminance of two colours. The label helper at the
 * end draws text with a one-pixel outline.
 */
#include "tesk_ui/theme.hpp"

#include "tesk_ui/text.hpp"
#include "tesk_util/text.hpp"

#include <algorithm>
#include <cmath>

namespace tesk_ui::theme {

ThemePalette ThemePalette::dark() {
  return ThemePalette{
      .canvas = {18, 18, 20},
      .panel = {10, 10, 10},
      .banner_bg = {0, 0, 0, 90},
      .surface = {20, 20, 24},
      .hairline = {255, 255, 255, 32},
      .selection_bg = {130, 177, 255, 48},
      .hint_bg = {0, 0, 0, 140},
      .text = {242, 244, 247},
      .text_muted = {255, 255, 255, 148},
      .text_faint = {255, 255, 255, 110},
      .accent = {130, 177, 255},
      .danger = {239, 68, 68},
      .warning = {255, 198, 109},
      .success = {114, 214, 177},
      .selected_row_bg = {130, 177, 255, 40},
      .button_bg = {255, 255, 255, 28},
  };
}

ThemePalette ThemePalette::light() {
  return ThemePalette{
      .canvas = {200, 216, 232},
      .panel = {243, 244, 246},
      .banner_bg = {255, 255, 255, 200},
      .surface = {255, 255, 255},
      .hairline = {144, 154, 168, 100},
      .selection_bg = {59, 130, 246, 36},
      .hint_bg = {255, 255, 255, 235},
      .text = {31, 41, 55},
      .text_muted = {75, 85, 99},
      .text_faint = {107, 114, 128},
      .accent = {37, 99, 235},
      .danger = {220, 38, 38},
      .warning = {202, 138, 4},
      .success = {21, 128, 61},
      .selected_row_bg = {219, 234, 254},
      .button_bg = {229, 231, 235},
  };
}

// Everything but the five letters of "light", in upper or lower case, gives Dark, so an empty or
// misspelt setting still yields a theme. "LIGHT" gives Light; "light " with a trailing space gives
// Dark.
UiTheme theme_from_config(std::string_view text) {
  return text.size() == 5 && tesk_util::text::ascii_iequals(text, "light") ? UiTheme::Light : UiTheme::Dark;
}

namespace {

// sRGB channel to linear light.
double linear_channel(std::uint8_t c) {
  const double v = c / 255.0;
  // Channels 0 to 10 take the straight-line branch: 10 / 255 is 0.0392, 11 / 255 is 0.0431.
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

double relative_luminance(Color c) {
  return 0.2126 * linear_channel(c.r) + 0.7152 * linear_channel(c.g) + 0.0722 * linear_channel(c.b);
}

}  // namespace

// The lighter colour goes on top, so the argument order does not matter. The result runs from 1
// for equal colours to (1 + 0.05) / (0 + 0.05) = 21 for black and white. Alpha is ignored.
double contrast_ratio(Color a, Color b) {
  const double la = relative_luminance(a);
  const double lb = relative_luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

ThemePalette palette_of(UiTheme theme) {
  return theme == UiTheme::Light ? ThemePalette::light() : ThemePalette::dark();
}

void apply_to_style(UiTheme theme, const ThemePalette& p, ImGuiStyle& style) {
  // The stock set writes the whole colour table, so it has to come first; after the assignments
  // below it would undo them.
  if (theme == UiTheme::Light) {
    ImGui::StyleColorsLight(&style);
  } else {
    ImGui::StyleColorsDark(&style);
  }
  ImVec4* c = style.Colors;
  c[ImGuiCol_Text] = p.text.vec4();
  c[ImGuiCol_TextDisabled] = p.text_muted.vec4();
  c[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_WindowBg] = p.panel.vec4();
  c[ImGuiCol_PopupBg] = p.surface.vec4();
  c[ImGuiCol_MenuBarBg] = p.canvas.vec4();
  c[ImGuiCol_TextSelectedBg] = p.selection_bg.vec4();
  c[ImGuiCol_Border] = p.hairline.vec4();
}

}  // namespace tesk_ui::theme

namespace tesk_ui {

void outlined_label(Context& ctx, std::string_view text, theme::Color color, float size_px, theme::Color outline) {
  const std::string_view shown = text::bounded(text, text::kMaxLineBytes);
  const ImVec2 size = text::measure(ctx, shown, size_px);
  // Read before Dummy, which moves the cursor on. Dummy also reserves the space, as draw list
  // calls take none.
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::Dummy(size);
  if (shown.empty()) return;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  ImFont* font = ImGui::GetFont();
  const char* b = shown.data();
  const char* e = b + shown.size();
  // The toolkit lays the text out again on each call; at the sizes of a HUD
  // line that is cheaper than keeping a layout around.
  for (const ImVec2 d : {ImVec2(-1, 0), ImVec2(1, 0), ImVec2(0, -1), ImVec2(0, 1)}) {
    dl->AddText(font, size_px, ImVec2(pos.x + d.x, pos.y + d.y), outline.u32(), b, e);
  }
  // Last, so the fill covers the four shifted copies and leaves only their rim.
  dl->AddText(font, size_px, pos, color.u32(), b, e);
}

}  // namespace tesk_ui
