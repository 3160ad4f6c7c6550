#include "tesk_app/settings_actions.hpp"

#include "tesk_app/log_writer.hpp"
#include "tesk_app/window_title.hpp"
#include "tesk_map/tile_cache.hpp"
#include "tesk_ui/i18n.hpp"

#include "tesk_util/perf.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <vector>

namespace quorvel {
namespace {

using tesk_config::AppConfig;
namespace st = tesk_ui::settings;

// The running program's parts, with the outside steps replaced by fakes
// that record what they were asked.
struct Program {
  AppConfig config = AppConfig::defaults();
  st::SettingsSession session;
  tesk_ui::Context ctx;
  tesk_map::MapViewport map;
  std::optional<tesk_travel::TravelEngine> travel;
  std::optional<tesk_net::NetHub> hub;
  tesk_core::AppSnapshot snapshot = tesk_core::AppSnapshot::empty();
  std::filesystem::path geodata_dir = "/res/geodata";
  std::filesystem::path media_dir = std::filesystem::path(TESK_SOURCE_DIR) / "resources" / "media";
  std::filesystem::path root = "/res";
  std::optional<double> home_lat;
  std::optional<double> home_lon;
  bool home_known = false;

  SettingsEffects fx;
  int saves = 0;
  int travel_loads = 0;
  std::vector<tesk_config::SourcesConfig> hubs_started;
  std::optional<std::string> save_error;
  std::optional<std::string> travel_error;
  std::vector<std::filesystem::path> opened;
  std::optional<std::string> open_error;

