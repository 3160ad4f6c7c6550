#pragma once
// The raw intensity values behind the estimates, before they are banded into
// levels. Exposed to the tests so the attenuation laws can be checked with a
// tolerance.

namespace tesk_core::estimate::detail {

// JMA instrumental intensity; NaN when there is none (infinite depth, no
// ground velocity).
double jma_instrumental(double magnitude, double depth_km, double distance_km);

// Chinese-scale intensity; NaN beyond 10000 km.
double cn_intensity(double magnitude, double depth_km, double distance_km);

}  // namespace tesk_core::estimate::detail
