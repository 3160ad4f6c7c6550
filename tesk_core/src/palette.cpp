/*
 * Looks up the fixed display colour for an intensity level or an instrumental value. Levels and
 * band numbers are clamped to their table, so one beyond the end takes the last colour. Only
 * instrumental_rgb can answer with grey, for a value that is not finite or lies below -3.0.
 */
#include "tesk_core/palette.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "tesk_util/num.hpp"

namespace tesk_core::palette {
namespace {

// Indexed by the level itself, unlike kCn, which starts at level 1.
constexpr std::array<Rgb, 10> kJma = {{
    {64, 64, 64},    {242, 242, 255}, {0, 170, 255}, {0, 65, 255},  {250, 230, 150},
    {255, 230, 0},   {255, 153, 0},   {255, 40, 0},  {165, 0, 33},  {180, 0, 104},
}};

// Index 0 is level 1 (level 0 shares it).
constexpr std::array<Rgb, 12> kCn = {{
    {155, 196, 228}, {0, 160, 241}, {0, 98, 245},  {70, 188, 103}, {18, 153, 78}, {246, 183, 45},
    {255, 132, 0},   {250, 81, 81}, {244, 68, 13}, {255, 0, 13},   {194, 0, 7},   {253, 47, 194},
}};

constexpr std::array<Rgb, kInstrumentalBandCount> kInstrumental = {{
    {151, 183, 204}, {144, 179, 202}, {137, 175, 200}, {113, 162, 203}, {94, 167, 172},
    {56, 164, 119},  {15, 176, 43},   {244, 226, 0},   {251, 195, 0},   {255, 175, 0},
    {255, 153, 0},   {255, 126, 0},   {255, 98, 0},    {252, 76, 2},    {245, 54, 5},
    {241, 21, 32},   {237, 0, 71},    {227, 0, 113},   {220, 0, 156},   {201, 0, 186},
    {182, 0, 215},
}};

}  // namespace

Rgb color_for(IntensityKind kind, std::uint8_t level) {
  if (kind == IntensityKind::Cn) return cn_intensity_rgb(level);
  return kJma[std::min<std::size_t>(level, kJma.size() - 1)];
}

Rgb cn_intensity_rgb(std::uint8_t level) {
  // The clamp comes before the subtraction, so level 0 becomes 1 and reads index 0 instead of
  // wrapping round; level 13 reads index 11.
  return kCn[std::clamp<std::size_t>(level, 1, kCn.size()) - 1];
}

Rgb instrumental_rgb(double value) {
  if (!std::isfinite(value) || value < -3.0) return kNoValueGrey;
  std::size_t band = 0;
  if (std::fabs(value + 3.0) < 1e-9) {
    band = 0;  // exactly -3.0 opens the table, though the half-step rule would say band 1
  } else if (value >= 6.5) {
    band = kInstrumentalBandCount - 1;
  } else {
    // Bands are half a unit wide: -2.9 gives floor(1.2), band 1, and 0.0 gives band 7.
    band = tesk_util::num::saturating_cast<std::size_t>(
        std::clamp(std::floor(2.0 * value + 7.0), 0.0, 20.0));
  }
  return kInstrumental[band];
}

Rgb instrumental_band_rgb(std::size_t band) {
  return kInstrumental[std::min(band, kInstrumentalBandCount - 1)];
}

}  // namespace tesk_core::palette
