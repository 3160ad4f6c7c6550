#include "tesk_ui/brand.hpp"

#include <gtest/gtest.h>

#include <cstdint>

TEST(Brand, LogoDecodesToASquareIconWithTransparentCorners) {
  const auto png = tesk_ui::brand::logo_png();
  ASSERT_GE(png.size(), 8U);
  EXPECT_EQ(png[1], 'P');  // the PNG signature, not some other embedded file
  const auto icon = tesk_ui::brand::app_icon_data();
  ASSERT_TRUE(icon.has_value());
  EXPECT_EQ(icon->width, 256);
  EXPECT_EQ(icon->height, 256);
  ASSERT_EQ(icon->pixels.size(), 256U * 256U * 4U);
  auto alpha = [&](int x, int y) { return icon->pixels[(static_cast<std::size_t>(y) * 256 + x) * 4 + 3]; };
  // Rounded tile: transparent outside the corners, opaque in the middle.
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(255, 255), 0);
  EXPECT_EQ(alpha(128, 128), 255);
  EXPECT_EQ(alpha(128, 240), 255);
}
