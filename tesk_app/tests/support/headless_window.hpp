#pragma once
// The toolkit's input and output for a frame test of the window's program
// with no window: a 1280 × 720 display at 60 frames a second and the
// program's own fonts, built into the atlas.
#include <gtest/gtest.h>
#include <imgui.h>

#include "tesk_app/tesk_app.hpp"
#include "tesk_ui/context.hpp"

namespace quorvel::testing {

inline void set_up_headless_window(tesk_ui::Context& ctx) {
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(1280, 720);
  io.DeltaTime = 1.0F / 60.0F;
  ctx.set_fonts(tesk_ui::fonts::FontBook(TeskApp::own_texts()));
  EXPECT_TRUE(ctx.fonts().build(*io.Fonts).has_value());
  unsigned char* px = nullptr;
  int w = 0;
  int h = 0;
  io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
}

}  // namespace quorvel::testing
