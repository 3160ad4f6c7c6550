#pragma once
// Settings frames drawn with the toolkit but without a window, with a mouse,
// keys and a clock of the test's own. Items are found through the settings
// widgets' item recorder.

#include "tesk_ui/context.hpp"
#include "tesk_ui/i18n.hpp"
#include "tesk_ui/settings/widgets.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>
#include <chrono>
#include <functional>
#include <string_view>

namespace tesk_ui::test {

class SettingsHarness {
 public:
  using Clock = Context::Clock;

  explicit SettingsHarness(ImVec2 display = ImVec2(1280, 720)) {
    imgui_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = display;
    io.DeltaTime = 1.0F / 60.0F;
    // As the OpenGL3 backend does: a page drawn whole in a tall window
    // passes 65,536 vertices.
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    io.KeyMap[ImGuiKey_Escape] = kEscape;
    io.KeyMap[ImGuiKey_Enter] = kEnter;
    ctx_.set_fonts(fonts::FontBook());
    EXPECT_TRUE(ctx_.fonts().build(*io.Fonts).has_value());
    unsigned char* px = nullptr;
    int w = 0;
    int h = 0;
    io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
    now_ = Clock::now();
  }
  ~SettingsHarness() {
    settings::ITEM_RECORDER = nullptr;
    ImGui::DestroyContext(imgui_);
    i18n::CURRENT = i18n::Lang::ZhCn;
    settings::CHROME = settings::SettingsChrome::dark();
  }
  SettingsHarness(const SettingsHarness&) = delete;
  SettingsHarness& operator=(const SettingsHarness&) = delete;

  Context& ctx() { return ctx_; }
  // Rebuilds the atlas with every glyph noted so far, as the window loop
  // does between frames.
  void rebuild_fonts() {
    ImGuiIO& io = ImGui::GetIO();
    EXPECT_TRUE(ctx_.fonts().build(*io.Fonts).has_value());
    unsigned char* px = nullptr;
    int w = 0;
    int h = 0;
    io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
  }
  Clock::time_point now() const { return now_; }
  void advance(std::chrono::milliseconds by) { now_ += by; }
  const settings::ItemRecorder& items() const { return items_; }

  // One frame; `draw` runs between NewFrame and Render.
  void frame(const std::function<void()>& draw) {
    ImGuiIO& io = ImGui::GetIO();
    ctx_.begin_frame(now_);
    ImGui::NewFrame();
    items_.items.clear();
    settings::ITEM_RECORDER = &items_;
    draw();
    settings::ITEM_RECORDER = nullptr;
    ImGui::Render();
    io.KeysDown[kEscape] = false;
    io.MouseWheel = 0.0F;
    now_ += std::chrono::milliseconds(16);
  }

  // `draw` inside a plain window as tall as the display, for pages drawn on
  // their own.
  void page_frame(const std::function<void()>& draw) {
    frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
      ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration);
      draw();
      ImGui::End();
    });
  }

  // One frame of `draw`, through `page_frame` when `in_page`.
  void frame_as(const std::function<void()>& draw, bool in_page) {
    if (in_page) {
      page_frame(draw);
    } else {
      frame(draw);
    }
  }

  // Hovers, presses and releases the item last drawn under `name`: three
  // frames, the click landing in the last. False when no such item was drawn.
  // With `in_page`, each frame draws through `page_frame`.
  bool click(std::string_view name, const std::function<void()>& draw_fn, bool in_page = false) {
    const auto draw = [&] { frame_as(draw_fn, in_page); };
    // Rows place their controls from the width measured the frame before:
    // one frame with the pointer away settles the layout.
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(-1, -1);
    draw();
    const auto rect = items_.find(name);
    if (!rect) return false;
    io.MousePos = rect->GetCenter();
    io.MouseDown[0] = false;
    draw();
    io.MouseDown[0] = true;
    draw();
    io.MouseDown[0] = false;
    draw();
    io.MousePos = ImVec2(-1, -1);
    draw();
    return true;
  }

  // Wheels the settings window's page until the item `name` lies wholly
  // inside it; false when it never does.
  bool scroll_into_view(std::string_view name, const std::function<void()>& draw) {
    ImGuiIO& io = ImGui::GetIO();
    for (int i = 0; i < 400; ++i) {
      frame(draw);
      const auto item = items_.find(name);
      const auto area = items_.find("scroll_area");
      if (!item || !area) return false;
      if (area->Contains(*item)) {
        io.MousePos = ImVec2(-1, -1);
        return true;
      }
      io.MousePos = area->GetCenter();
      io.MouseWheel = item->Min.y < area->Min.y ? 1.0F : -1.0F;
    }
    return false;
  }

  void press_escape() { ImGui::GetIO().KeysDown[kEscape] = true; }

  // Ctrl-clicks the number field last drawn under `name` into text entry,
  // types `text` over its selected value and presses Enter, as a user does.
  // False when no such item was drawn.
  bool type_into(std::string_view name, std::string_view text, const std::function<void()>& draw_fn,
                 bool in_page = false) {
    const auto draw = [&] { frame_as(draw_fn, in_page); };
    // Two frames with the pointer away: a row shown for the first time
    // places its control from the width measured in the frame before.
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(-1, -1);
    draw();
    draw();
    const auto rect = items_.find(name);
    if (!rect) return false;
    io.MousePos = rect->GetCenter();
    draw();
    io.KeyCtrl = true;
    io.MouseDown[0] = true;
    draw();
    io.MouseDown[0] = false;
    draw();
    io.KeyCtrl = false;
    for (const char ch : text) {
      io.AddInputCharacter(static_cast<unsigned char>(ch));
      draw();
    }
    io.KeysDown[kEnter] = true;
    draw();
    io.KeysDown[kEnter] = false;
    io.MousePos = ImVec2(-1, -1);
    draw();
    return true;
  }

 private:
  static constexpr int kEscape = 27;
  static constexpr int kEnter = 13;
  ImGuiContext* imgui_ = nullptr;
  Context ctx_;
  Clock::time_point now_;
  settings::ItemRecorder items_;
};

// Bounding box of the last frame's vertices of colour `col` inside `within`
// (its edges included): where a text of that colour was painted.
inline ImRect painted_box(ImRect within, ImU32 col) {
  within.Expand(0.5F);
  ImRect box(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX);
  const ImDrawData* d = ImGui::GetDrawData();
  for (int i = 0; d != nullptr && i < d->CmdListsCount; ++i) {
    for (const ImDrawVert& v : d->CmdLists[i]->VtxBuffer) {
      if (v.col == col && within.Contains(v.pos)) box.Add(v.pos);
    }
  }
  return box;
}

}  // namespace tesk_ui::test
