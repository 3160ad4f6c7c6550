#include "tesk_app/tesk_app.hpp"

#include "tesk_app/startup.hpp"
#include "tesk_app/version.hpp"
#include "tesk_audio/tts_speak.hpp"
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
      next_rotation_at_(created),
      splash_(created),
      home_lat_(state.home_lat),
      home_lon_(state.home_lon),
      home_known_(state.home_known),
      first_focus_pending_(state.hub_wanted) {
  // The shell's copies of the settings it reads every frame.
  shell_.home_lat = home_known_ ? home_lat_ : std::nullopt;
  shell_.home_lon = home_known_ ? home_lon_ : std::nullopt;
  shell_.intensity_scale = config_.ui.intensity_scale;
  shell_.default_view = {config_.map.default_lon, config_.map.default_lat, config_.map.default_zoom};
  shell_.show_nied_clock = config_.ui.show_nied_clock;
}

TeskApp::~TeskApp() {
  // Tasks first: abort them (no waiting), then stop the run time, which joins
  // its workers and its blocking pool. Only then can nothing on another
  // thread reach the hub's channel, the place data or the store.
  if (hub_) hub_->shutdown();
  runtime_.reset();
  // The queued events go with the hub.
  hub_.reset();
  audio_.reset();
  travel_.reset();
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

void TeskApp::update(tesk_ui::Context& ctx) { frame(ctx); }

void TeskApp::frame(tesk_ui::Context& ctx) {
  const Clock::time_point now = ctx.frame_time();
  bookkeeping(now);

  const auto shown = shell_.ui(ctx, snapshot_, travel_ ? &*travel_ : nullptr, config_);
  if (shown.prefs_changed) {
    if (auto saved = config_.save_user_overlay(); !saved) {
      spdlog::warn("保存用户配置失败: {}", saved.error().display());
    }
  }

  const bool splash_visible = splash_.tick(shell_.basemap.status == tesk_ui::BasemapLoad::Loading, now);
  if (splash_visible) draw_splash(ctx, now);
  ctx.request_repaint_after(next_repaint(splash_visible));
}

void TeskApp::bookkeeping(Clock::time_point /*now*/) {
  // Event intake: every queued event, no cap, so a burst queued before the
  // window opened is in the store by the end of the first frame.
  const IntakeContext intake{
      .audio = audio(),
      .audio_config = &config_.audio,
      .filters = &config_.filters,
      .splash_over = splash_.done(),
      .speak = speak_,
      .clock = wall_clock_,
  };
  if (hub_) drain_events(*hub_, snapshot_, intake, speech_);
  take_pending_record(snapshot_, intake);

  sync_spread_points(snapshot_.spread_points, config_.travel.mag_spread_km);

  snapshot_.prune_expired_tsunami(wall_clock_->now_ms());

  if (audio_) audio_->tick_countdown(home_known_ ? snapshot_.countdown_secs : std::nullopt);
}

std::chrono::milliseconds TeskApp::next_repaint(bool splash_visible) const {
  if (splash_visible) return kSplashRepaint;
  const std::uint64_t idle = config_.performance.idle_repaint_ms();
  return std::chrono::milliseconds{static_cast<std::int64_t>(std::min<std::uint64_t>(idle, 60'000))};
}

void TeskApp::draw_splash(tesk_ui::Context& ctx, Clock::time_point now) {
  const auto palette = tesk_ui::theme::palette_of(tesk_ui::theme::theme_from_config(config_.ui.theme));
  tesk_ui::splash::draw_splash(ctx, brand_textures_, palette, shell_.basemap, splash_.opacity(now));
}

}  // namespace quorvel
