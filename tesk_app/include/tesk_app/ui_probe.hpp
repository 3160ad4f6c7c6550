#pragma once
// For end-to-end tests that drive the window with a real pointer: with
// QUORVEL_UI_PROBE naming a file, each frame's clickable settings items, the
// map menu's entries and, while it shows, the splash ("splash"), with their
// rectangles (window points), are written there every frame after a first
// line "#frame N" with the frame's number, one line each: the name, a tab,
// then "x0 y0 x1 y1". Without the variable nothing is recorded.

#include "tesk_ui/settings/widgets.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace quorvel {

class UiProbe {
 public:
  // Reads the variable once.
  UiProbe();
  void begin_frame();
  void end_frame();

 private:
  std::optional<std::filesystem::path> file_;
  tesk_ui::settings::ItemRecorder recorder_;
  std::uint64_t frames_ = 0;
};

}  // namespace quorvel
