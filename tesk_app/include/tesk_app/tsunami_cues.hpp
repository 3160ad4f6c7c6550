#pragma once
// The tsunami chimes: a notice issued, updated (new issue time or grade) or
// ended (cancelled, expired, gone), derived once per frame from the store's
// current notice. Owned by the application object, user-interface thread.

#include "tesk_audio/cue.hpp"
#include "tesk_core/model.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// "" without a notice, "cancel" for a cancellation, else "{grade}|{issued_ms}".
std::string tsunami_cue_key(const std::optional<tesk_core::TsunamiInfo>& notice);

// The grade word before the first "|", compared exactly: "Major", "Warning"
// and "MajorWarning" give 3, "Watch" 2, anything else 1.
std::uint8_t tsunami_cue_grade(std::string_view key);

class TsunamiCues {
 public:
  // One frame. `can_sound`: the splash is over and an audio engine exists; a
  // change seen while it is false is remembered and never sounds later.
  std::optional<tesk_audio::cue::AudioCue> step(const std::optional<tesk_core::TsunamiInfo>& notice, bool can_sound);

  const std::string& key() const { return key_; }

 private:
  std::string key_;
};

}  // namespace quorvel
