#pragma once
// Intensity colours for epicentres, wave circles, stations and the legend.
// Opaque RGB; pure functions, any thread.

#include <cstddef>
#include <cstdint>

#include "tesk_core/color.hpp"
#include "tesk_core/intensity_kind.hpp"

namespace tesk_core::palette {

// Bands of the instrumental table: 0..20.
inline constexpr std::size_t kInstrumentalBandCount = 21;
// Colour of "no instrumental value".
inline constexpr Rgb kNoValueGrey{207, 207, 207};

// Colour of a level on its scale; levels past the top take the top colour.
Rgb color_for(IntensityKind kind, std::uint8_t level);

// The Chinese-scale table alone (0 and 1 share a colour, as do 12 and above).
Rgb cn_intensity_rgb(std::uint8_t level);

// Colour of an instrumental value's half-step band; grey for no value.
Rgb instrumental_rgb(double value);

// Row min(band, 20) of the instrumental table, for the legend.
Rgb instrumental_band_rgb(std::size_t band);

}  // namespace tesk_core::palette
