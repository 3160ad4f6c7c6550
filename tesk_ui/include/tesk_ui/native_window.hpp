#pragma once
// The native window and its frame loop: SDL2 with an OpenGL 3.3 core context
// and Dear ImGui. `run_native` opens the window, lets a creation step build
// the application, then calls `App::update` once per frame until the window
// closes. Frames come on input or when the application asks for one
// (`Context::request_repaint_after`); between them the thread sleeps in
// SDL_WaitEventTimeout, so an idle window costs no processor time.
// Everything here runs on the thread that calls `run_native`, except
// `post_quit`, which any thread may call.

#include "tesk_ui/brand.hpp"
#include "tesk_ui/context.hpp"
#include "tesk_ui/fonts.hpp"
#include "tesk_util/error.hpp"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tesk_ui {

// The window's outer top-left corner on the desktop, in points.
struct WindowPosition {
  int x = 0;
  int y = 0;
};

struct NativeOptions {
  // Inner size in logical points.
  int inner_width = 1280;
  int inner_height = 720;
  // None leaves the place to the desktop.
  std::optional<WindowPosition> position;
  bool maximized = false;
  bool always_on_top = false;
  std::string title;
  std::optional<RgbaImage> icon;
  // Off asks the OpenGL driver for software drawing (honoured by Mesa).
  bool hardware_acceleration = true;
  bool vsync = true;
  // The fonts. Their first atlas is rasterised on a helper thread while the
  // window and its OpenGL context open, which takes that work off the path
  // to the first frame.
  fonts::FontBook fonts;
  // Set by another thread to close the window; read every loop turn, and
  // `post_quit` wakes the loop to read it.
  const std::atomic<bool>* stop_requested = nullptr;
  // Where the toolkit keeps its per-widget memory (panel sizes, open
  // states) between runs; none keeps nothing. Written at most every 30 s
  // and at close, atomically, never into the working folder.
  std::optional<std::filesystem::path> ui_memory_file;
};

class App {
 public:
  virtual ~App() = default;
  // One frame, between the toolkit's NewFrame and Render.
  virtual void update(Context& ctx) = 0;
};

// Builds the application once the window, the toolkit and the fonts exist.
// An error ends `run_native` with that error.
using AppCreator = std::function<tesk_util::Result<std::unique_ptr<App>>(Context& ctx)>;

// Returns when the window has been closed (also by SDL_QUIT, which SIGINT and
// SIGTERM raise), or with the error that kept it from opening.
tesk_util::Result<void> run_native(std::string_view app_name, const NativeOptions& options,
                                   const AppCreator& create);

// Wakes the frame loop with a quit request. Thread-safe; does nothing when no
// window loop is running.
void post_quit();

}  // namespace tesk_ui
