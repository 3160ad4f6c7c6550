#pragma once
// The sound requests shared by the audio engine, the countdown machine and
// the application shell. A small value type (8 bytes), copied freely; any
// thread.

#include <cstdint>
#include <string>

namespace tesk_audio::cue {

enum class TsunamiCueKind : std::uint8_t { Issue, Update, Cancel };

// The variants of AudioCue, in their fixed order.
enum class CueKind : std::uint8_t {
  Issue,
  Update,
  Final,
  Cancel,
  Countdown,      // payload: seconds left
  CountdownLoop,  // payload: true starts the loop, false stops it
  Prompt,
  Caution,
  Warn,
  Tsunami,  // payload: grade (1 to 3 as sent) and kind
  UiConnectOk,
  UiConnectFail,
  UiNotify,
};

struct AudioCue {
  std::int32_t seconds = 0;  // Countdown only
  CueKind kind = CueKind::Issue;
  bool loop_start = false;   // CountdownLoop only
  std::uint8_t grade = 0;    // Tsunami only
  TsunamiCueKind tsunami_kind = TsunamiCueKind::Issue;  // Tsunami only

  // A cue without payload (Issue, Update, Final, Cancel, Prompt, Caution,
  // Warn and the three Ui cues).
  static constexpr AudioCue of(CueKind k) {
    AudioCue c;
    c.kind = k;
    return c;
  }
  static constexpr AudioCue countdown(std::int32_t s) {
    AudioCue c = of(CueKind::Countdown);
    c.seconds = s;
    return c;
  }
  static constexpr AudioCue countdown_loop(bool start) {
    AudioCue c = of(CueKind::CountdownLoop);
    c.loop_start = start;
    return c;
  }
  static constexpr AudioCue tsunami(std::uint8_t g, TsunamiCueKind k) {
    AudioCue c = of(CueKind::Tsunami);
    c.grade = g;
    c.tsunami_kind = k;
    return c;
  }

  friend bool operator==(const AudioCue&, const AudioCue&) = default;
};

const char* kind_name(CueKind k);
const char* kind_name(TsunamiCueKind k);

// Log form: "Issue", "Countdown(10)", "CountdownLoop(true)",
// "Tsunami { grade: 3, kind: Issue }".
std::string debug_text(const AudioCue& c);

}  // namespace tesk_audio::cue
