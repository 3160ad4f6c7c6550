// The map area: the central panel's body. Hands the store's lists and the
// frame's live waves to the map widget, zooms out while the focused warning's
// S wave spreads, draws the overlays in their fixed order and offers the
// context menu while the sidebar is collapsed.

#include "overlay_area.hpp"
#include "shell_frame.hpp"
#include "tesk_core/eew_list.hpp"
#include "tesk_map/camera.hpp"
#include "tesk_map/overlay.hpp"
#include "tesk_ui/countdown_hud.hpp"
#include "tesk_ui/event_header.hpp"
#include "tesk_ui/focus_frame.hpp"
#include "tesk_ui/i18n.hpp"
#include "tesk_ui/live_waves.hpp"
#include "tesk_ui/map_banners.hpp"
#include "tesk_ui/realtime_card.hpp"
#include "tesk_ui/settings/widgets.hpp"
#include "tesk_ui/text.hpp"
#include "tesk_ui/typhoon_card.hpp"
#include "tesk_util/num.hpp"

#include <fmt/format.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

namespace tesk_ui {

namespace {

constexpr ImGuiWindowFlags kCentralFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                           ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                           ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;

constexpr const char* kMapMenu = "map_context_menu";

// Closes the popup `name` of the current window when it is open, with every
// popup opened from it.
void close_popup(const char* name) {
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  const ImGuiID id = ImGui::GetID(name);
  for (int i = 0; i < g.OpenPopupStack.Size; ++i) {
    if (g.OpenPopupStack[i].PopupId == id) {
      ImGui::ClosePopupToLevel(i, false);
      return;
    }
  }
}

// `source` is the entry's text before translation; an entry that can be
// chosen is recorded under it for tools that drive the window.
bool menu_entry(Context& ctx, std::string_view source, bool enabled) {
  const std::string_view label = i18n::t(source);
  ctx.need_glyphs(label);
  const std::string owned(label);
  const bool chosen = ImGui::MenuItem(owned.c_str(), nullptr, false, enabled);
  if (enabled) settings::record_last_item(fmt::format("map_menu:{}", source));
  return chosen;
}

// The map's texts reach the font book as the window's own do.
class BookGlyphs final : public tesk_map::overlay::GlyphSink {
 public:
  explicit BookGlyphs(Context& ctx) : ctx_(ctx) {}
  void need(std::string_view utf8) override { ctx_.need_glyphs(utf8); }

