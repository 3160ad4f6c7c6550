#pragma once
// The feed-link chimes: "connected" when the first link comes up, "failed"
// once an outage has taken every link down. Derived once per frame from the
// store's five link states; owned by the application object, user-interface
// thread only.

#include "tesk_audio/cue.hpp"
#include "tesk_core/link_state.hpp"
#include "tesk_core/state.hpp"

#include <array>
#include <optional>

namespace quorvel {

class LinkCues {
 public:
  using States = std::array<tesk_core::LinkState, tesk_core::kHealthSlots>;

  // Where every link starts, in the store and here: failed, none tried yet.
  static constexpr States kStart{tesk_core::LinkState::Failed, tesk_core::LinkState::Failed,
                                 tesk_core::LinkState::Failed, tesk_core::LinkState::Failed,
                                 tesk_core::LinkState::Failed};

  // One frame. `can_sound`: the splash is over and an audio engine exists.
  // Changes seen while it is false are remembered and never sound later.
  //
  // "Failed" sounds once per outage: a feed that keeps retrying passes
  // through Connecting and back to Failed at every back-off step, and each
  // pass would otherwise chime again. It is re-armed only when some link
  // connects, so with nothing ever connecting it sounds once.
  std::optional<tesk_audio::cue::AudioCue> step(const States& current, bool can_sound);

  // The feeds were restarted: forget what the old links did, as at start-up,
  // so the new links' first connection chimes and their outage can too.
  void start_over() { *this = LinkCues(); }

  const States& remembered() const { return remembered_; }

 private:
  States remembered_ = kStart;
  bool fail_armed_ = true;
};

}  // namespace quorvel
