#pragma once
// The audio engine: the one object through which the program makes sound.
// It decides which cue an early-warning report deserves, remembers per event
// what has already sounded, runs the S-wave countdown, and hands each cue to
// the router and the output. Without an output device it still decides and
// resolves, and writes a debug line instead of playing.
//
// Owned by the application object; every call comes from the user-interface
// thread. It calls nothing outside this component and takes plain values.

#include "tesk_audio/catalog.hpp"
#include "tesk_audio/countdown.hpp"
#include "tesk_audio/cue.hpp"
#include "tesk_audio/player.hpp"
#include "tesk_audio/router.hpp"
#include "tesk_util/error.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace tesk_audio {

// The audio values of the configuration, as plain values.
struct AudioValues {
  std::string event_pack = "kova";
  std::string countdown_pack = "countdown";
  float master_volume = 0.8f;
  float countdown_volume = 1.0f;
  bool mute = false;
};

class AudioEngine {
 public:
  // Loads the catalog and opens the default output (an engine without output
  // when that fails). Error: "load catalog {path}" with the loader's causes.
  static tesk_util::Result<AudioEngine> from_catalog(std::filesystem::path catalog_path,
                                                     std::filesystem::path base_dir,
                                                     std::string_view event_pack,
                                                     std::string_view countdown_pack, float master_volume,
                                                     float countdown_volume, bool mute);

  // An engine over a given output; null means no device.
  AudioEngine(catalog::SoundCatalog catalog, router::Router router, std::unique_ptr<player::SoundOutput> output,
              bool mute, float master_volume, float countdown_volume);

  AudioEngine(AudioEngine&&) noexcept = default;
  AudioEngine& operator=(AudioEngine&&) noexcept = default;

  // The store's lasting reference of the quake a report belongs to, whatever
  // feed brought it and under whatever id: what the engine remembers per
  // event is kept under it.
  using EventRef = std::uint64_t;

  // One early-warning report of the event `event_ref`: plays Issue, Update,
  // Final or Cancel and at most one Warn or Caution per event, and records it.
  // A report at the number last heard sounds only the event's Warn, when it
  // brings the warning; a cancellation cuts the event's alarms still sounding.
  void on_eew(EventRef event_ref, std::uint32_t serial, bool is_final, bool is_cancel, bool warn, bool caution);
  // Records a report as heard without any sound (stale, or during the splash),
  // with its warning when it is one.
  void seed_eew_seen(EventRef event_ref, std::uint32_t serial, bool warning = false);
  void play(const cue::AudioCue& c);
  // Once per frame: the seconds left until the S wave arrives, or none, and
  // whether that second began too long ago for its number to be said.
  void tick_countdown(std::optional<std::int32_t> seconds, bool late = false);

  void set_mute(bool mute);
  void set_volumes(float master_volume, float countdown_volume);
  void set_packs(std::string_view event_pack, std::string_view countdown_pack);

  // The settings preview: the first-report cue of `values.event_pack`, heard
  // at `values`' master volume and mute to its end on a channel of its own.
  // The live settings are neither read nor changed, so every later cue sounds
  // as before.
  void preview_issue(const AudioValues& values);

  bool has_output() const { return output_ != nullptr; }
  player::SoundOutput* output() const { return output_.get(); }
  const router::Router& router() const { return router_; }
  const catalog::SoundCatalog& catalog() const { return catalog_; }
  const countdown::CountdownMachine& countdown() const { return countdown_; }
  bool mute() const { return mute_; }
  float master_volume() const { return master_volume_; }
  float countdown_volume() const { return countdown_volume_; }

 private:
  using KeySet = std::unordered_set<EventRef>;

  void apply_volumes();
  // Plays a cue for an event, whose alarm a cancellation can then cut.
  void play_for(const cue::AudioCue& c, EventRef event_ref);
  void play_for_owner(const cue::AudioCue& c, std::string_view owner);
  // The player names an alarm's event by text.
  static std::string alarm_owner(EventRef event_ref) { return std::to_string(event_ref); }
  void sound_warn(EventRef key);
  // Decodes the sounds of the packs now in use ahead of their first cue.
  void warm_packs();
  void warn_if_event_pack_missing() const;

  catalog::SoundCatalog catalog_;
  router::Router router_;
  std::unique_ptr<player::SoundOutput> output_;
  std::unordered_map<EventRef, std::uint32_t> seen_serials_;
  KeySet cautioned_;
  KeySet warned_;
  countdown::CountdownMachine countdown_;
  bool mute_ = false;
  float master_volume_ = 0.8f;
  float countdown_volume_ = 1.0f;
};

}  // namespace tesk_audio
