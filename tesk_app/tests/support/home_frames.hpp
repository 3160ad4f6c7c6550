#pragma once
// The window's program at a home, past its splash, fed through the test's own
// event channel and wall clock, with speech on and every sound and spoken
// text recorded; frames 100 ms apart. No window: a headless toolkit.

#include "support/headless_window.hpp"
#include "support/recording_output.hpp"
#include "tesk_app/tesk_app.hpp"
#include "tesk_audio/catalog.hpp"
#include "tesk_audio/router.hpp"
#include "tesk_core/eew_list.hpp"
#include "tesk_net/bus.hpp"
#include "tesk_ui/event_header.hpp"
#include "tesk_ui/live_waves.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quorvel::testing {

using namespace std::chrono_literals;

inline constexpr double kTokyoLat = 35.68;
inline constexpr double kTokyoLon = 139.76;
inline constexpr std::chrono::milliseconds kStep{100};
inline constexpr std::int64_t kStartMs = 1'765'680'000'000;  // 2025-12-14 02:40 UTC

// Fits a start-up state to a home: events from `rx`, the travel tables
// `travel`, and an audio engine that records every sound it plays in
// `played`.
inline void set_up_home(StartupState& s, tesk_net::bus::EventReceiver rx, tesk_travel::TravelEngine travel,
                        double home_lat, double home_lon, std::vector<std::string>* played) {
  s.hub.emplace(std::vector<tesk_net::TaskHandle>{}, std::move(rx));
  s.hub_wanted = true;
  s.travel = std::move(travel);
  s.home_lat = home_lat;
  s.home_lon = home_lon;
  s.home_known = true;
  const std::filesystem::path sound = std::filesystem::path(TESK_BUILD_RESOURCE_ROOT) / "media" / "sound";
  auto catalog = tesk_audio::catalog::SoundCatalog::load(sound / "catalog.json");
  EXPECT_TRUE(catalog.has_value());
  if (catalog) {
    s.audio.emplace(std::move(*catalog), tesk_audio::router::Router(sound, "kova", "countdown"),
                    std::make_unique<RecordingOutput>(played), false, 0.8F, 1.0F);
  }
}

// The window's program at a home (Tokyo unless given), past its splash, fed through the test's
// channel, with speech on and every sound and spoken text recorded.
class HomeFrames {
 public:
  // `queued`: reports the feeds deliver before the window's first frame.
  explicit HomeFrames(tesk_travel::TravelEngine travel, double home_lat = kTokyoLat, double home_lon = kTokyoLon,
                 const std::vector<tesk_core::EewReport>& queued = {})
      : travel_(travel), imgui_(ImGui::CreateContext()) {
    set_up_headless_window(ctx_);

    StartupState s;
    s.resource_root = "/nowhere";
    s.start_instant = std::chrono::steady_clock::now();
    s.snapshot = tesk_core::AppSnapshot::empty(wall);
    auto [sender, rx] = tesk_net::bus::channel();
    tx_ = std::move(sender);
    for (const tesk_core::EewReport& r : queued) EXPECT_TRUE(tx_.send(tesk_net::bus::NetEvent::Eew{r}));
    set_up_home(s, std::move(rx), std::move(travel), home_lat, home_lon, &played);
    s.config.audio.tts_enabled = true;
    t0_ = s.start_instant;
    app = std::make_unique<TeskApp>(
        std::move(s), t0_, [this](std::string text) { spoken.push_back(std::move(text)); }, wall);
    frame_at(0ms);
    frame_at(5000ms);
    frame_at(5600ms);
    EXPECT_TRUE(app->splash().done());
    since_ = 6000ms;
  }
  ~HomeFrames() {
    app.reset();
    ImGui::DestroyContext(imgui_);
  }
  HomeFrames(const HomeFrames&) = delete;
  HomeFrames& operator=(const HomeFrames&) = delete;

  void send(const tesk_core::EewReport& r) { ASSERT_TRUE(tx_.send(tesk_net::bus::NetEvent::Eew{r})); }
  void send(const tesk_core::EqRecord& r) { ASSERT_TRUE(tx_.send(tesk_net::bus::NetEvent::Record{r})); }

  // One frame, then wall and monotonic time move on by one step (`by`).
  void step(std::chrono::milliseconds by = kStep) {
    frame_at(since_);
    wall.advance_ms(by.count());
    since_ += by;
  }

  // The warnings the event header shows now, one card each.
  std::vector<std::string> header_ids() const {
    std::vector<std::string> out;
    for (const tesk_core::EewReport* r : tesk_ui::header_live_eews(app->snapshot(), &travel_, wall.now_ms(), wall)) {
      out.push_back(r->event_id);
    }
    return out;
  }

  // The warnings list's rows, top to bottom.
  std::vector<std::string> row_ids() const {
    std::vector<std::string> out;
    for (const auto& e : tesk_core::eew_sidebar_entries(app->snapshot().eews, wall)) out.push_back(e.report->event_id);
    return out;
  }

  // The id of the stored report of the quake the camera follows; empty when
  // it follows none or the store no longer holds it.
  std::string followed_id() const {
    const auto& followed = app->follow().followed_event();
    if (!followed) return {};
    const auto& eews = app->snapshot().eews;
    const auto it = std::ranges::find(eews, followed->event_ref, &tesk_core::EewReport::event_ref);
    return it == eews.end() ? std::string() : it->event_id;
  }

  // The warnings the map marks and draws waves for.
  std::size_t markers() const {
    return tesk_ui::live_wave_eews_travel(app->snapshot().eews, &travel_, wall.now_ms(),
                                          app->snapshot().spread_points, wall)
        .size();
  }

  tesk_util::ManualClock wall{kStartMs};
  std::vector<std::string> played;
  std::vector<std::string> spoken;
  std::unique_ptr<TeskApp> app;

 private:
  void frame_at(std::chrono::milliseconds since_start) {
    ImGui::NewFrame();
    ctx_.begin_frame(t0_ + since_start);
    app->update(ctx_);
    ImGui::Render();
  }

  tesk_travel::TravelEngine travel_;
  ImGuiContext* imgui_;
  tesk_ui::Context ctx_;
  tesk_net::bus::EventSender tx_;
  std::chrono::steady_clock::time_point t0_;
  std::chrono::milliseconds since_{0};
};

// The countdown numbers among the cues played, in the order they were said.
inline std::vector<int> spoken_numbers(const std::vector<std::string>& played) {
  std::vector<int> out;
  for (const auto& p : played) {
    int n = 0;
    if (std::sscanf(p.c_str(), "countdown/%ds.ogg", &n) == 1) out.push_back(n);
  }
  return out;
}

}  // namespace quorvel::testing
