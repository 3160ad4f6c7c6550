#include "tesk_core/palette.hpp"

#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace tesk_core::palette;
using tesk_core::IntensityKind;
using tesk_core::Rgb;

TEST(Palette, ScaleColoursClampAtBothEnds) {
  EXPECT_EQ(color_for(IntensityKind::Jma, 0), (Rgb{64, 64, 64}));
  EXPECT_EQ(color_for(IntensityKind::Jma, 5), (Rgb{255, 230, 0}));
  EXPECT_EQ(color_for(IntensityKind::Jma, 9), (Rgb{180, 0, 104}));
  EXPECT_EQ(color_for(IntensityKind::Jma, 255), (Rgb{180, 0, 104}));
  EXPECT_EQ(color_for(IntensityKind::Cn, 0), (Rgb{155, 196, 228}));
  EXPECT_EQ(color_for(IntensityKind::Cn, 1), (Rgb{155, 196, 228}));
  EXPECT_EQ(color_for(IntensityKind::Cn, 8), (Rgb{250, 81, 81}));
  EXPECT_EQ(color_for(IntensityKind::Cn, 12), (Rgb{253, 47, 194}));
  EXPECT_EQ(color_for(IntensityKind::Cn, 99), (Rgb{253, 47, 194}));
  for (int level = 0; level <= 20; ++level) {
    const auto l = static_cast<std::uint8_t>(level);
    EXPECT_EQ(cn_intensity_rgb(l), color_for(IntensityKind::Cn, l));
  }
}

TEST(Palette, InstrumentalBands) {
  struct Case {
    double value;
    int band;  // -1: grey
  };
  const std::vector<Case> cases = {
      {-3.0, 0},  {-2.9, 1}, {-2.5, 2},  {0.0, 7},   {0.49, 7},  {0.5, 8},  {3.0, 13},
      {6.49, 19}, {6.5, 20}, {100.0, 20}, {-3.01, -1}, {std::numeric_limits<double>::quiet_NaN(), -1},
      {std::numeric_limits<double>::infinity(), -1},
  };
  for (const auto& c : cases) {
    const Rgb want = c.band < 0 ? Rgb{207, 207, 207} : instrumental_band_rgb(static_cast<std::size_t>(c.band));
    EXPECT_EQ(instrumental_rgb(c.value), want) << c.value;
  }
  EXPECT_EQ(instrumental_band_rgb(0), (Rgb{151, 183, 204}));
  EXPECT_EQ(instrumental_band_rgb(1), (Rgb{144, 179, 202}));
  EXPECT_EQ(instrumental_band_rgb(7), (Rgb{244, 226, 0}));
  EXPECT_EQ(instrumental_band_rgb(20), (Rgb{182, 0, 215}));
  EXPECT_EQ(instrumental_band_rgb(1000), (Rgb{182, 0, 215}));
}

}  // namespace
