// Draws the shipped vector basemap in a real window (SDL2, OpenGL 3, the
// toolkit's own backends) over Japan and China, on the flat map and on the
// globe, reads the frames back and checks that the outlines are there: world
// and national outlines in the outline colour, prefecture borders in the
// border colour, and open sea empty. Writes the frames to the paths given
// (flat, globe, and optionally the prefecture view).
// Exit 0 on success, 1 on a failed check, 77 (skipped) without a display.

#include <SDL.h>
#include <SDL_opengl.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>
#include <stb_image_write.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "tesk_map/map_viewport.hpp"
#include "tesk_map/vector_basemap.hpp"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 800;

struct Rgb8 {
  int r, g, b;
};

Rgb8 pixel(const std::vector<unsigned char>& px, int x, int y) {
  // glReadPixels rows run bottom-up.
  const std::size_t i = (static_cast<std::size_t>(kHeight - 1 - y) * kWidth + x) * 4;
  return {px[i], px[i + 1], px[i + 2]};
}

bool near(Rgb8 a, Rgb8 b, int tol) {
  return std::abs(a.r - b.r) <= tol && std::abs(a.g - b.g) <= tol && std::abs(a.b - b.b) <= tol;
}

// Pixels of the frame (inside the box) within `tol` of `want`.
int count_near(const std::vector<unsigned char>& px, ImRect box, Rgb8 want, int tol) {
  int n = 0;
  for (int y = static_cast<int>(box.Min.y); y < static_cast<int>(box.Max.y); ++y) {
    for (int x = static_cast<int>(box.Min.x); x < static_cast<int>(box.Max.x); ++x) {
      n += near(pixel(px, x, y), want, tol) ? 1 : 0;
    }
  }
  return n;
}

void save(const char* path, const std::vector<unsigned char>& px) {
  std::vector<unsigned char> flipped(px.size());
  for (int y = 0; y < kHeight; ++y) {
    std::memcpy(&flipped[static_cast<std::size_t>(y) * kWidth * 4],
                &px[static_cast<std::size_t>(kHeight - 1 - y) * kWidth * 4], kWidth * 4);
  }
  stbi_write_png(path, kWidth, kHeight, 4, flipped.data(), kWidth * 4);
}

int fail(const char* what) {
  std::fprintf(stderr, "basemap screenshot: %s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const char* flat_path = argc > 1 ? argv[1] : "basemap_flat.png";
  const char* globe_path = argc > 2 ? argv[2] : "basemap_globe.png";
  if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
    std::fprintf(stderr, "basemap screenshot: no display, skipped\n");
    return 77;
  }
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "basemap screenshot: %s, skipped\n", SDL_GetError());
    return 77;
  }
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_Window* window = SDL_CreateWindow("basemap screenshot", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                        kWidth, kHeight, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  if (window == nullptr) {
    std::fprintf(stderr, "basemap screenshot: %s, skipped\n", SDL_GetError());
    SDL_Quit();
    return 77;
  }
  SDL_GLContext gl = SDL_GL_CreateContext(window);
  if (gl == nullptr) {
    std::fprintf(stderr, "basemap screenshot: %s, skipped\n", SDL_GetError());
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 77;
  }
  SDL_GL_MakeCurrent(window, gl);
  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;
  ImGui_ImplSDL2_InitForOpenGL(window, gl);
  ImGui_ImplOpenGL3_Init("#version 330 core");

  int status = 0;
  {
    namespace vb = tesk_map::vector_basemap;
    auto owned = std::make_unique<vb::VectorBasemap>();
    vb::VectorBasemap& basemap = *owned;
    basemap.load_dir(std::filesystem::path(TESK_SOURCE_DIR) / "resources" / "geodata", false);
    tesk_map::MapViewport vp;
    vp.basemap = std::move(owned);
    vp.center_lon = 125.0;
    vp.center_lat = 33.0;
    vp.zoom = 4.6;
    tesk_map::MapFrameInput in;

    std::vector<unsigned char> px(static_cast<std::size_t>(kWidth) * kHeight * 4);
    const auto frame = [&] {
      ImGui_ImplOpenGL3_NewFrame();
      ImGui_ImplSDL2_NewFrame();
      ImGui::NewFrame();
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(kWidth, kHeight));
      ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
      ImGui::Begin("map", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoInputs);
      vp.ui(in);
      ImGui::End();
      ImGui::PopStyleVar();
      ImGui::Render();
      glViewport(0, 0, kWidth, kHeight);
      glClearColor(0, 0, 0, 1);
      glClear(GL_COLOR_BUFFER_BIT);
      ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
      glFinish();
      glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
      SDL_GL_SwapWindow(window);
    };
    // The loader works in the background; frames poll it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (basemap.status() != vb::BasemapStatus::Done && std::chrono::steady_clock::now() < until) {
      frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (basemap.status() != vb::BasemapStatus::Done) return fail("basemap did not load");
    frame();
    frame();
    save(flat_path, px);

    const auto outline = vp.vector_style.outline;
    const auto border = vp.vector_style.border;
    const Rgb8 outline_rgb{outline.r, outline.g, outline.b};
    const Rgb8 border_rgb{border.r, border.g, border.b};
    const ImRect all(0, 0, kWidth, kHeight);
    // The Pacific south-east of Japan, well away from any coast.
    const tesk_map::projection::ViewCtx view = tesk_map::projection::ViewCtx::make(
        tesk_map::projection::ProjectionMode::Flat, all, vp.center_lon, vp.center_lat, vp.zoom);
    const ImVec2 sea = *view.project(150.0, 25.0);
    if (count_near(px, all, outline_rgb, 40) < 3000) {
      status = fail("too few outline pixels on the flat map");
    } else if (count_near(px, ImRect(sea.x - 40, sea.y - 40, sea.x + 40, sea.y + 40), outline_rgb, 60) > 0) {
      status = fail("outline pixels in the open sea");
    }

    vp.projection = tesk_map::projection::ProjectionMode::Globe;
    vp.zoom = 5.2;
    frame();
    frame();
    save(globe_path, px);
    if (status == 0 && count_near(px, all, outline_rgb, 40) < 2000) status = fail("too few outline pixels on the globe");

    // Prefecture borders from zoom 7.5 on the flat map, over central Japan.
    vp.projection = tesk_map::projection::ProjectionMode::Flat;
    vp.center_lon = 137.5;
    vp.center_lat = 36.0;
    vp.zoom = 7.8;
    frame();
    frame();
    if (argc > 3) save(argv[3], px);
    if (status == 0 && count_near(px, all, border_rgb, 12) < 1000) status = fail("too few prefecture border pixels");
  }
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplSDL2_Shutdown();
  ImGui::DestroyContext();
  SDL_GL_DeleteContext(gl);
  SDL_DestroyWindow(window);
  SDL_Quit();
  return status;
}
