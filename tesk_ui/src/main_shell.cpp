#include "tesk_ui/main_shell.hpp"

#include "shell_frame.hpp"
#include "tesk_map/camera.hpp"
#include "tesk_map/vector_basemap.hpp"
#include "tesk_ui/i18n.hpp"
#include "tesk_ui/live_waves.hpp"
#include "tesk_util/num.hpp"

#include <algorithm>
#include <cmath>

namespace tesk_ui {

namespace {

constexpr float kCollapseWithinPx = 110.0F;
constexpr float kStripWidth = 12.0F;
constexpr ImGuiWindowFlags kPanelFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                         ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;

}  // namespace

float sidebar_default_width(float w) {
  if (!(w >= 0.0F)) w = 0.0F;
  if (w < 528.0F) return std::clamp(0.36F * w, 140.0F, 168.0F);
  return std::max(168.0F, std::min({0.28F * w, w - 360.0F, 280.0F}));
}

float sidebar_max_width(float w) {
  if (!(w >= 0.0F)) w = 0.0F;
  return std::clamp(w - 360.0F, 168.0F, 360.0F);
}

bool sidebar_drag_collapses(float width, bool drag_ended, std::optional<float> pointer_x, float screen_right) {
  if (width <= kCollapseWithinPx && drag_ended) return true;
  return pointer_x && std::max(screen_right - *pointer_x, 0.0F) <= kCollapseWithinPx;
}

SelectFlight select_flight(tesk_core::ListKind kind, double target_lat, double target_zoom, double radius_km,
                           float fit_px) {
  const auto fit = [&](double r) {
    return std::clamp(tesk_map::camera::zoom_to_fit_radius_km(target_lat, r, fit_px, 0.52F), 8.0, 12.5);
  };
  switch (kind) {
    case tesk_core::ListKind::Record:
      return {fit(55.0), 0.7};
    case tesk_core::ListKind::Eew:
      return {fit(radius_km), 0.85};
    case tesk_core::ListKind::Station:
      return {tesk_util::num::clamp_nan(target_zoom, 7.5, 11.0, 7.5), 0.4};
    case tesk_core::ListKind::Volcano:
      return {std::isnan(target_zoom) ? 9.0 : std::max(target_zoom, 9.0), 0.85};
  }
  return {target_zoom, 0.85};
}

static_assert(static_cast<int>(BasemapLoad::Failed) ==
              static_cast<int>(tesk_map::vector_basemap::BasemapStatus::Failed));
static_assert(static_cast<int>(BasemapLoad::Loading) ==
              static_cast<int>(tesk_map::vector_basemap::BasemapStatus::Loading));

MainShell::MainShell() = default;

ShellFrameResult MainShell::ui(Context& ctx, tesk_core::AppSnapshot& snap, const tesk_travel::TravelEngine* travel,
                               tesk_config::AppConfig& config, const settings::FeedStatus& feeds) {
  // Language and theme first: everything below draws in them, the map too.
  i18n::set_lang_from_config(config.ui.language);
  const theme::UiTheme ui_theme = theme::theme_from_config(config.ui.theme);
  Frame f{.ctx = ctx, .snap = snap, .travel = travel, .config = config, .palette = theme::palette_of(ui_theme)};
  theme::apply_to_style(ui_theme, f.palette, ImGui::GetStyle());
  map.bg = ui_theme == theme::UiTheme::Light
               ? tesk_map::Rgba{f.palette.canvas.r, f.palette.canvas.g, f.palette.canvas.b, 255}
               : tesk_map::Rgba{32, 33, 36, 255};
  map.vector_style = tesk_map::VectorStyle::for_theme(config.ui.theme);
  map.quality = tesk_map::paint_quality_from_profile(config.performance.profile);

  // The vector basemap's load state, for the banner and the splash.
  if (const auto* vb = dynamic_cast<const tesk_map::vector_basemap::VectorBasemap*>(map.basemap.get())) {
    basemap.status = static_cast<BasemapLoad>(vb->status());
    basemap.text = vb->status_text();
  }

  // Finished warnings leave the store before anything lists them; the badge
  // pictures are rasterised on the first frame only.
  snap.prune_finished_eews();
  icons.ensure(map.textures);

  // The animation clock and the live warnings; while a wave spreads the
  // window must repaint by itself, as no input would wake it.
  const float dt = ImGui::GetIO().DeltaTime;
  if (std::isfinite(dt) && dt > 0.0F) anim_clock += dt;
  f.now_ms = snap.clock().now_ms();
  snap.waves_enabled = config.ui.show_wave_rings;
  f.live = live_wave_eews_travel(snap.eews, travel, f.now_ms, snap.spread_points, snap.clock());
  // A station or volcano picked from a list turns the wave fronts off, but
  // never while a warning is live: a station the user holds in the header
  // then must not take the approaching front off the map.
  f.waves_on = config.ui.show_wave_rings && (!snap.static_focus() || !f.live.empty());
  f.anim_phase = std::fmod(anim_clock, 120.0);
  if (f.waves_on && !f.live.empty()) {
    ctx.request_repaint_after(std::chrono::milliseconds{
        static_cast<std::int64_t>(std::min<std::uint64_t>(config.performance.wave_repaint_ms(), 60'000))});
  }

  const ImGuiViewport* vp = ImGui::GetMainViewport();
  f.screen = ImRect(vp->WorkPos, ImVec2(vp->WorkPos.x + vp->WorkSize.x, vp->WorkPos.y + vp->WorkSize.y));
  // A minimised window reports a display of no size. Nothing can be shown
  // then, and widgets of no size are refused by the toolkit: the frame draws
  // nothing, and the panels' layout and the settings window stay as they
  // were until the window is back. The camera keeps backing out with the
  // growing front in the map as last laid out, so the window comes back on
  // the front as it is now. The store was pruned above; the feeds, the
  // countdown and the sound are the application's and go on.
  if (!(f.screen.GetWidth() >= 1.0F && f.screen.GetHeight() >= 1.0F)) {
    wave_zoom(f);
    return {};
  }

  // The sidebar (or its collapsed strip) first, so the map takes what is left.
  f.default_width = sidebar_default_width(f.screen.GetWidth());
  if (config.ui.show_sidebar) {
    sidebar_panel(f);
  } else {
    collapsed_strip(f);
  }
  map_area(f);

  // What the user asked of the sidebar, once both panels have drawn.
  if (f.action) carry_out(f, *f.action);

  // A pending map pick takes the click, Escape cancels it, and a view capture
  // takes the map's centre and zoom (the settings round them as they show
  // them).
  if (settings.pick_target && f.map_result.clicked) {
    settings.apply_map_pick_coords(*settings.pick_target == settings::PickTarget::Home, f.map_result.clicked->lon,
                                   f.map_result.clicked->lat, map.zoom);
  }
  const int escape = ImGui::GetKeyIndex(ImGuiKey_Escape);
  if (settings.pick_target && escape >= 0 && ImGui::IsKeyPressed(escape, false)) settings.cancel_pick_by_escape();
  if (settings.capture_view_requested) {
    settings.apply_capture_view(map.center_lon, map.center_lat, map.zoom);
  }

  // The settings window last, over everything.
  ShellFrameResult result{.prefs_changed = f.prefs_changed};
  result.settings_action = settings.ui(ctx, config, feeds);
  return result;
}

void MainShell::sidebar_panel(Frame& f) {
  const float w = f.screen.GetWidth();
  const float width = std::clamp(sidebar_width_.value_or(f.default_width), 40.0F, sidebar_max_width(w));
  const ImVec2 pos(f.screen.Max.x - width, f.screen.Min.y);
  ImGui::SetNextWindowPos(pos);
  ImGui::SetNextWindowSize(ImVec2(width, f.screen.GetHeight()));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, f.palette.panel.vec4());
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(12.0F, 10.0F));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0F);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0F);
  ImGui::Begin("##sidebar", nullptr, kPanelFlags);
  ImGui::PopStyleVar(3);
  ImGui::PopStyleColor();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddLine(ImVec2(pos.x + 0.5F, pos.y), ImVec2(pos.x + 0.5F, f.screen.Max.y), f.palette.hairline.u32(), 1.0F);

  // The resize edge: a thin region along the left border.
  const ImVec2 body_start = ImGui::GetCursorScreenPos();
  // It lies in the padding, outside the body's clipping, so it gets a clip
  // rectangle of its own.
  ImGui::PushClipRect(pos, ImVec2(pos.x + 6.0F, f.screen.Max.y), false);
  ImGui::SetCursorScreenPos(pos);
  ImGui::InvisibleButton("##sidebar_edge", ImVec2(6.0F, f.screen.GetHeight()));
  ImGui::PopClipRect();
  const bool edge_active = ImGui::IsItemActive();
  const bool drag_ended = ImGui::IsItemDeactivated();
  if (ImGui::IsItemHovered() || edge_active) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
  float new_width = width;
  if (edge_active) {
    new_width = std::clamp(width - ImGui::GetIO().MouseDelta.x, 40.0F, sidebar_max_width(w));
    if (new_width != width) sidebar_width_ = new_width;
  }
  ImGui::SetCursorScreenPos(body_start);

  SidebarInput in{.palette = &f.palette,
                  .scale_preference = intensity_scale,
                  .icons = &icons,
                  .show_volcanoes = f.config.ui.show_volcanoes,
                  .feeds = {f.config.sources.tesk.enabled, f.config.sources.wolfx.enabled,
                            f.config.sources.p2pquake.enabled, f.config.sources.pancakes.enabled,
                            f.config.sources.fssn.enabled},
                  .station_staleness = tesk_core::StationStaleness(f.snap.station_clocks, f.now_ms)};
  f.action = draw_sidebar(f.ctx, f.snap, in);
  ImGui::End();

  if (edge_active || drag_ended) {
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    const std::optional<float> pointer =
        ImGui::IsMousePosValid(&mouse) ? std::optional<float>(mouse.x) : std::nullopt;
    if (sidebar_drag_collapses(new_width, drag_ended, pointer, f.screen.Max.x)) {
      f.action = SidebarAction{.kind = SidebarAction::Kind::Collapse};
    }
  }
}

void MainShell::collapsed_strip(Frame& f) {
  const ImVec2 pos(f.screen.Max.x - kStripWidth, f.screen.Min.y);
  ImGui::SetNextWindowPos(pos);
  ImGui::SetNextWindowSize(ImVec2(kStripWidth, f.screen.GetHeight()));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, f.palette.panel.vec4());
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0F);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0F);
  ImGui::Begin("##sidebar_strip", nullptr, kPanelFlags);
  ImGui::PopStyleVar(3);
  ImGui::PopStyleColor();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddLine(ImVec2(pos.x + 0.5F, pos.y), ImVec2(pos.x + 0.5F, f.screen.Max.y), f.palette.hairline.u32(), 1.0F);
  const bool clicked = ImGui::InvisibleButton("##strip", ImVec2(kStripWidth, f.screen.GetHeight()));
  const bool dragged_left = ImGui::IsItemActive() && ImGui::GetIO().MouseDelta.x < -1.5F;
  if (ImGui::IsItemHovered()) {
    const std::string_view tip = i18n::t("打开侧栏");
    f.ctx.need_glyphs(tip);
    ImGui::SetTooltip("%.*s", static_cast<int>(tip.size()), tip.data());
  }
  const float cx = pos.x + kStripWidth * 0.5F;
  const float cy = (f.screen.Min.y + f.screen.Max.y) * 0.5F;
  for (const float dy : {-6.0F, 0.0F, 6.0F}) dl->AddCircleFilled(ImVec2(cx, cy + dy), 1.6F, f.palette.text_faint.u32());
  ImGui::End();
  if (clicked || dragged_left) f.action = SidebarAction{.kind = SidebarAction::Kind::Expand};
}

