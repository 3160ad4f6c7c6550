#pragma once
// The right-hand sidebar: title row with the collapse and settings buttons,
// one chip per feed link, the four list tabs and the list of the current
// tab (earthquake reports, early warnings, stations, volcano notices). The
// body hands back at most one `SidebarAction` per frame; the main window
// carries it out. Keeps nothing between frames; user-interface thread.

#include "tesk_core/color.hpp"
#include "tesk_core/state.hpp"
#include "tesk_core/station_freshness.hpp"
#include "tesk_ui/context.hpp"
#include "tesk_ui/intensity_icons.hpp"
#include "tesk_ui/theme.hpp"

#include <imgui.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tesk_ui {

struct SidebarAction {
  // `Tab`: a click on the tab of `list`.
  enum class Kind : std::uint8_t { Select = 0, OpenSettings = 1, Collapse = 2, Expand = 3, Tab = 4 };
  Kind kind = Kind::Select;
  tesk_core::ListKind list = tesk_core::ListKind::Record;
  std::size_t index = 0;
  friend bool operator==(const SidebarAction&, const SidebarAction&) = default;
};

// The `enabled` switches of the feeds with a link chip, in chip order:
// tesk, wolfx, p2pquake, pancakes, fssn.
using FeedEnabled = std::array<bool, 5>;

struct SidebarInput {
  const theme::ThemePalette* palette = nullptr;
  std::string_view scale_preference;
  const IntensityIcons* icons = nullptr;
  bool show_volcanoes = true;
  FeedEnabled feeds{};
  // Rows of stale networks are faded (default: none).
  tesk_core::StationStaleness station_staleness;
};

// "{name}·正常" and the like: the hover text of a feed chip.
std::string feed_chip_hover(std::string_view name, bool enabled, tesk_core::LinkState state);
// The dot colour of a feed chip.
theme::Color feed_chip_color(const theme::ThemePalette& p, bool enabled, tesk_core::LinkState state);

// Head text of a volcano row from its name and title.
std::string volcano_head_text(std::string_view name, std::string_view title);

// Bar colour of a station row.
tesk_core::Rgb station_bar_rgb(const tesk_core::StationSample& s, std::string_view scale_preference);

// Pitch of the station list's rows (58 px plus the item spacing).
float station_row_pitch();

// The sidebar body, into the current window. It writes nothing into the
// store: what the user clicked comes back for the caller to ask for. A tab
// clicked shows its list in the same frame.
std::optional<SidebarAction> draw_sidebar(Context& ctx, const tesk_core::AppSnapshot& snap, const SidebarInput& in);

// The tab row with `current` marked; returns the tab clicked, if any.
std::optional<tesk_core::ListKind> draw_side_tabs(Context& ctx, const theme::ThemePalette& palette,
                                                  tesk_core::ListKind current);

// Widths of the four tabs in `avail` points and their labels as drawn. The
// tabs take one line when it holds every label whole, else two lines of two
// (the smallest window's sidebar, in most languages); only a sidebar dragged
// narrower than that cuts labels with an ellipsis.
struct SideTabLayout {
  std::array<float, 4> widths{};
  std::array<std::string, 4> labels;
  std::size_t per_line = 4;
};
SideTabLayout layout_side_tabs(Context& ctx, float avail);

struct ListRowLook {
  std::string_view title;
  std::string_view subtitle;
  tesk_core::IntensityKind kind = tesk_core::IntensityKind::Jma;
  std::uint8_t level = 0;
  std::string_view intensity_text;
  tesk_core::Rgb bar;
  bool selected = false;
  // Rows of the station list have a fixed height: their title is cut with
  // an ellipsis instead of wrapped.
  bool fixed_height = false;
  // A station's reading: the badge of its level, never the "no intensity"
  // one.
  bool measured = false;
  // A reading of a network whose data are stale: the bar, badge and texts
  // faded, as on the map.
  bool stale = false;
};

// One list row; true when clicked this frame.
bool list_row(Context& ctx, const theme::ThemePalette& palette, const IntensityIcons& icons,
              std::string_view scale_preference, const ListRowLook& row, std::string_view id_word, std::size_t index);

// A framed hint for an empty list (both texts already translated).
void empty_hint(Context& ctx, const theme::ThemePalette& palette, std::string_view title, std::string_view text);

}  // namespace tesk_ui