  Program() {
    session.open_with(config);
    fx.save_overlay = [this](const AppConfig&) -> tesk_util::Result<std::filesystem::path> {
      ++saves;
      if (save_error) return tesk_util::fail(*save_error);
      return std::filesystem::path("/home/u/.config/quorvel/settings.json");
    };
    fx.load_travel = [this](const std::filesystem::path& dir, const tesk_config::TravelConfig& t)
        -> std::expected<tesk_travel::TravelEngine, std::string> {
      ++travel_loads;
      if (travel_error) return std::unexpected(*travel_error);
      return SettingsEffects::default_load_travel(dir, t);
    };
    fx.start_hub = [this](tesk_net::Runtime*, const tesk_config::SourcesConfig& s,
                          std::optional<std::filesystem::path>) -> std::optional<tesk_net::NetHub> {
      hubs_started.push_back(s);
      return tesk_net::NetHub();
    };
    fx.open_dir = [this](const std::filesystem::path& dir) -> tesk_util::Result<void> {
      opened.push_back(dir);
      if (open_error) return tesk_util::fail(*open_error);
      return {};
    };
  }
  SettingsTargets targets() {
    return {.config = config, .session = session, .ctx = ctx, .map = map, .travel = travel, .audio = nullptr,
            .hub = hub, .runtime = nullptr, .snapshot = snapshot, .geodata_dir = geodata_dir,
            .media_dir = media_dir, .resource_root = root, .home_lat = home_lat, .home_lon = home_lon,
            .home_known = home_known};
  }
  void act(st::SettingsAction action) {
    SettingsTargets t = targets();
    carry_out_settings_action(std::move(action), t, fx);
  }
  void save(AppConfig next, bool close) { act(st::SaveAction{.config = std::move(next), .close = close}); }
};

struct LangGuard {
  ~LangGuard() { tesk_ui::i18n::CURRENT = tesk_ui::i18n::Lang::ZhCn; }
};

TEST(SettingsActions, DisplaySwitchSaveWritesTheOverlayAndClosesOnlyAfterIt) {
  LangGuard lang;
  Program p;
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
  EXPECT_FALSE(p.snapshot.waves_enabled);
  EXPECT_EQ(p.session.status, "已保存到 /home/u/.config/quorvel/settings.json");
  EXPECT_FALSE(p.session.open);
  EXPECT_FALSE(p.session.working_copy);
  EXPECT_EQ(p.ctx.window_commands().always_on_top, true);
  EXPECT_EQ(p.ctx.window_commands().title, window_title_for_lang("zh-CN"));
}

TEST(SettingsActions, FailedOverlayWriteKeepsTheWindowAndItsEdits) {
  LangGuard lang;
  Program p;
  p.session.working_copy->ui.language = "en";
  p.session.working_copy->ui.show_legend = false;
  AppConfig next = *p.session.working_copy;
  p.save_error = "permission denied";
  p.save(next, true);
  EXPECT_TRUE(p.session.open);
  ASSERT_TRUE(p.session.working_copy);
  EXPECT_FALSE(p.session.working_copy->ui.show_legend);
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
  EXPECT_TRUE(p.session.status->ends_with("；渲染设备需重启生效，其余已热重载")) << *p.session.status;
  EXPECT_EQ(p.map.tile_capacity(),
            std::clamp<std::size_t>(tesk_util::perf::recommended_tile_slots(true), 64, 800));
}

TEST(SettingsActions, SourceChangesRestartTheHubUnderTheHubRule) {
  LangGuard lang;
  Program p;
  p.hub.emplace();
  AppConfig next = p.config;
  next.sources.p2pquake.poll_secs = 3.0;
  p.save(next, false);
  ASSERT_EQ(p.hubs_started.size(), 1U);
  EXPECT_EQ(p.hubs_started[0].p2pquake.poll_secs, 3.0);
  EXPECT_TRUE(p.hub.has_value());

  // Every feed off: the old hub goes and none starts.
  AppConfig off = p.config;
  auto& s = off.sources;
  s.tesk.enabled = s.tesk.station_enabled = false;
  s.stations.jma_enabled = s.stations.snet_enabled = s.stations.kma_enabled = false;
  s.wolfx.enabled = s.p2pquake.enabled = s.fssn.enabled = s.pancakes.enabled = s.typhoon.enabled = false;
  p.save(off, false);
  EXPECT_EQ(p.hubs_started.size(), 1U);
  EXPECT_FALSE(p.hub.has_value());

  // An expiry-only change compares equal: nothing restarts.
  AppConfig same = p.config;
  same.sources.tesk.refresh_expire_at = 12345;
  p.hub.emplace();
  p.save(same, false);
  EXPECT_EQ(p.hubs_started.size(), 1U);
  EXPECT_TRUE(p.hub.has_value());
}

TEST(SettingsActions, TravelTablesReloadOnlyWhenTheirSettingsChange) {
  LangGuard lang;
  Program p;
  AppConfig next = p.config;
  next.travel.mag_spread_km = {{.min_magnitude = 1, .max_magnitude = 2, .max_km = 300}};
  p.save(next, false);
  EXPECT_EQ(p.travel_loads, 0);

  next = p.config;
  next.travel.primary = "ak135";
  p.save(next, false);
  EXPECT_EQ(p.travel_loads, 1);
  ASSERT_TRUE(p.travel.has_value());

  // A failed reload keeps the engine that was running.
  p.travel_error = "no such table";
  next = p.config;
  next.travel.linear_last_resort = !next.travel.linear_last_resort;
  p.save(next, false);
  EXPECT_EQ(p.travel_loads, 2);
  EXPECT_TRUE(p.travel.has_value());
  EXPECT_EQ(p.config.travel.linear_last_resort, next.travel.linear_last_resort);
}

TEST(SettingsActions, CameraSurvivesAndHomeFollowsTheSave) {
  LangGuard lang;
  Program p;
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
  next.local.longitude.reset();
  p.save(next, false);
  EXPECT_FALSE(p.home_known);
}

TEST(SettingsActions, TileSourceFollowsTheSave) {
  LangGuard lang;
  Program p;
  p.map.tile_cache = std::make_unique<tesk_map::tile_cache::TileCache>("http://127.0.0.1:9", "old", nullptr);
  AppConfig next = p.config;
  next.map.tile_base = "http://127.0.0.1:8/tiles/";
  next.map.tile_source = "arcwob2";
  p.save(next, false);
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
  next.log.console = !before;
  p.save(next, false);
  EXPECT_EQ(logging::CONSOLE_ENABLED.load(), !before);
  logging::CONSOLE_ENABLED.store(before);
}

TEST(SettingsActions, CommandsReportInTheStatusLine) {
  LangGuard lang;
  Program p;
  p.act(st::ClearTileCacheAction{});
  EXPECT_EQ(p.session.status, "已清除内存瓦片缓存");

  p.config.log.dir = "/var/tmp/quorvel-logs";
  p.act(st::OpenLogDirAction{});
  ASSERT_EQ(p.opened.size(), 1U);
  EXPECT_EQ(p.opened[0], std::filesystem::path("/var/tmp/quorvel-logs"));
  EXPECT_EQ(p.session.status, "已打开日志目录 /var/tmp/quorvel-logs");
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
  EXPECT_EQ(p.saves, 0);
}

}  // namespace
}  // namespace quorvel
