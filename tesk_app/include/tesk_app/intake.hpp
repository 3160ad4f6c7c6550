#pragma once
// Event intake: the frame's steps that take every queued feed event into the
// state store, show early warnings to the audio engine as the store took
// them, and prepare their spoken texts; and the spoken earthquake record. User-interface thread
// only; nothing here waits.

#include "tesk_audio/audio_engine.hpp"
#include "tesk_config/config.hpp"
#include "tesk_core/model.hpp"
#include "tesk_core/state.hpp"
#include "tesk_net/bus.hpp"
#include "tesk_net/hub.hpp"
#include "tesk_util/clock.hpp"

#include <cstddef>
#include <functional>
#include <string>
#include <unordered_map>

namespace quorvel {

// The frame loop's memories of early warnings, per stored event (the
// store's `event_ref`, the same for all of a quake's reports whatever feed
// brings them): what was last spoken of it. The two maps gain a key
// together, and lose it when the store drops the event.
struct IntakeMemory {
  std::unordered_map<tesk_core::EventRef, tesk_core::EewReport> spoken_reports;
  std::unordered_map<tesk_core::EventRef, std::string> spoken_texts;
};

// Everything one frame's intake reads besides the store and the memory.
struct IntakeContext {
  tesk_audio::AudioEngine* audio = nullptr;  // none: no audio call
  const tesk_config::AudioConfig* audio_config = nullptr;
  const tesk_config::FiltersConfig* filters = nullptr;
  bool splash_over = false;
  // Queues a text with the speech worker; never waits.
  std::function<void(std::string)> speak;
  const tesk_util::Clock* clock = &tesk_util::SystemClock::instance();
};

// One event: store, audio gate, speech.
void take_event(tesk_core::AppSnapshot& snapshot, tesk_net::bus::NetEvent event, const IntakeContext& ctx,
                IntakeMemory& memory);

// Every queued event of the hub, with no cap. Returns how many were taken.
std::size_t drain_events(tesk_net::NetHub& hub, tesk_core::AppSnapshot& snapshot, const IntakeContext& ctx,
                         IntakeMemory& memory);

// Forgets what was spoken of the quakes the store no longer holds, however
// they left it (a merge's prune or the frame's).
void forget_pruned_events(const tesk_core::AppSnapshot& snapshot, IntakeMemory& memory);

// The records the store set aside for speech: said in one text, oldest
// origin first, when speech is on, sound is not muted and the splash is
// over; emptied in every case.
void take_pending_records(tesk_core::AppSnapshot& snapshot, const IntakeContext& ctx);

// Whether a new text of an event is worth speaking after `spoken`, a report
// of the same event (whatever feed wrote either): another serial, a
// magnitude 0.1 or more apart, another intensity said. The place alone is
// not: feeds write one place differently; nor what is not said (the depth).
bool speech_worthy_change(const tesk_core::EewReport& now, const tesk_core::EewReport& spoken);

}  // namespace quorvel
