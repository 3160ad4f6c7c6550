#pragma once
// Drives a MapViewport frame by frame in a headless toolkit context: the map
// fills a borderless window of the given size at the origin, the pointer and
// wheel are set before each frame, and a manual clock runs flights.

#include <memory>

#include "support/fake_layers.hpp"
#include "support/headless_imgui.hpp"
#include "tesk_map/map_viewport.hpp"

namespace tesk_map::test {

struct Pointer {
  ImVec2 pos{-FLT_MAX, -FLT_MAX};
  bool down = false;
  float wheel = 0.0f;  // notches, up is positive
};

class MapHarness {
 public:
  explicit MapHarness(ImVec2 size = ImVec2(1280.0f, 720.0f)) : size_(size) {
    auto b = std::make_unique<FakeBasemap>();
    auto f = std::make_unique<FakeFaults>();
    auto t = std::make_unique<FakeTiles>();
    auto c = std::make_unique<FakeCoast>();
    auto s = std::make_unique<FakeStations>();
    auto v = std::make_unique<FakeVolcanoes>();
    auto y = std::make_unique<FakeTyphoons>();
    basemap = b.get();
    faults = f.get();
    tiles = t.get();
    coast = c.get();
    stations = s.get();
    volcanoes = v.get();
    typhoons = y.get();
    vp.basemap = std::move(b);
    vp.faults = std::move(f);
    vp.tile_cache = std::move(t);
    vp.coast = std::move(c);
    vp.station_layer = std::move(s);
    vp.volcano_layer = std::move(v);
    vp.typhoon_layer = std::move(y);
    vp.textures = sink;
    vp.set_clock(clock);
    // Rasterising every icon per test costs time; the icon tests do it.
    vp.icons.attempted = true;
    // The toolkit finds the window under the pointer from the previous frame,
    // so the map window must exist before the first frame with input.
    frame();
    *basemap = FakeBasemap{};
    *faults = FakeFaults{};
    *tiles = FakeTiles{};
    *coast = FakeCoast{};
    *stations = FakeStations{};
    *volcanoes = FakeVolcanoes{};
    *typhoons = FakeTyphoons{};
  }

  void set_size(ImVec2 size) { size_ = size; }

  MapUiResult frame(const MapFrameInput& in = {}, Pointer p = {}) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = p.pos;
    io.MouseDown[0] = p.down;
    io.MouseWheel = p.wheel;
    gui.new_frame();
    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
    ImGui::SetNextWindowSize(size_);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::Begin("map", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBackground);
    MapUiResult r = vp.ui(in);
    draw_list_size = ImGui::GetWindowDrawList()->VtxBuffer.Size;
    ImGui::End();
    ImGui::PopStyleVar(2);
    draw_data = gui.render();
    return r;
  }

  // The map window's draw list after the last frame.
  const ImDrawList* map_list() const {
    for (int i = 0; i < draw_data->CmdListsCount; ++i) {
      if (draw_data->CmdLists[i]->VtxBuffer.Size == draw_list_size) return draw_data->CmdLists[i];
    }
    return nullptr;
  }

  HeadlessImGui gui;
  ManualMonoClock clock;
  std::shared_ptr<FakeTextureSink> sink = std::make_shared<FakeTextureSink>();
  MapViewport vp;
  FakeBasemap* basemap;
  FakeFaults* faults;
  FakeTiles* tiles;
  FakeCoast* coast;
  FakeStations* stations;
  FakeVolcanoes* volcanoes;
  FakeTyphoons* typhoons;
  ImDrawData* draw_data = nullptr;
  int draw_list_size = 0;

 private:
  ImVec2 size_;
};

}  // namespace tesk_map::test
