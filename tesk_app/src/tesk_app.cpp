#include "tesk_app/tesk_app.hpp"

#include "tesk_app/countdown.hpp"
#include "tesk_app/map_layers.hpp"
#include "tesk_app/panic.hpp"
#include "tesk_app/startup.hpp"
#include "tesk_app/settings_actions.hpp"
#include "tesk_app/typhoon_notice.hpp"
#include "tesk_app/version.hpp"
#include "tesk_audio/tts_speak.hpp"
#include "tesk_core/eew_list.hpp"
#include "tesk_ui/live_waves.hpp"
#include "tesk_ui/splash.hpp"
#include "tesk_ui/theme.hpp"
#include "tesk_ui/window_texts.hpp"

#include <imgui.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <vector>

namespace quorvel {

namespace {

// While the splash shows, frames follow at the splash's own pace.
constexpr std::chrono::milliseconds kSplashRepaint{16};

}  // namespace

TeskApp::TeskApp(StartupState state, Clock::time_point created, Speak speak, const tesk_util::Clock& wall_clock)
    : log_guard_(std::move(state.log_guard)),
      resource_root_(std::move(state.resource_root)),
      snapshot_(std::move(state.snapshot)),
      shell_(std::move(state.shell)),
      brand_textures_(shell_.map.textures),
      travel_(std::move(state.travel)),
      geodata_dir_(std::move(state.geodata_dir)),
      media_dir_(std::move(state.media_dir)),
      config_(std::move(state.config)),
      runtime_(std::move(state.runtime)),
      hub_(std::move(state.hub)),
      audio_(std::move(state.audio)),
      speak_(speak ? std::move(speak) : Speak([](std::string text) { tesk_audio::tts_speak::speak_async(std::move(text)); })),
      wall_clock_(&wall_clock),
      start_instant_(state.start_instant),
      splash_(created),
      follow_(state.start_instant, created, state.hub_wanted),
      home_lat_(state.home_lat),
      home_lon_(state.home_lon),
      home_known_(state.home_known) {
  // Every rule of the store reads the tables it loaded.
  snapshot_.use_travel(travel_ ? &*travel_ : nullptr);
  // The shell's copies of the settings it reads every frame.
  copy_shell_settings(shell_, config_, home_known_ ? home_lat_ : std::nullopt,
                      home_known_ ? home_lon_ : std::nullopt);
  // The camera starts where the user's default view is.
  shell_.map.center_lon = config_.map.default_lon;
  shell_.map.center_lat = config_.map.default_lat;
  shell_.map.zoom = config_.map.default_zoom;
}

TeskApp::~TeskApp() {
  // Tasks first: abort them (no waiting), then stop the run time, which joins
  // its workers and waits briefly for its blocking pool; a job still stuck in
  // a lookup is left with what it reaches, and its late result is never
  // delivered. Only then can nothing on another thread reach the hub's
  // channel, the place data or the store.
  if (hub_) hub_->shutdown();
  runtime_.reset();
  // The queued events go with the hub.
  hub_.reset();
  audio_.reset();
  snapshot_.use_travel(nullptr);
  travel_.reset();
  // Saves already asked for are carried out, and their outcome logged.
  saver_.finish();
  // The log writer last: whatever the teardown logged is written out.
  log_guard_.reset();
}

std::span<const std::string_view> TeskApp::own_texts() {
  // The window's fixed texts in every language, so the first atlas holds
  // them; anything else is added when first drawn.
  static const std::vector<std::string_view> texts = [] {
    std::vector<std::string_view> out{kAppName};
    const auto window = tesk_ui::main_window_texts();
    out.insert(out.end(), window.begin(), window.end());
    return out;
  }();
  return texts;
}

void TeskApp::update(tesk_ui::Context& ctx) {
  // Nothing may unwind out of a frame into the window loop: an exception that
  // gets here is a fault of the program, reported as a panic, which ends it.
  try {
    frame(ctx);
  } catch (...) {
    logging::end_on_panic(std::current_exception());
  }
}

void TeskApp::frame(tesk_ui::Context& ctx) {
  probe_.begin_frame();
  const Clock::time_point now = ctx.frame_time();
  window_geometry_step(ctx.window(), now);
  bookkeeping(now);

  // The About page shows the logo; its texture is made the first time.
  if (shell_.settings.open && shell_.settings.page == tesk_ui::settings::SettingsPage::About &&
      !shell_.settings.logo_texture) {
    shell_.settings.logo_texture = brand_textures_.logo_texture();
  }
  auto shown = shell_.ui(ctx, snapshot_, travel_ ? &*travel_ : nullptr, config_, feed_status(config_, snapshot_));
  // The shell prunes finished warnings; what was spoken of them goes too.
  forget_pruned_events(snapshot_, intake_memory_);
  if (shown.prefs_changed) {
    saver_.queue_whole(config_);
  }
  settings_step(ctx, std::move(shown.settings_action));

  if (splash_.tick(shell_.basemap.status == tesk_ui::BasemapLoad::Loading, now)) {
    draw_splash(ctx, now);
    ctx.request_repaint_after(kSplashRepaint);
    // The splash takes every click while it shows: tools that drive the
    // window wait until it is gone.
    if (auto* recorder = tesk_ui::settings::ITEM_RECORDER) {
      recorder->record("splash", ImRect(ImVec2(0, 0), ImGui::GetIO().DisplaySize));
    }
  }
  const PacingInputs pacing{
      .active = frame_input_active(ImGui::GetIO()),
      .map_animating = camera_.wants_anim_repaint(),
      .splash_over = splash_.done(),
      .wave_active = wave_active(wall_clock_->now_ms()),
      .settings_open = shell_.settings.open,
      .countdown_running = snapshot_.countdown_secs.has_value(),
  };
  ctx.request_repaint_after(repaint_interval(config_.performance, pacing));
  probe_.end_frame();
}

void TeskApp::settings_step(tesk_ui::Context& ctx, std::optional<tesk_ui::settings::SettingsAction> action) {
  SettingsTargets live{
      .config = config_,
      .shell = shell_,
      .ctx = ctx,
      .travel = travel_,
      .audio = audio(),
      .hub = hub_,
      .runtime = runtime_.get(),
      .snapshot = snapshot_,
      .geodata_dir = geodata_dir_,
      .media_dir = media_dir_,
      .resource_root = resource_root_,
      .home_lat = home_lat_,
      .home_lon = home_lon_,
      .home_known = home_known_,
      .link_cues = link_cues_,
      .take_queued = [this](tesk_net::NetHub& hub) { drain_events(hub, snapshot_, intake_context(), intake_memory_); },
  };
  SettingsEffects effects;
  // After the saves already asked for, so an older one never lands on top.
  effects.save_overlay = [this](const tesk_config::AppConfig& c) { return saver_.save_now(c); };
  carry_out_settings_action(std::move(action), live, effects);
}

void TeskApp::window_geometry_step(const tesk_ui::WindowInfo& window, Clock::time_point now) {
  const WindowGeometry seen = read_window_geometry(window, config_.window);
  if (auto changed = geometry_.step(seen, window.minimized, config_.window, now)) {
    save_window_geometry(config_, *changed, saver_);
  }
}

void TeskApp::play(const std::optional<tesk_audio::cue::AudioCue>& cue) {
  if (cue && audio_) audio_->play(*cue);
}

bool TeskApp::wave_active(std::int64_t now_ms) const {
  if (!snapshot_.waves_enabled) return false;
  const tesk_travel::TravelEngine* travel = travel_ ? &*travel_ : nullptr;
  return std::ranges::any_of(snapshot_.eews, [&](const tesk_core::EewReport& r) {
    return tesk_core::eew_is_live(r, now_ms, snapshot_.spread_points, travel, *wall_clock_);
  });
}

IntakeContext TeskApp::intake_context() {
  return {
      .audio = audio(),
      .audio_config = &config_.audio,
      .filters = &config_.filters,
      .splash_over = splash_.done(),
      .speak = speak_,
      .clock = wall_clock_,
  };
}

void TeskApp::bookkeeping(Clock::time_point now) {
  // Event intake: every queued event, no cap, so a burst queued before the
  // window opened is in the store by the end of the first frame.
  const IntakeContext intake = intake_context();
  if (hub_) drain_events(*hub_, snapshot_, intake, intake_memory_);
  take_pending_records(snapshot_, intake);

  sync_spread_points(snapshot_.spread_points, config_.travel.mag_spread_km);

  // During the splash changes are only remembered: nothing sounds later.
  const bool can_sound = splash_.done() && audio_.has_value();
  play(link_cues_.step(snapshot_.health, can_sound));
  play(tsunami_cues_.step(snapshot_.tsunami, can_sound));
  const std::int64_t now_ms = wall_clock_->now_ms();
  const tesk_travel::TravelEngine* travel = travel_ ? &*travel_ : nullptr;
  // Pointers into the store's warnings, which nothing below changes.
  const auto live = tesk_core::live_eews(snapshot_.eews, now_ms, snapshot_.spread_points, travel, *wall_clock_);

  // The typhoon notice and its flight wait in the store until the splash ends.
  if (splash_.done()) {
    const auto typhoon = take_typhoon_notice(snapshot_, &camera_, config_.ui.show_typhoons,
                                             config_.sources.typhoon.enabled,
                                             config_.ui.auto_follow_eew && !live.empty());
    if (typhoon.notify) play(tesk_audio::cue::AudioCue::of(tesk_audio::cue::CueKind::UiNotify));
  }

  // The quake counted at home, decided before anything shows it: the camera,
  // the header and the HUD are on it from the frame its count starts.
  countdown_.count_at_home(snapshot_, home_lat_, home_lon_, start_instant_, now);

  const float map_side = camera_.focus_side();
  follow_.focus_and_follow(snapshot_, camera_, live, config_.ui.auto_follow_eew, now,
                           [&](const tesk_core::EewReport& e) {
                             return tesk_ui::warning_flight(e, config_.ui, travel, now_ms, map_side,
                                                            shell_.map.projection);
                           });

  snapshot_.prune_expired_tsunami(now_ms);

  follow_.return_to_record(snapshot_, camera_, !live.empty(), now);

  // Only a station or record held in the header needs the followed warning.
  const bool held = snapshot_.focused() && tesk_core::is_pseudo_report(*snapshot_.focused());
  const CountdownStep step = countdown_.step(snapshot_, travel, home_lat_, home_lon_, start_instant_, now,
                                             held ? follow_.followed_live(live) : nullptr);
  if (audio_) {
    const AudioCountdown heard = home_known_ ? audio_countdown(snapshot_, step) : AudioCountdown{};
    if (heard.new_count) audio_->tick_countdown(std::nullopt);
    audio_->tick_countdown(heard.seconds, heard.late);
  }
}

void TeskApp::draw_splash(tesk_ui::Context& ctx, Clock::time_point now) {
  const auto palette = tesk_ui::theme::palette_of(tesk_ui::theme::theme_from_config(config_.ui.theme));
  tesk_ui::splash::draw_splash(ctx, brand_textures_, palette, shell_.basemap, splash_.opacity(now));
}

}  // namespace quorvel
