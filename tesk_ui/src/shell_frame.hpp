#pragma once
// What one frame of the main window carries between its panels. Private to
// tesk_ui; lives for the length of `MainShell::ui`.

#include "tesk_ui/main_shell.hpp"

#include <optional>
#include <vector>

namespace tesk_ui {

struct MainShell::Frame {
  Context& ctx;
  tesk_core::AppSnapshot& snap;
  const tesk_travel::TravelEngine* travel;
  tesk_config::AppConfig& config;
  theme::ThemePalette palette;
  std::int64_t now_ms = 0;
  std::vector<tesk_core::EewReport> live;
  double anim_phase = 0.0;
  bool waves_on = false;
  ImRect screen;
  float default_width = 0.0F;  // W
  std::optional<SidebarAction> action;
  tesk_map::MapUiResult map_result;
  bool prefs_changed = false;
};

}  // namespace tesk_ui
