#pragma once
// The GUI context handed to the application every frame: the toolkit's own
// context (reached through ImGui's functions) plus what this program adds to
// it: the font book and the repaint request. Owned by the window loop; used
// on the user-interface thread only.

#include "tesk_ui/fonts.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tesk_ui {

// What the window loop knows of the window in the current frame, in logical
// points. A value the platform does not report is absent: Wayland, for one,
// tells no window where it is.
struct WindowInfo {
  struct Size {
    float width = 0.0F;
    float height = 0.0F;
  };
  struct Position {
    float x = 0.0F;
    float y = 0.0F;
  };
  std::optional<Size> inner_size;
  // The outer top-left corner, title bar and borders included.
  std::optional<Position> outer_position;
  std::optional<bool> maximized;
  bool minimized = false;
};

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  Context() = default;

  // Installs the fonts; the loop builds their atlas before the next frame.
  void set_fonts(fonts::FontBook book) { fonts_ = std::move(book); }
  fonts::FontBook& fonts() { return fonts_; }

  // Every text drawn passes through here first (the text helpers do it).
  void need_glyphs(std::string_view utf8) { fonts_.need(utf8); }

  // Asks for the next frame after `delay`; the earliest request of a frame
  // wins. Without any request the window sleeps until input arrives.
  void request_repaint_after(std::chrono::milliseconds delay);
  void request_repaint() { request_repaint_after(std::chrono::milliseconds{0}); }

  // The window as the loop read it just before this frame.
  const WindowInfo& window() const { return window_; }
  void set_window(const WindowInfo& info) { window_ = info; }

  // Commands to the native window, carried out by the loop after the frame;
  // the last request of a frame wins.
  struct WindowCommands {
    std::optional<std::string> title;
    std::optional<bool> always_on_top;
  };
  void request_title(std::string title) { commands_.title = std::move(title); }
  void request_always_on_top(bool on) { commands_.always_on_top = on; }
  const WindowCommands& window_commands() const { return commands_; }
  WindowCommands take_window_commands() { return std::exchange(commands_, WindowCommands{}); }

  // The instant this frame began.
  Clock::time_point frame_time() const { return frame_time_; }

  // For the window loop: starts a frame (forgetting the last request) and
  // reads what the frame asked for.
  void begin_frame(Clock::time_point now) {
    frame_time_ = now;
    repaint_at_.reset();
    fonts_.begin_frame();
  }
  std::optional<Clock::time_point> repaint_at() const { return repaint_at_; }

 private:
  fonts::FontBook fonts_;
  WindowInfo window_;
  Clock::time_point frame_time_{};
  std::optional<Clock::time_point> repaint_at_;
  WindowCommands commands_;
};

}  // namespace tesk_ui
