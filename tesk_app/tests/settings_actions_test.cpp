/*
 * Runs the settings window's actions through carry_out_settings_action and checks what reached the
 * live configuration, the map, the store, the feed hub and the status line. Program owns these
 * parts and lends them out through targets(), while its SettingsEffects hold lambdas that record
 * each request and can be told to fail. A typical test copies the live configuration, edits the
 * copy, calls save and compares both sides. A few tests put the real overlay writer or a real
 * audio engine in place of the fakes. The language and the console flag are process-wide, so tests
 * that change them restore them.
 */
#include "tesk_app/settings_actions.hpp"

#include "tesk_app/intake.hpp"
#include "tesk_app/log_writer.hpp"
#include "tesk_app/window_geometry.hpp"
#include "tesk_app/window_title.hpp"
#include "tesk_map/tile_cache.hpp"
#include "tesk_ui/i18n.hpp"

#include "support/read_file.hpp"
#include "support/recording_output.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/warnings.hpp"
#include "tesk_audio/catalog.hpp"
#include "tesk_audio/player.hpp"
#include "tesk_audio/router.hpp"
#include "tesk_net/bus.hpp"
#include "tesk_util/perf.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

using tesk_config::AppConfig;
namespace st = tesk_ui::settings;

// The running program's parts, with the outside steps replaced by fakes
// that record what they were asked.
struct Program {
  AppConfig config = AppConfig::defaults();
  tesk_ui::MainShell shell;
  // An alias into shell, as map is below, so checks made through either name see the shell's own
  // state. shell has to be declared before both.
  st::SettingsSession& session = shell.settings;
  tesk_ui::Context ctx;
  tesk_map::MapViewport& map = shell.map;
  // The store points at the engine held in this optional, so a reload must leave snapshot.travel()
  // equal to the address of the current value.
  std::optional<tesk_travel::TravelEngine> travel;
  std::optional<tesk_net::NetHub> hub;
  tesk_core::AppSnapshot snapshot = tesk_core::AppSnapshot::empty();
  std::filesystem::path geodata_dir = "/res/geodata";
  // Points at the source tree's media folder, unlike the two neighbouring paths, which are plain
  // placeholders that the fakes never open.
  std::filesystem::path media_dir = std::filesystem::path(TESK_SOURCE_DIR) / "resources" / "media";
  std::filesystem::path root = "/res";
  std::optional<double> home_lat;
  std::optional<double> home_lon;
  bool home_known = false;
  LinkCues link_cues;
  IntakeMemory speech;
  // The frame's intake as the application object runs it.
  IntakeContext intake{.audio_config = &config.audio, .filters = &config.filters, .splash_over = true};

  SettingsEffects fx;
  // Counts attempts, not successes: the fake adds one before it looks at save_error.
  int saves = 0;
  std::optional<AppConfig> last_written;
  int travel_loads = 0;
  std::vector<tesk_config::SourcesConfig> hubs_started;
  // While one of these error texts is set, the matching fake fails with it; left empty, the step
  // succeeds.
  std::optional<std::string> save_error;
  std::optional<std::string> travel_error;
  std::vector<std::filesystem::path> opened;
  std::optional<std::string> open_error;
  // Not owned. A test that sets it must keep the engine alive for as long as actions run; null
  // means the program has no sound.
  tesk_audio::AudioEngine* audio = nullptr;
  // The sending ends of the hubs the fake started, newest last.
  std::vector<tesk_net::bus::EventSender> hub_senders;

  // Opens the session at once, so tests can read working_copy without opening the window first.
  // The lambdas capture this, so a Program has to stay where it was built.
  Program() {
    session.open_with(config);
    // The configuration is recorded before the failure is decided, so last_written holds the last
    // attempt even when that attempt failed.
    fx.save_overlay = [this](const AppConfig& c) -> tesk_util::Result<tesk_config::OverlaySaved> {
      ++saves;
      last_written = c;
      if (save_error) return tesk_util::fail(*save_error);
      return tesk_config::OverlaySaved{.path = "/home/u/.config/quorvel/settings.json", .kept_copy = std::nullopt};
    };
    fx.load_travel = [this](const std::filesystem::path& dir, const tesk_config::TravelConfig& t)
        -> std::expected<tesk_travel::TravelEngine, std::string> {
      ++travel_loads;
      if (travel_error) return std::unexpected(*travel_error);
      return SettingsEffects::default_load_travel(dir, t);
    };
    // The hub returned has no tasks. Its sending end is kept in hub_senders, so a test can play
    // the part of the feeds.
    fx.start_hub = [this](tesk_net::Runtime*, const tesk_config::SourcesConfig& s,
                          std::optional<std::filesystem::path>) -> std::optional<tesk_net::NetHub> {
      hubs_started.push_back(s);
      auto [tx, rx] = tesk_net::bus::channel();
      hub_senders.push_back(std::move(tx));
      return tesk_net::NetHub({}, std::move(rx));
    };
    fx.open_dir = [this](const std::filesystem::path& dir) -> tesk_util::Result<void> {
      opened.push_back(dir);
      if (open_error) return tesk_util::fail(*open_error);
      return {};
    };
  }
  // Gathered anew for each action, so a test may change audio or emplace a hub between two calls.
  // take_queued uses the same intake and memory as an ordinary frame, so events drained during a
  // restart are treated like any others.
  SettingsTargets targets() {
    return {.config = config, .shell = shell, .ctx = ctx, .travel = travel, .audio = audio,
            .hub = hub, .runtime = nullptr, .snapshot = snapshot, .geodata_dir = geodata_dir,
            .media_dir = media_dir, .resource_root = root, .home_lat = home_lat, .home_lon = home_lon,
            .home_known = home_known, .link_cues = link_cues,
            .take_queued = [this](tesk_net::NetHub& h) { drain_events(h, snapshot, intake, speech); }};
  }
  void act(st::SettingsAction action) {
    SettingsTargets t = targets();
    carry_out_settings_action(std::move(action), t, fx);
  }
  // close asks for the window to shut, which happens after a write that succeeds; a failed write
  // leaves it open.
  void save(AppConfig next, bool close) { act(st::SaveAction{.config = std::move(next), .close = close}); }
};

