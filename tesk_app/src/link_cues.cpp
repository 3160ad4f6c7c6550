/*
 * Turns changes in a set of link states into at most one sound cue per step, comparing each set
 * with the one remembered from the step before.
 */
#include "tesk_app/link_cues.hpp"

#include <algorithm>

namespace quorvel {

using tesk_audio::cue::AudioCue;
using tesk_audio::cue::CueKind;
using tesk_core::LinkState;

std::optional<AudioCue> LinkCues::step(const States& current, bool can_sound) {
  if (current == remembered_) return std::nullopt;
  const auto connected = [](LinkState s) { return s == LinkState::Connected; };
  const bool was_any_connected = std::ranges::any_of(remembered_, connected);
  const bool any_connected = std::ranges::any_of(current, connected);
  const bool all_failed = std::ranges::all_of(current, [](LinkState s) { return s == LinkState::Failed; });
  // Stored before the sound check, so a connection made while sound is off is not announced later.
  remembered_ = current;
  if (any_connected) fail_armed_ = true;

  if (!can_sound) return std::nullopt;
  if (!was_any_connected && any_connected) return AudioCue::of(CueKind::UiConnectOk);
  if (all_failed && fail_armed_) {
    // Links that keep failing sound once; a connected link arms the cue again.
    fail_armed_ = false;
    return AudioCue::of(CueKind::UiConnectFail);
  }
  return std::nullopt;
}

}  // namespace quorvel
