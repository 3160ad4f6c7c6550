#include "tesk_app/run_app.hpp"

#include "tesk_app/countdown.hpp"
#include "tesk_app/log_format.hpp"
#include "tesk_app/log_setup.hpp"
#include "tesk_app/logging.hpp"
#include "tesk_app/map_layers.hpp"
#include "tesk_app/resource_root.hpp"
#include "tesk_app/startup.hpp"
#include "tesk_app/stop_signals.hpp"
#include "tesk_app/tesk_app.hpp"
#include "tesk_app/version.hpp"
#include "tesk_app/window_options.hpp"
#include "tesk_audio/audio_engine.hpp"
#include "tesk_config/config.hpp"
#include "tesk_net/hub.hpp"
#include "tesk_net/place.hpp"
#include "tesk_net/runtime.hpp"
#include "tesk_travel/engine.hpp"
#include "tesk_ui/fonts.hpp"
#include "tesk_ui/i18n.hpp"
#include "tesk_ui/native_window.hpp"
#include "tesk_util/credentials.hpp"
#include "tesk_util/decoder.hpp"
#include "tesk_util/detached.hpp"
#include "tesk_util/file.hpp"
#include "tesk_util/num.hpp"

#include <fmt/format.h>

#include <spdlog/spdlog.h>

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace quorvel {

namespace {

// The module path of start-up's own lines.
constexpr std::string_view kModule = "quorvel";
// The module path of the configuration loader's warnings.
constexpr std::string_view kConfigModule = "tesk_config::layering";

}  // namespace

tesk_util::Result<StartupState> prepare_startup(const std::filesystem::path& root, tesk_config::AppConfig config) {
  StartupState state;
  state.resource_root = root;
  state.media_dir = root / "media";

  const auto basemap_mode = basemap_mode_for(config);
  state.geodata_dir = resolve_geodata_dir(config.map.geodata_dir, root);
  namespace lg = logging;
  const auto& src = config.sources;
  lg::log_event(spdlog::level::info, kModule, "config ready",
                {lg::text("event_pack", config.audio.event_pack), lg::text("theme", config.ui.theme),
                 lg::text("basemap", basemap_mode_name(basemap_mode)), lg::display("geodata", state.geodata_dir.string()),
                 lg::text("tile", config.map.tile_base + "/" + config.map.tile_source),
                 lg::flag("tesk", src.tesk.enabled), lg::flag("wolfx", src.wolfx.enabled),
                 lg::flag("p2p", src.p2pquake.enabled), lg::flag("fssn", src.fssn.enabled),
                 lg::flag("tesk_at", token_looks_valid(src.tesk.access_token, tesk_util::credentials::kAccessTokenPrefix)),
                 lg::flag("tesk_rt",
                          token_looks_valid(src.tesk.refresh_token, tesk_util::credentials::kRefreshTokenPrefix))});

  auto travel = tesk_travel::TravelEngine::load_named(state.media_dir / "travel", config.travel.primary,
                                                      config.travel.fallback, config.travel.linear_last_resort);
  if (travel) {
    lg::log_event(spdlog::level::info, kModule, "travel table loaded",
                  {lg::text("primary", config.travel.primary),
                   lg::display("s_travel_40km_100km_s", tesk_util::num::shortest(travel->travel_time(true, 40.0, 100.0)))});
    state.travel = std::move(*travel);
  } else {
    lg::log_event(spdlog::level::warn, kModule,
                  "走时表未加载，请先运行走时表转换工具 (tools/travel_tables): " + travel.error().display());
  }

  // Once, before any feed task can read it.
  tesk_net::place::load_from_dir(state.media_dir / "place");

  auto audio = tesk_audio::AudioEngine::from_catalog(
      state.media_dir / "sound" / "catalog.json", state.media_dir / "sound", config.audio.event_pack,
      config.audio.countdown_pack, config.audio.master_volume, config.audio.countdown_volume, config.audio.mute);
  if (audio) {
    state.audio.emplace(std::move(*audio));
  } else {
    lg::log_event(spdlog::level::warn, kModule, "音效引擎未启动: " + audio.error().display());
  }

  state.hub_wanted = hub_rule(config.sources);
  state.snapshot = tesk_core::AppSnapshot::empty();
  lg::log_event(spdlog::level::info, kModule, state.hub_wanted ? "waiting for source events" : "all sources disabled");

  try {
    state.runtime = std::make_unique<tesk_net::Runtime>();
  } catch (const std::exception& e) {
    return tesk_util::fail(tesk_util::Error(e.what()).context("start the async run time"));
  }
  if (state.hub_wanted) {
    state.hub.emplace(
        tesk_net::spawn_hub_with_assets(*state.runtime, config.sources, stations_dir_of(state.media_dir)));
  }

  state.snapshot.request_tab(focus_kind_for_tab(config.ui.sidebar_default_tab), tesk_core::FocusBy::Follow);
  state.snapshot.waves_enabled = config.ui.show_wave_rings;
  state.home_lat = config.local.latitude;
  state.home_lon = config.local.longitude;
  state.home_known = config.local.latitude.has_value() && config.local.longitude.has_value();
  // With an empty store this clears the countdown.
  refresh_countdown(state.snapshot, state.travel ? &*state.travel : nullptr, state.home_lat, state.home_lon,
                    std::nullopt);
  // The map's loads start here, before the window opens: the basemap loader
  // reads the geodata while the window, its context and the font atlas are
  // made.
  apply_map_layers(state.shell.map, config, state.geodata_dir);
  state.config = std::move(config);
  return state;
}

std::string startup_failure_message(const tesk_util::Error& error) { return "启动失败：\n" + error.display(); }

tesk_util::Result<void> run_app(const std::atomic<bool>* stop_requested) {
  const std::filesystem::path root = resource_root();
  // Never fails: a problem in any layer is reported and that layer skipped.
  std::vector<std::string> config_warnings;
  tesk_config::AppConfig config =
      tesk_config::AppConfig::load_merged(root / "config" / "default.toml", config_warnings);
  config.ui.language = tesk_config::normalize_ui_language(config.ui.language);
  tesk_ui::i18n::set_lang_from_config(config.ui.language);
  // Held by the application object, which releases it last; on a start-up
  // failure it goes at the end of this function, after the last line.
  auto log_guard = std::make_shared<logging::LogGuard>(logging::init_logging(root, config.log));
  logging::log_event(spdlog::level::info, kModule, "resource root",
                     {logging::display("root", root.string()), logging::display("version", kVersion)});
  // The loader spoke only on the error stream, which a desktop user never sees.
  for (const std::string& line : config_warnings) logging::log_event(spdlog::level::warn, kConfigModule, line);

  tesk_ui::NativeOptions options = window_options(config);
  options.fonts = tesk_ui::fonts::FontBook(TeskApp::own_texts());
  options.stop_requested = stop_requested;
  if (auto dir = tesk_config::AppConfig::user_app_dir()) {
    // The folder also holds the refresh token: only its owner may enter it.
    if (tesk_util::file::create_private_dirs(*dir)) options.ui_memory_file = *dir / "imgui.ini";
  }

  // The fatal report goes to the error stream, which a desktop user never
  // sees: the log keeps it too.
  const auto failed = [](tesk_util::Error error) {
    logging::log_event(spdlog::level::err, kModule, "启动失败：" + error.display());
    return std::unexpected(std::move(error));
  };
  auto prepared = prepare_startup(root, std::move(config));
  if (!prepared) return failed(std::move(prepared.error()));
  StartupState state = std::move(*prepared);
  state.log_guard = log_guard;
  state.start_instant = std::chrono::steady_clock::now();

  auto create = [&state](tesk_ui::Context&) -> tesk_util::Result<std::unique_ptr<tesk_ui::App>> {
    logging::log_event(spdlog::level::info, kModule,
                       fmt::format("embedded CJK fallback font {}", tesk_ui::fonts::kCjkFallbackFontName),
                       {logging::number("bytes", tesk_ui::fonts::cjk_fallback_font().size())});
    return std::make_unique<TeskApp>(std::move(state), std::chrono::steady_clock::now());
  };
  auto ran = tesk_ui::run_native(kAppName, options, create);
  if (!ran) return failed(std::move(ran.error()));
  return {};
}

int main() {
  // A long life makes and drops a 256 KiB block every few seconds (a decoded
  // tile, the driver's copy of its texture) on a few threads. By default
  // glibc keeps such blocks in the heap, and an arena per thread, so the
  // resident size kept rising over hours with a flat live heap. Blocks from
  // 128 KiB go back to the system when freed, and two arenas serve the
  // interface thread and the workers. First thing, before any thread.
  mallopt(M_ARENA_MAX, 2);
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  // Before anything else, so every later thread inherits the blocked mask.
  auto signals = StopSignals::install([] { tesk_ui::post_quit(); });
  if (!signals) spdlog::warn("SIGINT and SIGTERM end the program abruptly: {}", signals.error().display());

  auto ran = run_app(signals ? &(*signals)->requested() : nullptr);
  const int status = ran ? 0 : 1;
  if (!ran) logging::show_fatal_dialog(kAppName, startup_failure_message(ran.error()));
  // Every image decoder ends now, one busy too: a body that makes it spin
  // would otherwise hold its tile fetch thread past the wait below and keep
  // a core busy after the program, which may leave without its exit hooks.
  tesk_util::decoder::close_lane_pools();
  // The map's loaders are never joined, and a lookup left behind by the run
  // time may still be waiting for the resolver. One still running when the
  // process destroys its static objects would log into a logger that is
  // gone, so the end waits for them briefly (closing must not outlast a
  // silent name server) and otherwise leaves without those destructors.
  if (!tesk_util::detached::wait_idle(std::chrono::milliseconds(300))) {
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}

}  // namespace quorvel