// Clears the station relay switch as well as the feeds shown in the window. A save of the result
// leaves the program without a hub.
AppConfig every_feed_off(AppConfig c) {
  auto& s = c.sources;
  s.tesk.enabled = s.tesk.station_enabled = false;
  s.stations.jma_enabled = s.stations.snet_enabled = s.stations.kma_enabled = false;
  s.wolfx.enabled = s.p2pquake.enabled = s.fssn.enabled = s.pancakes.enabled = s.typhoon.enabled = false;
  return c;
}

// A save can change the process-wide language, and many checks below compare Chinese status texts.
// Restoring it in the destructor also covers a test that returns early from an ASSERT.
struct LangGuard {
  ~LangGuard() { tesk_ui::i18n::CURRENT = tesk_ui::i18n::Lang::ZhCn; }
};

TEST(SettingsActions, DisplaySwitchSaveWritesTheOverlayAndClosesOnlyAfterIt) {
  LangGuard lang;
  Program p;
  // Gives the program a hub to lose, so that finding it afterwards shows the save did not take it
  // away.
  p.hub.emplace();
  AppConfig next = p.config;
  next.ui.show_wave_rings = false;
  next.ui.always_on_top = true;
  p.save(next, true);
  EXPECT_EQ(p.saves, 1);
  EXPECT_TRUE(p.hubs_started.empty());
  EXPECT_TRUE(p.hub.has_value());  // untouched
  EXPECT_EQ(p.travel_loads, 0);
  EXPECT_FALSE(p.config.ui.show_wave_rings);
  // The wave-ring switch also has a copy in the store, which must change with the configuration.
  EXPECT_FALSE(p.snapshot.waves_enabled);
  EXPECT_EQ(p.session.status, "已保存到 /home/u/.config/quorvel/settings.json");
  EXPECT_FALSE(p.session.open);
  // Closing drops the working copy, so code that runs after a closing save must not dereference
  // it.
  EXPECT_FALSE(p.session.working_copy);
  EXPECT_EQ(p.ctx.window_commands().always_on_top, true);
  EXPECT_EQ(p.ctx.window_commands().title, window_title_for_lang("zh-CN"));
}

TEST(SettingsActions, FailedOverlayWriteKeepsTheWindowAndItsEdits) {
  LangGuard lang;
  Program p;
  // The edits go into the working copy as well as the action, so the checks below can tell whether
  // the window kept them after the failure.
  p.session.working_copy->ui.language = "en";
  p.session.working_copy->ui.show_legend = false;
  AppConfig next = *p.session.working_copy;
  p.save_error = "permission denied";
  p.save(next, true);
  EXPECT_TRUE(p.session.open);
  ASSERT_TRUE(p.session.working_copy);
  EXPECT_FALSE(p.session.working_copy->ui.show_legend);
  // The message is already in English: the new language was applied although the overlay could not
  // be written.
  EXPECT_EQ(p.session.status, "Save failed: permission denied");
  // Applied to the running program, but the window keeps its title.
  EXPECT_EQ(p.config.ui.language, "en");
  EXPECT_FALSE(p.ctx.window_commands().title);
  EXPECT_FALSE(p.ctx.window_commands().always_on_top);
}

TEST(SettingsActions, LanguageIsNormalisedAndTakesEffectAtOnce) {
  LangGuard lang;
  Program p;
  AppConfig next = p.config;
  // "english" is not the stored form. The save turns it into "en" before it reaches the
  // configuration, the texts and the window title.
  next.ui.language = "english";
  p.save(next, false);
  EXPECT_EQ(p.config.ui.language, "en");
  EXPECT_EQ(tesk_ui::i18n::CURRENT, tesk_ui::i18n::Lang::En);
  EXPECT_EQ(p.ctx.window_commands().title, window_title_for_lang("en"));
  EXPECT_TRUE(p.session.open);  // close not asked
}

