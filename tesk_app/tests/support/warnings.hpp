#pragma once
// Early warnings as the Wolfx feed delivers them, for tests that queue one.

#include "tesk_core/model.hpp"
#include "tesk_util/clock.hpp"

#include <string>

namespace quorvel::test {

// A first JMA report from the Wolfx feed, five seconds after its origin.
inline tesk_core::EewReport fresh_warning(std::string event_id, double lat, double lon,
                                          const tesk_util::Clock& clock = tesk_util::SystemClock::instance()) {
  tesk_core::EewReport r;
  r.source = "wolfx-jma-eew";
  r.event_id = std::move(event_id);
  r.serial = 1;
  r.lat = lat;
  r.lon = lon;
  r.origin_ms = clock.now_ms() - 5'000;
  return r;
}

}  // namespace quorvel::test
