#pragma once
// Opaque colours of the domain core (intensity palettes, typhoon grades and
// forecast agencies): red, green, blue bytes. Callers add alpha when drawing.

#include <cstdint>

namespace tesk_core {

struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;

  friend constexpr bool operator==(const Rgb&, const Rgb&) = default;
};

}  // namespace tesk_core
