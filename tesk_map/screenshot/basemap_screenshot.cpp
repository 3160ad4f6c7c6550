// Draws the shipped vector basemap in a real window (SDL2, OpenGL 3, the
// toolkit's own backends) over Japan and China, on the flat map and on the
// globe, reads the frames back and checks that the outlines are there: world
// and national outlines in the outline colour, prefecture borders in the
// border colour, and open sea empty. Writes the frames to the paths given
// (flat, globe, and optionally the prefecture view).
// Exit 0 on success, 1 on a failed check, 77 (skipped) without a display.

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "gl_window.hpp"
#include "tesk_map/map_viewport.hpp"
#include "tesk_map/vector_basemap.hpp"

namespace {

using namespace tesk_map::screenshot;

constexpr char kName[] = "basemap screenshot";
constexpr int kWidth = 1280;
constexpr int kHeight = 800;

// Pixels of the frame (inside the box) within `tol` of `want`.
int count_near(const Frame& px, ImRect box, Rgb8 want, int tol) {
  int n = 0;
  for (int y = static_cast<int>(box.Min.y); y < static_cast<int>(box.Max.y); ++y) {
    for (int x = static_cast<int>(box.Min.x); x < static_cast<int>(box.Max.x); ++x) {
      n += near(px.at(x, y), want, tol) ? 1 : 0;
    }
  }
  return n;
}

int fail(const char* what) { return tesk_map::screenshot::fail(kName, what); }

}  // namespace

int main(int argc, char** argv) {
  const char* flat_path = argc > 1 ? argv[1] : "basemap_flat.png";
  const char* globe_path = argc > 2 ? argv[2] : "basemap_globe.png";
  GlWindow window(kName, kWidth, kHeight);
  if (!window.ok()) return kSkipped;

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

    Frame px(kWidth, kHeight);
    const auto frame = [&] { window.draw([&] { draw_full_window(vp, in, kWidth, kHeight); }, px); };
    // The loader works in the background; frames poll it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (basemap.status() != vb::BasemapStatus::Done && std::chrono::steady_clock::now() < until) {
      frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (basemap.status() != vb::BasemapStatus::Done) return fail("basemap did not load");
    frame();
    frame();
    write_png(kName, flat_path, px);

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
    write_png(kName, globe_path, px);
    if (status == 0 && count_near(px, all, outline_rgb, 40) < 2000) status = fail("too few outline pixels on the globe");

    // Prefecture borders from zoom 7.5 on the flat map, over central Japan.
    vp.projection = tesk_map::projection::ProjectionMode::Flat;
    vp.center_lon = 137.5;
    vp.center_lat = 36.0;
    vp.zoom = 7.8;
    frame();
    frame();
    if (argc > 3) write_png(kName, argv[3], px);
    if (status == 0 && count_near(px, all, border_rgb, 12) < 1000) status = fail("too few prefecture border pixels");
  }
  return status;
}
