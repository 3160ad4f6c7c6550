#pragma once
// Carrying out what the settings window hands back: a save replaces the live
// configuration and re-applies it at once (language, console logging, map,
// travel tables, audio, feeds, the overlay on disk, the window's level and
// title); the other actions preview a sound, clear the tile cache or open the
// log folder. All on the user-interface thread, in the frame of the action.

#include "tesk_app/link_cues.hpp"
#include "tesk_audio/audio_engine.hpp"
#include "tesk_config/config.hpp"
#include "tesk_core/state.hpp"
#include "tesk_map/map_viewport.hpp"
#include "tesk_net/hub.hpp"
#include "tesk_net/runtime.hpp"
#include "tesk_travel/engine.hpp"
#include "tesk_ui/context.hpp"
#include "tesk_ui/main_shell.hpp"
#include "tesk_ui/settings/session.hpp"
#include "tesk_util/error.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace quorvel {

// Takes every event still queued in a hub through the frame's own intake
// (audio gate, store, speech).
using TakeQueuedEvents = std::function<void(tesk_net::NetHub&)>;

// The parts of the running program a settings action may change.
struct SettingsTargets {
  tesk_config::AppConfig& config;
  // The main window: its copies of the settings it reads every frame, its
  // map and its settings window.
  tesk_ui::MainShell& shell;
  tesk_ui::Context& ctx;
  std::optional<tesk_travel::TravelEngine>& travel;
  tesk_audio::AudioEngine* audio = nullptr;
  std::optional<tesk_net::NetHub>& hub;
  tesk_net::Runtime* runtime = nullptr;
  tesk_core::AppSnapshot& snapshot;
  std::filesystem::path& geodata_dir;
  const std::filesystem::path& media_dir;
  const std::filesystem::path& resource_root;
  std::optional<double>& home_lat;
  std::optional<double>& home_lon;
  bool& home_known;
  // What the link chimes last saw; starts over with the link states when the
  // feeds are restarted.
  LinkCues& link_cues;
  // Hands the old hub's queued events to the store before the hub goes.
  TakeQueuedEvents take_queued;
};

// The steps that reach outside the program, so tests can stand in for them.
struct SettingsEffects {
  std::function<tesk_util::Result<tesk_config::OverlaySaved>(const tesk_config::AppConfig&)> save_overlay =
      [](const tesk_config::AppConfig& c) { return c.save_user_overlay_outcome(); };
  std::function<std::expected<tesk_travel::TravelEngine, std::string>(const std::filesystem::path& dir,
                                                                      const tesk_config::TravelConfig&)>
      load_travel = default_load_travel;
  std::function<std::optional<tesk_net::NetHub>(tesk_net::Runtime*, const tesk_config::SourcesConfig&,
                                                std::optional<std::filesystem::path>)>
      start_hub = default_start_hub;
  std::function<tesk_util::Result<void>(const std::filesystem::path&)> open_dir = default_open_dir;

  static std::expected<tesk_travel::TravelEngine, std::string> default_load_travel(
      const std::filesystem::path& dir, const tesk_config::TravelConfig& travel);
  static std::optional<tesk_net::NetHub> default_start_hub(tesk_net::Runtime* runtime,
                                                           const tesk_config::SourcesConfig& sources,
                                                           std::optional<std::filesystem::path> stations_dir);
  static tesk_util::Result<void> default_open_dir(const std::filesystem::path& dir);
};

// What a save did, for whoever wants to know (tests, the frame's pacing).
struct SaveOutcome {
  bool saved = false;
  bool hub_restarted = false;
  bool travel_reloaded = false;
};

// The main window's copies of the settings it reads every frame, written at
// start-up and after every save. The home position shows only when both of
// its coordinates are known.
void copy_shell_settings(tesk_ui::MainShell& shell, const tesk_config::AppConfig& config,
                         std::optional<double> home_lat, std::optional<double> home_lon);

// The ten bytes the settings window's server-status rows show: the five feed
// switches of the live configuration, then the five link states.
tesk_ui::settings::FeedStatus feed_status(const tesk_config::AppConfig& config, const tesk_core::AppSnapshot& snapshot);

void carry_out_settings_action(std::optional<tesk_ui::settings::SettingsAction> action, SettingsTargets& live,
                               const SettingsEffects& effects = {});
SaveOutcome save_settings(tesk_config::AppConfig next, bool close, SettingsTargets& live,
                          const SettingsEffects& effects = {});

}  // namespace quorvel
