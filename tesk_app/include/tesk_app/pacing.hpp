#pragma once
// Repaint pacing: after every frame the next one is asked for after an
// interval chosen from the performance settings: fast while the user acts or
// something moves, the wave interval while an S wave spreads, a soft interval
// while settings are open or a countdown runs, slow when idle. The feeds never
// wake the window, so the idle interval bounds how late a new event is shown
// and sounded. Pure; user-interface thread.

#include "tesk_config/config.hpp"

#include <chrono>

struct ImGuiIO;

namespace quorvel {

struct PacingInputs {
  bool active = false;          // the user pressed, clicked, released or scrolled this frame
  bool map_animating = false;   // a camera flight or its end hold
  bool splash_over = false;
  bool wave_active = false;     // wave rings on and an S wave live
  bool settings_open = false;
  bool countdown_running = false;

  friend bool operator==(const PacingInputs&, const PacingInputs&) = default;
};

std::chrono::milliseconds repaint_interval(const tesk_config::PerformanceConfig& performance, const PacingInputs& in);

// Any pointer button held, a primary click or release, a secondary click,
// or a scroll in either direction.
bool frame_input_active(const ImGuiIO& io);

}  // namespace quorvel