TEST(SettingsActions, RenderDeviceChangeSaysItNeedsARestart) {
  LangGuard lang;
  Program p;
  AppConfig next = p.config;
  next.performance.device = "CPU";
  p.save(next, false);
  ASSERT_TRUE(p.session.status);
  // The check looks at the end of the status, because the restart notice follows the usual saved
  // message.
  EXPECT_TRUE(p.session.status->ends_with("；渲染设备需重启生效，其余已热重载")) << *p.session.status;
  // The expected capacity is held between 64 and 800: a recommendation of 50 would give 64, and
  // one of 900 would give 800.
  EXPECT_EQ(p.map.tile_capacity(),
            std::clamp<std::size_t>(tesk_util::perf::recommended_tile_slots(true), 64, 800));
}

TEST(SettingsActions, SourceChangesRestartTheHubUnderTheHubRule) {
  LangGuard lang;
  Program p;
  p.hub.emplace();
  AppConfig next = p.config;
  // A change inside one feed's settings is enough to replace the hub; no feed has to be switched
  // on or off.
  next.sources.p2pquake.poll_secs = 3.0;
  p.save(next, false);
  ASSERT_EQ(p.hubs_started.size(), 1U);
  EXPECT_EQ(p.hubs_started[0].p2pquake.poll_secs, 3.0);
  EXPECT_TRUE(p.hub.has_value());

  // Every feed off: the old hub goes and none starts.
  p.save(every_feed_off(p.config), false);
  // Still one start: this save removed the hub without asking for another.
  EXPECT_EQ(p.hubs_started.size(), 1U);
  EXPECT_FALSE(p.hub.has_value());

  // An expiry-only change compares equal: nothing restarts.
  AppConfig same = p.config;
  same.sources.tesk.refresh_expire_at = 12345;
  // The last save left no hub, so one is put back. Every feed is still off in this configuration,
  // so applying the hub rule again would remove it; its survival shows that the rule was skipped.
  p.hub.emplace();
  p.save(same, false);
  EXPECT_EQ(p.hubs_started.size(), 1U);
  EXPECT_TRUE(p.hub.has_value());
}

// The own service's station relay is not a switch of its own in the window:
// it follows the JMA station feed and its source. Switching that feed off
// or on, or choosing another source, reaches the live settings and the hub.
TEST(SettingsActions, TheStationRelayFollowsTheStationSwitchesOfTheWindow) {
  LangGuard lang;
  Program p;
  p.config.sources.stations.jma_enabled = true;
  p.config.sources.stations.jma_source = "tesk";
  p.config.sources.stations.jma_tesk_ws = "wss://relay.example/kmoni";
  // The fields above were set directly and not through a save, so the relay switch has to be
  // brought in line with them here before the test relies on it.
  p.config.apply_env_overrides();
  ASSERT_TRUE(p.config.sources.tesk.station_enabled);
  p.hub.emplace();

  // Every switch the window shows, off.
  AppConfig off = p.config;
  // tesk.station_enabled is left true in this copy on purpose, which is why every_feed_off is not
  // used. The save has to work out for itself that the relay goes off with the JMA feed.
  auto& s = off.sources;
  s.tesk.enabled = false;
  s.stations.jma_enabled = s.stations.snet_enabled = s.stations.kma_enabled = false;
  s.wolfx.enabled = s.p2pquake.enabled = s.fssn.enabled = s.pancakes.enabled = s.typhoon.enabled = false;
  p.save(off, false);
  EXPECT_FALSE(p.config.sources.tesk.station_enabled);
  EXPECT_FALSE(p.hub.has_value());
  EXPECT_TRUE(p.hubs_started.empty());

  // The JMA station feed back on, from the own service at a new address.
  AppConfig on = p.config;
  // jma_source is still "tesk" from the start of the test, so switching the feed on is enough to
  // bring the relay back.
  on.sources.stations.jma_enabled = true;
  on.sources.stations.jma_tesk_ws = "wss://relay2.example/kmoni";
  p.save(on, false);
  ASSERT_EQ(p.hubs_started.size(), 1U);
  EXPECT_TRUE(p.hubs_started[0].tesk.station_enabled);
  // The address typed for the station feed must arrive in the relay's own field, since that is the
  // one handed to the hub.
  EXPECT_EQ(p.hubs_started[0].tesk.station_ws_url, "wss://relay2.example/kmoni");
  EXPECT_TRUE(p.config.sources.tesk.station_enabled);

  // Another source for it: the relay stops, the hub restarts without it.
  AppConfig other = p.config;
  other.sources.stations.jma_source = "kmoni";
  p.save(other, false);
  // The JMA feed itself is still on, so a second hub starts in place of the first, this time with
  // the relay off.
  ASSERT_EQ(p.hubs_started.size(), 2U);
  EXPECT_FALSE(p.hubs_started[1].tesk.station_enabled);
  EXPECT_FALSE(p.config.sources.tesk.station_enabled);
}

