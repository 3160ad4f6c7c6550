// Frames drawn with the toolkit but without a window: the font atlas is
// built on the CPU and the draw data is never rendered.
#include "tesk_ui/context.hpp"
#include "tesk_ui/text.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = tesk_ui::Context::Clock;

class HeadlessFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    imgui_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1280, 720);
    io.DeltaTime = 1.0F / 60.0F;
    ctx_.set_fonts(tesk_ui::fonts::FontBook());
    build();
  }
  void TearDown() override { ImGui::DestroyContext(imgui_); }

  void build() {
    ASSERT_TRUE(ctx_.fonts().build(*ImGui::GetIO().Fonts).has_value());
    unsigned char* px = nullptr;
    int w = 0;
    int h = 0;
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&px, &w, &h);
  }

  // Draws one frame with `text` as a label; true when the frame found
  // glyphs missing from the atlas.
  bool frame_with(std::string_view text) {
    ImGui::NewFrame();
    ctx_.begin_frame(Clock::now());
    ImGui::Begin("test");
    tesk_ui::label(ctx_, text);
    ImGui::End();
    ImGui::Render();
    return ctx_.fonts().needs_rebuild();
  }

  ImGuiContext* imgui_ = nullptr;
  tesk_ui::Context ctx_;
};

}  // namespace

TEST_F(HeadlessFrame, LabelNotesMissingGlyphsUntilTheAtlasHoldsThem) {
  EXPECT_FALSE(frame_with("M6.2 depth 10 km"));
  EXPECT_TRUE(frame_with("能登半島沖"));
  build();
  EXPECT_FALSE(frame_with("能登半島沖"));
  EXPECT_NE(ctx_.fonts().body()->FindGlyphNoFallback(U'島'), nullptr);
}

TEST(Context, EarliestRepaintRequestOfAFrameWins) {
  tesk_ui::Context ctx;
  const auto t0 = Clock::now();
  ctx.begin_frame(t0);
  EXPECT_FALSE(ctx.repaint_at().has_value());
  ctx.request_repaint_after(1000ms);
  ctx.request_repaint_after(16ms);
  ctx.request_repaint_after(200ms);
  EXPECT_EQ(ctx.repaint_at(), t0 + 16ms);
  ctx.request_repaint_after(-5ms);  // "now", never in the past
  EXPECT_EQ(ctx.repaint_at(), t0);
  // A new frame forgets the last frame's request.
  ctx.begin_frame(t0 + 1s);
  EXPECT_FALSE(ctx.repaint_at().has_value());
}

TEST(Context, FarOffRepaintStaysInTheFuture) {
  tesk_ui::Context ctx;
  const auto t0 = Clock::now();
  for (const auto delay : {std::chrono::milliseconds::max(), std::chrono::milliseconds{std::int64_t{1} << 53}}) {
    ctx.begin_frame(t0);
    ctx.request_repaint_after(delay);
    ASSERT_TRUE(ctx.repaint_at().has_value());
    EXPECT_GT(*ctx.repaint_at(), t0 + std::chrono::hours{24 * 365}) << delay.count();
  }
}
