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
#include <vector>

namespace quorvel {

// Recomputes the countdown for the focused report, or clears it (no seconds,
// level 0, no text; the intensity kind stays). `elapsed_s` none counts from
// the report's origin on the store's wall clock.
void refresh_countdown(tesk_core::AppSnapshot& snapshot, const tesk_travel::TravelEngine* travel,
                       std::optional<double> home_lat, std::optional<double> home_lon,
                       std::optional<double> elapsed_s);

// Where the frame's countdown came from.
enum class CountdownSource : std::uint8_t {
  // A live warning whose S wave is still to reach home, or the quake whose
  // wave reached it less than a second ago, while its count shows 0.
  Incoming,
  // No such warning: the focused report's rule (which may clear it).
  Focus,
};

// What the countdown step tells the audio countdown besides the stored seconds.
struct CountdownStep {
  CountdownSource source = CountdownSource::Focus;
  // How long ago the shown second began, for a count taken up this frame
  // (0 for one that runs on from the last frame, and for the arrival's 0).
  double into_second_s = 0;
};

// The frame's countdown and its memory of the quakes whose waves have reached
// home. One per application, on the user-interface thread.
//
// The countdown follows the quake whose S wave reaches home next, whatever
// card the header, the list or the camera shows: among the live warnings
// (one report per event), those whose wave is still to reach home within
// 2000 km and the reach of their magnitude, the earliest arrival (the earlier
// in `live` on a tie). A quake several agencies report
// (`tesk_core::reports_quake`) is counted from one solution, that of the
// agency the header ranks first (`tesk_core::counted_solution`): the other
// agencies' solutions never move it, and the HUD reads its intensity. Its
// own agency's next reports move it either way. A better-ranked agency's
// report that comes while another's count runs takes the count over without
// stepping it up: where its arrival is later, the number shown waits until
// its count comes down to it. The quake shows 0 for the second after its
// arrival, and from then on no report of it is counted again, whatever it
// says. A report that puts the wave of the quake being counted a second or
// more in the past gives that quake its 0 at once, for a second.
//
// With no such quake the focused report's quake is counted, from the
// solution it is counted from while live: a focused earthquake
// record or station has no countdown of its own, so while the user holds one
// in the header during a live warning, `held_live` (the warning the camera
// follows) goes on counting, else the countdown is cleared. A report of a
// quake that has arrived shows 0. A report without origin time counts from
// the window's opening. With nothing focused (a volcano picked, say) the
// countdown is cleared: left in place it would show and tick its last second
// for ever. A new home forgets the arrivals.
class HomeCountdown {
 public:
  CountdownStep step(tesk_core::AppSnapshot& snapshot, const tesk_travel::TravelEngine* travel,
                     std::optional<double> home_lat, std::optional<double> home_lon,
                     std::chrono::steady_clock::time_point start_instant, std::chrono::steady_clock::time_point now,
                     std::span<const tesk_core::EewReport* const> live = {},
                     const tesk_core::EewReport* held_live = nullptr);

  // The report the last step counted as incoming, if any.
  const tesk_core::EewReport* counted() const { return counted_ ? &counted_->report : nullptr; }
  // Quakes remembered as arrived.
  std::size_t arrived_count() const { return arrived_.size(); }

 private:
  struct Counted {
    tesk_core::EewReport report;
    double distance_km = 0;
    std::int64_t arrival_ms = 0;
    // Set once the count shows 0: when that 0 ends.
    std::optional<std::int64_t> zero_until_ms;
    // The whole seconds shown.
    std::int32_t shown_s = 0;
    // The number the count waits on after a better-ranked agency took it
    // over with a later arrival, until that agency's count comes down to it.
    std::optional<std::int32_t> held_s;
  };
  // A quake whose wave has reached home: its reports, one per agency group.
  struct Arrived {
    std::vector<tesk_core::EewReport> reports;
    std::int64_t arrival_ms = 0;
  };
  struct Candidate;

  std::optional<CountdownStep> count_incoming(tesk_core::AppSnapshot& snapshot,
                                              const tesk_travel::TravelEngine* travel,
                                              std::optional<double> home_lat, std::optional<double> home_lon,
                                              std::chrono::steady_clock::time_point start_instant,
                                              std::chrono::steady_clock::time_point now,
                                              std::span<const tesk_core::EewReport* const> live);
  void arrive(std::span<const Candidate> candidates);
  bool has_arrived(const tesk_core::EewReport& r) const;

  std::optional<Counted> counted_;
  std::vector<Arrived> arrived_;
  // The home these arrivals are at; a new home starts afresh.
  std::optional<double> home_lat_;
  std::optional<double> home_lon_;
};

// What the audio countdown is ticked with this frame.
struct AudioCountdown {
  std::optional<std::int32_t> seconds;
  // The second began too long ago for its number to be said now.
  bool late = false;
};

// The seconds the audio countdown is ticked with. A 0 that no incoming wave
// gives (a wave that arrived earlier, shown again when the focus comes back
// to its card) is not handed on: "0" is said once, when the wave arrives. A
// count taken up in the middle of a second (after another wave's 0, say)
// says that second's number within half a second of its start or not at all,
// and waits for its next second.
AudioCountdown audio_countdown(const tesk_core::AppSnapshot& snapshot, const CountdownStep& step);

}  // namespace quorvel
