#pragma once
// Turns one sound request into one existing audio file of one pack: chooses
// the pack and the event name, then checks the file on disk (with one retry in
// the fallback pack "eew"). Owned by the audio engine; user-interface thread.

#include "tesk_audio/catalog.hpp"
#include "tesk_audio/cue.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tesk_audio::router {

// Pack names with a fixed role.
inline constexpr std::string_view kFallbackPack = "eew";  // second try for a missing file
inline constexpr std::string_view kUiPack = "ui";         // link and notice sounds
inline constexpr std::string_view kDefaultEventPack = "kova";
inline constexpr std::string_view kDefaultEewRoute = "default_eew";

// Which pack a cue is looked up in.
enum class PackRole { Event, Countdown, Ui };

PackRole pack_role(const cue::AudioCue& c);
// The event name looked up inside the pack ("issue", "tsunami3_cancel", "10s", ...).
std::string event_name(const cue::AudioCue& c);

class Router {
 public:
  Router(std::filesystem::path base_dir, std::string event_pack, std::string countdown_pack)
      : base_dir_(std::move(base_dir)),
        event_pack_(std::move(event_pack)),
        countdown_pack_(std::move(countdown_pack)) {}

  void set_packs(std::string_view event_pack, std::string_view countdown_pack) {
    event_pack_ = std::string(event_pack);
    countdown_pack_ = std::string(countdown_pack);
  }

  // The pack of early-warning and tsunami cues: the configured one when the
  // catalog has it, else the "default_eew" route (even when it names no pack),
  // else "kova".
  std::string_view event_pack_name(const catalog::SoundCatalog& cat) const;

  // The pack a cue is looked up in.
  std::string_view pack_for(const catalog::SoundCatalog& cat, const cue::AudioCue& c) const;

  // The path of an existing regular file for the cue, or none. Looks at the
  // file system on every call; logs "audio file missing" when a listed file
  // is absent from both its pack and "eew".
  std::optional<std::filesystem::path> resolve(const catalog::SoundCatalog& cat, const cue::AudioCue& c) const;

  const std::filesystem::path& base_dir() const { return base_dir_; }
  const std::string& event_pack() const { return event_pack_; }
  const std::string& countdown_pack() const { return countdown_pack_; }

 private:
  std::filesystem::path base_dir_;
  std::string event_pack_;
  std::string countdown_pack_;
};

}  // namespace tesk_audio::router
