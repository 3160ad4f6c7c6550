#pragma once
// The two intensity scales every event carries. One byte, copied by value.

#include <cstdint>

namespace tesk_core {

// Jma: the JMA-style seismic intensity, levels 0..9 ("0" .. "7").
// Cn: the twelve-degree Chinese scale, levels 1..12 (0 = no level).
enum class IntensityKind : std::uint8_t { Jma = 0, Cn = 1 };

}  // namespace tesk_core
