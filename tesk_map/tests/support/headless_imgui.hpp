#pragma once
// A toolkit context without a window or GPU: the font atlas is built in memory
// and given a dummy texture id; frames are begun and ended by hand and their
// draw lists read back.

#include <imgui.h>

namespace tesk_map::test {

class HeadlessImGui {
 public:
  explicit HeadlessImGui(ImVec2 display = ImVec2(1920.0f, 1080.0f)) {
    IMGUI_CHECKVERSION();
    ctx_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = display;
    io.DeltaTime = 1.0f / 60.0f;
    // As the OpenGL 3 renderer does: big draw lists use vertex offsets.
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    unsigned char* pixels = nullptr;
    int w = 0;
    int h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(1)));
  }
  ~HeadlessImGui() { ImGui::DestroyContext(ctx_); }
  HeadlessImGui(const HeadlessImGui&) = delete;
  HeadlessImGui& operator=(const HeadlessImGui&) = delete;

  void new_frame() { ImGui::NewFrame(); }
  ImDrawData* render() {
    ImGui::Render();
    return ImGui::GetDrawData();
  }

 private:
  ImGuiContext* ctx_ = nullptr;
};

}  // namespace tesk_map::test
