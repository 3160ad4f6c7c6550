/*
 * Opens a hidden OpenGL window, draws toolkit frames into it and reads the pixels back to memory
 * for checking or writing as PNG. The constructor climbs through SDL, window, context and toolkit,
 * recording each stage it reaches, and the destructor uses those records to undo only these.
 * Drawing needs a fully opened window, so callers test ok() first. Frames stay bottom-up as read;
 * only the PNG writer turns them over.
 */
#include "gl_window.hpp"

#include <SDL_opengl.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>
#include <stb_image_write.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tesk_map/map_viewport.hpp"

namespace tesk_map::screenshot {

// The tolerance applies to each channel separately and is inclusive: with tol 40, a channel of 100
// matches 60 to 140.
bool near(Rgb8 a, Rgb8 b, int tol) {
  return std::abs(a.r - b.r) <= tol && std::abs(a.g - b.g) <= tol && std::abs(a.b - b.b) <= tol;
}

// Keeps the `name` pointer, not a copy, so the text must outlive the window.
GlWindow::GlWindow(const char* name, int width, int height) : name_(name), width_(width), height_(height) {
  if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
    std::fprintf(stderr, "%s: no display, skipped\n", name);
    return;
  }
  // Each step on stderr, unbuffered: a check that hangs or is killed shows
  // where it stood.
  const char* display = std::getenv("DISPLAY");
  std::fprintf(stderr, "%s: starting SDL on %s\n", name, display != nullptr ? display : "Wayland");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "%s: %s, skipped\n", name, SDL_GetError());
    return;
  }
  // Set before the window is tried, so SDL is shut down even when a later step returns early.
  sdl_ready_ = true;
  // SDL applies these attributes when it creates the window and context, so they must come first.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  window_ = SDL_CreateWindow(name, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height,
                             SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  if (window_ == nullptr) {
    std::fprintf(stderr, "%s: %s, skipped\n", name, SDL_GetError());
    return;
  }
  gl_ = SDL_GL_CreateContext(window_);
  if (gl_ == nullptr) {
    std::fprintf(stderr, "%s: %s, skipped\n", name, SDL_GetError());
    return;
  }
  SDL_GL_MakeCurrent(window_, gl_);
  ImGui::CreateContext();
  // With no ini file, window state saved by an earlier run cannot alter the frame.
  ImGui::GetIO().IniFilename = nullptr;
  ImGui_ImplSDL2_InitForOpenGL(window_, gl_);
  ImGui_ImplOpenGL3_Init("#version 330 core");
  imgui_ready_ = true;
  std::fprintf(stderr, "%s: window and OpenGL context ready\n", name);
}

GlWindow::~GlWindow() {
  // The backends go before the toolkit context they are attached to, and while the GL context
  // still exists.
  if (imgui_ready_) {
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
  }
  if (gl_ != nullptr) SDL_GL_DeleteContext(gl_);
  if (window_ != nullptr) SDL_DestroyWindow(window_);
  if (sdl_ready_) SDL_Quit();
}

void GlWindow::draw(const std::function<void()>& ui, Frame& out) {
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplSDL2_NewFrame();
  ImGui::NewFrame();
  ui();
  ImGui::Render();
  glViewport(0, 0, width_, height_);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  glFinish();
  // Read before the swap, which leaves the back buffer undefined. Writes width * height * 4 bytes
  // without checking the size of `out`.
  glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, out.rgba.data());
  SDL_GL_SwapWindow(window_);
  if (frames_drawn_++ == 0) std::fprintf(stderr, "%s: first frame drawn\n", name_);
}

void draw_full_window(MapViewport& vp, const MapFrameInput& in, int width, int height) {
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(static_cast<float>(width), static_cast<float>(height)));
  // Begin reads the padding, so it is pushed beforehand.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::Begin("map", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoInputs);
  vp.ui(in);
  ImGui::End();
  ImGui::PopStyleVar();
}

void write_png(const char* name, const char* path, const Frame& frame) {
  const std::size_t row = static_cast<std::size_t>(frame.width) * 4;
  std::vector<unsigned char> flipped(frame.rgba.size());
  for (int y = 0; y < frame.height; ++y) {
    // For height 800, output row 0 comes from stored row 799.
    std::memcpy(&flipped[static_cast<std::size_t>(y) * row],
                &frame.rgba[static_cast<std::size_t>(frame.height - 1 - y) * row], row);
  }
  if (stbi_write_png(path, frame.width, frame.height, 4, flipped.data(), static_cast<int>(row)) == 0) {
    std::fprintf(stderr, "%s: cannot write %s\n", name, path);
  }
}

int fail(const char* name, const char* what) {
  std::fprintf(stderr, "%s: %s\n", name, what);
  return 1;
}

}  // namespace tesk_map::screenshot
