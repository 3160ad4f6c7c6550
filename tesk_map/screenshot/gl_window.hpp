#pragma once
// What the map's window checks share: a hidden SDL2 window with an OpenGL 3.3
// core context and the toolkit's own backends, opened and closed as one
// value; a frame drawn into it and read back; the frame written as PNG.
// Everything here runs on the main thread of a check binary.

#include <SDL.h>

#include <functional>
#include <vector>

namespace tesk_map {
class MapViewport;
struct MapFrameInput;
}  // namespace tesk_map

namespace tesk_map::screenshot {

// The exit status ctest reads as "skipped": no display, no GL 3.3.
inline constexpr int kSkipped = 77;

struct Rgb8 {
  int r, g, b;
};

// One frame read back from the window; rows as GL gives them (bottom-up).
struct Frame {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgba;

  Frame(int w, int h) : width(w), height(h), rgba(static_cast<std::size_t>(w) * h * 4) {}
  // The pixel at (x, y), y counted from the top.
  Rgb8 at(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(height - 1 - y) * width + x) * 4;
    return {rgba[i], rgba[i + 1], rgba[i + 2]};
  }
};

bool near(Rgb8 a, Rgb8 b, int tol);

// Opens the window, its context and the toolkit with both backends; when any
// step fails it says why under `name` and ok() is false. Closes all of it in
// reverse order on destruction, so GL objects must be gone by then.
class GlWindow {
 public:
  GlWindow(const char* name, int width, int height);
  ~GlWindow();
  GlWindow(const GlWindow&) = delete;
  GlWindow& operator=(const GlWindow&) = delete;

  bool ok() const { return imgui_ready_; }
  // One frame: `ui` between NewFrame and Render, on a black background, read
  // back into `out` (sized for this window).
  void draw(const std::function<void()>& ui, Frame& out);

 private:
  const char* name_;
  int width_;
  int height_;
  int frames_drawn_ = 0;
  bool sdl_ready_ = false;
  bool imgui_ready_ = false;
  SDL_Window* window_ = nullptr;
  SDL_GLContext gl_ = nullptr;
};

// The viewport filling the whole window, without padding or input.
void draw_full_window(MapViewport& vp, const MapFrameInput& in, int width, int height);

// Writes the frame top-down; a failed write is only reported under `name`,
// since the file is for people to look at and the checks read the pixels.
void write_png(const char* name, const char* path, const Frame& frame);

// Prints the failed check under `name`; returns the failure status.
int fail(const char* name, const char* what);

}  // namespace tesk_map::screenshot
