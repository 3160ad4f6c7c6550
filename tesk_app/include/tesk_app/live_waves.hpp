#pragma once
// The live-wave test of the frame: which early warnings' S waves are still
// spreading now. Following the warnings and pacing the repaints use it; the
// map draws its wave circles for the same reports. Pure, on the values given;
// user-interface thread.

#include "tesk_core/mag_spread.hpp"
#include "tesk_core/model.hpp"
#include "tesk_travel/engine.hpp"
#include "tesk_util/clock.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace quorvel {

// With travel tables: a wave candidate with no origin time, or one whose
// origin lies at most 60 s ahead and at most ten minutes back (by `clock`)
// and whose S wave still spreads towards its magnitude's limit. Without
// tables: the store's spread rule (whose staleness test reads `clock`).
bool is_live_wave(const tesk_core::EewReport& r, std::int64_t now_ms, std::span<const tesk_core::MagSpreadPoint> rows,
                  const tesk_travel::TravelEngine* travel, const tesk_util::Clock& clock);

// The live reports, in list order; pointers into `eews`.
std::vector<const tesk_core::EewReport*> live_wave_eews(std::span<const tesk_core::EewReport> eews,
                                                        std::int64_t now_ms,
                                                        std::span<const tesk_core::MagSpreadPoint> rows,
                                                        const tesk_travel::TravelEngine* travel,
                                                        const tesk_util::Clock& clock);

}  // namespace quorvel
