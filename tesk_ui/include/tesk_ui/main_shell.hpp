#pragma once
// The main window: the state that lives as long as the window (the map
// widget, the badge cache, the copies of a few settings) and the per-frame
// layout around the map: the right-hand sidebar or its collapsed strip, the
// central map area with its overlays, and what the user asked for.
//
// Owned by the application object; `ui` runs once per frame on the
// user-interface thread, after the event intake, the cues and the countdown.

#include "tesk_config/config.hpp"
#include "tesk_core/state.hpp"
#include "tesk_map/map_viewport.hpp"
#include "tesk_travel/engine.hpp"
#include "tesk_ui/basemap_progress.hpp"
#include "tesk_ui/context.hpp"
#include "tesk_ui/event_header.hpp"
#include "tesk_ui/settings/session.hpp"
#include "tesk_ui/intensity_icons.hpp"
#include "tesk_ui/sidebar.hpp"
#include "tesk_ui/theme.hpp"
#include "tesk_util/clock.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tesk_ui {

struct DefaultView {
  double lon = 135.0;
  double lat = 35.0;
  double zoom = 5.0;
};

struct ShellFrameResult {
  // The user changed a window preference (sidebar, legend); the live
  // configuration already holds it and the caller saves the overlay.
  bool prefs_changed = false;
  // What the settings window asks for; the caller carries it out this frame.
  std::optional<settings::SettingsAction> settings_action;
};

// Default sidebar width for a screen `screen_w` points wide.
float sidebar_default_width(float screen_w);
// Widest the sidebar may be dragged.
float sidebar_max_width(float screen_w);
// Whether a drag of the sidebar's edge collapses it: released at 110 px or
// narrower, or the pointer within 110 px of the screen's right edge.
bool sidebar_drag_collapses(float width, bool drag_ended, std::optional<float> pointer_x, float screen_right);

// Zoom and minimum flight time when a list row is picked.
struct SelectFlight {
  double zoom = 0.0;
  double min_time_s = 0.0;
};
SelectFlight select_flight(tesk_core::ListKind kind, double target_lat, double target_zoom, double radius_km,
                           float fit_px);

class MainShell {
 public:
  MainShell();

  std::optional<double> home_lon;
  std::optional<double> home_lat;
  tesk_map::MapViewport map;
  std::string intensity_scale = "auto";
  IntensityIcons icons;
  double anim_clock = 0.0;
  DefaultView default_view;
  bool show_nied_clock = false;
  // Which warning cards show where they do not all fit.
  HeaderPager header_pager;
  // The basemap's load state for the banner and the splash: read every
  // frame from the map's vector basemap when it has one.
  BasemapProgress basemap;

  // "Now" is the store's wall clock, read once per frame.
  // The settings window, shown over everything while open.
  settings::SettingsSession settings;

  ShellFrameResult ui(Context& ctx, tesk_core::AppSnapshot& snap, const tesk_travel::TravelEngine* travel,
                      tesk_config::AppConfig& config, const settings::FeedStatus& feeds = {});

  // The sidebar's dragged width; none means its default. Dropped on every
  // collapse and expand.
  std::optional<float> sidebar_width() const { return sidebar_width_; }

 private:
  struct Frame;
  void sidebar_panel(Frame& f);
  void collapsed_strip(Frame& f);
  void map_area(Frame& f);
  // One step of the automatic wave zoom; true when it has the camera.
  bool wave_zoom(Frame& f);
  void carry_out(Frame& f, const SidebarAction& action);

  std::optional<float> sidebar_width_;
};

}  // namespace tesk_ui
