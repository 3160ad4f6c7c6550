#pragma once
// Remembering where the window is: its geometry is read every frame, and a
// change is written into the configuration's `window` section (and that
// section saved) once it has held still for 0.6 s, so a drag or a resize
// writes once, not on every frame. User-interface thread; the instants come
// from the frame, so the debounce is tested without waiting.

#include "tesk_app/overlay_saver.hpp"
#include "tesk_config/config.hpp"
#include "tesk_ui/context.hpp"

#include <chrono>
#include <optional>

namespace quorvel {

// x and y: the outer top-left corner; width and height: the inner area; all
// in whole logical points.
struct WindowGeometry {
  std::optional<float> x;
  std::optional<float> y;
  float width = 0.0F;
  float height = 0.0F;
  bool maximized = false;

  friend bool operator==(const WindowGeometry&, const WindowGeometry&) = default;
};

// What the window reports, rounded to whole points; what it does not report
// (a position on Wayland, say) is taken from `configured`.
WindowGeometry read_window_geometry(const tesk_ui::WindowInfo& info, const tesk_config::WindowConfig& configured);

// True when `g` would change the saved section: a size 0.5 point or more
// away, or any other position or maximized state.
bool differs_from_saved(const WindowGeometry& g, const tesk_config::WindowConfig& saved);

class GeometryDebounce {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kSettle{600};

  // One frame. Returns the geometry to store when it has held still for the
  // settle time and differs from `saved`; each settled geometry is handled
  // once, whether or not it is stored. A minimised window (or one shrunk
  // below 200 × 150 points) is ignored.
  std::optional<WindowGeometry> step(const WindowGeometry& seen, bool minimized,
                                     const tesk_config::WindowConfig& saved, Clock::time_point now);

 private:
  std::optional<WindowGeometry> pending_;
  std::optional<Clock::time_point> since_;
};

// Stores `g` into the section and queues its save into the overlay on disk,
// whose other sections stay as they are there; the saver logs the outcome.
void save_window_geometry(tesk_config::AppConfig& config, const WindowGeometry& g, OverlaySaver& saver);

}  // namespace quorvel
