/*
 * Finds the sound file for a cue. The cue's kind selects a pack and an event name, the catalog
 * turns that pair into a relative path, and the result is joined to the base directory and checked
 * on disk. A listed file that is missing there is sought once more in the fallback pack.
 */
#include "tesk_audio/router.hpp"

#include "log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

namespace tesk_audio::router {

using cue::AudioCue;
using cue::CueKind;
using cue::TsunamiCueKind;

PackRole pack_role(const AudioCue& c) {
  switch (c.kind) {
    case CueKind::Countdown:
    case CueKind::CountdownLoop: return PackRole::Countdown;
    case CueKind::UiConnectOk:
    case CueKind::UiConnectFail:
    case CueKind::UiNotify: return PackRole::Ui;
    default: return PackRole::Event;
  }
}

// These strings are catalog keys: one that differs from the catalog's spelling finds no entry, and
// resolve then returns nothing without a warning. A countdown cue of 10 seconds gives "10s".
std::string event_name(const AudioCue& c) {
  switch (c.kind) {
    case CueKind::Issue: return "issue";
    case CueKind::Update: return "update";
    case CueKind::Final: return "final";
    case CueKind::Cancel: return "cancel";
    case CueKind::Prompt: return "prompt";
    case CueKind::Caution: return "caution";
    case CueKind::Warn: return "warn";
    case CueKind::Tsunami: {
      // Out-of-range grades take the nearest name: 0 becomes tsunami1, 5 becomes tsunami3.
      const int grade = std::clamp<int>(c.grade, 1, 3);
      const char* kind = c.tsunami_kind == TsunamiCueKind::Issue    ? "issue"
                         : c.tsunami_kind == TsunamiCueKind::Update ? "update"
                                                                    : "cancel";
      return fmt::format("tsunami{}_{}", grade, kind);
    }
    case CueKind::Countdown: return fmt::format("{}s", c.seconds);
    case CueKind::CountdownLoop: return "countdown_loop";
    case CueKind::UiConnectOk: return "connect_ok";
    case CueKind::UiConnectFail: return "connect_fail";
    case CueKind::UiNotify: return "notify";
  }
  return {};
}

// The configured pack wins only if the catalog has it; next comes the catalog's default route,
// whose target is not checked here, then the built-in name. The view may point into the router or
// the catalog, so it must not outlive them.
std::string_view Router::event_pack_name(const catalog::SoundCatalog& cat) const {
  if (cat.packs.contains(std::string_view(event_pack_))) return event_pack_;
  if (const auto route = cat.routing.find(kDefaultEewRoute); route != cat.routing.end()) return route->second;
  return kDefaultEventPack;
}

std::string_view Router::pack_for(const catalog::SoundCatalog& cat, const AudioCue& c) const {
  switch (pack_role(c)) {
    case PackRole::Countdown: return countdown_pack_;
    case PackRole::Ui: return kUiPack;
    case PackRole::Event: break;
  }
  return event_pack_name(cat);
}

namespace {

bool names_regular_file(const std::filesystem::path& p) {
  // With the error code, a failed lookup yields false instead of throwing, so it counts as a
  // missing file.
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);  // follows symbolic links
}

}  // namespace

std::optional<std::filesystem::path> Router::resolve(const catalog::SoundCatalog& cat, const AudioCue& c) const {
  const std::string_view pack = pack_for(cat, c);
  const std::string event = event_name(c);
  const auto rel = cat.event_rel_path(pack, event);
  if (!rel) return std::nullopt;  // not listed: silent by design

  auto path = base_dir_ / *rel;
  if (names_regular_file(path)) return path;

  // Looks for the same event name; skipped when the fallback pack was the first choice, as that
  // file has just been checked.
  if (pack != kFallbackPack) {
    if (const auto fallback_rel = cat.event_rel_path(kFallbackPack, event)) {
      auto fallback = base_dir_ / *fallback_rel;
      if (names_regular_file(fallback)) return fallback;
    }
  }
  log::target(log::kRouter)->warn("audio file missing path={}", path.string());
  return std::nullopt;
}

}  // namespace tesk_audio::router