TEST(SettingsActions, TravelTablesReloadOnlyWhenTheirSettingsChange) {
  LangGuard lang;
  Program p;
  AppConfig next = p.config;
  // The magnitude ranges belong to the travel settings but not to what the tables are loaded from,
  // so this save must leave the load count at zero.
  next.travel.mag_spread_km = {{.min_magnitude = 1, .max_magnitude = 2, .max_km = 300}};
  p.save(next, false);
  EXPECT_EQ(p.travel_loads, 0);

  next = p.config;
  next.travel.primary = "ak135";
  p.save(next, false);
  EXPECT_EQ(p.travel_loads, 1);
  // Fatal on failure, because the next check dereferences the optional.
  ASSERT_TRUE(p.travel.has_value());
  // Every rule of the store reads the tables loaded.
  EXPECT_EQ(p.snapshot.travel(), &*p.travel);

  // A failed reload keeps the engine that was running.
  p.travel_error = "no such table";
  next = p.config;
  // Flipping the value makes a difference whatever the default is, so a reload is sure to be
  // tried.
  next.travel.linear_last_resort = !next.travel.linear_last_resort;
  p.save(next, false);
  // The fake counts before it fails, so two means that the reload was attempted, not that it
  // worked.
  EXPECT_EQ(p.travel_loads, 2);
  EXPECT_TRUE(p.travel.has_value());
  EXPECT_EQ(p.snapshot.travel(), &*p.travel);
  // The setting is kept although its reload failed, so the configuration and the running engine
  // may differ after such a save.
  EXPECT_EQ(p.config.travel.linear_last_resort, next.travel.linear_last_resort);
}

TEST(SettingsActions, CameraSurvivesAndHomeFollowsTheSave) {
  LangGuard lang;
  Program p;
  // The camera is placed by hand and the save then changes the projection and the map data folder,
  // two changes that must not move the view.
  p.map.center_lon = 141.25;
  p.map.center_lat = 38.5;
  p.map.zoom = 8.25;
  AppConfig next = p.config;
  next.map.projection = "globe";
  next.map.geodata_dir = "/elsewhere/geo";
  next.local.latitude = 35.0;
  next.local.longitude = 139.0;
  p.save(next, false);
  EXPECT_EQ(p.map.center_lon, 141.25);
  EXPECT_EQ(p.map.center_lat, 38.5);
  EXPECT_EQ(p.map.zoom, 8.25);
  EXPECT_EQ(p.map.projection, tesk_map::projection::ProjectionMode::Globe);
  EXPECT_EQ(p.geodata_dir, std::filesystem::path("/elsewhere/geo"));
  EXPECT_EQ(p.home_lat, 35.0);
  EXPECT_EQ(p.home_lon, 139.0);
  EXPECT_TRUE(p.home_known);

  next = p.config;
  // The latitude of 35.0 stays set. Home counts as known while both coordinates are present, so
  // removing one is enough to lose it.
  next.local.longitude.reset();
  p.save(next, false);
  EXPECT_FALSE(p.home_known);
}

TEST(SettingsActions, TileSourceFollowsTheSave) {
  LangGuard lang;
  Program p;
  // Starts from another address and style, so both checks at the end depend on the save having
  // reached the cache.
  p.map.tile_cache = std::make_unique<tesk_map::tile_cache::TileCache>("http://127.0.0.1:9", "old", nullptr);
  AppConfig next = p.config;
  // The slash at the end is dropped on the way: base() is expected to return the address without
  // it.
  next.map.tile_base = "http://127.0.0.1:8/tiles/";
  next.map.tile_source = "arcwob2";
  p.save(next, false);
  // A cast to a reference throws when the type does not match, so a cache of another kind fails
  // the test instead of being misread.
  const auto& tiles = dynamic_cast<const tesk_map::tile_cache::TileCache&>(*p.map.tile_cache);
  EXPECT_EQ(tiles.base(), "http://127.0.0.1:8/tiles");
  EXPECT_EQ(tiles.style(), "arcwob2");
}

TEST(SettingsActions, AutoBasemapShowsTilesOnlyFromATileAddressOfTheUsers) {
  LangGuard lang;
  struct Case {
    std::string basemap;
    std::string theme;
    std::string tile_base;
    tesk_map::BasemapMode want;
  };
  const std::string builtin = tesk_config::default_tile_base();
  // Each row gives the basemap setting, theme, tile address and expected mode. Spaces and a final
  // slash around the built-in address do not make it the user's own, so "auto" stays with the
  // vector map. A local address gives tiles in the light theme but not in the dark one, while an
  // explicit "tiles" holds in the dark theme even with the built-in address.
  const Case cases[] = {
      {"auto", "light", builtin, tesk_map::BasemapMode::Vector},
      {"auto", "light", " " + builtin + "/ ", tesk_map::BasemapMode::Vector},
      {"auto", "light", "HTTPS://TILES.QUORVEL.INVALID", tesk_map::BasemapMode::Vector},
      {"", "light", "", tesk_map::BasemapMode::Vector},
      {"auto", "light", "http://127.0.0.1:8/tiles", tesk_map::BasemapMode::Tiles},
      {"auto", "dark", "http://127.0.0.1:8/tiles", tesk_map::BasemapMode::Vector},
      {"tiles", "dark", builtin, tesk_map::BasemapMode::Tiles},
  };
  for (const Case& c : cases) {
    // A fresh Program for each row keeps the mode chosen by one case from passing for the result
    // of the next.
    Program p;
    AppConfig next = p.config;
    next.map.basemap = c.basemap;
    next.ui.theme = c.theme;
    next.map.tile_base = c.tile_base;
    p.save(next, false);
    EXPECT_EQ(p.map.basemap_mode, c.want) << c.basemap << " " << c.theme << " '" << c.tile_base << "'";
  }
}

