/*
 * Checks how window_options turns an AppConfig into the size, position, switches and title of a
 * window. The size, position and device tests build a fresh AppConfig for every table row, so no
 * row sees values left by an earlier one; the state test instead changes one config and converts
 * it a second time. The expected title comes from window_title_for_lang, so its wording is not
 * pinned here.
 */
#include "tesk_app/window_options.hpp"

#include "tesk_app/window_title.hpp"
#include "tesk_config/config.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

using quorvel::window_options;
using tesk_config::AppConfig;

TEST(WindowOptions, SizeIsClampedToTheSupportedRange) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  struct Case {
    float width, height;
    int inner_width, inner_height;
  };
  // 479.4 would round to 479, so it is raised to 480, the lowest height. An infinity goes to the
  // end of the range on its own side, while NaN has no side and gives the default.
  const Case cases[] = {
      {1280.0F, 720.0F, 1280, 720},    // the defaults pass unchanged
      {0.0F, 10000.0F, 640, 4320},     // both ends of the range
      {-50.0F, 479.4F, 640, 480},
      {9000.0F, 1.0F, 7680, 480},
      {1023.6F, 767.5F, 1024, 768},    // rounded, not truncated
      {kNaN, kNaN, 1280, 720},         // not a number: the default size
      {kInf, -kInf, 7680, 480},
  };
  for (const Case& c : cases) {
    AppConfig config;
    config.window.width = c.width;
    config.window.height = c.height;
    const auto opt = window_options(config);
    EXPECT_EQ(opt.inner_width, c.inner_width) << c.width;
    EXPECT_EQ(opt.inner_height, c.inner_height) << c.height;
  }
}

TEST(WindowOptions, PositionOnlyWhenBothCoordinatesAreSet) {
  struct Case {
    std::optional<float> x, y;
    bool placed;
    int px, py;
  };
  // The 0, 0 row keeps a zero coordinate from being taken for an unset one.
  const Case cases[] = {
      {std::nullopt, std::nullopt, false, 0, 0},
      {100.0F, std::nullopt, false, 0, 0},
      {std::nullopt, 100.0F, false, 0, 0},
      {-1920.4F, 35.6F, true, -1920, 36},  // a screen left of the primary one
      {0.0F, 0.0F, true, 0, 0},
  };
  for (const Case& c : cases) {
    AppConfig config;
    config.window.x = c.x;
    config.window.y = c.y;
    const auto opt = window_options(config);
    // Stops the test on a mismatch, because the lines below dereference the optional, which is
    // undefined when it is empty.
    ASSERT_EQ(opt.position.has_value(), c.placed);
    if (c.placed) {
      EXPECT_EQ(opt.position->x, c.px);
      EXPECT_EQ(opt.position->y, c.py);
    }
  }
}

TEST(WindowOptions, StateSwitchesAndTitleFollowTheConfiguration) {
  AppConfig config;
  auto opt = window_options(config);
  EXPECT_FALSE(opt.maximized);
  EXPECT_FALSE(opt.always_on_top);
  EXPECT_TRUE(opt.hardware_acceleration);
  EXPECT_TRUE(opt.vsync);
  EXPECT_TRUE(opt.icon.has_value()) << "the embedded logo must decode";

  config.window.maximized = true;
  config.ui.always_on_top = true;
  config.ui.language = "ja";
  opt = window_options(config);
  EXPECT_TRUE(opt.maximized);
  EXPECT_TRUE(opt.always_on_top);
  EXPECT_EQ(opt.title, quorvel::window_title_for_lang("ja"));
}

TEST(WindowOptions, DeviceAndProfileWordsInAnyAsciiCase) {
  struct Case {
    const char* device;
    const char* profile;
    bool hardware;
    bool vsync;
  };
  // Of these words only cpu turns hardware acceleration off and only extreme turns vsync off;
  // "cpus" and "extremely" show that a matching prefix is not enough.
  const Case cases[] = {
      {"gpu", "normal", true, true},   {"cpu", "eco", false, true},
      {"CPU", "Extreme", false, false}, {"auto", "EXTREME", true, false},
      {" cpu", "extreme ", true, true},  // compared as stored, not trimmed
      {"cpus", "extremely", true, true},
  };
  for (const Case& c : cases) {
    AppConfig config;
    config.performance.device = c.device;
    config.performance.profile = c.profile;
    const auto opt = window_options(config);
    EXPECT_EQ(opt.hardware_acceleration, c.hardware) << c.device;
    EXPECT_EQ(opt.vsync, c.vsync) << c.profile;
  }
}
