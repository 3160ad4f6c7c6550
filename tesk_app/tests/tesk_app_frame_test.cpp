// One frame of the application object with the toolkit but no window.
#include "tesk_app/tesk_app.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>

TEST(TeskAppFrame, FirstFrameNeedsNoNewGlyphsAndAsksForTheIdleRepaint) {
  ImGuiContext* imgui = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(1280, 720);
  io.DeltaTime = 1.0F / 60.0F;

  tesk_ui::Context ctx;
  ctx.set_fonts(tesk_ui::fonts::FontBook(quorvel::TeskApp::own_texts()));
  ASSERT_TRUE(ctx.fonts().build(*io.Fonts).has_value());
  unsigned char* px = nullptr;
  int w = 0;
  int h = 0;
  io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);

  quorvel::TeskApp app({"/nowhere", std::chrono::steady_clock::now()});
  const auto t0 = std::chrono::steady_clock::now();
  ImGui::NewFrame();
  ctx.begin_frame(t0);
  app.update(ctx);
  ImGui::Render();

  // The start atlas already holds every glyph of the window's own texts, so
  // the first frame is shown rather than dropped for a rebuild.
  EXPECT_FALSE(ctx.fonts().needs_rebuild());
  EXPECT_GT(ImGui::GetDrawData()->TotalVtxCount, 100);
  EXPECT_EQ(ctx.repaint_at(), t0 + quorvel::TeskApp::kIdleRepaint);
  ImGui::DestroyContext(imgui);
}
