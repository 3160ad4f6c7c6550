#pragma once
// The main window's panels drawn in a toolkit context without a window or
// GPU: the font atlas is built on the CPU, textures go to a recording sink,
// and frames are begun and ended by hand.

#include "tesk_map/marker_icons.hpp"
#include "tesk_ui/context.hpp"

#include <imgui.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tesk_ui::test {

class RecordingSink final : public tesk_map::marker_icons::TextureSink {
 public:
  struct Created {
    std::string name;
    int width = 0;
    int height = 0;
  };
  std::optional<ImTextureID> create(std::string_view name, int width, int height,
                                    std::span<const std::uint8_t> /*rgba*/) override {
    if (fail_all) return std::nullopt;
    created.push_back({std::string(name), width, height});
    return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(created.size() + 1000));
  }
  void destroy(ImTextureID /*id*/) override { ++destroyed; }

  std::vector<Created> created;
  int destroyed = 0;
  bool fail_all = false;
};

struct Pointer {
  ImVec2 pos{-FLT_MAX, -FLT_MAX};
  bool down = false;
};

class HeadlessUi {
 public:
  explicit HeadlessUi(ImVec2 display = ImVec2(1920.0F, 1080.0F)) {
    imgui_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = display;
    io.DeltaTime = 1.0F / 60.0F;
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    ctx.set_fonts(fonts::FontBook());
    rebuild_fonts();
  }
  ~HeadlessUi() { ImGui::DestroyContext(imgui_); }
  HeadlessUi(const HeadlessUi&) = delete;
  HeadlessUi& operator=(const HeadlessUi&) = delete;

  void rebuild_fonts() {
    (void)ctx.fonts().build(*ImGui::GetIO().Fonts);
    unsigned char* px = nullptr;
    int w = 0;
    int h = 0;
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&px, &w, &h);
    ImGui::GetIO().Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(1)));
  }

  void set_display(ImVec2 size) { ImGui::GetIO().DisplaySize = size; }

  // One frame around `draw`; the atlas is rebuilt afterwards when the frame
  // found glyphs missing, as the window loop does.
  template <class F>
  ImDrawData* frame(F&& draw, Pointer p = {}) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = p.pos;
    io.MouseDown[0] = p.down;
    ImGui::NewFrame();
    ctx.begin_frame(std::chrono::steady_clock::now());
    draw();
    ImGui::Render();
    if (ctx.fonts().needs_rebuild()) {
      rebuilt = true;
      rebuild_fonts();
    }
    return ImGui::GetDrawData();
  }

  Context ctx;
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  bool rebuilt = false;

 private:
  ImGuiContext* imgui_ = nullptr;
};

// Vertices of the whole frame.
inline int vertex_count(const ImDrawData* d) { return d == nullptr ? 0 : d->TotalVtxCount; }

// Characters of the frame drawn as the replacement glyph (the atlas lacked
// them): quads whose top-left corner is that of a font's fallback glyph.
inline int replacement_glyphs(const ImDrawData* d) {
  const ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  int n = 0;
  for (int i = 0; d != nullptr && i < d->CmdListsCount; ++i) {
    for (const ImDrawVert& v : d->CmdLists[i]->VtxBuffer) {
      for (const ImFont* font : atlas.Fonts) {
        const ImFontGlyph* g = font->FallbackGlyph;
        if (g != nullptr && g->Visible && v.uv.x == g->U0 && v.uv.y == g->V0) ++n;
      }
    }
  }
  return n;
}

}  // namespace tesk_ui::test
