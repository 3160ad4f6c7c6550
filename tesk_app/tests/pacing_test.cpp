// Repaint pacing: the interval table and what counts as user input.
#include "tesk_app/pacing.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <string>
#include <vector>

namespace quorvel {
namespace {

using std::chrono::milliseconds;

// Rows with several flags set pin down which one wins: the one asking for the shortest interval.
// On the CPU device "input" also has a wave running, yet expects 33 ms, not the wave's 100.
TEST(Pacing, IntervalTable) {
  tesk_config::PerformanceConfig normal;  // 60 fps, "balanced" profile, GPU
  tesk_config::PerformanceConfig cpu = normal;
  cpu.device = "CPU";
  // Read from the configuration, so the fast rows follow its frame rate.
  const milliseconds fast{normal.repaint_interval_ms()};
  struct Case {
    std::string name;
    PacingInputs in;
    milliseconds normal;
    milliseconds cpu;
  };
  // Without splash_over a row expects the fast pace, as "splash" shows, so every slower case has
  // to set it.
  const PacingInputs idle{.splash_over = true};
  const std::vector<Case> cases = {
      {"idle", idle, milliseconds{1000}, milliseconds{2000}},
      {"splash", PacingInputs{}, fast, milliseconds{33}},
      {"input", {.active = true, .splash_over = true, .wave_active = true}, fast, milliseconds{33}},
      {"flight", {.map_animating = true, .splash_over = true, .settings_open = true}, fast, milliseconds{33}},
      {"wave", {.splash_over = true, .wave_active = true, .countdown_running = true}, fast, milliseconds{100}},
      {"settings", {.splash_over = true, .settings_open = true}, milliseconds{200}, milliseconds{400}},
      {"countdown", {.splash_over = true, .countdown_running = true}, milliseconds{200}, milliseconds{400}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(repaint_interval(normal, c.in), c.normal) << c.name;
    EXPECT_EQ(repaint_interval(cpu, c.in), c.cpu) << c.name;
  }
  // Eco stretches idle from 1000 to 1500 ms and holds a wave to 100 ms even on the GPU.
  tesk_config::PerformanceConfig eco = normal;
  eco.profile = "eco";
  EXPECT_EQ(repaint_interval(eco, idle), milliseconds{1500});
  EXPECT_EQ(repaint_interval(eco, {.splash_over = true, .wave_active = true}), milliseconds{100});
  // Extreme has no idle slowdown: its own repaint interval applies with nothing going on.
  tesk_config::PerformanceConfig extreme = normal;
  extreme.profile = "extreme";
  EXPECT_EQ(repaint_interval(extreme, idle), milliseconds{extreme.repaint_interval_ms()});
}

// The flags are set by hand and no ImGui frame runs to reset them, so each is cleared before the
// next check; a leftover would satisfy it.
TEST(Pacing, InputThatCounts) {
  ImGuiContext* ctx = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  EXPECT_FALSE(frame_input_active(io));
  io.MouseDown[2] = true;
  EXPECT_TRUE(frame_input_active(io));
  io.MouseDown[2] = false;
  io.MouseClicked[1] = true;
  EXPECT_TRUE(frame_input_active(io));
  io.MouseClicked[1] = false;
  io.MouseReleased[0] = true;
  EXPECT_TRUE(frame_input_active(io));
  io.MouseReleased[0] = false;
  io.MouseReleased[1] = true;  // a secondary release alone is no activity
  EXPECT_FALSE(frame_input_active(io));
  // Negative and horizontal, so neither the scroll's sign nor its axis may matter.
  io.MouseWheelH = -0.5F;
  EXPECT_TRUE(frame_input_active(io));
  ImGui::DestroyContext(ctx);
}

}  // namespace
}  // namespace quorvel