void MainShell::carry_out(Frame& f, const SidebarAction& action) {
  switch (action.kind) {
    case SidebarAction::Kind::Select: {
      // The framing radius is read before the selection changes the focus.
      const double radius = action.list == tesk_core::ListKind::Eew && action.index < f.snap.eews.size()
                                ? eew_framing_radius_km(f.snap.eews[action.index], f.travel, f.now_ms,
                                                        f.snap.spread_points, f.snap.clock())
                                : 55.0;
      const auto target = f.snap.select_list_item(action.list, action.index);
      if (!target) return;
      const float side = f.config.ui.show_sidebar ? f.default_width : kStripWidth;
      const float map_px =
          std::min(std::max(f.screen.GetWidth() - side, 120.0F), std::max(f.screen.GetHeight(), 120.0F));
      // Every pick is framed as following frames a warning: in the part of
      // the map the cards leave free, so none of them hides it.
      const float fit_px = std::min(map_px, map.focus_side());
      const SelectFlight flight = select_flight(action.list, target->lat, target->zoom, radius, fit_px);
      if (action.list == tesk_core::ListKind::Eew) {
        map.fly_to_focus(target->lon, target->lat, flight.zoom, flight.min_time_s, true);
      } else {
        map.fly_to_pick(target->lon, target->lat, flight.zoom, flight.min_time_s);
      }
      map.user_moved = true;
      if (!f.snap.static_focus()) anim_clock = 0.0;
      return;
    }
    case SidebarAction::Kind::Tab:
      f.snap.request_tab(action.list, tesk_core::FocusBy::Hand);
      return;
    case SidebarAction::Kind::OpenSettings:
      settings.open_with(f.config);
      return;
    case SidebarAction::Kind::Collapse:
    case SidebarAction::Kind::Expand:
      f.config.ui.show_sidebar = action.kind == SidebarAction::Kind::Expand;
      f.prefs_changed = true;
      sidebar_width_.reset();
      return;
  }
}

}  // namespace tesk_ui
