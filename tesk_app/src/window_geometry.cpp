/*
 * Reads the window's geometry in whole numbers, holds it back until it has stopped changing, and
 * copies a geometry into the config before queueing it for saving. Between calls the debounce
 * keeps the last geometry seen and when it first appeared, so it must be called repeatedly: the
 * first sight of a geometry never yields a result.
 */
#include "tesk_app/window_geometry.hpp"

#include <cmath>

namespace quorvel {

namespace {

// Below this the window is minimised or nearly so: nothing worth restoring.
constexpr float kMinWidth = 200.0F;
constexpr float kMinHeight = 150.0F;
constexpr float kSizeTolerance = 0.5F;

float whole(float v) { return std::round(v); }

std::optional<float> whole(std::optional<float> v) {
  if (!v) return std::nullopt;
  return whole(*v);
}

}  // namespace

WindowGeometry read_window_geometry(const tesk_ui::WindowInfo& info, const tesk_config::WindowConfig& configured) {
  WindowGeometry g;
  if (info.inner_size) {
    g.width = whole(info.inner_size->width);
    g.height = whole(info.inner_size->height);
  } else {
    g.width = whole(configured.width);
    g.height = whole(configured.height);
  }
  if (info.outer_position) {
    g.x = whole(info.outer_position->x);
    g.y = whole(info.outer_position->y);
  } else {
    g.x = whole(configured.x);
    g.y = whole(configured.y);
  }
  g.maximized = info.maximized.value_or(false);
  return g;
}

bool differs_from_saved(const WindowGeometry& g, const tesk_config::WindowConfig& saved) {
  // A saved width of 800.4 matches a window read as 800, but position must match exactly, an
  // absent coordinate included.
  const bool same_size =
      std::fabs(g.width - saved.width) < kSizeTolerance && std::fabs(g.height - saved.height) < kSizeTolerance;
  return !(same_size && g.x == saved.x && g.y == saved.y && g.maximized == saved.maximized);
}

std::optional<WindowGeometry> GeometryDebounce::step(const WindowGeometry& seen, bool minimized,
                                                     const tesk_config::WindowConfig& saved, Clock::time_point now) {
  // Pending geometry and start time stay untouched, so a window restored to the same geometry
  // resumes the old wait.
  if (minimized || seen.width < kMinWidth || seen.height < kMinHeight) return std::nullopt;
  if (!pending_ || *pending_ != seen) {
    pending_ = seen;
    since_ = now;
    return std::nullopt;
  }
  if (!since_ || now - *since_ < kSettle) return std::nullopt;
  // Handled: the same geometry is not looked at again until it changes.
  since_.reset();
  // Compared after the reset, so a window moved back to its saved place is also done with, without
  // a result.
  if (!differs_from_saved(seen, saved)) return std::nullopt;
  return seen;
}

void save_window_geometry(tesk_config::AppConfig& config, const WindowGeometry& g, OverlaySaver& saver) {
  config.window.x = g.x;
  config.window.y = g.y;
  config.window.width = g.width;
  config.window.height = g.height;
  config.window.maximized = g.maximized;
  saver.queue_window(config);
}

}  // namespace quorvel