TEST(SettingsActions, ConsoleSwitchActsAtOnce) {
  LangGuard lang;
  Program p;
  const bool before = logging::CONSOLE_ENABLED.load();
  AppConfig next = p.config;
  // The opposite of the current flag is saved, so the test sees a change whichever way the console
  // was set when it began.
  next.log.console = !before;
  p.save(next, false);
  EXPECT_EQ(logging::CONSOLE_ENABLED.load(), !before);
  // The flag outlives the test and is put back by hand. The check above is an EXPECT, which does
  // not return, so this line runs even when it fails.
  logging::CONSOLE_ENABLED.store(before);
}

TEST(SettingsActions, MainWindowCopiesFollowTheSave) {
  LangGuard lang;
  Program p;
  AppConfig next = p.config;
  next.local.latitude = 35.6812;
  next.local.longitude = 139.7671;
  next.ui.intensity_scale = "cn";
  next.ui.show_nied_clock = !p.config.ui.show_nied_clock;
  next.map.default_lon = 121.5;
  next.map.default_lat = 25.0;
  next.map.default_zoom = 8.5;
  p.save(next, false);
  // The shell holds its own copies of the home position, intensity scale, clock switch and default
  // view. A save has to refresh them besides the live configuration.
  EXPECT_EQ(p.shell.home_lat, 35.6812);
  EXPECT_EQ(p.shell.home_lon, 139.7671);
  EXPECT_EQ(p.shell.intensity_scale, "cn");
  EXPECT_EQ(p.shell.show_nied_clock, next.ui.show_nied_clock);
  EXPECT_EQ(p.shell.default_view.lon, 121.5);
  EXPECT_EQ(p.shell.default_view.lat, 25.0);
  EXPECT_EQ(p.shell.default_view.zoom, 8.5);

  // Half a position is no position: the map shows no home and offers no
  // flight there.
  next = p.config;
  next.local.longitude.reset();
  p.save(next, false);
  EXPECT_FALSE(p.shell.home_lat);
  EXPECT_FALSE(p.shell.home_lon);
}

TEST(SettingsActions, SaveKeepsTheGeometryTheWindowStoredWhileItWasOpen) {
  LangGuard lang;
  Program p;
  // The settings window opened with the start-up geometry in its copy; the
  // main window was then resized and moved, and stored that itself.
  AppConfig next = *p.session.working_copy;
  next.ui.show_legend = false;
  // Only the live configuration gets the new geometry; next still carries the start-up values, so
  // writing it unchanged would undo the user's resize.
  p.config.window = {.width = 1500, .height = 900, .x = 40, .y = 30, .maximized = false};
  p.save(next, true);
  const auto same_window = [](const tesk_config::WindowConfig& w) {
    return w.width == 1500 && w.height == 900 && w.x == 40.0F && w.y == 30.0F && !w.maximized;
  };
  EXPECT_TRUE(same_window(p.config.window));
  // The written copy is checked as well as the live one, since a stale geometry in the file would
  // come back at the next start.
  ASSERT_TRUE(p.last_written);
  EXPECT_TRUE(same_window(p.last_written->window));
  // Everything else is the window's.
  EXPECT_FALSE(p.config.ui.show_legend);
  EXPECT_FALSE(p.last_written->ui.show_legend);
}

