/*
 * Turns settings text into drawing choices: a quality tier, a basemap mode and a vector style.
 * Words are compared without regard to ASCII case, and an unknown word falls back to a default, so
 * callers need no error path.
 */
#include "tesk_map/paint_quality.hpp"

#include "tesk_map/basemap_style.hpp"
#include "tesk_util/text.hpp"

namespace tesk_map {

PaintQuality paint_quality_from_profile(std::string_view profile) {
  const std::string word = tesk_util::text::ascii_lower(profile);
  if (word == "eco") return PaintQuality::Eco;
  if (word == "extreme") return PaintQuality::Extreme;
  return PaintQuality::Balanced;
}

BasemapMode parse_basemap_mode(std::string_view text) {
  const std::string word = tesk_util::text::ascii_lower(tesk_util::text::trim(text));
  if (word == "tile" || word == "tiles" || word == "raster") return BasemapMode::Tiles;
  if (word == "both" || word == "overlay") return BasemapMode::Both;
  return BasemapMode::Vector;
}

// An empty or "auto" setting gives tiles only if a tile address is set and the theme is light. An
// explicit "tiles" is obeyed even when tile_address_set is false.
BasemapMode resolve_basemap_mode(std::string_view setting, std::string_view theme, bool tile_address_set) {
  const std::string word = tesk_util::text::ascii_lower(tesk_util::text::trim(setting));
  if (word.empty() || word == "auto") {
    return tile_address_set && tesk_util::text::ascii_iequals(theme, "light") ? BasemapMode::Tiles
                                                                              : BasemapMode::Vector;
  }
  return parse_basemap_mode(word);
}

VectorStyle VectorStyle::for_theme(std::string_view theme) {
  return tesk_util::text::ascii_iequals(theme, "light") ? kLightVectorStyle : kDarkVectorStyle;
}

}  // namespace tesk_map
