// Map tiles come and go all day: their textures are taken back and filled
// again rather than made anew, and a texture filled again shows its new
// pixels, not the tile it held before. Draws tiles of one solid colour each
// in a real window, frees them as the tile cache does, and reads the frame
// back. Exit 0 on success, 1 on a failed check, 77 (skipped) without a
// display.

#include <imgui.h>

#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "gl_window.hpp"
#include "tesk_map/marker_icons.hpp"

namespace {

using namespace tesk_map::screenshot;
using tesk_map::marker_icons::Texture;

constexpr char kName[] = "tile textures";
constexpr int kWidth = 512;
constexpr int kHeight = 256;
constexpr int kSide = 256;

std::vector<std::uint8_t> solid(Rgb8 c) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(kSide) * kSide * 4);
  for (std::size_t i = 0; i < px.size(); i += 4) {
    px[i] = static_cast<std::uint8_t>(c.r);
    px[i + 1] = static_cast<std::uint8_t>(c.g);
    px[i + 2] = static_cast<std::uint8_t>(c.b);
    px[i + 3] = 255;
  }
  return px;
}

}  // namespace

int main(int argc, char** argv) {
  const char* out_path = argc > 1 ? argv[1] : "tile_textures.png";
  GlWindow window(kName, kWidth, kHeight);
  if (!window.ok()) return kSkipped;

  int status = 0;
  {
    const auto sink = tesk_map::marker_icons::make_gl_texture_sink();
    // A marker-sized texture lives throughout: other sizes are never handed
    // out for a tile.
    const std::vector<std::uint8_t> small(128 * 128 * 4, 255);
    const auto marker = sink->create("marker", 128, 128, small);
    if (!marker) return fail(kName, "no marker texture");

    // 600 tiles, 64 alive at a time, the oldest freed as each new one comes.
    std::deque<Texture> alive;
    std::set<ImTextureID> names;
    Frame px(kWidth, kHeight);
    for (int i = 0; i < 600; ++i) {
      const Rgb8 colour{(i * 37) % 256, (i * 91) % 256, (i * 53) % 256};
      const auto id = sink->create("tile", kSide, kSide, solid(colour));
      if (!id) return fail(kName, "no tile texture");
      if (*id == *marker) status = fail(kName, "the marker's texture handed out for a tile");
      names.insert(*id);
      alive.emplace_back(sink, *id, kSide, kSide);
      if (alive.size() > 64) alive.pop_front();
      if (i % 50 != 49) continue;
      // The newest tile on the left, the one before it on the right.
      const Rgb8 before{((i - 1) * 37) % 256, ((i - 1) * 91) % 256, ((i - 1) * 53) % 256};
      window.draw(
          [&] {
            ImDrawList* bg = ImGui::GetBackgroundDrawList();
            bg->AddImage(alive.back().id(), ImVec2(0, 0), ImVec2(kSide, kSide));
            bg->AddImage(alive[alive.size() - 2].id(), ImVec2(kSide, 0), ImVec2(2 * kSide, kSide));
          },
          px);
      if (!near(px.at(kSide / 2, kSide / 2), colour, 2) || !near(px.at(kSide + kSide / 2, kSide / 2), before, 2)) {
        status = fail(kName, ("tile " + std::to_string(i) + " shows other pixels").c_str());
      }
    }
    write_png(kName, out_path, px);
    // The live ones and the spare ones at most, not one per tile.
    if (names.size() > 64 + 32) {
      status = fail(kName, ("textures made: " + std::to_string(names.size())).c_str());
    }
    alive.clear();
    sink->destroy(*marker);
  }
  return status;
}