TEST(SettingsActions, AnOverlayTheRunMayNotReplaceOutlivesEverySave) {
  // Two files the run must leave as they are: one refused at start-up that
  // could not be copied aside (a folder holds the copy's name), and one its
  // owner made read-only. The window is resized and settles, then the user
  // saves from the settings window.
  struct Case {
    const char* name;
    std::string text;
    bool read_only;
  };
  // The first text has a string where show_legend needs a boolean, which gets the whole file
  // refused. The second is valid, and the file's permissions are what protect it.
  const std::vector<Case> cases{
      {"refused", R"({"ui": {"theme": "light", "show_legend": "no"}, "local": {"latitude": 35.1, "longitude": 139.2}})",
       false},
      {"read-only", R"({"ui": {"theme": "light", "language": "en"}, "local": {"latitude": 35.1, "longitude": 139.2}})",
       true},
  };
  for (const Case& c : cases) {
    LangGuard lang;
    test::TempDir home;
    // Both variables must be set before load_merged, which finds the user's overlay through them,
    // and must stay set until the last save of the round.
    test::ScopedEnv xdg("XDG_CONFIG_HOME", (home.path() / "xdg").c_str());
    test::ScopedEnv user_home("HOME", home.path().c_str());
    const std::filesystem::path settings = home.path() / "xdg" / "quorvel" / "settings.json";
    home.file("xdg/quorvel/settings.json", c.text);
    if (c.read_only) {
      std::filesystem::permissions(settings, std::filesystem::perms::owner_read);
    } else {
      // A folder already holds the name that the copy would get, so the refused text cannot be set
      // aside and has to stay where it is.
      home.dir("xdg/quorvel/settings.json.invalid");
    }
    std::vector<std::string> warnings;
    Program p;
    p.config = AppConfig::load_merged(std::filesystem::path(TESK_SOURCE_DIR) / "resources" / "config" / "default.toml",
                                      warnings);
    // A refused file contributes nothing: its "light" theme is valid by itself, yet the program
    // starts with "dark".
    EXPECT_EQ(p.config.ui.theme, c.read_only ? "light" : "dark") << c.name;
    // The constructor opened the session on the defaults, so it is opened again on the
    // configuration just loaded.
    p.session.open_with(p.config);
    // The real writer replaces the fake, so the outcome comes from the file system; saves and
    // last_written are no longer updated.
    p.fx.save_overlay = [](const AppConfig& config) { return config.save_user_overlay_outcome(); };

    GeometryDebounce geometry;
    const auto t0 = std::chrono::steady_clock::now();
    const WindowGeometry resized{10.0F, 20.0F, 1400.0F, 850.0F, false};
    // The first step sees a new geometry and starts the wait. The second sees the same one a full
    // kSettle later and returns it. The times are passed in, so the test does not have to sleep.
    ASSERT_FALSE(geometry.step(resized, false, p.config.window, t0));
    const auto settled = geometry.step(resized, false, p.config.window, t0 + GeometryDebounce::kSettle);
    ASSERT_TRUE(settled) << c.name;
    OverlaySaver saver;
    save_window_geometry(p.config, *settled, saver);
    // The saver is finished before the file is read, so the comparison covers the whole of the
    // geometry save.
    saver.finish();
    EXPECT_EQ(test::read_file(settings), c.text) << c.name;

    AppConfig next = *p.session.working_copy;
    next.ui.show_legend = false;
    p.save(next, true);
    EXPECT_EQ(test::read_file(settings), c.text) << c.name;
    ASSERT_TRUE(p.session.status) << c.name;
    // In the language just saved (English for the read-only file).
    const std::string failed = tesk_ui::i18n::fill(tesk_ui::i18n::t("保存失败：{}"), "");
    // Only the fixed start of the message is compared, because the reason that follows it differs
    // between the two cases.
    EXPECT_TRUE(p.session.status->starts_with(failed)) << *p.session.status;
    EXPECT_NE(p.session.status->find(settings.string()), std::string::npos) << *p.session.status;
    // The save asked for the window to close, but the write failed, so the window stays open with
    // its edits.
    EXPECT_TRUE(p.session.open) << c.name;
  }
}

// A file the start refused is kept as a copy and the window opens on the
// settings the program could take. The save that then replaces the file
// says where the user's own text is, in every language of the window.
TEST(SettingsActions, ASaveOverARefusedFileNamesItsCopy) {
  for (const char* language : {"zh-CN", "zh-TW", "ja", "en"}) {
    // Declared inside the loop, so each round begins in Chinese again and the language seen after
    // the save comes from that save.
    LangGuard lang;
    test::TempDir home;
    test::ScopedEnv xdg("XDG_CONFIG_HOME", (home.path() / "xdg").c_str());
    test::ScopedEnv user_home("HOME", home.path().c_str());
    const std::filesystem::path settings = home.path() / "xdg" / "quorvel" / "settings.json";
    const std::string refused = R"({"ui": {"theme": "light", "show_legend": "no"}})";
    // The file must be in place before load_merged runs, because the load is what refuses it and
    // makes the copy.
    home.file("xdg/quorvel/settings.json", refused);
    std::vector<std::string> warnings;
    Program p;
    p.config = AppConfig::load_merged(std::filesystem::path(TESK_SOURCE_DIR) / "resources" / "config" / "default.toml",
                                      warnings);
    const std::filesystem::path copy = settings.string() + ".invalid";
    // Everything after this relies on the copy, so the test stops here if the start did not keep
    // the user's text unchanged.
    ASSERT_EQ(test::read_file(copy), refused);
    p.session.open_with(p.config);
    p.fx.save_overlay = [](const AppConfig& config) { return config.save_user_overlay_outcome(); };

    AppConfig next = *p.session.working_copy;
    next.ui.language = language;
    p.save(next, false);
    ASSERT_TRUE(p.session.status) << language;
    // The expected text is looked up after the save, when the language just chosen is already in
    // force.
    const std::string saved = tesk_ui::i18n::fill(tesk_ui::i18n::t("已保存到 {}"), settings.string());
    EXPECT_TRUE(p.session.status->starts_with(saved)) << *p.session.status;
    EXPECT_NE(p.session.status->find(copy.string()), std::string::npos) << *p.session.status;
    EXPECT_EQ(test::read_file(copy), refused);

    // The file is the program's own now: the next save names no copy.
    p.save(next, false);
    // Compared as a whole this time, so any mention of a copy after the saved message would fail.
    EXPECT_EQ(p.session.status, saved) << language;
  }
}

