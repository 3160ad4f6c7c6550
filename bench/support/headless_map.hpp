#pragma once
// The map benchmarks' frame: the viewport filling a 1920 x 1080 headless
// toolkit context (the map tests' own), the pointer set before each frame,
// and texture ids handed out without a GPU so the markers draw as textures,
// as in the program. Main thread only; header-only.

#include <cfloat>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "support/headless_imgui.hpp"
#include "tesk_map/map_viewport.hpp"

namespace tesk_bench {

class HeadlessMap {
 public:
  tesk_map::MapUiResult frame(tesk_map::MapViewport& vp, const tesk_map::MapFrameInput& in,
                              ImVec2 mouse = ImVec2(-FLT_MAX, -FLT_MAX), bool down = false) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = mouse;
    io.MouseDown[0] = down;
    gui_.new_frame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::Begin("map", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    auto r = vp.ui(in);
    ImGui::End();
    ImGui::PopStyleVar();
    gui_.render();
    return r;
  }

 private:
  tesk_map::test::HeadlessImGui gui_{ImVec2(1920.0f, 1080.0f)};
};

class NullSink final : public tesk_map::marker_icons::TextureSink {
 public:
  std::optional<ImTextureID> create(std::string_view, int, int, std::span<const std::uint8_t>) override {
    return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(++n_));
  }
  void destroy(ImTextureID) override {}

 private:
  std::uintptr_t n_ = 100;
};

}  // namespace tesk_bench
