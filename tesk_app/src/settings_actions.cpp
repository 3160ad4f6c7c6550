#include "tesk_app/settings_actions.hpp"

#include "tesk_app/log_format.hpp"
#include "tesk_app/log_setup.hpp"
#include "tesk_app/log_writer.hpp"
#include "tesk_app/map_layers.hpp"
#include "tesk_app/startup.hpp"
#include "tesk_app/window_title.hpp"
#include "tesk_map/basemap_style.hpp"
#include "tesk_map/fault_lines.hpp"
#include "tesk_map/projection.hpp"
#include "tesk_map/tile_cache.hpp"
#include "tesk_map/tsunami_coast.hpp"
#include "tesk_map/vector_basemap.hpp"
#include "tesk_ui/i18n.hpp"
#include "tesk_util/perf.hpp"
#include "tesk_util/text.hpp"

#include <spdlog/spdlog.h>

namespace quorvel {

namespace {

namespace lg = logging;
namespace i18n = tesk_ui::i18n;
namespace st = tesk_ui::settings;
using tesk_util::text::ascii_lower;

constexpr std::string_view kSettingsModule = "quorvel::settings";

void apply_audio(tesk_audio::AudioEngine& audio, const tesk_config::AudioConfig& a) {
  audio.set_mute(a.mute);
  audio.set_volumes(a.master_volume, a.countdown_volume);
  audio.set_packs(a.event_pack, a.countdown_pack);
}

// The map follows the new settings; the camera stays where the user left it.
void reload_map(SettingsTargets& live, const tesk_config::AppConfig& c) {
  tesk_map::MapViewport& map = live.shell.map;
  const double lon = map.center_lon;
  const double lat = map.center_lat;
  const double zoom = map.zoom;
  map.projection = tesk_map::projection::parse_projection_mode(c.map.projection);
  const bool globe = map.projection == tesk_map::projection::ProjectionMode::Globe;
  map.basemap_mode = basemap_mode_for(c);
  // The layers the map was given at start-up are reloaded in place.
  if (auto* tiles = dynamic_cast<tesk_map::tile_cache::TileCache*>(map.tile_cache.get())) {
    tiles->set_source(c.map.tile_base, c.map.tile_source);
  }
  if (auto* vector = dynamic_cast<tesk_map::vector_basemap::VectorBasemap*>(map.basemap.get())) {
    map.basemap_mode =
        tesk_map::vector_basemap::apply_basemap_settings(*vector, c.map.basemap, c.ui.theme, tile_address_set(c.map),
                                                         live.geodata_dir, globe);
  }
  if (auto* coast = dynamic_cast<tesk_map::tsunami_coast::TsunamiCoast*>(map.coast.get())) {
    coast->load_dir(live.geodata_dir);
  }
  if (auto* faults = dynamic_cast<tesk_map::fault_lines::FaultLines*>(map.faults.get())) {
    if (c.ui.show_faults) {
      faults->load_dir(live.geodata_dir);
    } else {
      faults->clear();
    }
  }
  map.center_lon = lon;
  map.center_lat = lat;
  map.zoom = zoom;
  map.set_tile_capacity(tesk_util::perf::recommended_tile_slots(ascii_lower(c.performance.device) == "cpu"));
}

}  // namespace

std::expected<tesk_travel::TravelEngine, std::string> SettingsEffects::default_load_travel(
    const std::filesystem::path& dir, const tesk_config::TravelConfig& travel) {
  auto engine =
      tesk_travel::TravelEngine::load_named(dir, travel.primary, travel.fallback, travel.linear_last_resort);
  if (!engine) return std::unexpected(engine.error().display());
  return std::move(*engine);
}

std::optional<tesk_net::NetHub> SettingsEffects::default_start_hub(tesk_net::Runtime* runtime,
                                                                   const tesk_config::SourcesConfig& sources,
                                                                   std::optional<std::filesystem::path> stations_dir) {
  if (runtime == nullptr) return std::nullopt;
  return tesk_net::spawn_hub_with_assets(*runtime, sources, std::move(stations_dir));
}

tesk_util::Result<void> SettingsEffects::default_open_dir(const std::filesystem::path& dir) {
  return logging::open_log_dir(dir);
}

void copy_shell_settings(tesk_ui::MainShell& shell, const tesk_config::AppConfig& config,
                         std::optional<double> home_lat, std::optional<double> home_lon) {
  const bool home_known = home_lat.has_value() && home_lon.has_value();
  shell.home_lat = home_known ? home_lat : std::nullopt;
  shell.home_lon = home_known ? home_lon : std::nullopt;
  shell.intensity_scale = config.ui.intensity_scale;
  shell.default_view = {config.map.default_lon, config.map.default_lat, config.map.default_zoom};
  shell.show_nied_clock = config.ui.show_nied_clock;
}

tesk_ui::settings::FeedStatus feed_status(const tesk_config::AppConfig& config,
                                          const tesk_core::AppSnapshot& snapshot) {
  const auto& s = config.sources;
  namespace slot = tesk_core::health_slot;
  const auto link = [&](std::size_t i) { return static_cast<std::uint8_t>(snapshot.health[i]); };
  return {s.tesk.enabled,         s.wolfx.enabled,        s.p2pquake.enabled,      s.pancakes.enabled,
          s.fssn.enabled,         link(slot::kTesk),      link(slot::kWolfx),      link(slot::kP2pquake),
          link(slot::kPancakes),  link(slot::kFssn)};
}

SaveOutcome save_settings(tesk_config::AppConfig next, bool close, SettingsTargets& live,
                          const SettingsEffects& effects) {
  SaveOutcome outcome;
  next.ui.language = tesk_config::normalize_ui_language(next.ui.language);
  i18n::set_lang_from_config(next.ui.language);
  // The window shows the station feeds' switches, not the relay they decide.
  next.derive_station_relay();

  const bool sources_equal = live.config.sources_runtime_equal(next);
  const tesk_config::TravelConfig& old_travel = live.config.travel;
  const bool travel_equal = old_travel.primary == next.travel.primary &&
                            old_travel.fallback == next.travel.fallback &&
                            old_travel.linear_last_resort == next.travel.linear_last_resort;
  const bool device_changed = ascii_lower(live.config.performance.device) != ascii_lower(next.performance.device);

  // The working copy was taken when the window opened; the geometry stored
  // since then by the window itself is the one to keep.
  next.window = live.config.window;
  live.config = std::move(next);
  const tesk_config::AppConfig& c = live.config;

  logging::CONSOLE_ENABLED.store(c.log.console);

  live.home_lat = c.local.latitude;
  live.home_lon = c.local.longitude;
  live.home_known = c.local.latitude.has_value() && c.local.longitude.has_value();
  copy_shell_settings(live.shell, c, live.home_lat, live.home_lon);

  live.geodata_dir = resolve_geodata_dir(c.map.geodata_dir, live.resource_root);
  reload_map(live, c);

  if (!travel_equal) {
    auto engine = effects.load_travel(live.media_dir / "travel", c.travel);
    if (engine) {
      live.travel = std::move(*engine);
      live.snapshot.use_travel(&*live.travel);
      outcome.travel_reloaded = true;
      lg::log_event(spdlog::level::info, kSettingsModule, "走时表已按设置重载");
    } else {
      lg::log_event(spdlog::level::warn, kSettingsModule, fmt::format("走时表重载失败: {}", engine.error()));
    }
  }

  if (live.audio != nullptr) apply_audio(*live.audio, c.audio);

  if (!sources_equal) {
    lg::log_event(spdlog::level::info, kSettingsModule, "数据源已变更，正在重连");
    // The old hub goes first, so no event of the old settings arrives after
    // the new ones. Its tasks stop before its channel is emptied into the
    // store: a warning that came in during this frame is not lost with it.
    if (live.hub) {
      live.hub->shutdown();
      if (live.take_queued) live.take_queued(*live.hub);
    }
    live.hub.reset();
    // Every link starts over: a feed switched off must not stay "connected"
    // for the chimes, and the new hub's tasks report from the start.
    live.snapshot.health = LinkCues::kStart;
    live.link_cues.start_over();
    if (hub_rule(c.sources)) {
      live.hub = effects.start_hub(live.runtime, c.sources, stations_dir_of(live.media_dir));
      outcome.hub_restarted = live.hub.has_value();
    }
  }

  auto saved = effects.save_overlay(c);
  if (saved) {
    outcome.saved = true;
    lg::log_event(spdlog::level::info, kSettingsModule, "用户配置已保存", {lg::display("path", saved->path.string())});
    live.ctx.request_always_on_top(c.ui.always_on_top);
    live.ctx.request_title(window_title_for_lang(c.ui.language));
    live.snapshot.waves_enabled = c.ui.show_wave_rings;
    std::string status = i18n::fill(i18n::t("已保存到 {}"), saved->path.string());
    // The file replaced was the user's own text, which the program could not
    // take: without a word, the edits in it would seem lost.
    if (saved->kept_copy) status += i18n::fill(i18n::t("；原文件无法采用，已另存为 {}"), saved->kept_copy->string());
    if (device_changed) status += i18n::t("；渲染设备需重启生效，其余已热重载");
    live.shell.settings.status = std::move(status);
    if (close) live.shell.settings.close_after_save();
  } else {
    const std::string error = saved.error().display();
    lg::log_event(spdlog::level::warn, kSettingsModule, fmt::format("保存用户配置失败: {}", error));
    live.shell.settings.status = i18n::fill(i18n::t("保存失败：{}"), error);
  }
  return outcome;
}

void carry_out_settings_action(std::optional<st::SettingsAction> action, SettingsTargets& live,
                               const SettingsEffects& effects) {
  if (!action) return;
  if (auto* save = std::get_if<st::SaveAction>(&*action)) {
    (void)save_settings(std::move(save->config), save->close, live, effects);
  } else if (auto* preview = std::get_if<st::PreviewAudioAction>(&*action)) {
    if (live.audio == nullptr) return;
    // On a channel of its own: the mixer applies a channel's volume to what
    // it is already playing, so the live settings must never touch the test
    // sound, nor the test sound cut a warning on the event channel.
    live.audio->preview_issue({.event_pack = preview->event_pack,
                               .countdown_pack = preview->countdown_pack,
                               .master_volume = preview->volumes.first,
                               .countdown_volume = preview->volumes.second,
                               .mute = preview->mute});
  } else if (std::holds_alternative<st::ClearTileCacheAction>(*action)) {
    live.shell.map.clear_tile_cache();
    live.shell.settings.status = std::string(i18n::t("已清除内存瓦片缓存"));
  } else if (std::holds_alternative<st::OpenLogDirAction>(*action)) {
    const std::filesystem::path dir = logging::resolve_log_dir(live.resource_root, live.config.log);
    if (auto opened = effects.open_dir(dir)) {
      live.shell.settings.status = i18n::fill(i18n::t("已打开日志目录 {}"), dir.string());
    } else {
      live.shell.settings.status = i18n::fill(i18n::t("打开日志目录失败：{}"), opened.error().display());
    }
  }
}

}  // namespace quorvel
