#pragma once
// The frame's live warnings: those whose S waves are still spreading now,
// by the one live-wave test (`tesk_ui::is_live_wave`) that the map's wave
// circles and the event header use too. Following the warnings and pacing
// the repaints read them. Pure, on the values given; user-interface thread.

#include "tesk_core/mag_spread.hpp"
#include "tesk_core/model.hpp"
#include "tesk_travel/engine.hpp"
#include "tesk_util/clock.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace quorvel {

// The live reports, in list order; pointers into `eews`.
std::vector<const tesk_core::EewReport*> live_wave_eews(std::span<const tesk_core::EewReport> eews,
                                                        const tesk_travel::TravelEngine* travel, std::int64_t now_ms,
                                                        std::span<const tesk_core::MagSpreadPoint> rows,
                                                        const tesk_util::Clock& clock);

}  // namespace quorvel