 private:
  Context& ctx_;
};

// What the map draws around a warning's epicentre, relative to it: the
// cross and the focused warning's label above its right (the label of the
// focused warning, or of the first live one a flight may go to next; its
// magnitude taken as wide as "M0.0").
ImRect epicentre_footprint(const std::optional<tesk_core::EewReport>& focused,
                           std::span<const tesk_core::EewReport> live) {
  ImRect box(ImVec2(-16.0F, -16.0F), ImVec2(16.0F, 16.0F));
  const tesk_core::EewReport* r = nullptr;
  if (focused && !tesk_core::is_pseudo_report(*focused)) {
    r = &*focused;
  } else if (!live.empty()) {
    r = &live.front();
  }
  if (r != nullptr) {
    const std::string label = fmt::format("M0.0 {}", text::bounded(r->place, text::kMaxLineBytes));
    box.Add(tesk_map::overlay::eew_label_box(ImVec2(0.0F, 0.0F), label));
  }
  return box;
}

// The panels moved (a card came or went): the followed warning's epicentre
// is framed anew where they now leave the map free. A flight heading for it
// lands there instead; a camera at rest moves there, unless the wave zoom
// (`wave_zoom_steers`), which glides to the same place, has it; a camera in
// the user's hand stays.
void reframe_focus(tesk_map::MapViewport& map, const tesk_map::MapViewport::FocusFrame& framed,
                   const std::optional<tesk_core::EewReport>& focus, bool wave_zoom_steers) {
  if (framed == map.focus_frame) return;
  const bool followed = focus && !tesk_core::is_pseudo_report(*focus) && !focus->is_cancel &&
                        tesk_core::has_position(focus->lat, focus->lon) && !map.user_moved;
  if (!followed) {
    map.focus_frame = framed;
    return;
  }
  if (map.flight) {
    const tesk_map::LonLat was = map.focus_centre(focus->lon, focus->lat, map.flight->to_zoom);
    map.focus_frame = framed;
    const bool heading_there = std::fabs(tesk_map::wrap_lon(was.lon - map.flight->to_lon)) < 1e-6 &&
                               std::fabs(was.lat - map.flight->to_lat) < 1e-6;
    if (heading_there) {
      const tesk_map::LonLat to = map.focus_centre(focus->lon, focus->lat, map.flight->to_zoom);
      map.flight->to_lon = to.lon;
      map.flight->to_lat = to.lat;
    }
    return;
  }
  const ImVec2 moved(framed.offset.x - map.focus_frame.offset.x, framed.offset.y - map.focus_frame.offset.y);
  map.focus_frame = framed;
  // A few points are not worth a move.
  if (!wave_zoom_steers && std::hypot(moved.x, moved.y) >= 12.0F) {
    map.fly_to_focus(focus->lon, focus->lat, std::nullopt, 0.6, true);
  }
}

}  // namespace

bool MainShell::wave_zoom(Frame& f) {
  // The camera backs out as the focused warning's S front grows, unless the
  // user has the map in hand or a flight runs.
  const tesk_config::UiConfig& ui = f.config.ui;
  const auto& focus = f.snap.focused();
  const bool steers =
      ui.auto_zoom_waves && f.waves_on && !map.user_moved && focus && !focus->is_cancel &&
      !focus->event_id.starts_with(tesk_core::kRecordIdPrefix) &&
      !focus->event_id.starts_with(tesk_core::kStationIdPrefix) && tesk_core::has_position(focus->lat, focus->lon);
  if (!steers || map.flight) return steers;
  const double elapsed =
      focus->origin_ms > 0
          ? std::max((static_cast<double>(f.now_ms) - static_cast<double>(focus->origin_ms)) / 1000.0, 0.0)
          : f.anim_phase;
  // The front fits the part of the map the panels leave free, around the
  // spot the epicentre is framed at; the fit is the flat map's, and the
  // globe shows the front at the same size.
  const double target =
      map.zoom_at_flat_scale(wave_zoom_lead_target(*focus, f.travel, elapsed, map.focus_side()), focus->lat);
  const double frame_dt = tesk_util::num::clamp_nan(ImGui::GetIO().DeltaTime, 0.0001, 0.25, 0.0001);
  const tesk_map::LonLat centre = map.focus_centre(focus->lon, focus->lat, map.zoom);
  map.apply_linear_zoom_out(true, true, target, kWaveZoomRate, frame_dt, centre.lon, centre.lat);
  f.ctx.request_repaint_after(std::chrono::milliseconds{
      static_cast<std::int64_t>(std::min<std::uint64_t>(f.config.performance.wave_repaint_ms(), 60'000))});
  return steers;
}

void MainShell::map_area(Frame& f) {
  const float side = f.config.ui.show_sidebar
                         ? std::clamp(sidebar_width_.value_or(f.default_width), 40.0F,
                                      sidebar_max_width(f.screen.GetWidth()))
                         : 12.0F;
  const ImRect area(f.screen.Min, ImVec2(std::max(f.screen.Max.x - side, f.screen.Min.x + 1.0F), f.screen.Max.y));
  ImGui::SetNextWindowPos(area.Min);
  ImGui::SetNextWindowSize(area.GetSize());
  ImGui::PushStyleColor(ImGuiCol_WindowBg, f.palette.canvas.vec4());
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0F);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0F);
  ImGui::Begin("##central", nullptr, kCentralFlags);
  ImGui::PopStyleVar(3);
  ImGui::PopStyleColor();

  // Warnings without an origin time get one that restarts their waves every
  // 120 s of the animation clock, so their circles still show movement.
  const auto phase_ms =
      std::isnan(f.anim_phase) ? 0 : tesk_util::num::saturating_cast<std::int64_t>(f.anim_phase * 1000.0);
  for (auto& r : f.live) {
    if (r.origin_ms <= 0) r.origin_ms = f.now_ms - phase_ms;
  }

  // The map widget, with every layer the settings switch on.
  const tesk_config::UiConfig& ui = f.config.ui;
  const bool typhoons_shown = ui.show_typhoons && f.config.sources.typhoon.enabled;
  std::optional<tesk_map::LonLat> home;
  if (home_lon && home_lat) home = tesk_map::LonLat{*home_lon, *home_lat};
  BookGlyphs glyphs(f.ctx);
  // Each cross carries the number on its quake's card.
  const std::vector<std::size_t> marker_numbers =
      header_card_numbers(f.live, header_live_eews(f.snap, f.travel, f.now_ms, f.snap.clock()));
  const tesk_map::MapFrameInput in{
      .focus = f.snap.focused() ? &*f.snap.focused() : nullptr,
      .wave_eews = f.live,
      .marker_eews = f.live,
      .marker_numbers = marker_numbers,
      .travel = f.travel,
      .now_ms = f.now_ms,
      .show_wave_rings = f.waves_on,
      .stations = f.snap.stations,
      .station_staleness = tesk_core::StationStaleness(f.snap.station_clocks, f.now_ms),
      .records = f.snap.records,
      .volcanoes = ui.show_volcanoes ? std::span<const tesk_core::VolcanoNotice>(f.snap.volcanoes)
                                     : std::span<const tesk_core::VolcanoNotice>(),
      .volcano_selected = f.snap.selected_kind == tesk_core::ListKind::Volcano,
      .selected_index = f.snap.selected_index,
      .typhoons = typhoons_shown ? std::span<const tesk_core::TyphoonInfo>(f.snap.typhoons)
                                 : std::span<const tesk_core::TyphoonInfo>(),
      .forecast_agency = ui.typhoon_forecast_agency,
      .home = home,
      .tsunami = f.snap.tsunami ? &*f.snap.tsunami : nullptr,
      .show_faults = ui.show_faults,
      .glyphs = &glyphs,
  };
  f.map_result = map.ui(in);
  if (f.map_result.repaint_after_ms) {
    f.ctx.request_repaint_after(std::chrono::milliseconds{std::max(*f.map_result.repaint_after_ms, 0)});
  }

  const bool wave_zoom_steers = wave_zoom(f);
  const auto& focus = f.snap.focused();

  // The overlays over the map; later ones draw on top of earlier ones.
  draw_map_load_banner(f.ctx, area, f.palette, basemap);
  if (settings.pick_target) draw_map_pick_banner(f.ctx, area, f.palette, *settings.pick_target);
  // The header's cards and the tsunami card under them make the left
  // column; the right-hand cards keep clear of it. Nothing covers the clocks
  // and countdown in the bottom-right corner: what does not fit above them
  // yields (the realtime and typhoon cards, a long tsunami area list, the
  // legend). In the column the warning cards yield first: while a tsunami
  // notice is out, the header leaves room for its headline and first area
  // names and shows fewer cards at once where they do not all fit.
  const ImRect hud = countdown_hud_rect(area, f.snap.countdown_secs.has_value(), show_nied_clock);
  float header_floor = detail::left_column_floor(area, hud);
  if (tsunami_card_visible(f.snap.tsunami)) {
    header_floor -= detail::kPanelGap + tsunami_card_least_height(f.ctx, *f.snap.tsunami);
  }
  const EventHeaderDrawn header =
      draw_event_header(f.ctx, area, f.snap, f.travel, icons, intensity_scale, map, f.now_ms, ui,
                        header_pager, header_floor);
  std::optional<ImRect> left_column = header.column;
  if (const auto tsunami = draw_tsunami_banner(f.ctx, area, f.snap.tsunami, header.column, hud)) {
    if (left_column) {
      left_column->Add(*tsunami);
    } else {
      left_column = tsunami;
    }
  }
  const RealtimeCardDrawn realtime =
      draw_realtime_intensity_card(f.ctx, area, f.snap, f.palette, f.now_ms, left_column, hud);
  if (realtime.clicked) {
    if (const auto target = f.snap.focus_max_station(*realtime.clicked)) {
      map.fly_to_centered(target->lon, target->lat, tesk_util::num::clamp_nan(target->zoom, 7.5, 11.0, 7.5), 0.4);
      map.user_moved = true;
    }
  }
  const TyphoonCardDrawn typhoon_card =
      draw_typhoon_card(f.ctx, area, typhoon_card_record(f.map_result.typhoon_hover, f.snap.typhoons, typhoons_shown),
                        realtime.rect, left_column, hud, f.palette);
  if (typhoon_card.picked) {
    // The user's pick, as a volcano row's: the map shows the typhoon where
    // the cards leave it free and stays in the user's hand, and no
    // warning's card is the focus, until the next quake's count starts.
    // Not framed off-centre on the globe: at this zoom that would fly the
    // typhoon out of the view.
    f.snap.request_focus({.by = tesk_core::FocusBy::Hand});
    map.fly_to_pick(typhoon_card.picked->lon, typhoon_card.picked->lat, 9.0, 1.0);
    map.user_moved = true;
  }
  const std::optional<ImRect>& typhoon = typhoon_card.rect;
  std::array<ImRect, 5> panels{hud};
  std::size_t n_panels = 1;
  for (const auto& r : {left_column, realtime.rect, typhoon}) {
    if (r) panels[n_panels++] = *r;
  }
  if (ui.show_legend) {
    if (const auto legend = draw_legend_bar(f.ctx, area, f.palette, std::span<const ImRect>(panels.data(), n_panels))) {
      panels[n_panels++] = *legend;
    }
  }
  draw_countdown_hud(f.ctx, area, f.snap, f.palette, show_nied_clock, f.now_ms);
  // Flights to a warning and the wave zoom frame its epicentre where these
  // panels leave the map free.
  const tesk_map::MapViewport::FocusFrame framed = focus_frame_for(
      area, std::span<const ImRect>(panels.data(), n_panels), epicentre_footprint(f.snap.focused(), f.live));
  reframe_focus(map, framed, focus, wave_zoom_steers);

  // The context menu, only while the sidebar (which has these commands) is
  // collapsed and the map is the user's: during a pick the next primary click
  // belongs to the pick, and an open menu would swallow it.
  const bool menu_allowed = !ui.show_sidebar && !settings.open && !settings.pick_target;
  if (!menu_allowed) close_popup(kMapMenu);
  if (menu_allowed && f.map_result.response.secondary_clicked) ImGui::OpenPopup(kMapMenu);
  bool fly_home = false;
  bool toggle_legend = false;
  if (menu_allowed && ImGui::BeginPopup(kMapMenu)) {
    if (menu_entry(f.ctx, "设置", true)) settings.open_with(f.config);
    if (menu_entry(f.ctx, "跳转所在地", home.has_value())) fly_home = true;
    if (menu_entry(f.ctx, ui.show_legend ? "隐藏图例" : "显示图例", true)) toggle_legend = true;
    if (menu_entry(f.ctx, "设置所在地", true)) {
      // Straight to the pick: the window opens on the General page once a
      // point is clicked.
      settings.open_with(f.config);
      settings.page = settings::SettingsPage::General;
      settings.pick_target = settings::PickTarget::Home;
    }
    if (menu_entry(f.ctx, "关于", true)) {
      settings.open_with(f.config);
      settings.page = settings::SettingsPage::About;
    }
    ImGui::EndPopup();
  }
  if (toggle_legend) {
    f.config.ui.show_legend = !f.config.ui.show_legend;
    f.prefs_changed = true;
  }
  if (fly_home && home) {
    map.fly_to(home->lon, home->lat, tesk_util::num::clamp_nan(default_view.zoom, 7.5, 11.0, 7.5), 0.9);
    map.user_moved = true;
  }
  ImGui::End();
}

}  // namespace tesk_ui
