/*
 * Estimates the intensity at a site from magnitude, depth and distance, on the Chinese or the JMA
 * scale, and fills in intensities a feed left out. The detail functions compute a continuous value
 * and use NaN for "no estimate"; the per-scale wrappers turn it into a level and its text.
 * `estimate_at_site` picks the scale, and the epicentral estimate is the same call at distance 0.
 */
#include "tesk_core/estimate.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "estimate_detail.hpp"
#include "tesk_core/intensity.hpp"
#include "tesk_core/unknown_word.hpp"
#include "tesk_util/num.hpp"
#include "tesk_util/text.hpp"

namespace tesk_core::estimate {
namespace {

constexpr double kEarthRadiusKm = 6371.0;
constexpr double kEarthRadiusSq = 40589641.0;  // 6371²

Estimate none() { return {0, std::string(intensity::kNoValue)}; }

// Straight-line distance from a hypocentre at radius rho below the epicentre
// to a surface point `delta_km` away along the surface.
double hypocentral_km(double rho, double delta_km) {
  // Law of cosines in the triangle with the Earth's centre, where surface distance over radius is
  // the angle.
  const double inner = rho * rho + kEarthRadiusSq -
                       2.0 * rho * kEarthRadiusKm * std::cos(delta_km / kEarthRadiusKm);
  // Rounding can leave a tiny negative where the true value is 0.
  return std::sqrt(std::max(inner, 0.0));
}

}  // namespace

namespace detail {

double jma_instrumental(double m, double depth_km, double distance_km) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  // An unknown or negative depth counts as 0, and so does such a distance below. Infinite depth
  // gives no estimate.
  const double d = std::isnan(depth_km) ? 0.0 : std::max(depth_km, 0.0);
  if (std::isinf(d)) return kNaN;
  const double delta = std::isnan(distance_km) ? 0.0 : std::max(distance_km, 0.0);
  const double mw = m - 0.171;
  const double half_fault_km = 0.5 * std::pow(10.0, 0.5 * mw - 1.85);
  const double r = hypocentral_km(kEarthRadiusKm - d, delta);
  // The fault's half length is taken off the distance; the 3 km floor keeps the logarithm's
  // argument positive close to the source.
  const double x = std::max(r - half_fault_km, 3.0);
  const double pgv = 1.307 * std::pow(10.0, 0.58 * mw + 0.0038 * d - 1.29 -
                                                std::log10(x + 0.0028 * std::pow(10.0, 0.5 * mw)) -
                                                0.002 * x);
  // Negated so that NaN, as from an infinite distance, is caught along with a value that
  // underflowed to 0.
  if (!(pgv > 0.0)) return kNaN;
  return 2.68 + 1.72 * std::log10(pgv);
}

// Averages the attenuation at the surface distance and at a distance shortened by the rupture.
// Depths below 10 km or not finite count as 10 km, hence 6361. Magnitude 5 at the epicentre, 10 km
// deep: both distances are 0, giving 6.485 + 5.363 - 5.137 = 6.71, which `cn_at_site` rounds to
// level 7.
double cn_intensity(double m, double depth_km, double distance_km) {
  const double delta = std::isnan(distance_km) ? 0.0 : std::max(distance_km, 0.0);
  if (delta > 10000.0 || std::isinf(delta)) return std::numeric_limits<double>::quiet_NaN();
  const double rho = (!std::isfinite(depth_km) || depth_km < 10.0) ? 6361.0 : kEarthRadiusKm - depth_km;
  const double r = hypocentral_km(rho, delta);
  const double rupture_km = std::pow(10.0, (m - 3.821) / 1.86);
  const double x = std::max({0.2 * (r - 10.0), delta - rupture_km, r - 10.0 - rupture_km, 0.0});
  const auto attenuation = [m](double dist) { return 1.297 * m + 5.363 - 4.368 * std::log10(dist + 15.0); };
  return (attenuation(delta) + attenuation(x)) / 2.0;
}

}  // namespace detail

namespace {

Estimate jma_at_site(double m, double depth_km, double distance_km) {
  const double i = detail::jma_instrumental(m, depth_km, distance_km);
  // A non-finite value (infinite distance, absurd magnitude) is no estimate,
  // not the top of the scale.
  if (!std::isfinite(i) || i <= -3.0) return none();
  // Upper bounds, exclusive, indexed by level: 4.7 is first below 5.0, at index 5, so level 5;
  // exactly 4.5 also gives 5. From 6.5 up no bound matches and level 9 stands.
  constexpr std::array<double, 9> kBounds = {0.5, 1.5, 2.5, 3.5, 4.5, 5.0, 5.5, 6.0, 6.5};
  std::uint8_t level = 9;
  for (std::size_t b = 0; b < kBounds.size(); ++b) {
    if (i < kBounds[b]) {
      level = static_cast<std::uint8_t>(b);
      break;
    }
  }
  return {level, std::string(intensity::jma_level_text(level))};
}

Estimate cn_at_site(double m, double depth_km, double distance_km) {
  const double i = detail::cn_intensity(m, depth_km, distance_km);
  // NaN must be caught before the clamp and rounding. Values from 0.5 to 1 are raised to level 1.
  if (std::isnan(i) || i < 0.5) return {0, "0"};
  const auto level = tesk_util::num::saturating_round<std::uint8_t>(std::clamp(i, 1.0, 12.0));
  return {level, std::string(intensity::cn_intensity_text(level))};
}

bool is_missing(std::string_view t) { return t.empty() || t == "-" || t == "—" || t == "null"; }

// A placeholder word that is not a plain "missing": kept as the text, since
// it says more than an estimate would.
bool is_unknown_word(std::string_view t) { return !is_missing(t) && is_investigating_text(t); }

}  // namespace

Estimate estimate_at_site(IntensityKind kind, double magnitude, double depth_km, double distance_km) {
  // Rejects NaN, infinite, zero and negative magnitudes for both scales.
  if (!std::isfinite(magnitude) || !(magnitude > 0.0)) return none();
  if (kind == IntensityKind::Cn) return cn_at_site(magnitude, depth_km, distance_km);
  return jma_at_site(magnitude, depth_km, distance_km);
}

Estimate estimate_epicentral(IntensityKind kind, double magnitude, double depth_km) {
  return estimate_at_site(kind, magnitude, depth_km, 0.0);
}

// The last field of the result is true only when the value was estimated here. Missing text is
// tested before placeholder words, because "-" is one of those too and should lead to an estimate.
FilledIntensity fill_intensity(IntensityKind kind, std::optional<std::string_view> text,
                               double magnitude, double depth_km) {
  const std::string_view t = text ? tesk_util::text::trim(*text) : std::string_view{};
  if (!text || is_missing(t)) {
    Estimate e = estimate_epicentral(kind, magnitude, depth_km);
    return {std::move(e.text), e.level, true};
  }
  if (is_unknown_word(t)) return {std::string(t), 0, false};
  if (kind == IntensityKind::Cn) {
    // Chinese text is rewritten in the canonical form of its level, while JMA text is kept as
    // sent, only trimmed.
    const std::uint8_t level = intensity::cn_intensity_level(t);
    return {std::string(intensity::cn_intensity_text(level)), level, false};
  }
  return {std::string(t), intensity::jma_shindo_level(t), false};
}

}  // namespace tesk_core::estimate
