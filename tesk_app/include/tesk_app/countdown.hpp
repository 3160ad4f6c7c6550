#pragma once
// The S-wave countdown at the user's home: seconds until the focused
// warning's S wave arrives there and the intensity expected, written into the
// store for the countdown display and handed to the audio engine's countdown
// each frame. User-interface thread.

#include "tesk_core/state.hpp"
#include "tesk_travel/engine.hpp"

#include <chrono>
#include <optional>

namespace quorvel {

// Recomputes the countdown for the focused report, or clears it (no seconds,
// level 0, no text; the intensity kind stays). `elapsed_s` none counts from
// the report's origin on the store's wall clock.
void refresh_countdown(tesk_core::AppSnapshot& snapshot, const tesk_travel::TravelEngine* travel,
                       std::optional<double> home_lat, std::optional<double> home_lon,
                       std::optional<double> elapsed_s);

// The frame's countdown step. A focused earthquake record or station has no
// countdown of its own: while the user holds one in the header during a live
// warning, `live_warning` (the warning the camera follows) goes on counting,
// else the countdown is cleared. A report without origin time counts from the
// window's opening. With nothing focused (a volcano picked, say) the countdown
// is cleared: left in place it would show and tick its last second for ever.
void countdown_frame_step(tesk_core::AppSnapshot& snapshot, const tesk_travel::TravelEngine* travel,
                          std::optional<double> home_lat, std::optional<double> home_lon,
                          std::chrono::steady_clock::time_point start_instant,
                          std::chrono::steady_clock::time_point now,
                          const tesk_core::EewReport* live_warning = nullptr);

}  // namespace quorvel
