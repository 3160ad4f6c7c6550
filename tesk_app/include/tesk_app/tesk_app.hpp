#pragma once
// The application object: everything that lives as long as the window, and
// the frame (`update`), called once per frame by the window loop on the
// user-interface thread. Built only by the window creation step of
// `run_app`.
//
// Teardown (the destructor) runs in a fixed order: the feed tasks are aborted
// and the run time's workers joined (its blocking jobs waited for briefly)
// before the hub, the store and anything else a task could still touch go
// away; the log writer is flushed and shut down last, so the teardown's own
// lines are kept.

#include "tesk_app/countdown.hpp"
#include "tesk_app/follow.hpp"
#include "tesk_app/intake.hpp"
#include "tesk_app/link_cues.hpp"
#include "tesk_app/map_camera.hpp"
#include "tesk_app/overlay_saver.hpp"
#include "tesk_app/pacing.hpp"
#include "tesk_app/tsunami_cues.hpp"
#include "tesk_app/ui_probe.hpp"
#include "tesk_app/window_geometry.hpp"
#include "tesk_audio/audio_engine.hpp"
#include "tesk_config/config.hpp"
#include "tesk_core/state.hpp"
#include "tesk_map/map_viewport.hpp"
#include "tesk_net/hub.hpp"
#include "tesk_net/runtime.hpp"
#include "tesk_travel/engine.hpp"
#include "tesk_ui/brand.hpp"
#include "tesk_ui/context.hpp"
#include "tesk_ui/main_shell.hpp"
#include "tesk_ui/native_window.hpp"
#include "tesk_ui/settings/session.hpp"
#include "tesk_ui/splash.hpp"
#include "tesk_util/clock.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorvel {

// What start-up hands to the creation step; all of it moves into `TeskApp`.
struct StartupState {
  // The log writer guard, whatever its type: released last.
  std::shared_ptr<void> log_guard;
  std::filesystem::path resource_root;
  tesk_core::AppSnapshot snapshot = tesk_core::AppSnapshot::empty();
  // Its map's layers already loading: the basemap loads while the window
  // and its fonts are made.
  tesk_ui::MainShell shell;
  std::optional<tesk_travel::TravelEngine> travel;
  std::filesystem::path geodata_dir;
  std::filesystem::path media_dir;
  tesk_config::AppConfig config;
  std::unique_ptr<tesk_net::Runtime> runtime;
  std::optional<tesk_net::NetHub> hub;
  std::optional<tesk_audio::AudioEngine> audio;
  // Taken just before the window opens.
  std::chrono::steady_clock::time_point start_instant;
  std::optional<double> home_lat;
  std::optional<double> home_lon;
  bool home_known = false;
  // Whether the hub rule held at start-up: the first focus waits for events.
  bool hub_wanted = false;
};

class TeskApp final : public tesk_ui::App {
 public:
  using Clock = std::chrono::steady_clock;
  using Speak = std::function<void(std::string)>;

  // `created` is the instant of the window creation step (also the first
  // rotation time). `speak` queues speech; empty uses the speech worker.
  TeskApp(StartupState state, Clock::time_point created, Speak speak = {},
          const tesk_util::Clock& wall_clock = tesk_util::SystemClock::instance());
  ~TeskApp() override;
  TeskApp(const TeskApp&) = delete;
  TeskApp& operator=(const TeskApp&) = delete;

  void update(tesk_ui::Context& ctx) override;
  // The frame's steps between the window geometry and drawing, in order:
  // event intake and speech, the spoken record, the spread rows, link,
  // tsunami and typhoon cues, the first focus or following, the tsunami
  // upkeep, the return to the latest record, the countdown and its tick.
  // Public for benchmarks and tests.
  void bookkeeping(Clock::time_point now);

  // The texts the window draws itself, so the first font atlas holds them.
  static std::span<const std::string_view> own_texts();

  const tesk_core::AppSnapshot& snapshot() const { return snapshot_; }
  const tesk_ui::splash::SplashGate& splash() const { return splash_; }
  const IntakeMemory& intake_memory() const { return intake_memory_; }
  tesk_audio::AudioEngine* audio() { return audio_ ? &*audio_ : nullptr; }
  const CameraFollow& follow() const { return follow_; }
  const tesk_config::AppConfig& config() const { return config_; }
  tesk_map::MapViewport& map() { return shell_.map; }
  tesk_ui::MainShell& shell() { return shell_; }
  tesk_ui::settings::SettingsSession& settings() { return shell_.settings; }

 private:
  void frame(tesk_ui::Context& ctx);
  void draw_splash(tesk_ui::Context& ctx, Clock::time_point now);
  void window_geometry_step(const tesk_ui::WindowInfo& window, Clock::time_point now);
  void play(const std::optional<tesk_audio::cue::AudioCue>& cue);
  void settings_step(tesk_ui::Context& ctx, std::optional<tesk_ui::settings::SettingsAction> action);
  bool wave_active(std::int64_t now_ms) const;
  // What the event intake of this frame reads besides the store.
  IntakeContext intake_context();

  // Resources. The destructor releases them in its own stated order.
  std::shared_ptr<void> log_guard_;
  std::filesystem::path resource_root_;
  tesk_core::AppSnapshot snapshot_;
  tesk_ui::MainShell shell_;
  tesk_ui::brand::BrandTextures brand_textures_;
  std::optional<tesk_travel::TravelEngine> travel_;
  std::filesystem::path geodata_dir_;
  std::filesystem::path media_dir_;
  tesk_config::AppConfig config_;
  std::unique_ptr<tesk_net::Runtime> runtime_;
  std::optional<tesk_net::NetHub> hub_;
  std::optional<tesk_audio::AudioEngine> audio_;
  IntakeMemory intake_memory_;
  // The camera of the main window's map, which the frame drives.
  ViewportCamera camera_{shell_.map};

  // Plain fields.
  Speak speak_;
  const tesk_util::Clock* wall_clock_;
  Clock::time_point start_instant_;
  tesk_ui::splash::SplashGate splash_;
  CameraFollow follow_;
  FrameCountdown countdown_;
  LinkCues link_cues_;
  TsunamiCues tsunami_cues_;
  GeometryDebounce geometry_;
  // The only writer of the user overlay while the window runs.
  OverlaySaver saver_;
  std::optional<double> home_lat_;
  std::optional<double> home_lon_;
  bool home_known_ = false;
  UiProbe probe_;
};

}  // namespace quorvel
