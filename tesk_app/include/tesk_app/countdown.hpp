#pragma once
// The S-wave countdown at the user's home: seconds until a warning's S wave
// arrives there and the intensity expected, written into the store for the
// countdown display and handed to the audio engine's countdown each frame.
// User-interface thread.

#include "tesk_core/home_count.hpp"
#include "tesk_core/model.hpp"
#include "tesk_core/state.hpp"
#include "tesk_travel/engine.hpp"

#include <chrono>
#include <cstdint>
#include <optional>

namespace quorvel {

// Recomputes the countdown for the focused report, or clears it (no seconds,
// level 0, no text; the intensity kind stays). `elapsed_s` none counts from
// the report's origin on the store's wall clock.
void refresh_countdown(tesk_core::AppSnapshot& snapshot, const tesk_travel::TravelEngine* travel,
                       std::optional<double> home_lat, std::optional<double> home_lon,
                       std::optional<double> elapsed_s);

// Where the frame's countdown came from.
enum class CountdownSource : std::uint8_t {
  // The quake counted at home (`tesk_core::HomeCount`): its wave is still to
  // reach home, or reached it less than a second ago, while its count shows 0.
  Incoming,
  // No such quake: the focused report's rule (which may clear it).
  Focus,
};

// What the countdown step tells the audio countdown besides the stored seconds.
struct CountdownStep {
  CountdownSource source = CountdownSource::Focus;
  // How long ago the shown second began, for a count taken up this frame
  // (0 for one that runs on from the last frame, and for the arrival's 0).
  double into_second_s = 0;
  // The count is heard as one of its own (`tesk_core::HomeCountStep`).
  bool new_count = false;
};

// The frame's countdown at home. One per application, on the user-interface
// thread.
//
// `count_at_home`, before the camera step, decides the quake counted at home
// (`tesk_core::HomeCount`, whose rules hold) and stores its count. `step`,
// after the camera step, gives the countdown of the frame: that count, or,
// with no quake counted, the focused report's rule. With a home and travel
// tables that rule counts nothing of its own: it shows 0 for a focused
// report of a quake arrived at home (`AppSnapshot::arrived_at_home`, the
// count's one answer) while its wave still spreads, and clears the
// countdown otherwise. A focused earthquake
// record or station has no countdown of its own: while the user holds one
// in the header, `held_live` (the warning the camera follows) stands in for
// it. A report without origin time counts from the window's opening. With
// nothing focused (a volcano picked, say) the countdown is cleared: left in
// place it would show and tick its last second for ever.
class FrameCountdown {
 public:
  void count_at_home(tesk_core::AppSnapshot& snapshot, std::optional<double> home_lat, std::optional<double> home_lon,
                     std::chrono::steady_clock::time_point start_instant, std::chrono::steady_clock::time_point now);
  CountdownStep step(tesk_core::AppSnapshot& snapshot, const tesk_travel::TravelEngine* travel,
                     std::optional<double> home_lat, std::optional<double> home_lon,
                     std::chrono::steady_clock::time_point start_instant, std::chrono::steady_clock::time_point now,
                     const tesk_core::EewReport* held_live = nullptr);

  // Quakes remembered as arrived.
  std::size_t arrived_count() const { return count_.arrived_count(); }

 private:
  tesk_core::HomeCount count_;
  tesk_core::HomeCountStep counted_;
};

// What the audio countdown is ticked with this frame.
struct AudioCountdown {
  std::optional<std::int32_t> seconds;
  // The second began too long ago for its number to be said now.
  bool late = false;
  // The last count ended (its 0, or cancelled) and this one starts, or
  // another wave's 0 comes within the 0 shown: the audio countdown is ticked
  // with none first, so that this count's numbers and its "0" are said.
  bool new_count = false;
};

// The seconds the audio countdown is ticked with. A 0 that no incoming wave
// gives (a wave that arrived earlier, shown again when the focus comes back
// to its card) is not handed on: "0" is said once, when the wave arrives. A
// count taken up in the middle of a second (after another wave's 0, say)
// says that second's number within half a second of its start or not at all,
// and waits for its next second.
AudioCountdown audio_countdown(const tesk_core::AppSnapshot& snapshot, const CountdownStep& step);

}  // namespace quorvel
