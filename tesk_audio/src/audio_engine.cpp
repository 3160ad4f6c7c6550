#include "tesk_audio/audio_engine.hpp"

#include "log.hpp"
#include "tesk_util/num.hpp"

#include <fmt/format.h>

#include <cmath>
#include <set>
#include <system_error>

namespace tesk_audio {

using cue::AudioCue;
using cue::CueKind;

namespace {

// A NaN (a broken setting) changes nothing rather than silencing warnings.
float clamp_volume(float v, float previous) {
  if (std::isnan(v)) return previous;
  return static_cast<float>(tesk_util::num::clamp_nan(v, 0.0, 1.0, previous));
}

std::string routing_debug(const catalog::TextMap& routing) {
  std::string out = "{";
  bool first = true;
  for (const auto& [k, v] : routing) {
    // Escaped like any debug text, so a stray quote or line break in the
    // catalog cannot forge or split a log line.
    out += fmt::format("{}{:?}: {:?}", first ? "" : ", ", k, v);
    first = false;
  }
  return out + "}";
}

// Warnings and tsunami notices are heard whole, whatever number or chime
// follows them at once; where alarms crowd, a warning or a tsunami warning
// keeps its channel before a caution or an advisory.
player::Lane lane_of(const AudioCue& c) {
  switch (c.kind) {
    case CueKind::Countdown: return player::Lane::Count;
    case CueKind::Warn: return player::Lane::Alarm;
    case CueKind::Caution: return player::Lane::Advisory;
    case CueKind::Tsunami:
      return c.grade >= 3 && c.tsunami_kind != cue::TsunamiCueKind::Cancel ? player::Lane::Alarm
                                                                             : player::Lane::Advisory;
    default: return player::Lane::Event;
  }
}

}  // namespace

tesk_util::Result<AudioEngine> AudioEngine::from_catalog(std::filesystem::path catalog_path,
                                                         std::filesystem::path base_dir,
                                                         std::string_view event_pack,
                                                         std::string_view countdown_pack, float master_volume,
                                                         float countdown_volume, bool mute) {
  auto cat = catalog::SoundCatalog::load(catalog_path);
  if (!cat) return std::unexpected(std::move(cat.error()).context(fmt::format("load catalog {}", catalog_path.string())));
  log::target(log::kEngine)->info("audio catalog loaded version={} routing={}", cat->version, routing_debug(cat->routing));

  router::Router r(std::move(base_dir), std::string(event_pack), std::string(countdown_pack));
  std::unique_ptr<player::SoundOutput> output;
  if (auto p = player::Player::try_open(mute, master_volume, countdown_volume)) {
    output = std::move(*p);
  } else {
    log::target(log::kEngine)->warn("audio device unavailable, mute mode: {}", p.error().display());
  }
  return AudioEngine(std::move(*cat), std::move(r), std::move(output), mute, master_volume, countdown_volume);
}

AudioEngine::AudioEngine(catalog::SoundCatalog catalog, router::Router router,
                         std::unique_ptr<player::SoundOutput> output, bool mute, float master_volume,
                         float countdown_volume)
    : catalog_(std::move(catalog)), router_(std::move(router)), output_(std::move(output)), mute_(mute) {
  master_volume_ = clamp_volume(master_volume, master_volume_);
  countdown_volume_ = clamp_volume(countdown_volume, countdown_volume_);
  warn_if_event_pack_missing();
  if (output_) {
    apply_volumes();
    warm_packs();
  } else {
    // The cues below are debug lines: at the default level this is the only
    // sign in the log that nothing will be heard.
    log::target(log::kEngine)->info("no sound device: cues are not played (each is logged at debug level)");
  }
}

void AudioEngine::warn_if_event_pack_missing() const {
  // Both the configured pack and the "default_eew" route name packs the
  // catalog lacks: every warning would be silent without a word.
  const std::string_view pack = router_.event_pack_name(catalog_);
  if (!catalog_.packs.contains(pack)) {
    log::target(log::kEngine)->warn("audio event pack missing, warning cues are silent pack={} configured={}", pack,
                                    router_.event_pack());
  }
}

void AudioEngine::on_eew(EventRef event_ref, std::uint32_t serial, bool is_final, bool is_cancel, bool warn,
                         bool caution) {
  const EventRef key = event_ref;
  if (is_cancel) {
    // A withdrawn warning's siren must not play on under its cancellation.
    if (output_) output_->cut_alarms(alarm_owner(key));
    // Every cancellation sounds, whatever its serial.
    play(AudioCue::of(CueKind::Cancel));
    seen_serials_.insert_or_assign(key, serial);
    return;
  }

  CueKind kind = CueKind::Issue;
  if (const auto seen = seen_serials_.find(key); seen != seen_serials_.end()) {
    if (serial < seen->second) return;  // an older report arriving late
    // The same number again repeats what was heard, unless it makes the
    // quake a warning: JMA issues the warning under the number of the
    // forecast it follows, and a feed may bring either first.
    if (serial == seen->second) {
      if (warn && !warned_.contains(key)) sound_warn(key);
      return;
    }
    kind = is_final ? CueKind::Final : CueKind::Update;
  }
  play(AudioCue::of(kind));

  if (warn) {
    if (!warned_.contains(key)) sound_warn(key);
  } else if (caution && !cautioned_.contains(key)) {
    play_for(AudioCue::of(CueKind::Caution), key);
    cautioned_.insert(key);
  }
  seen_serials_.insert_or_assign(key, serial);
}

void AudioEngine::sound_warn(EventRef key) {
  play_for(AudioCue::of(CueKind::Warn), key);
  warned_.insert(key);
  cautioned_.insert(key);
}

void AudioEngine::seed_eew_seen(EventRef event_ref, std::uint32_t serial, bool warning) {
  if (warning) {
    warned_.insert(event_ref);
    cautioned_.insert(event_ref);
  }
  const auto seen = seen_serials_.find(event_ref);
  if (seen == seen_serials_.end()) {
    seen_serials_.emplace(event_ref, serial);
  } else if (serial >= seen->second) {
    seen->second = serial;
  }
}

void AudioEngine::play(const AudioCue& c) { play_for_owner(c, {}); }

void AudioEngine::play_for(const AudioCue& c, EventRef event_ref) { play_for_owner(c, alarm_owner(event_ref)); }

void AudioEngine::play_for_owner(const AudioCue& c, std::string_view event) {
  if (c.kind == CueKind::CountdownLoop) {
    if (!c.loop_start) {
      if (output_) output_->set_countdown_loop(std::nullopt);
      return;
    }
    // A start without a file leaves a loop already playing as it is.
    if (auto path = router_.resolve(catalog_, c); path && output_) output_->set_countdown_loop(*path);
    return;
  }
  const auto path = router_.resolve(catalog_, c);
  if (!path) return;
  if (output_) {
    output_->play_oneshot(*path, lane_of(c), event);
  } else {
    log::target(log::kEngine)->debug("would play (no device) other={} path={}", cue::debug_text(c), path->string());
  }
}

void AudioEngine::tick_countdown(std::optional<std::int32_t> seconds, bool late) {
  for (const AudioCue& c : countdown_.tick(seconds, late)) play(c);
}

void AudioEngine::set_mute(bool mute) {
  if (!output_) return;
  mute_ = mute;
  apply_volumes();
}

void AudioEngine::set_volumes(float master_volume, float countdown_volume) {
  if (!output_) return;
  master_volume_ = clamp_volume(master_volume, master_volume_);
  countdown_volume_ = clamp_volume(countdown_volume, countdown_volume_);
  apply_volumes();
}

void AudioEngine::set_packs(std::string_view event_pack, std::string_view countdown_pack) {
  router_.set_packs(event_pack, countdown_pack);
  if (output_) warm_packs();
}

void AudioEngine::preview_issue(const AudioValues& values) {
  router::Router preview(router_.base_dir(), values.event_pack, values.countdown_pack);
  const AudioCue issue = AudioCue::of(CueKind::Issue);
  const auto path = preview.resolve(catalog_, issue);
  if (!path) return;
  if (!output_) {
    log::target(log::kEngine)->debug("would play (no device) other={} path={}", cue::debug_text(issue), path->string());
    return;
  }
  output_->play_preview(*path, values.mute ? 0.0f : clamp_volume(values.master_volume, master_volume_));
}

void AudioEngine::apply_volumes() { output_->apply_volumes(mute_, master_volume_, countdown_volume_); }

void AudioEngine::warm_packs() {
  const std::string_view packs[] = {router_.event_pack_name(catalog_), router::kFallbackPack, router::kUiPack,
                                    router_.countdown_pack()};
  std::set<std::string_view> done;
  for (const std::string_view name : packs) {
    if (!done.insert(name).second) continue;
    const auto pack = catalog_.packs.find(name);
    if (pack == catalog_.packs.end()) continue;
    for (const auto& [event, rel] : pack->second.events) {
      const auto path = router_.base_dir() / rel;
      std::error_code ec;
      if (std::filesystem::is_regular_file(path, ec)) output_->warm(path);
    }
  }
}

}  // namespace tesk_audio
