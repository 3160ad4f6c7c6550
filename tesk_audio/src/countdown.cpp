#include "tesk_audio/countdown.hpp"

namespace tesk_audio::countdown {

using cue::AudioCue;

std::vector<AudioCue> CountdownMachine::tick(std::optional<std::int32_t> seconds, bool late) {
  std::vector<AudioCue> out;
  if (!seconds) {
    if (loop_on_) out.push_back(AudioCue::countdown_loop(false));
    last_announced_.reset();
    last_second_.reset();
    loop_on_ = false;
    active_ = false;
    return out;
  }

  const std::int32_t s = *seconds;
  if (!active_) {
    active_ = true;
    last_announced_.reset();
    last_second_.reset();
  }

  if (s <= 0) {
    // Arrival: "0" first, then silence the ticking.
    if (last_announced_ != 0) {
      out.push_back(AudioCue::countdown(0));
      last_announced_ = 0;
    }
    if (loop_on_) {
      out.push_back(AudioCue::countdown_loop(false));
      loop_on_ = false;
    }
    last_second_ = s;
    return out;
  }

  if (s >= 31) {
    if (loop_on_) {
      out.push_back(AudioCue::countdown_loop(false));
      loop_on_ = false;
    }
  } else if (!(loop_on_ && last_second_ == s)) {
    // The last 30 seconds: the loop restarts once on every new second so its
    // ticks stay in step with the spoken numbers.
    out.push_back(AudioCue::countdown_loop(true));
    loop_on_ = true;
  }

  if (is_announced(s) && last_announced_ != s) {
    // A number heard well into its second sounds like the next one's, and
    // the next follows it in a rush: pass it over instead. A ten from 20 up
    // is followed by silence, not by the next number: better late than not
    // at all.
    if (!late || is_spoken_late(s)) out.push_back(AudioCue::countdown(s));
    last_announced_ = s;
  }
  last_second_ = s;
  return out;
}

}  // namespace tesk_audio::countdown
