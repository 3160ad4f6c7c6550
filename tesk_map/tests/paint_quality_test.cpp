/*
 * Checks how words from settings become drawing choices: a paint quality, a basemap mode and a
 * vector style. Most checks walk a table of inputs and wanted results, and the rows pin down
 * letter case, stray blanks and the fallback for empty words. The tests share no state, so their
 * order does not matter.
 */
#include "tesk_map/paint_quality.hpp"

#include <string>

#include <gtest/gtest.h>

#include "tesk_map/basemap_style.hpp"

namespace {

using tesk_map::BasemapMode;
using tesk_map::PaintQuality;

TEST(PaintQuality, FromProfile) {
  // Letter case is ignored but blanks count: the leading space keeps " eco" from matching Eco, so
  // it falls back to Balanced, as the empty word does.
  const std::pair<std::string, PaintQuality> cases[] = {
      {"ECO", PaintQuality::Eco},       {"Extreme", PaintQuality::Extreme},
      {" eco", PaintQuality::Balanced}, {"", PaintQuality::Balanced},
      {"balanced", PaintQuality::Balanced},
  };
  for (const auto& [text, want] : cases) {
    // The quotes in the message make empty or space-padded input visible when a row fails.
    EXPECT_EQ(tesk_map::paint_quality_from_profile(text), want) << "'" << text << "'";
  }
  // Each call goes down one step, so Extreme stops at Balanced, and Eco is the floor.
  EXPECT_EQ(tesk_map::lowered_for_flight(PaintQuality::Extreme), PaintQuality::Balanced);
  EXPECT_EQ(tesk_map::lowered_for_flight(PaintQuality::Balanced), PaintQuality::Eco);
  EXPECT_EQ(tesk_map::lowered_for_flight(PaintQuality::Eco), PaintQuality::Eco);
}

TEST(BasemapMode, ParseAndResolve) {
  // Unlike the profile words, these are trimmed. Here "auto" parses to plain Vector; the theme
  // only counts in the resolve step below.
  const std::pair<std::string, BasemapMode> parse_cases[] = {
      {" Tiles ", BasemapMode::Tiles}, {"raster", BasemapMode::Tiles},
      {"tile", BasemapMode::Tiles},    {"OVERLAY", BasemapMode::Both},
      {"both", BasemapMode::Both},     {"", BasemapMode::Vector},
      {"auto", BasemapMode::Vector},   {"vectors", BasemapMode::Vector},
  };
  for (const auto& [text, want] : parse_cases) {
    EXPECT_EQ(tesk_map::parse_basemap_mode(text), want) << "'" << text << "'";
  }
  struct Resolve {
    std::string setting;
    std::string theme;
    bool tile_address_set;
    BasemapMode want;
  };
  const Resolve resolve_cases[] = {
      // A tile address of the user's: "auto" follows the theme.
      {" AUTO ", "Light", true, BasemapMode::Tiles},
      {"", "light", true, BasemapMode::Tiles},
      {"auto", "dark", true, BasemapMode::Vector},
      {"auto", " light", true, BasemapMode::Vector},  // the theme word is not trimmed
      // The built-in address serves nothing: "auto" draws the vector basemap.
      {"auto", "light", false, BasemapMode::Vector},
      {"", "LIGHT", false, BasemapMode::Vector},
      // A word the user chose is kept whatever the address.
      {"both", "light", true, BasemapMode::Both},
      {"tiles", "dark", false, BasemapMode::Tiles},
      {"both", "light", false, BasemapMode::Both},
  };
  for (const auto& c : resolve_cases) {
    // All three inputs are printed because the same setting recurs with different results.
    EXPECT_EQ(tesk_map::resolve_basemap_mode(c.setting, c.theme, c.tile_address_set), c.want)
        << "'" << c.setting << "' '" << c.theme << "' " << c.tile_address_set;
  }
}

TEST(VectorStyle, ForTheme) {
  EXPECT_EQ(tesk_map::VectorStyle::for_theme("LIGHT"), tesk_map::kLightVectorStyle);
  EXPECT_EQ(tesk_map::VectorStyle::for_theme("dark"), tesk_map::kDarkVectorStyle);
  EXPECT_EQ(tesk_map::VectorStyle::for_theme(""), tesk_map::kDarkVectorStyle);
  // The extra parentheses stop the macro from splitting its arguments at the commas inside the
  // braces.
  EXPECT_EQ(tesk_map::kLightVectorStyle.fill, (tesk_map::Rgba{232, 236, 240, 255}));
}

}  // namespace
