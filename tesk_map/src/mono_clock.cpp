/*
 * Provides one process-wide clock, built on first use.
 */
#include "tesk_map/mono_clock.hpp"

namespace tesk_map {

const SteadyMonoClock& SteadyMonoClock::instance() {
  static const SteadyMonoClock clock;
  return clock;
}

}  // namespace tesk_map
