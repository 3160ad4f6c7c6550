#pragma once
// The seconds a countdown at home shows, and writing them into the store:
// shared by `HomeCount` and the shell's countdown, so that both show a
// second alike. User-interface thread.

#include "tesk_core/model.hpp"
#include "tesk_core/state.hpp"

#include <cstdint>

namespace tesk_core {

// The whole seconds a countdown shows for `remaining_s`: its ceiling, not
// below 0 (not-a-number shows 0).
std::int32_t countdown_whole_seconds(double remaining_s);
// Seconds since the second shown for `remaining_s` began; 0 once it is over.
double countdown_into_second(double remaining_s);

// Writes into the store a countdown showing `shown_s` seconds to the S
// arrival of `solution` at a home `distance_km` away, with the intensity
// expected there.
void store_countdown(AppSnapshot& s, const EewReport& solution, std::int32_t shown_s, double distance_km);

}  // namespace tesk_core
