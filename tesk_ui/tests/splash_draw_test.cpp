/*
 * Draws the splash without a window or GPU and judges it by what comes out: the frame's vertex
 * count and the textures that reach the recording sink. One BrandTextures object lives through
 * each test, so uploads can be counted across several frames or attempts. The last test sends
 * mouse input through the same frames to show that a window beneath gets none of it.
 */
#include "tesk_ui/splash.hpp"

#include "support/headless_ui.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <utility>
#include <string>

namespace {

// Counts successful uploads only: the sink records a texture after its fail_all check, so a
// refused one leaves no entry.
int uploads_named(const tesk_ui::test::RecordingSink& sink, const std::string& name) {
  return static_cast<int>(std::count_if(sink.created.begin(), sink.created.end(),
                                        [&](const auto& c) { return c.name == name; }));
}

}  // namespace

TEST(SplashDraw, UploadsItsPicturesOnceAndDrawsNothingWhenFadedOutOrMinimised) {
  tesk_ui::test::HeadlessUi ui;
  tesk_ui::brand::BrandTextures textures(ui.sink);
  const auto palette = tesk_ui::theme::ThemePalette::dark();
  const tesk_ui::BasemapProgress loading{tesk_ui::BasemapLoad::Loading, ""};
  // Nothing else is drawn in the frame, so a count of 0 means the splash itself added no vertices.
  const auto draw = [&](float opacity) {
    return tesk_ui::test::vertex_count(
        ui.frame([&] { tesk_ui::splash::draw_splash(ui.ctx, textures, palette, loading, opacity); }));
  };
  EXPECT_GT(draw(1.0F), 0);
  EXPECT_GT(draw(0.5F), 0);
  // Two frames have been drawn by now, so a count of 1 shows that the second reused the first
  // one's texture.
  EXPECT_EQ(uploads_named(*ui.sink, "quorvel/splash_bg"), 1);
  EXPECT_EQ(uploads_named(*ui.sink, "quorvel/brand_logo"), 1);
  for (const auto& c : ui.sink->created) {
    if (c.name == "quorvel/splash_bg") {
      EXPECT_EQ(std::pair(c.width, c.height), std::pair(1024, 597));
    }
    if (c.name == "quorvel/brand_logo") {
      EXPECT_EQ(std::pair(c.width, c.height), std::pair(256, 256));
    }
  }
  // A minimised window: a display of no size, nothing to cover.
  for (const ImVec2 none : {ImVec2(0.0F, 0.0F), ImVec2(0.0F, 720.0F), ImVec2(1280.0F, 0.0F)}) {
    ui.set_display(none);
    EXPECT_EQ(draw(1.0F), 0);
  }
  ui.set_display(ImVec2(1.0F, 1.0F));
  EXPECT_GT(draw(1.0F), 0);
  ui.set_display(ImVec2(1280.0F, 720.0F));
  // An opacity just above zero already counts as faded out. NaN needs its own check because
  // ordered comparisons with it are false, so a bare `opacity <= 0` test would let it through.
  EXPECT_EQ(draw(0.001F), 0);
  EXPECT_EQ(draw(0.0F), 0);
  EXPECT_EQ(draw(std::numeric_limits<float>::quiet_NaN()), 0);
}

TEST(SplashDraw, APictureThatFailsToUploadIsTriedAgain) {
  auto sink = std::make_shared<tesk_ui::test::RecordingSink>();
  tesk_ui::brand::BrandTextures textures(sink);
  sink->fail_all = true;
  EXPECT_FALSE(textures.logo_texture().has_value());
  EXPECT_FALSE(textures.splash_bg_texture().has_value());
  sink->fail_all = false;
  EXPECT_TRUE(textures.logo_texture().has_value());
  EXPECT_TRUE(textures.splash_bg_texture().has_value());
  // The two refused attempts left no record, so these are the two retries.
  EXPECT_EQ(sink->created.size(), 2U);
}

TEST(SplashDraw, TheSplashTakesTheClicks) {
  tesk_ui::test::HeadlessUi ui;
  tesk_ui::brand::BrandTextures textures(ui.sink);
  const auto palette = tesk_ui::theme::ThemePalette::light();
  int clicks = 0;
  const auto frame = [&](bool down) {
    ui.frame(
        [&] {
          ImGui::SetNextWindowPos(ImVec2(0, 0));
          ImGui::SetNextWindowSize(ImVec2(1920, 1080));
          ImGui::Begin("below", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBringToFrontOnFocus);
          if (ImGui::InvisibleButton("everything", ImVec2(1900, 1000))) ++clicks;
          ImGui::End();
          tesk_ui::splash::draw_splash(ui.ctx, textures, palette, {}, 1.0F);
        },
        {ImVec2(960, 540), down});
  };
  // The two frames with the button up let the toolkit learn which window is under the pointer, as
  // it works from windows of earlier frames. Two full clicks follow; the button below would count
  // each on its release.
  for (const bool down : {false, false, true, false, true, false}) frame(down);
  EXPECT_EQ(clicks, 0);
}
