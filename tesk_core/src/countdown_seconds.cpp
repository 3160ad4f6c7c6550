/*
 * Turns the remaining time into displayed seconds and stores a countdown with its local intensity
 * in the snapshot.
 */
#include "tesk_core/countdown_seconds.hpp"

#include "tesk_core/estimate.hpp"
#include "tesk_util/num.hpp"

#include <cmath>
#include <utility>

namespace tesk_core {

std::int32_t countdown_whole_seconds(double remaining_s) {
  // Rounds up, so 0.2 s still shows 1; `fmax` turns NaN into 0.
  return tesk_util::num::saturating_cast<std::int32_t>(std::fmax(std::ceil(remaining_s), 0.0));
}

double countdown_into_second(double remaining_s) {
  // The negated test also catches NaN. With 4.3 s left the result is 0.7.
  if (!(remaining_s > 0.0)) return 0.0;
  return std::ceil(remaining_s) - remaining_s;
}

void store_countdown(AppSnapshot& s, const EewReport& solution, std::int32_t shown_s, double distance_km) {
  auto estimate = estimate::estimate_at_site(solution.intensity_kind, solution.magnitude, solution.depth_km, distance_km);
  s.countdown_secs = shown_s;
  s.countdown_report = solution;
  s.local_intensity_kind = solution.intensity_kind;
  s.local_intensity_level = estimate.level;
  s.local_intensity_text = std::move(estimate.text);
}

}  // namespace tesk_core
