#pragma once
// The S-wave countdown machine: turns the seconds left, ticked once per
// frame, into spoken-second cues and the start and stop of the tick loop.
// Pure state; owned by the audio engine on the user-interface thread.

#include "tesk_audio/cue.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace tesk_audio::countdown {

class CountdownMachine {
 public:
  // One frame's tick: the seconds left while a countdown runs, none otherwise.
  // `late`: the second began too long ago for its number to be said now; it
  // is passed over, never said later. The 0 of an arrival, and the tens from
  // 20 up (`is_spoken_late`), are said however late. Returns the cues to play
  // in order (empty, one or two).
  std::vector<cue::AudioCue> tick(std::optional<std::int32_t> seconds, bool late = false);

  std::optional<std::int32_t> last_announced() const { return last_announced_; }
  std::optional<std::int32_t> last_second() const { return last_second_; }
  bool loop_on() const { return loop_on_; }
  bool active() const { return active_; }

 private:
  std::optional<std::int32_t> last_announced_;
  std::optional<std::int32_t> last_second_;
  bool loop_on_ = false;
  bool active_ = false;
};

// Whether a second is spoken: the last ten, and the whole tens up to a minute.
constexpr bool is_announced(std::int32_t s) { return s <= 10 || (s <= 60 && s % 10 == 0); }

// Whether a spoken second is said even well into it: the tens from 20 to 60,
// which no number follows within the next nine seconds.
constexpr bool is_spoken_late(std::int32_t s) { return s >= 20 && s <= 60 && s % 10 == 0; }

}  // namespace tesk_audio::countdown