TEST(SettingsActions, RestartedFeedsStartTheirLinksOverAndKeepWhatTheOldHubQueued) {
  LangGuard lang;
  Program p;
  // The test keeps the sending end, so it can still queue events on the hub that the save is about
  // to replace.
  auto [old_tx, old_rx] = tesk_net::bus::channel();
  p.hub.emplace(std::vector<tesk_net::TaskHandle>{}, std::move(old_rx));
  using tesk_core::LinkState;
  // One frame after the tasks reported: intake, then the link chimes.
  const auto frame = [&] {
    // Without a hub there is nothing to drain, but the chime step still runs, so the state after
    // all feeds go off can be checked in the same way.
    if (p.hub) drain_events(*p.hub, p.snapshot, p.intake, p.speech);
    const auto cue = p.link_cues.step(p.snapshot.health, true);
    return cue ? std::optional(cue->kind) : std::nullopt;
  };
  tesk_net::bus::emit_health(old_tx, "wolfx", LinkState::Connected);
  EXPECT_EQ(frame(), tesk_audio::cue::CueKind::UiConnectOk);

  // A warning and a link change arrive in the frame of a save that switches
  // Wolfx off and P2PQuake on.
  ASSERT_TRUE(old_tx.send(tesk_net::bus::NetEvent::Eew{test::fresh_warning("queued", 38.2, 142.1)}));
  // No frame runs between these sends and the save, so both events are still in the old channel
  // when the restart begins.
  tesk_net::bus::emit_health(old_tx, "fssn", LinkState::Connecting);
  AppConfig next = p.config;
  next.sources.wolfx.enabled = false;
  next.sources.p2pquake.enabled = true;
  // Adding a second guarantees that the sources differ from the live ones, so the hub restarts
  // even if both switches already had these values.
  next.sources.p2pquake.poll_secs = p.config.sources.p2pquake.poll_secs + 1;
  p.save(next, false);
  ASSERT_EQ(p.hubs_started.size(), 1U);
  // The old hub's queue was drained during the save: its warning is in the store although that hub
  // no longer exists.
  ASSERT_EQ(p.snapshot.eews.size(), 1U);
  EXPECT_EQ(p.snapshot.eews[0].event_id, "queued");
  // The link change queued beside the warning does not survive. Link states describe the old hub's
  // connections, so they go back to the start values once its queue has been taken.
  EXPECT_EQ(p.snapshot.health, LinkCues::kStart);

  // The new hub's links chime as at start-up.
  struct Step {
    std::string_view source;
    LinkState state;
    std::optional<tesk_audio::cue::CueKind> cue;
  };
  // Connecting is silent, while Connected and Failed each have a chime. The last row shows that a
  // link which failed chimes again when it recovers.
  const std::vector<Step> timeline = {
      {"p2pquake", LinkState::Connecting, std::nullopt},
      {"p2pquake", LinkState::Connected, tesk_audio::cue::CueKind::UiConnectOk},
      {"p2pquake", LinkState::Failed, tesk_audio::cue::CueKind::UiConnectFail},
      {"p2pquake", LinkState::Connecting, std::nullopt},
      {"p2pquake", LinkState::Connected, tesk_audio::cue::CueKind::UiConnectOk},
  };
  EXPECT_EQ(frame(), std::nullopt) << "the restart itself chimed";
  for (std::size_t i = 0; i < timeline.size(); ++i) {
    // back() is the sender of the newest hub, the one the program is draining now.
    tesk_net::bus::emit_health(p.hub_senders.back(), timeline[i].source, timeline[i].state);
    EXPECT_EQ(frame(), timeline[i].cue) << "step " << i;
  }

  // Every feed off: no hub runs, and no link is left connected.
  p.save(every_feed_off(p.config), false);
  EXPECT_FALSE(p.hub);
  // No hub is left to report a lost connection, so the save itself has to reset the states.
  EXPECT_EQ(p.snapshot.health, LinkCues::kStart);
  EXPECT_EQ(frame(), std::nullopt);
}

TEST(SettingsActions, PreviewNeitherCutsTheEventChannelNorChangesTheLiveSound) {
  LangGuard lang;
  Program p;
  std::vector<std::string> played;
  const std::filesystem::path sound = std::filesystem::path(TESK_BUILD_RESOURCE_ROOT) / "media" / "sound";
  auto catalog = tesk_audio::catalog::SoundCatalog::load(sound / "catalog.json");
  ASSERT_TRUE(catalog.has_value());
  // The live engine uses the "kova" pack at 0.8, while the preview below asks for "eew" at 0.2, so
  // a preview that leaked into the live settings would show in the checks.
  tesk_audio::AudioEngine engine(std::move(*catalog), tesk_audio::router::Router(sound, "kova", "countdown"),
                                 std::make_unique<testing::RecordingOutput>(&played), false, 0.8F, 1.0F);
  p.audio = &engine;
  engine.play(tesk_audio::cue::AudioCue::of(tesk_audio::cue::CueKind::Warn));
  p.act(st::PreviewAudioAction{.event_pack = "eew", .countdown_pack = "countdown", .volumes = {0.2F, 0.5F},
                               .mute = false});
  // The warning went to the event channel; the test sound only to the
  // preview channel, at the previewed volume.
  EXPECT_EQ(played, (std::vector<std::string>{"kova/warn.ogg", "preview:eew/issue.ogg@0.20"}));
  // The preview carried its own pack, volumes and mute, and the engine's values must read as they
  // did before it.
  EXPECT_FALSE(engine.mute());
  EXPECT_EQ(engine.master_volume(), 0.8F);
  EXPECT_EQ(engine.countdown_volume(), 1.0F);
  EXPECT_EQ(engine.router().event_pack(), "kova");
  EXPECT_FALSE(p.session.status);
}

