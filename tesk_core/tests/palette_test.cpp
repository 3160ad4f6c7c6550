/*
 * Checks the map and legend colours at three levels: intensity codes outside their scale, the
 * edges between instrumental bands, and each table row against literal RGB values. The
 * instrumental checks work in two steps, value to band and band to colour, so a wrong edge and a
 * wrong colour fail separately. The tests share no state and can run in any order.
 */
#include "tesk_core/palette.hpp"

#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace tesk_core::palette;
using tesk_core::IntensityKind;
using tesk_core::Rgb;

// The JMA scale has a colour for level 0, while CN starts at 1, so CN 0 takes level 1's colour.
// Codes past the top take the last colour: JMA 255 that of 9, CN 99 that of 12.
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
  // Running past 12 makes both functions agree on clamped levels too.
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
  // A band includes its lower edge: 0.49 is still band 7, 0.5 is band 8. Band 0 holds -3.0 itself;
  // anything lower, NaN and infinity are grey, yet a large finite value stays in band 20.
  const std::vector<Case> cases = {
      {-3.0, 0},  {-2.9, 1}, {-2.5, 2},  {0.0, 7},   {0.49, 7},  {0.5, 8},  {3.0, 13},
      {6.49, 19}, {6.5, 20}, {100.0, 20}, {-3.01, -1}, {std::numeric_limits<double>::quiet_NaN(), -1},
      {std::numeric_limits<double>::infinity(), -1},
  };
  for (const auto& c : cases) {
    // The sign is tested before the cast, as -1 would become a huge index instead of grey.
    const Rgb want = c.band < 0 ? Rgb{207, 207, 207} : instrumental_band_rgb(static_cast<std::size_t>(c.band));
    EXPECT_EQ(instrumental_rgb(c.value), want) << c.value;
  }
  // The loop compares two palette functions with each other; these literals tie the bands to
  // actual colours.
  EXPECT_EQ(instrumental_band_rgb(0), (Rgb{151, 183, 204}));
  EXPECT_EQ(instrumental_band_rgb(1), (Rgb{144, 179, 202}));
  EXPECT_EQ(instrumental_band_rgb(7), (Rgb{244, 226, 0}));
  EXPECT_EQ(instrumental_band_rgb(20), (Rgb{182, 0, 215}));
  EXPECT_EQ(instrumental_band_rgb(1000), (Rgb{182, 0, 215}));
}

// Every row of the three tables: a mistyped component shows on the map and in
// the legend without failing anything else.
TEST(Palette, EveryTableRow) {
  const std::vector<Rgb> jma = {
      {64, 64, 64},  {242, 242, 255}, {0, 170, 255}, {0, 65, 255}, {250, 230, 150},
      {255, 230, 0}, {255, 153, 0},   {255, 40, 0},  {165, 0, 33}, {180, 0, 104},
  };
  for (std::size_t l = 0; l < jma.size(); ++l) {
    EXPECT_EQ(color_for(IntensityKind::Jma, static_cast<std::uint8_t>(l)), jma[l]) << "JMA level " << l;
  }
  const std::vector<Rgb> cn = {
      {155, 196, 228}, {0, 160, 241}, {0, 98, 245},  {70, 188, 103}, {18, 153, 78}, {246, 183, 45},
      {255, 132, 0},   {250, 81, 81}, {244, 68, 13}, {255, 0, 13},   {194, 0, 7},   {253, 47, 194},
  };
  // CN rows start at level 1, so level 12 reads cn[11].
  for (std::size_t l = 1; l <= cn.size(); ++l) {
    EXPECT_EQ(cn_intensity_rgb(static_cast<std::uint8_t>(l)), cn[l - 1]) << "CN level " << l;
  }
  const std::vector<Rgb> bands = {
      {151, 183, 204}, {144, 179, 202}, {137, 175, 200}, {113, 162, 203}, {94, 167, 172},
      {56, 164, 119},  {15, 176, 43},   {244, 226, 0},   {251, 195, 0},   {255, 175, 0},
      {255, 153, 0},   {255, 126, 0},   {255, 98, 0},    {252, 76, 2},    {245, 54, 5},
      {241, 21, 32},   {237, 0, 71},    {227, 0, 113},   {220, 0, 156},   {201, 0, 186},
      {182, 0, 215},
  };
  for (std::size_t b = 0; b < bands.size(); ++b) {
    EXPECT_EQ(instrumental_band_rgb(b), bands[b]) << "band " << b;
    // Band b from 2 to 19 starts at (b - 7) / 2; band 1 would start at -3.0,
    // which belongs to band 0.
    if (b >= 2 && b <= 19) {
      // Band 8 gives (8 - 7) / 2 = 0.5. Halves are exact in binary, so the edge itself is tested.
      EXPECT_EQ(instrumental_rgb((static_cast<double>(b) - 7.0) / 2.0), bands[b]) << "band " << b;
    }
  }
}

}  // namespace
