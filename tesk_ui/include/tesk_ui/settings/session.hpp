#pragma once
// The settings window between frames: whether it is open, the working copy
// of the configuration its pages edit, the page shown, the status line, the
// login key and the running token exchange, and what the window asks of the
// main map. `ui` draws one frame and hands back at most one action, which
// the application carries out in the same frame. The live configuration is
// only ever read here.

#include "tesk_config/config.hpp"
#include "tesk_ui/context.hpp"

#include <imgui.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>

namespace tesk_ui::settings {

enum class SettingsPage : std::uint8_t { Sources = 0, General = 1, Audio = 2, Advanced = 3, About = 4 };
enum class PickTarget : std::uint8_t { DefaultView = 0, Home = 1 };

struct SaveAction {
  tesk_config::AppConfig config;
  bool close = false;
};
struct CancelAction {
  friend bool operator==(const CancelAction&, const CancelAction&) = default;
};
struct PreviewAudioAction {
  std::string event_pack;
  std::string countdown_pack;
  std::pair<float, float> volumes;  // master, countdown
  bool mute = false;
  friend bool operator==(const PreviewAudioAction&, const PreviewAudioAction&) = default;
};
struct ClearTileCacheAction {
  friend bool operator==(const ClearTileCacheAction&, const ClearTileCacheAction&) = default;
};
struct OpenLogDirAction {
  friend bool operator==(const OpenLogDirAction&, const OpenLogDirAction&) = default;
};

using SettingsAction =
    std::variant<SaveAction, CancelAction, PreviewAudioAction, ClearTileCacheAction, OpenLogDirAction>;

// Five feed switches of the live configuration, then the five link states
// of the snapshot: own service, Wolfx, P2PQuake, Pancakes, FAN Studio.
using FeedStatus = std::array<std::uint8_t, 10>;

// What one token exchange produced.
struct ExchangeOk {
  std::string refresh_token;
  double expires_at = 0;
  std::string message;
};
struct ExchangeFailed {
  std::string message;
};
using ExchangeResult = std::variant<ExchangeOk, ExchangeFailed>;

// One result, one sender (the login worker), one receiver (the session).
// The sender that goes away without sending is seen as "ended".
class ExchangeChannel {
 public:
  void send(ExchangeResult result);
  void sender_gone();
  enum class Poll : std::uint8_t { Empty, Ready, Ended };
  Poll try_receive(std::optional<ExchangeResult>& out);

 private:
  std::mutex mutex_;
  std::optional<ExchangeResult> value_;
  bool sender_gone_ = false;
};

// The call that trades a login key for a refresh token; blocking, run on the
// login worker. Tests put a fake in its place.
using LoginExchange = std::function<ExchangeResult(const std::string& login_key)>;
LoginExchange default_login_exchange();

// Where the login worker runs; a fake in tests runs it at once.
using WorkerLauncher = std::function<void(std::function<void()>)>;
WorkerLauncher detached_thread_launcher();

struct SettingsSession {
  using Clock = std::chrono::steady_clock;

  std::optional<tesk_config::AppConfig> working_copy;
  std::shared_ptr<ExchangeChannel> exchange_rx;
  std::string login_key;
  std::optional<std::string> status;
  std::optional<std::string> diagnosis;
  std::optional<Clock::time_point> opened_at;
  std::uint64_t generation = 0;
  bool open = false;
  bool keep_open = false;
  bool exchanging = false;
  bool capture_view_requested = false;
  std::optional<PickTarget> pick_target;
  SettingsPage page = SettingsPage::Sources;

  // The brand logo for the About page, when the window loop made a texture of it.
  std::optional<ImTextureID> logo_texture;

  // Set by `cancel_pick_by_escape` for the rest of the frame.
  bool escape_taken = false;

  LoginExchange login_exchange = default_login_exchange();
  WorkerLauncher launch_worker = detached_thread_launcher();

  void open_with(const tesk_config::AppConfig& live, Clock::time_point now = Clock::now());
  // A map position into the working copy, rounded as the window shows it
  // (degrees to 4 decimals, the zoom to 1).
  void apply_capture_view(double lon, double lat, double zoom);
  void apply_map_pick_coords(bool home, double lon, double lat, double zoom);
  void close_after_save();
  // Escape during a pick: the pick ends and the window shows again. The same
  // key press does not also close the window in this frame.
  void cancel_pick_by_escape();

  // One frame of the window; the frame's clock is `ctx.frame_time()`.
  std::optional<SettingsAction> ui(Context& ctx, const tesk_config::AppConfig& live, const FeedStatus& feeds);
};

// Width and height of the settings window on a screen of this size.
ImVec2 settings_window_size(ImVec2 screen);

}  // namespace tesk_ui::settings
