#include "tesk_app/pacing.hpp"

#include <imgui.h>

#include <algorithm>
#include <cstdint>

namespace quorvel {

namespace {

// The settings bound every interval already; this only keeps a corrupt
// value from putting the window to sleep for ever.
constexpr std::uint64_t kLongestMs = 60'000;

std::chrono::milliseconds ms(std::uint64_t v) {
  return std::chrono::milliseconds{static_cast<std::int64_t>(std::min(v, kLongestMs))};
}

}  // namespace

std::chrono::milliseconds repaint_interval(const tesk_config::PerformanceConfig& performance, const PacingInputs& in) {
  if (in.active || in.map_animating || !in.splash_over) return ms(performance.repaint_interval_ms());
  if (in.wave_active) return ms(performance.wave_repaint_ms());
  if (in.settings_open || in.countdown_running) return ms(performance.soft_repaint_ms());
  return ms(performance.idle_repaint_ms());
}

bool frame_input_active(const ImGuiIO& io) {
  if (std::ranges::any_of(io.MouseDown, [](bool down) { return down; })) return true;
  if (io.MouseClicked[ImGuiMouseButton_Left] || io.MouseReleased[ImGuiMouseButton_Left]) return true;
  if (io.MouseClicked[ImGuiMouseButton_Right]) return true;
  return io.MouseWheel != 0.0F || io.MouseWheelH != 0.0F;
}

}  // namespace quorvel
