#pragma once
// Estimated intensity of an earthquake at its epicentre or at a site, from
// magnitude, depth and epicentral distance, and the completion of a feed's
// missing intensity text. Pure functions, any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tesk_core/intensity_kind.hpp"

namespace tesk_core::estimate {

struct Estimate {
  std::uint8_t level = 0;
  std::string text;

  friend bool operator==(const Estimate&, const Estimate&) = default;
};

// Jma: peak-ground-velocity attenuation with a finite-fault correction.
// Cn: a magnitude-distance attenuation law, averaged over two distances.
// A magnitude that is not a positive finite number gives (0, "—").
Estimate estimate_at_site(IntensityKind kind, double magnitude, double depth_km, double distance_km);

// estimate_at_site at distance 0.
Estimate estimate_epicentral(IntensityKind kind, double magnitude, double depth_km);

struct FilledIntensity {
  std::string text;
  std::uint8_t level = 0;
  // No intensity was given: the text is the estimate (or a placeholder).
  bool estimated = false;

  friend bool operator==(const FilledIntensity&, const FilledIntensity&) = default;
};

// Completes a report's intensity: a missing text ("", "-", "—", "null")
// becomes the epicentral estimate; "under investigation" words stay with
// level 0; any other text is read on its scale (Cn texts become numerals).
FilledIntensity fill_intensity(IntensityKind kind, std::optional<std::string_view> text,
                               double magnitude, double depth_km);

}  // namespace tesk_core::estimate
