#pragma once
// The S-wave countdown at the user's home: seconds until a warning's S wave
// arrives there and the intensity expected, written into the store for the
// countdown display and handed to the audio engine's countdown each frame.
// User-interface thread.

#include "tesk_core/model.hpp"
#include "tesk_core/state.hpp"
#include "tesk_travel/engine.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

namespace quorvel {

// Recomputes the countdown for the focused report, or clears it (no seconds,
// level 0, no text; the intensity kind stays). `elapsed_s` none counts from
// the report's origin on the store's wall clock.
void refresh_countdown(tesk_core::AppSnapshot& snapshot, const tesk_travel::TravelEngine* travel,
                       std::optional<double> home_lat, std::optional<double> home_lon,
                       std::optional<double> elapsed_s);

// Where the frame's countdown came from.
enum class CountdownSource : std::uint8_t {
  // A live warning whose S wave is still to reach home (or reached it less
  // than a second ago, while its count shows 0).
  Incoming,
  // No such warning: the focused report's rule (which may clear it).
  Focus,
};

// The live warning the countdown follows, whatever card the header, the list
// or the camera shows: among `live`, the ones whose S wave is still to reach
// home within 2000 km and the reach of their magnitude, the one it reaches
// first (the earlier in `live` on a tie). A wave stays "to reach" home for
// the second after its arrival, so that its 0 is shown and said before the
// next one is counted. None without tables or home.
const tesk_core::EewReport* incoming_warning(const tesk_core::AppSnapshot& snapshot,
                                             const tesk_travel::TravelEngine* travel,
                                             std::optional<double> home_lat, std::optional<double> home_lon,
                                             std::span<const tesk_core::EewReport* const> live,
                                             std::chrono::steady_clock::time_point start_instant,
                                             std::chrono::steady_clock::time_point now);

// The frame's countdown step. The incoming warning of `live` is counted when
// there is one. Otherwise the focused report is: a focused earthquake record
// or station has no countdown of its own, so while the user holds one in the
// header during a live warning, `held_live` (the warning the camera follows)
// goes on counting, else the countdown is cleared. A report without origin
// time counts from the window's opening. With nothing focused (a volcano
// picked, say) the countdown is cleared: left in place it would show and tick
// its last second for ever.
CountdownSource countdown_frame_step(tesk_core::AppSnapshot& snapshot, const tesk_travel::TravelEngine* travel,
                                     std::optional<double> home_lat, std::optional<double> home_lon,
                                     std::chrono::steady_clock::time_point start_instant,
                                     std::chrono::steady_clock::time_point now,
                                     std::span<const tesk_core::EewReport* const> live = {},
                                     const tesk_core::EewReport* held_live = nullptr);

// The seconds the audio countdown is ticked with. A 0 that no incoming wave
// gives (a wave that arrived earlier, shown again when the focus comes back
// to its card) is not handed on: "0" is said once, when the wave arrives.
std::optional<std::int32_t> audio_countdown(const tesk_core::AppSnapshot& snapshot, CountdownSource source);

}  // namespace quorvel
