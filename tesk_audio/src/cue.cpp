/*
 * Turns cue kinds and whole cues into short text. A cue's text starts with its kind name, and
 * countdown, loop and tsunami cues add their own values.
 */
#include "tesk_audio/cue.hpp"

#include <fmt/format.h>

namespace tesk_audio::cue {

const char* kind_name(CueKind k) {
  switch (k) {
    case CueKind::Issue: return "Issue";
    case CueKind::Update: return "Update";
    case CueKind::Final: return "Final";
    case CueKind::Cancel: return "Cancel";
    case CueKind::Countdown: return "Countdown";
    case CueKind::CountdownLoop: return "CountdownLoop";
    case CueKind::Prompt: return "Prompt";
    case CueKind::Caution: return "Caution";
    case CueKind::Warn: return "Warn";
    case CueKind::Tsunami: return "Tsunami";
    case CueKind::UiConnectOk: return "UiConnectOk";
    case CueKind::UiConnectFail: return "UiConnectFail";
    case CueKind::UiNotify: return "UiNotify";
  }
  // Reached only by a value outside the enumerators above. With no default label, a compiler that
  // warns about switches can point out a newly added kind.
  return "?";
}

const char* kind_name(TsunamiCueKind k) {
  switch (k) {
    case TsunamiCueKind::Issue: return "Issue";
    case TsunamiCueKind::Update: return "Update";
    case TsunamiCueKind::Cancel: return "Cancel";
  }
  return "?";
}

std::string debug_text(const AudioCue& c) {
  switch (c.kind) {
    case CueKind::Countdown: return fmt::format("Countdown({})", c.seconds);
    case CueKind::CountdownLoop: return fmt::format("CountdownLoop({})", c.loop_start);
    case CueKind::Tsunami:
      // Doubled braces print as single ones: grade 2 with Update gives "Tsunami { grade: 2, kind:
      // Update }". The grade is shown as stored, not clamped.
      return fmt::format("Tsunami {{ grade: {}, kind: {} }}", c.grade, kind_name(c.tsunami_kind));
    default: return kind_name(c.kind);
  }
}

}  // namespace tesk_audio::cue