// The loudest sample SDL's disk driver wrote (32-bit floats, 1.0 full scale).
float peak_of(const std::filesystem::path& raw) {
  // A file that is missing or empty gives 0, the same as silence, and an incomplete sample at the
  // end stops the loop without being counted.
  std::ifstream f(raw, std::ios::binary);
  float peak = 0;
  float v = 0;
  while (f.read(reinterpret_cast<char*>(&v), sizeof v)) peak = std::max(peak, std::fabs(v));
  return peak;
}

TEST(SettingsActions, PreviewIsHeardAtTheWorkingCopysMuteAndVolume) {
  LangGuard lang;
  test::TempDir dir;
  // The disk driver writes the samples to a file in place of a sound device. It is chosen through
  // the environment, so it must be set before an engine opens its output.
  test::ScopedEnv driver("SDL_AUDIODRIVER", "disk");
  const std::filesystem::path sound = std::filesystem::path(TESK_BUILD_RESOURCE_ROOT) / "media" / "sound";
  struct Case {
    const char* name;
    bool live_mute;
    float live_volume;
    bool preview_mute;
    float preview_volume;
    double level;  // the peak heard, against the first case's
  };
  // The levels follow from the volumes: 0.2 against the reference's 0.8 is 0.25. The reference
  // must stay first, since the later rows are divided by its peak.
  const Case cases[] = {
      {"reference", false, 0.8F, false, 0.8F, 1.0},
      {"previewed mute", false, 0.8F, true, 0.8F, 0.0},
      {"quieter than live", false, 0.8F, false, 0.2F, 0.25},
      {"live mute, previewed sound", true, 0.8F, false, 0.8F, 1.0},
  };
  float reference = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto raw = dir.path() / (std::string(c.name) + ".raw");
    // Each case writes to its own file, named before the engine opens it, so one recording cannot
    // overwrite or extend another.
    test::ScopedEnv file("SDL_DISKAUDIOFILE", raw.c_str());
    {
      auto engine = tesk_audio::AudioEngine::from_catalog(sound / "catalog.json", sound, "kova", "countdown",
                                                          c.live_volume, 1.0F, c.live_mute);
      ASSERT_TRUE(engine && engine->has_output());
      // Built after the engine in the same block, so it is destroyed first and its audio pointer
      // does not outlive what it points to.
      Program p;
      // The live values go into the configuration too, so a preview that read them instead of the
      // action's would be heard at the wrong level.
      p.config.audio.mute = c.live_mute;
      p.config.audio.master_volume = c.live_volume;
      p.audio = &*engine;
      p.act(st::PreviewAudioAction{.event_pack = "kova", .countdown_pack = "countdown",
                                   .volumes = {c.preview_volume, 1.0F}, .mute = c.preview_mute});
      // The first-report chime is at its loudest within its first 0.3 s.
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }  // closing the device writes out the file
    const float peak = peak_of(raw);
    // The zero start value marks the first case. The 0.25 floor stops a silent recording from
    // becoming the divisor for every case after it.
    if (reference == 0) {
      reference = peak;
      ASSERT_GT(reference, 0.25F) << "the reference preview was not heard";
    }
    // The tolerance applies to the ratio: the quiet case passes from 0.15 to 0.35, well away from
    // the 1.0 that playing at the live volume would give.
    EXPECT_NEAR(static_cast<double>(peak) / reference, c.level, 0.1) << "peak " << peak << " of " << reference;
  }
}

TEST(SettingsActions, CommandsReportInTheStatusLine) {
  LangGuard lang;
  Program p;
  p.act(st::ClearTileCacheAction{});
  EXPECT_EQ(p.session.status, "已清除内存瓦片缓存");

  // Set directly in the live configuration, without a save, because the action reads the folder
  // from there.
  p.config.log.dir = "/var/tmp/quorvel-logs";
  p.act(st::OpenLogDirAction{});
  ASSERT_EQ(p.opened.size(), 1U);
  EXPECT_EQ(p.opened[0], std::filesystem::path("/var/tmp/quorvel-logs"));
  EXPECT_EQ(p.session.status, "已打开日志目录 /var/tmp/quorvel-logs");
  // The same command is run again with the opener failing; its reason must appear after the fixed
  // text, in place of the earlier success message.
  p.open_error = "xdg-open: not found";
  p.act(st::OpenLogDirAction{});
  EXPECT_EQ(p.session.status, "打开日志目录失败：xdg-open: not found");

  // Without an audio engine a preview does nothing.
  p.session.status.reset();
  p.act(st::PreviewAudioAction{.event_pack = "kova", .countdown_pack = "countdown", .volumes = {1, 1}, .mute = false});
  EXPECT_FALSE(p.session.status);
  // Cancel changes nothing here.
  const AppConfig before = p.config;
  p.act(st::CancelAction{});
  EXPECT_EQ(p.config.ui.language, before.ui.language);
  // No action in this test is a save, so the overlay writer must not have been called at all.
  EXPECT_EQ(p.saves, 0);
}

}  // namespace
}  // namespace quorvel
