#pragma once
// The basemap's mode (vector outlines, raster tiles or both) and its three
// colours. Plain values, any thread.

#include <cstdint>
#include <string_view>

#include <imgui.h>

namespace tesk_map {

// Straight-alpha colour bytes.
struct Rgba {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 255;
  friend constexpr bool operator==(const Rgba&, const Rgba&) = default;
};

// The toolkit's packed colour (straight alpha, as its renderer blends).
constexpr ImU32 to_im_col(Rgba c) { return IM_COL32(c.r, c.g, c.b, c.a); }

// A map background light enough that white text on it cannot be read: the
// light theme's. Decided on the sRGB luma, alpha ignored.
constexpr bool is_light_ground(Rgba bg) { return 299 * bg.r + 587 * bg.g + 114 * bg.b > 128 * 1000; }

enum class BasemapMode : std::uint8_t { Vector = 0, Tiles = 1, Both = 2 };

// Trimmed, ASCII-lowercased: "tile", "tiles", "raster" are Tiles; "both",
// "overlay" are Both; anything else Vector.
BasemapMode parse_basemap_mode(std::string_view text);
// "auto" or empty: Tiles in the light theme (the theme word compared without
// ASCII case) when the user has set a tile address of their own, Vector
// otherwise; any other word through parse_basemap_mode. The built-in tile
// address has no public server, so "auto" never picks tiles from it: the map
// would stay empty.
BasemapMode resolve_basemap_mode(std::string_view setting, std::string_view theme, bool tile_address_set);

struct VectorStyle {
  Rgba fill;
  Rgba outline;
  Rgba border;
  friend constexpr bool operator==(const VectorStyle&, const VectorStyle&) = default;

  static VectorStyle for_theme(std::string_view theme);
};

inline constexpr VectorStyle kDarkVectorStyle{
    {74, 74, 78, 255}, {200, 200, 204, 255}, {160, 160, 164, 255}};
inline constexpr VectorStyle kLightVectorStyle{
    {232, 236, 240, 255}, {107, 114, 128, 255}, {156, 163, 175, 255}};

}  // namespace tesk_map
