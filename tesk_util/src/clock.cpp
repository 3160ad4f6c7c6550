/*
 * Gives wall-clock time in milliseconds since the epoch, through one shared clock.
 */
#include "tesk_util/clock.hpp"

#include <chrono>

namespace tesk_util {

std::int64_t SystemClock::now_ms() const {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  // A system clock set before the epoch reads as 0, never negative.
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

const SystemClock& SystemClock::instance() {
  static const SystemClock clock;
  return clock;
}

std::int64_t now_ms() { return SystemClock::instance().now_ms(); }

}  // namespace tesk_util
