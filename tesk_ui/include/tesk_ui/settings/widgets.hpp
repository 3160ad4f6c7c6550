#pragma once
// The settings window's own look: its sixteen colours in a dark and a light
// variant, the per-thread cell every settings widget reads them from, the
// widgets built from them, and the texts shown on the closed face of its
// choice boxes. User-interface thread only, inside the settings window.

#include "tesk_config/config.hpp"
#include "tesk_ui/context.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <functional>
#include <string>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace tesk_ui::settings {

// Straight-alpha bytes, converted to the toolkit's form where they are drawn.
struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  ImU32 u32() const { return IM_COL32(r, g, b, a); }
  ImVec4 vec4() const { return ImVec4(r / 255.0F, g / 255.0F, b / 255.0F, a / 255.0F); }
  Rgba with_alpha(std::uint8_t alpha) const { return {r, g, b, alpha}; }
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

struct SettingsChrome {
  Rgba window_fill;
  Rgba panel_fill;
  Rgba field_fill;
  Rgba stroke;
  Rgba divider;
  Rgba text;
  Rgba text_muted;
  Rgba text_dim;
  Rgba accent;
  Rgba control_fill;
  Rgba footer_fill;
  Rgba icon_fill;
  Rgba icon_stroke;
  Rgba ok;
  Rgba warn;
  Rgba bad;

  static SettingsChrome dark();
  static SettingsChrome light();
  // Light when `theme` is "light" in any ASCII case.
  static SettingsChrome for_theme(std::string_view theme);
  friend bool operator==(const SettingsChrome&, const SettingsChrome&) = default;
};

// Dark until the first settings frame of the thread stores its own.
inline thread_local SettingsChrome CHROME = SettingsChrome::dark();

inline constexpr float kControlColumn = 280.0F;

// A label of the given size and colour; the text is shown as given.
void text_sized(Context& ctx, std::string_view text, float size, Rgba colour, bool strong = false);
// As above, wrapping at the available width.
void text_wrapped(Context& ctx, std::string_view text, float size, Rgba colour, bool strong = false);
// The font the window's text of `size` is drawn with: rasterised at that
// size when it is one of the small sizes (asked for here, so a missing one
// is there from the next frame on), else scaled from the body font.
ImFont* font_for(Context& ctx, float size);
// Paints text at a point with the painter, at a size, no layout.
void paint_text(Context& ctx, ImDrawList* painter, ImVec2 at, std::string_view text, float size, Rgba colour);
// The same in the "strong" style: a second pass over the first, one pixel to
// the right from `kStrongShiftFromPx` up, on the first below it.
inline constexpr float kStrongShiftFromPx = 16.0F;
void paint_strong(Context& ctx, ImDrawList* painter, ImVec2 at, std::string_view text, float size, Rgba colour,
                  float wrap = 0.0F);
// The size of `text` as `paint_text` draws it.
ImVec2 text_extent(std::string_view text, float size);
// Paints a one-glyph icon centred at `centre`. The symbols the embedded font
// lacks ("☰", "⚙", "◉", "⚡") or draws only a few points wide ("◎", "◐",
// "▣", "▶", "♪", "ⓘ") are drawn as shapes filling the same size.
void paint_icon(Context& ctx, ImDrawList* painter, ImVec2 centre, std::string_view glyph, float size, Rgba colour);
// The width `paint_icon` covers for `glyph` at `size`.
float icon_width(std::string_view glyph, float size);

void section(Context& ctx, std::string_view title, std::string_view icon, const std::function<void()>& body);
// One settings row: its icon tile, title column and control are centred on
// the row's middle, and the control's items on the middle of their line.
void control_row(Context& ctx, std::string_view title, std::string_view hint, std::string_view icon,
                 const std::function<void()>& control);
// Inside a row's control, places the next item (`height` points tall) on the
// middle of its line; the kit's widgets do this themselves, a control drawn
// with the toolkit's own widgets calls it before each. Does nothing outside
// a control.
void centre_control_item(float height);
// Title and hint with the text field on a second line beneath them.
void control_field_below(Context& ctx, std::string_view title, std::string_view hint, std::string_view icon,
                         std::string& text, std::string_view id);
void paint_row_icon(Context& ctx, std::string_view icon);
void status_row(Context& ctx, std::string_view name, std::uint8_t link_state, bool enabled);
// Returns true when the text changed this frame.
bool framed_edit(Context& ctx, std::string& text, float width, std::string_view id);
void row_divider();
// The space after a page's section.
void section_end();
// The mark of a row that has no icon of its own.
inline constexpr std::string_view kDot = "◎";
void paint_fade_rule(ImDrawList* painter, ImRect rect, float inset);
// True in the frame the value was flipped.
bool toggle(std::string_view id, bool& value);
bool glass_btn(Context& ctx, std::string_view label, bool primary);
// The width `glass_btn` gives the button of `label` in the current language.
float glass_btn_width(std::string_view label, bool primary);
// The outline of a checkbox's box: the toolkit's light box is as white as
// the footer it sits on, so the light theme outlines it in its dim text
// colour; the dark theme in its hair-line stroke.
Rgba checkbox_edge(const SettingsChrome& c);
// The toolkit's checkbox with a caption of our own size and colour; a click
// on the caption flips the value too. Recorded under `id`.
bool captioned_checkbox(Context& ctx, std::string_view id, std::string_view caption, float size, Rgba colour,
                        bool& value);

// A drag-and-type number field that keeps its value inside [lo, hi]: a value
// from outside is pulled in as soon as the field is drawn, and a typed one
// goes to the nearer end. The format's own characters (a prefix such as
// "λ ") are drawn like any other text, so their glyphs are noted too. The
// field is recorded under `id`.
bool clamped_drag(Context& ctx, std::string_view id, double& value, double lo, double hi, float speed,
                  const char* format, float width = 110.0F);
// The same for a whole number; `format` prints a double ("%.0f s").
bool clamped_drag_u64(Context& ctx, std::string_view id, std::uint64_t& value, std::uint64_t lo, std::uint64_t hi,
                      const char* format, float width = 110.0F);

// Where the window's clickable items were drawn, by a name of their own
// (buttons by their source label, toggles by id, "nav:N", "backdrop");
// filled only while a recorder is installed, which tests and tools do to
// find what to click.
struct ItemRecorder {
  std::vector<std::pair<std::string, ImRect>> items;
  void record(std::string_view name, ImRect rect) { items.emplace_back(std::string(name), rect); }
  // The last item of that name drawn.
  std::optional<ImRect> find(std::string_view name) const;
};
inline thread_local ItemRecorder* ITEM_RECORDER = nullptr;
void record_last_item(std::string_view name);

std::string tab_display(std::string_view value);
std::string scale_display(std::string_view value);
std::string theme_display(std::string_view value);
std::string perf_profile_label(std::string_view value);
std::string basemap_preset_label(const tesk_config::AppConfig& config);
bool is_basemap_auto(const tesk_config::AppConfig& config);
std::string jma_station_src_label(std::string_view value);
std::string snet_station_src_label(std::string_view value);

}  // namespace tesk_ui::settings
