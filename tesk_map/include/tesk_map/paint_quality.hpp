#pragma once
// How much detail the map spends on its layers, chosen from the performance
// profile. Plain value, any thread.

#include <cstdint>
#include <string_view>

namespace tesk_map {

enum class PaintQuality : std::uint8_t { Eco = 0, Balanced = 1, Extreme = 2 };

// ASCII-lowercased, not trimmed: "eco" and "extreme" name themselves,
// everything else is Balanced.
PaintQuality paint_quality_from_profile(std::string_view profile);

// One step down while a camera flight runs: Extreme to Balanced, else Eco.
constexpr PaintQuality lowered_for_flight(PaintQuality q) {
  return q == PaintQuality::Extreme ? PaintQuality::Balanced : PaintQuality::Eco;
}

}  // namespace tesk_map
