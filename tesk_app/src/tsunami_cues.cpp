/*
 * Turns a change of the current tsunami notice into at most one cue, by comparing its key with the
 * one kept from the last step.
 */
#include "tesk_app/tsunami_cues.hpp"

#include <fmt/format.h>

#include <utility>

namespace quorvel {

using tesk_audio::cue::AudioCue;
using tesk_audio::cue::TsunamiCueKind;

namespace {

bool is_live_key(std::string_view key) { return !key.empty() && key != "cancel"; }

}  // namespace

std::string tsunami_cue_key(const std::optional<tesk_core::TsunamiInfo>& notice) {
  if (!notice) return {};
  if (notice->is_cancel) return "cancel";
  // The issue time is part of the key, so a reissue at the same grade counts as an update.
  return fmt::format("{}|{}", notice->grade, notice->issued_ms);
}

std::uint8_t tsunami_cue_grade(std::string_view key) {
  const std::string_view grade = key.substr(0, key.find('|'));
  if (grade == "Major" || grade == "Warning" || grade == "MajorWarning") return 3;
  if (grade == "Watch") return 2;
  return 1;
}

std::optional<AudioCue> TsunamiCues::step(const std::optional<tesk_core::TsunamiInfo>& notice, bool can_sound) {
  std::string key = tsunami_cue_key(notice);
  if (key == key_) return std::nullopt;
  // The key is kept even when nothing may sound, so that change is not announced later.
  std::string prev = std::exchange(key_, std::move(key));
  if (!can_sound) return std::nullopt;
  if (!is_live_key(key_)) {
    if (!is_live_key(prev)) return std::nullopt;
    // A cancel key carries no grade, so the previous one supplies it: after "Watch|1000" the
    // cancel cue has grade 2.
    return AudioCue::tsunami(tsunami_cue_grade(prev), TsunamiCueKind::Cancel);
  }
  return AudioCue::tsunami(tsunami_cue_grade(key_), is_live_key(prev) ? TsunamiCueKind::Update : TsunamiCueKind::Issue);
}

}  // namespace quorvel
