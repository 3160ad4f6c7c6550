// Frames and teardown of the application object with the toolkit but no window.
#include "tesk_app/tesk_app.hpp"

#include "support/read_file.hpp"
#include "support/headless_window.hpp"
#include "support/home_frames.hpp"
#include "support/recording_output.hpp"
#include "support/travel_engines.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/warnings.hpp"
#include "tesk_audio/catalog.hpp"
#include "tesk_audio/router.hpp"
#include "tesk_core/eew_list.hpp"
#include "tesk_map/overlay.hpp"
#include "tesk_net/adapter/wolfx.hpp"
#include "tesk_net/bus.hpp"
#include "tesk_core/one_quake.hpp"
#include "tesk_ui/event_header.hpp"
#include "tesk_ui/i18n.hpp"
#include "tesk_ui/main_shell.hpp"
#include "tesk_ui/settings/widgets.hpp"
#include "tesk_util/geo.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <fmt/format.h>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <numbers>
#include <set>
#include <string>
#include <thread>
#include <utility>

namespace quorvel {
namespace {

using namespace std::chrono_literals;

// A headless toolkit context with the window's own fonts.
class Headless {
 public:
  Headless() : imgui_(ImGui::CreateContext()) {
    quorvel::testing::set_up_headless_window(ctx);
  }
  ~Headless() { ImGui::DestroyContext(imgui_); }

  void frame(TeskApp& app, std::chrono::steady_clock::time_point at) {
    ImGui::NewFrame();
    ctx.begin_frame(at);
    items.items.clear();
    tesk_ui::settings::ITEM_RECORDER = &items;
    app.update(ctx);
    tesk_ui::settings::ITEM_RECORDER = nullptr;
    ImGui::Render();
  }

  // A press and release of a mouse button at `at`, after a frame of hovering
  // there; one frame apart each, starting at `when`. Returns the time after.
  std::chrono::steady_clock::time_point click(TeskApp& app, std::chrono::steady_clock::time_point when, ImVec2 at,
                                              int button = 0) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = at;
    for (const bool down : {false, true, false}) {
      io.MouseDown[button] = down;
      frame(app, when);
      when += std::chrono::milliseconds(16);
    }
    // A popup opened by the click is placed in its second frame.
    frame(app, when);
    return when + std::chrono::milliseconds(16);
  }

  // The item the window last drew under `name`.
  std::optional<ImVec2> item(std::string_view name) const {
    const auto rect = items.find(name);
    if (!rect) return std::nullopt;
    return rect->GetCenter();
  }

  tesk_ui::Context ctx;
  tesk_ui::settings::ItemRecorder items;

 private:
  ImGuiContext* imgui_;
};

StartupState bare_state() {
  StartupState s;
  s.resource_root = "/nowhere";
  s.start_instant = std::chrono::steady_clock::now();
  return s;
}

TEST(TeskAppFrame, FirstFrameNeedsNoNewGlyphsAndSplashPacesFramesUntilDone) {
  Headless h;
  const auto t0 = std::chrono::steady_clock::now();
  TeskApp app(bare_state(), t0, [](std::string) {});
  h.frame(app, t0);
  // The start atlas already holds every glyph of the window's own texts, so
  // the first frame is shown rather than dropped for a rebuild.
  EXPECT_FALSE(h.ctx.fonts().needs_rebuild());
  EXPECT_GT(ImGui::GetDrawData()->TotalVtxCount, 100);
  EXPECT_EQ(h.ctx.repaint_at(), t0 + 16ms);
  EXPECT_FALSE(app.splash().done());

  h.frame(app, t0 + 5s);
  h.frame(app, t0 + 5s + 600ms);
  EXPECT_TRUE(app.splash().done());
  // Nothing moves: the idle interval of the normal profile.
  EXPECT_EQ(h.ctx.repaint_at(), t0 + 5s + 600ms + 1000ms);
}

TEST(TeskAppFrame, EventsQueuedBeforeTheWindowAreInTheStoreAfterTheFirstFrame) {
  Headless h;
  StartupState s = bare_state();
  auto [tx, rx] = tesk_net::bus::channel();
  s.hub.emplace(std::vector<tesk_net::TaskHandle>{}, std::move(rx));
  ASSERT_TRUE(tx.send(tesk_net::bus::NetEvent::Eew{test::fresh_warning("e1", 35, 139)}));
  tesk_net::bus::emit_health(tx, "wolfx", tesk_core::LinkState::Connected);
  s.config.travel.mag_spread_km = {{6.0, 9.0, 800}, {0.0, 6.0, 300}};

  const auto t0 = std::chrono::steady_clock::now();
  TeskApp app(std::move(s), t0, [](std::string) {});
  h.frame(app, t0);
  ASSERT_EQ(app.snapshot().eews.size(), 1u);
  EXPECT_EQ(app.snapshot().eews[0].event_id, "e1");
  ASSERT_EQ(app.snapshot().spread_points.size(), 2u);
  EXPECT_EQ(app.snapshot().spread_points[0].min_magnitude, 0.0);
}

using testing::straight_travel_engine;

// A JMA warning as the Wolfx decoder makes it, expecting 5弱 at its worst.
tesk_core::EewReport jma_warning(std::string id, double lat, double lon, double magnitude, double depth_km,
                                 std::int64_t origin_ms) {
  tesk_core::EewReport r;
  r.source = "wolfx-jma-eew";
  r.event_id = std::move(id);
  r.serial = 1;
  r.magnitude = magnitude;
  r.depth_km = depth_km;
  r.lon = lon;
  r.lat = lat;
  r.origin_ms = origin_ms;
  r.intensity_kind = tesk_core::IntensityKind::Jma;
  r.intensity_text = "5弱";
  r.level = 5;
  return r;
}

using testing::ray_travel_engine;

// An application fed through an event channel of the test's, with the
// straight travel tables (or the given ones), a home and a recording audio
// engine, taken past its splash.
class HomeApp {
 public:
  HomeApp(double home_lat, double home_lon, tesk_travel::TravelEngine travel = straight_travel_engine(),
          const std::function<void(StartupState&)>& adjust = {}) {
    StartupState s = bare_state();
    s.snapshot = tesk_core::AppSnapshot::empty(wall);
    auto [sender, rx] = tesk_net::bus::channel();
    tx = std::move(sender);
    testing::set_up_home(s, std::move(rx), std::move(travel), home_lat, home_lon, &played);
    t0 = s.start_instant;
    if (adjust) adjust(s);
    app = std::make_unique<TeskApp>(std::move(s), t0, [](std::string) {}, wall);
    frame_at(0ms);
    frame_at(5000ms);
    frame_at(5600ms);
  }
  void frame_at(std::chrono::milliseconds since_start) { h.frame(*app, t0 + since_start); }

  Headless h;
  tesk_util::ManualClock wall{1'760'000'000'000};
  tesk_net::bus::EventSender tx;
  std::vector<std::string> played;
  std::chrono::steady_clock::time_point t0;
  std::unique_ptr<TeskApp> app;
};

TEST(TeskAppFrame, AWarningAfterTheSplashIsFlownToCountedDownAtHomeAndTheLoopStopsOnArrival) {
  HomeApp home(36.0, 140.0);
  TeskApp& app = *home.app;
  tesk_util::ManualClock& wall = home.wall;
  const tesk_net::bus::EventSender& tx = home.tx;
  const std::vector<std::string>& played = home.played;
  Headless& h = home.h;
  const auto t0 = home.t0;
  auto frame_at = [&](std::chrono::milliseconds since_start) { home.frame_at(since_start); };
  ASSERT_TRUE(app.splash().done());
  // Nothing came: the first focus gave up.
  EXPECT_FALSE(app.follow().first_focus_pending());

  // 99 km north of home, 5 s after its origin: the S wave is 14.8 s away.
  const tesk_core::EewReport r =
      jma_warning("e1", 36.0 + 99.0 / (6371.0 * std::numbers::pi / 180.0), 140.0, 7.0, 0, wall.now_ms() - 5'000);
  ASSERT_TRUE(tx.send(tesk_net::bus::NetEvent::Eew{r}));
  frame_at(6000ms);
  EXPECT_EQ(app.snapshot().countdown_secs, 15);
  ASSERT_TRUE(app.map().flight);
  EXPECT_DOUBLE_EQ(app.map().flight->to_lon, 140.0);
  EXPECT_NEAR(app.map().flight->to_lat, r.lat, 1e-9);
  ASSERT_EQ(app.snapshot().eews.size(), 1u);
  EXPECT_EQ(app.follow().followed_event()->event_ref, app.snapshot().eews.front().event_ref);
  // A flight and a live wave: frames come fast.
  EXPECT_EQ(h.ctx.repaint_at(),
            t0 + 6000ms + std::chrono::milliseconds(tesk_config::PerformanceConfig{}.repaint_interval_ms()));

  for (int i = 1; i <= 16; ++i) {
    wall.advance_ms(1'000);
    frame_at(6000ms + std::chrono::seconds(i));
  }
  EXPECT_EQ(app.snapshot().countdown_secs, 0);
  // The issue cue, the loop started with every new second, the last ten
  // seconds spoken in order, and the loop stopped on arrival.
  std::vector<std::string> spoken;
  for (const auto& p : played) {
    if (p.starts_with("countdown/") && p != "countdown/countdown_loop.ogg") spoken.push_back(p);
  }
  EXPECT_EQ(spoken, (std::vector<std::string>{"countdown/10s.ogg", "countdown/9s.ogg", "countdown/8s.ogg",
                                              "countdown/7s.ogg", "countdown/6s.ogg", "countdown/5s.ogg",
                                              "countdown/4s.ogg", "countdown/3s.ogg", "countdown/2s.ogg",
                                              "countdown/1s.ogg", "countdown/0s.ogg"}));
  ASSERT_FALSE(played.empty());
  EXPECT_EQ(played.front(), "kova/issue.ogg");
  EXPECT_EQ(played.back(), "loop stop");
  EXPECT_EQ(std::ranges::count(played, "loop:countdown/countdown_loop.ogg"), 15);
}

// A station the user picks (the real-time card) while a warning is live is
// held in the header, and the warning's countdown goes on, shown and heard.
TEST(TeskAppFrame, AStationPickedWhileAWarningIsLiveKeepsTheCountdown) {
  HomeApp home(36.0, 140.0);
  TeskApp& app = *home.app;
  // 130 km north of home, 5 s after its origin: the S wave is about 21 s away,
  // within the last 30 s, where the ticking loop restarts every second.
  const tesk_core::EewReport r = jma_warning("e1", 36.0 + 130.0 / (6371.0 * std::numbers::pi / 180.0), 140.0, 7.0,
                                             0, home.wall.now_ms() - 5'000);
  ASSERT_TRUE(home.tx.send(tesk_net::bus::NetEvent::Eew{r}));
  tesk_core::StationSample s;
  s.code = "kmoni:AOMH05";
  s.name = "八戸市";
  s.lat = 40.51;
  s.lon = 141.49;
  s.value = 4.8;
  s.intensity_kind = tesk_core::IntensityKind::Jma;
  s.intensity_text = "5弱";
  s.level = 5;
  ASSERT_TRUE(home.tx.send(tesk_net::bus::NetEvent::Stations{"kmoni", {s}}));
  ASSERT_TRUE(home.tx.send(tesk_net::bus::NetEvent::StationClock{"kmoni", home.wall.now_ms()}));
  home.frame_at(6000ms);
  ASSERT_TRUE(app.snapshot().countdown_secs);
  const std::int32_t left = *app.snapshot().countdown_secs;
  ASSERT_NEAR(left, 21, 1);

  // The card's one tile, at the top right of the map beside the sidebar.
  const float card_x = 1280.0F - tesk_ui::sidebar_default_width(1280.0F) - 12.0F - 36.0F;
  home.h.click(app, home.t0 + 6100ms, ImVec2(card_x, 30.0F));
  ASSERT_TRUE(app.snapshot().focused());
  ASSERT_EQ(app.snapshot().focused()->event_id, "station:kmoni:AOMH05");
  const auto loops = [&] { return std::ranges::count(home.played, "loop:countdown/countdown_loop.ogg"); };
  const auto before = loops();
  for (int i = 1; i <= 5; ++i) {
    home.wall.advance_ms(1'000);
    home.frame_at(6200ms + std::chrono::seconds(i));
    EXPECT_EQ(app.snapshot().focused()->event_id, "station:kmoni:AOMH05") << i;
    EXPECT_EQ(app.snapshot().countdown_secs, left - i) << i;
  }
  EXPECT_EQ(loops() - before, 5);
}

// A new track point of a typhoon 1,500 km away: with no warning live the map
// flies to frame it; during a warning's countdown it chimes, and the map
// stays on the warning.
TEST(TeskAppFrame, ATyphoonUpdateDuringACountdownChimesButLeavesTheMapOnTheWarning) {
  HomeApp home(36.0, 140.0);
  TeskApp& app = *home.app;
  // Flights stand still: each frame shows where the last one heads.
  tesk_map::ManualMonoClock mono;
  app.map().set_clock(mono);
  const auto typhoon_at = [](double lon) {
    tesk_core::TyphoonInfo t;
    t.id = "202618";
    t.name = "Ragasa";
    t.lon = lon;
    t.lat = 21.0;
    t.power = 14;
    return t;
  };
  const auto notices = [&] { return std::ranges::count(home.played, "ui/notify.ogg"); };
  const auto flying_to_typhoon = [&] {
    return app.map().flight && std::fabs(app.map().flight->to_lat - 21.0) < 5.0;
  };
  ASSERT_TRUE(home.tx.send(tesk_net::bus::NetEvent::Typhoons{{typhoon_at(128.0)}}));
  home.frame_at(5800ms);  // the list found at start-up: silent
  app.map().flight.reset();
  app.map().zoom = 6.0;
  ASSERT_TRUE(home.tx.send(tesk_net::bus::NetEvent::Typhoons{{typhoon_at(128.5)}}));
  home.frame_at(5900ms);
  EXPECT_EQ(notices(), 1);
  EXPECT_TRUE(flying_to_typhoon()) << "no warning: the update is flown to";
  app.map().flight.reset();

  // 99 km north of home, 5 s after its origin: the countdown runs.
  const tesk_core::EewReport r =
      jma_warning("e1", 36.0 + 99.0 / (6371.0 * std::numbers::pi / 180.0), 140.0, 7.0, 0, home.wall.now_ms() - 5'000);
  ASSERT_TRUE(home.tx.send(tesk_net::bus::NetEvent::Eew{r}));
  home.frame_at(6000ms);
  ASSERT_TRUE(app.snapshot().countdown_secs);
  ASSERT_TRUE(app.map().flight);
  const double to_lon = app.map().flight->to_lon;
  const double to_lat = app.map().flight->to_lat;

  home.wall.advance_ms(1'000);
  ASSERT_TRUE(home.tx.send(tesk_net::bus::NetEvent::Typhoons{{typhoon_at(129.0)}}));
  home.frame_at(7000ms);
  EXPECT_EQ(notices(), 2);
  EXPECT_FALSE(flying_to_typhoon());
  ASSERT_TRUE(app.map().flight);
  EXPECT_DOUBLE_EQ(app.map().flight->to_lon, to_lon);
  EXPECT_DOUBLE_EQ(app.map().flight->to_lat, to_lat);
  // The request was dropped, not kept for after the warning.
  EXPECT_FALSE(app.snapshot().typhoon_camera);
}

// Home Tokyo, a warning off Ibaraki counted down there: a click on the
// typhoon card's title is the user's pick, as a list row's is. The map shows
// the typhoon in the frames after, through the count, its "0" and the ten
// seconds after, and afterwards; the next quake's count takes the map back.
TEST(TeskAppFrame, ATyphoonPickedDuringACountHoldsUntilTheNextCountStarts) {
  HomeApp home(testing::kTokyoLat, testing::kTokyoLon, straight_travel_engine(), [](StartupState& s) {
    s.config.sources.typhoon.enabled = true;
    s.config.ui.show_typhoons = true;
  });
  TeskApp& app = *home.app;
  tesk_map::ManualMonoClock mono;
  app.map().set_clock(mono);
  tesk_core::TyphoonInfo typhoon;
  typhoon.id = "202618";
  typhoon.name = "Ragasa";
  typhoon.lon = 128.5;
  typhoon.lat = 21.0;
  typhoon.power = 14;
  ASSERT_TRUE(home.tx.send(tesk_net::bus::NetEvent::Typhoons{{typhoon}}));
  auto since = 5800ms;
  const auto step = [&](std::chrono::milliseconds dt) {
    home.wall.advance_ms(dt.count());
    mono.advance(dt);
    since += dt;
    home.frame_at(since);
  };
  step(200ms);
  // About 140 km from home, 5 s after its origin: the S wave is some 23 s away.
  const tesk_core::EewReport first = jma_warning("w1", 36.40, 141.00, 6.8, 40, home.wall.now_ms() - 5'000);
  ASSERT_TRUE(home.tx.send(tesk_net::bus::NetEvent::Eew{first}));
  for (int i = 0; i < 10; ++i) step(200ms);
  ASSERT_TRUE(app.snapshot().countdown_secs);
  const auto on = [&](double lon, double lat) {
    return std::fabs(app.map().center_lon - lon) < 3.0 && std::fabs(app.map().center_lat - lat) < 3.0;
  };
  ASSERT_TRUE(on(first.lon, first.lat)) << app.map().center_lon << ", " << app.map().center_lat;

  const auto card = home.h.items.find("typhoon_card");
  ASSERT_TRUE(card);
  home.h.click(app, home.t0 + since + 50ms, ImVec2(card->GetCenter().x, card->Min.y + 13.0F));
  // Through the count, its 0 and well after: 40 s of frames.
  bool zero_passed = false;
  std::optional<std::int32_t> away_at;
  for (int i = 0; i < 200; ++i) {
    step(200ms);
    zero_passed = zero_passed || app.snapshot().countdown_secs == 0;
    // The flight there takes a moment.
    if (i >= 10 && !on(typhoon.lon, typhoon.lat) && !away_at) away_at = i;
  }
  EXPECT_TRUE(zero_passed);
  EXPECT_FALSE(away_at) << "the map left the typhoon " << *away_at * 200 << " ms after the pick, for "
                        << app.map().center_lon << ", " << app.map().center_lat;

  // A second quake near home: its count takes the map.
  const tesk_core::EewReport second = jma_warning("w2", 35.20, 140.30, 6.5, 40, home.wall.now_ms() - 3'000);
  ASSERT_TRUE(home.tx.send(tesk_net::bus::NetEvent::Eew{second}));
  for (int i = 0; i < 15; ++i) step(200ms);
  ASSERT_TRUE(app.snapshot().countdown_report);
  EXPECT_EQ(app.snapshot().countdown_report->event_id, "w2");
  EXPECT_TRUE(on(second.lon, second.lat)) << app.map().center_lon << ", " << app.map().center_lat;
}

// Two strong warnings whose S fronts are already 100 km and more across when
// they arrive, with home in Stockholm, where neither is counted down (a count
// at home holds the rotation): a few seconds after every flight to a
// warning (the first, and each rotation between the two) the focused one's
// S front lies whole inside the map beside the sidebar, in the smallest window
// as in the default one. Simulated time, 50 ms frames.
TEST(TeskAppFrame, TheSFrontIsInViewSoonAfterEveryWarningFlightAtEveryWindowSize) {
  struct Size {
    float w, h;
  };
  for (const Size size : {Size{640, 480}, Size{1280, 720}}) {
    const std::string at = fmt::format("{}x{}", size.w, size.h);
    HomeApp home(59.33, 18.07);
    TeskApp& app = *home.app;
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(size.w, size.h);
    tesk_map::ManualMonoClock mono;
    app.map().set_clock(mono);
    const tesk_travel::TravelEngine travel = straight_travel_engine();
    home.frame_at(5700ms);  // the map at its new size

    const auto warning = [&](const char* id, double lat, double lon, double magnitude) {
      tesk_core::EewReport r = jma_warning(id, lat, lon, magnitude, 40, home.wall.now_ms() - 20'000);
      r.is_warning = true;
      return r;
    };
    ASSERT_TRUE(home.tx.send(tesk_net::bus::NetEvent::Eew{warning("aomori", 41.0, 142.6, 7.2)}));
    ASSERT_TRUE(home.tx.send(tesk_net::bus::NetEvent::Eew{warning("bungo", 33.0, 132.4, 6.4)}));

    auto since = 6000ms;
    io.DeltaTime = 0.05F;
    bool flying = false;
    std::optional<std::chrono::milliseconds> landed;
    int looked = 0;
    for (int i = 0; i < 30 * 20; ++i) {
      home.frame_at(since);
      const tesk_map::MapViewport& map = app.map();
      if (map.flight) {
        flying = true;
      } else if (flying) {
        flying = false;
        landed = since;
      }
      if (landed && since - *landed == 3000ms) {
        const auto& f = app.snapshot().focused();
        ASSERT_TRUE(f.has_value()) << at;
        const double elapsed = static_cast<double>(home.wall.now_ms() - f->origin_ms) / 1000.0;
        const double front_km = travel.surface_distance_for_elapsed(true, f->depth_km, elapsed);
        const double m_per_px =
            2.0 * std::cos(f->lat * std::numbers::pi / 180.0) * std::numbers::pi * 6'371'000.0 /
            (256.0 * std::exp2(map.zoom));
        EXPECT_LE(front_km * 1000.0 / m_per_px, map.view_px / 2.0F)
            << at << ": " << f->event_id << " 3 s after landing at " << since.count() << " ms, zoom " << map.zoom
            << ", front " << front_km << " km";
        EXPECT_NEAR(map.center_lon, f->lon, 0.06) << at;
        EXPECT_NEAR(map.center_lat, f->lat, 0.06) << at;
        ++looked;
      }
      home.wall.advance_ms(50);
      mono.advance(50ms);
      since += 50ms;
    }
    // The first flight and at least two rotations.
    EXPECT_FALSE(app.snapshot().countdown_secs) << at;
    EXPECT_GE(looked, 3) << at;
    io.DeltaTime = 1.0F / 60.0F;
    io.DisplaySize = ImVec2(1280, 720);
  }

  // A warning 60 km deep that arrives before its S front reaches the surface
  // (12 s after the origin), when the front then grows faster than any zoom-out
  // of 0.28 levels a second. From that moment on, checked every second, the
  // front is in view: whole in a window smaller than the default one, and at
  // least partly (inside the circle through the corners of the map's central
  // square) in the default one, whose flights and zoom are left as they were.
  struct Young {
    float w, h;
    bool whole;
  };
  for (const Young size : {Young{640, 480, true}, Young{800, 600, true}, Young{1280, 720, false}}) {
    for (const int arrives_after_s : {0, 5, 8}) {
      const std::string at = fmt::format("{}x{}, arriving {} s after the origin", size.w, size.h, arrives_after_s);
      const tesk_travel::TravelEngine travel = ray_travel_engine();
      HomeApp home(35.68, 139.76, travel);
      TeskApp& app = *home.app;
      ImGuiIO& io = ImGui::GetIO();
      io.DisplaySize = ImVec2(size.w, size.h);
      tesk_map::ManualMonoClock mono;
      app.map().set_clock(mono);
      home.frame_at(5700ms);  // the map at its new size

      tesk_core::EewReport r =
          jma_warning("aomori", 41.0, 142.6, 7.2, 60, home.wall.now_ms() - 1'000LL * arrives_after_s);
      r.is_warning = true;
      ASSERT_TRUE(home.tx.send(tesk_net::bus::NetEvent::Eew{r}));

      auto since = 6000ms;
      io.DeltaTime = 0.05F;
      int looked = 0;
      while (home.wall.now_ms() - r.origin_ms <= 36'000) {
        home.frame_at(since);
        const std::int64_t elapsed_ms = home.wall.now_ms() - r.origin_ms;
        const double front_km = travel.surface_distance_for_elapsed(true, r.depth_km, elapsed_ms / 1000.0);
        if (elapsed_ms % 1000 == 0 && front_km > 0.0) {
          const tesk_map::MapViewport& map = app.map();
          const double m_per_px = 2.0 * std::cos(r.lat * std::numbers::pi / 180.0) * std::numbers::pi * 6'371'000.0 /
                                  (256.0 * std::exp2(map.zoom));
          const double front_px = front_km * 1000.0 / m_per_px;
          const double bound = size.whole ? map.view_px / 2.0 : map.view_px / std::numbers::sqrt2;
          EXPECT_LE(front_px, bound) << at << ": " << elapsed_ms << " ms after the origin, zoom " << map.zoom
                                     << ", front " << front_km << " km";
          EXPECT_NEAR(map.center_lon, r.lon, 0.06) << at << ", " << elapsed_ms << " ms";
          EXPECT_NEAR(map.center_lat, r.lat, 0.06) << at << ", " << elapsed_ms << " ms";
          ++looked;
        }
        home.wall.advance_ms(50);
        mono.advance(50ms);
        since += 50ms;
      }
      // Every second from 13 s to 36 s after the origin.
      EXPECT_EQ(looked, 24) << at;
      io.DeltaTime = 1.0F / 60.0F;
      io.DisplaySize = ImVec2(1280, 720);
    }
  }
}

// The travel tables the program ships, loaded once.
const tesk_travel::TravelEngine& shipped_travel_engine() {
  static const tesk_travel::TravelEngine engine = [] {
    auto e = tesk_travel::TravelEngine::load_named(
        std::filesystem::path(TESK_BUILD_RESOURCE_ROOT) / "media" / "travel", "jma2001", "ak135", true);
    EXPECT_TRUE(e.has_value());
    return e ? std::move(*e) : tesk_travel::TravelEngine{};
  }();
  return engine;
}

double flat_m_per_px(double lat, double zoom) {
  return 2.0 * std::cos(lat * std::numbers::pi / 180.0) * std::numbers::pi * 6'371'000.0 / (256.0 * std::exp2(zoom));
}

enum class Shown { Nothing, Part, Whole };

const char* shown_name(Shown s) {
  switch (s) {
    case Shown::Nothing: return "nothing";
    case Shown::Part: return "part";
    case Shown::Whole: return "whole";
  }
  return "?";
}

// How much of the circle of `km` around (lon, lat) the map shows inside
// `rect`, drawn as the wave painter draws it: a circle of the epicentre's
// scale on the flat map, the circle on the sphere up to the horizon on the
// globe. Half a point of slack for rounding.
Shown front_shown(const tesk_map::MapViewport& map, const ImRect& rect, double lon, double lat, double km) {
  const auto view = tesk_map::projection::ViewCtx::make(map.projection, rect, map.center_lon, map.center_lat, map.zoom);
  ImRect slack = rect;
  slack.Expand(0.5F);
  if (map.projection == tesk_map::projection::ProjectionMode::Flat) {
    const auto c = view.project(lon, lat);
    if (!c) return Shown::Nothing;
    const double cx = c->x;
    const double cy = c->y;
    const double r = km * 1000.0 / flat_m_per_px(lat, map.zoom);
    const double nearest = std::hypot(std::clamp<double>(cx, rect.Min.x, rect.Max.x) - cx,
                                      std::clamp<double>(cy, rect.Min.y, rect.Max.y) - cy);
    const double farthest = std::hypot(std::max(cx - rect.Min.x, rect.Max.x - cx), std::max(cy - rect.Min.y, rect.Max.y - cy));
    if (r > farthest + 0.5 || r + 0.5 < nearest) return Shown::Nothing;
    const bool whole = cx - r >= slack.Min.x && cx + r <= slack.Max.x && cy - r >= slack.Min.y && cy + r <= slack.Max.y;
    return whole ? Shown::Whole : Shown::Part;
  }
  int inside = 0;
  int samples = 0;
  for (double bearing = 0.0; bearing < 360.0; bearing += 2.0, ++samples) {
    const tesk_map::LonLat p = tesk_map::destination_point(lon, lat, km / tesk_map::kEarthRadiusKm, bearing);
    const auto at = view.project(p.lon, p.lat);
    if (at && slack.Contains(*at)) ++inside;
  }
  return inside == samples ? Shown::Whole : (inside > 0 ? Shown::Part : Shown::Nothing);
}

struct MapSize {
  float w, h;
  bool globe;
};

void PrintTo(const MapSize& s, std::ostream* os) { *os << (s.globe ? "globe " : "flat ") << s.w << "x" << s.h; }

std::string map_size_name(const ::testing::TestParamInfo<MapSize>& info) {
  return fmt::format("{}{}x{}", info.param.globe ? "Globe" : "Flat", info.param.w, info.param.h);
}

class DeepFronts : public ::testing::TestWithParam<MapSize> {};

// A strong warning in the Sea of Japan at depths from 10 to 600 km, on the
// shipped travel tables, arriving well before its S front reaches the surface,
// just before, or after it (late), and once beside a second warning the camera
// rotates to and from every 10 s. From the moment the front reaches the
// surface, or the flight to a late warning lands, every frame shows the
// epicentre in the middle of the map, and the front whole while the widest
// view can hold it at the wave zoom's fill, at least part of it until it is
// past the map's corners there: never an empty field. Flights head straight
// for the epicentre, on the globe too, so the camera does not move sideways
// once landed. Simulated time; frames 100 ms apart around the surfacing and
// around flights, 250 ms otherwise.
TEST_P(DeepFronts, FromTheMomentTheSFrontSurfacesItIsInView) {
  const MapSize size = GetParam();
  const tesk_travel::TravelEngine& travel = shipped_travel_engine();
  const double kLat = 38.5;
  const double kLon = 134.5;
  // The widest view: zoom 7 in a map 720 points high, the same ground in a
  // smaller one. The front is whole in the map while it fits there at the wave
  // zoom's fill (0.46 of the shorter side), partly until it is past the corners.
  struct Reach {
    double whole_km, past_km;
  };
  const auto widest = [](const ImRect& rect, double lat) {
    const double side = std::min(rect.GetWidth(), rect.GetHeight());
    const double zoom = 7.0 + std::min(0.0, std::log2(side / 720.0));
    const double km_per_px = flat_m_per_px(lat, zoom) / 1000.0;
    // The zoom-out stops within 0.02 levels of its target.
    return Reach{0.46 * side * km_per_px,
                 0.5 * std::hypot(rect.GetWidth(), rect.GetHeight()) * km_per_px * std::exp2(-0.02)};
  };
  const auto front_km = [&](const tesk_core::EewReport& r, double elapsed_s) {
    return tesk_map::overlay::wave_radii_km(&travel, r.depth_km, elapsed_s).s_km;
  };

  struct Scenario {
    const char* what;
    double arrives_s;  // relative to the surfacing
    bool rotation;
  };
  for (const double depth : {10.0, 60.0, 150.0, 300.0, 400.0, 600.0}) {
    double surfaces_s = 0.0;
    while (travel.surface_distance_for_elapsed(true, depth, surfaces_s) <= 0.0) surfaces_s += 0.01;
    for (const Scenario sc : {Scenario{"arriving 20 s before the front surfaces", -20.0, false},
                              Scenario{"arriving 2 s before the front surfaces", -2.0, false},
                              Scenario{"arriving 6 s after the front surfaced", 6.0, false},
                              Scenario{"rotating with a second warning", -12.0, true}}) {
      const std::string at = fmt::format("{} km deep, {}", depth, sc.what);
      HomeApp home(35.68, 139.76, travel);
      TeskApp& app = *home.app;
      ImGuiIO& io = ImGui::GetIO();
      io.DisplaySize = ImVec2(size.w, size.h);
      if (size.globe) app.map().projection = tesk_map::projection::ProjectionMode::Globe;
      tesk_map::ManualMonoClock mono;
      app.map().set_clock(mono);
      home.frame_at(5700ms);  // the map at its new size

      const double arrives_s = std::max(surfaces_s + sc.arrives_s, 0.0);
      const std::int64_t origin_ms = home.wall.now_ms() - static_cast<std::int64_t>(arrives_s * 1000.0);
      tesk_core::EewReport deep = jma_warning("deep", kLat, kLon, 7.2, depth, origin_ms);
      deep.is_warning = true;
      ASSERT_TRUE(home.tx.send(tesk_net::bus::NetEvent::Eew{deep}));
      if (sc.rotation) {
        tesk_core::EewReport other = jma_warning("aomori", 41.0, 142.6, 6.4, 40, origin_ms);
        other.is_warning = true;
        ASSERT_TRUE(home.tx.send(tesk_net::bus::NetEvent::Eew{other}));
      }

      auto since = 6000ms;
      int looked = 0;
      bool flown = false;
      while (home.wall.now_ms() - origin_ms < static_cast<std::int64_t>((surfaces_s + 40.0) * 1000.0)) {
        const double elapsed_s = static_cast<double>(home.wall.now_ms() - origin_ms) / 1000.0;
        const bool near_surfacing = elapsed_s > surfaces_s - 1.0 && elapsed_s < surfaces_s + 10.0;
        const auto step = near_surfacing || app.map().wants_anim_repaint() || !flown ? 100ms : 250ms;
        io.DeltaTime = static_cast<float>(step.count()) / 1000.0F;
        home.frame_at(since);
        const tesk_map::MapViewport& map = app.map();
        const auto& f = app.snapshot().focused();
        ASSERT_TRUE(f.has_value()) << at;
        if (map.flight) {
          flown = true;
          EXPECT_NEAR(map.flight->to_lon, f->lon, 1e-9) << at << ": a flight aimed off the epicentre";
          EXPECT_NEAR(map.flight->to_lat, f->lat, 1e-9) << at << ": a flight aimed off the epicentre";
        }
        const double front = front_km(*f, static_cast<double>(home.wall.now_ms() - f->origin_ms) / 1000.0);
        if (flown && !map.flight && front > 0.0) {
          const ImGuiWindow* central = ImGui::FindWindowByName("##central");
          ASSERT_NE(central, nullptr);
          const ImRect rect = central->Rect();
          const std::string when = fmt::format("{}: {} at {:.1f} s after its origin (surfacing {:.2f} s), zoom {:.3f}, "
                                               "centre {:.3f} {:.3f}, front {:.1f} km",
                                               at, f->event_id, elapsed_s, surfaces_s, map.zoom, map.center_lon,
                                               map.center_lat, front);
          const auto epicentre = tesk_map::projection::ViewCtx::make(map.projection, rect, map.center_lon,
                                                                     map.center_lat, map.zoom)
                                     .project(f->lon, f->lat);
          EXPECT_TRUE(epicentre && rect.Contains(*epicentre)) << when;
          EXPECT_NEAR(tesk_map::wrap_lon(map.center_lon - f->lon), 0.0, 0.06) << when;
          EXPECT_NEAR(map.center_lat, f->lat, 0.06) << when;
          const Shown shown = front_shown(map, rect, f->lon, f->lat, front);
          const Reach reach = widest(rect, f->lat);
          if (front <= reach.past_km) {
            const Shown want = front <= reach.whole_km ? Shown::Whole : Shown::Part;
            EXPECT_GE(static_cast<int>(shown), static_cast<int>(want)) << when << ", shown " << shown_name(shown);
          }
          ++looked;
        }
        home.wall.advance_ms(step.count());
        mono.advance(step);
        since += step;
      }
      EXPECT_GT(looked, 100) << at;
      io.DeltaTime = 1.0F / 60.0F;
      io.DisplaySize = ImVec2(1280, 720);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(TeskAppFrame, DeepFronts,
                         ::testing::Values(MapSize{640, 480, false}, MapSize{1280, 720, false},
                                         MapSize{1600, 900, false}, MapSize{1920, 1080, false},
                                         MapSize{640, 480, true}, MapSize{1280, 720, true}),
                         map_size_name);

// Provincial early warnings as Wolfx sends them, without a focal depth: the
// decoded report reaches the store at its position and magnitude, the header
// and the list show it without a measured depth, and the countdown at a home
// 60 km away sounds.
TEST(TeskAppFrame, ProvincialWarningsWithoutDepthAreShownAndCountedDown) {
  struct Case {
    const char* type;
    const char* fields;  // everything but the origin time
    double lat, lon, magnitude;
  };
  const Case cases[] = {
      {"sc_eew",
       R"("ID": 18571, "EventID": "SC1", "ReportNum": 1, "HypoCenter": "四川雅安市芦山县", "Latitude": 30.3,
          "Longitude": 102.9, "Magunitude": 6.1, "Depth": null, "MaxIntensity": 8)",
       30.3, 102.9, 6.1},
      {"fj_eew",
       R"("EventID": "FJ1", "ReportNum": 1, "HypoCenter": "福建漳州市海域", "Latitude": 23.6, "Longitude": 117.9,
          "Magunitude": 5.8, "isFinal": false)",
       23.6, 117.9, 5.8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    HomeApp home(c.lat + 60.0 / (6371.0 * std::numbers::pi / 180.0), c.lon);
    TeskApp& app = *home.app;
    tesk_util::ManualClock& wall = home.wall;
    ASSERT_TRUE(app.splash().done());

    // Origin 3 s ago, as the bureau writes it: China time.
    const std::time_t origin = static_cast<std::time_t>(wall.now_ms() / 1000 - 3 + 8 * 3600);
    std::tm tm{};
    gmtime_r(&origin, &tm);
    char origin_text[32];
    std::strftime(origin_text, sizeof origin_text, "%Y-%m-%d %H:%M:%S", &tm);
    tesk_config::WolfxSourceConfig wolfx;
    wolfx.sc_eew = wolfx.fj_eew = true;
    tesk_net::adapter::ingest_wolfx_frame(
        home.tx, fmt::format(R"({{"type": "{}", "OriginTime": "{}", {}}})", c.type, origin_text, c.fields), wolfx);
    home.frame_at(6000ms);

    ASSERT_EQ(app.snapshot().eews.size(), 1u);
    const tesk_core::EewReport& r = app.snapshot().eews[0];
    EXPECT_DOUBLE_EQ(r.lat, c.lat);
    EXPECT_DOUBLE_EQ(r.lon, c.lon);
    EXPECT_DOUBLE_EQ(r.magnitude, c.magnitude);
    EXPECT_TRUE(r.depth_unknown);
    // The header card and the list row show the report without pretending
    // a measured depth.
    const auto card = tesk_ui::header_card_texts(r, 0, 1);
    EXPECT_EQ(card.magnitude, fmt::format("M{:.1f}", c.magnitude));
    EXPECT_EQ(card.depth, tesk_ui::i18n::t("调查中"));
    const auto rows = tesk_core::eew_sidebar_entries(app.snapshot().eews);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].report->event_id, r.event_id);
    EXPECT_EQ(rows[0].report->depth_label(), "调查中");
    // 60 km at 5 km/s, 3 s after the origin.
    ASSERT_TRUE(app.snapshot().countdown_secs.has_value());
    EXPECT_GE(*app.snapshot().countdown_secs, 8);
    for (int i = 1; i <= 10; ++i) {
      wall.advance_ms(1'000);
      home.frame_at(6000ms + std::chrono::seconds(i));
    }
    EXPECT_TRUE(std::ranges::any_of(home.played, [](const std::string& p) { return p.starts_with("countdown/") &&
                                                                               p.ends_with("s.ogg"); }))
        << "nothing was counted down";
  }
}

// [SECTION] the countdown beside other live warnings

constexpr double kTokyoLat = 35.68;
constexpr double kTokyoLon = 139.76;
constexpr double kKmPerDegree = 6371.0 * std::numbers::pi / 180.0;
constexpr auto kStep = std::chrono::milliseconds(100);

// A warning `km` due north of Tokyo, its origin `ago_ms` before now. The
// straight tables bring its S wave to Tokyo km / 5 s after the origin.
tesk_core::EewReport near_tokyo(std::string id, double km, double magnitude, const tesk_util::Clock& wall,
                                std::int64_t ago_ms, std::string source = "wolfx-jma-eew") {
  tesk_core::EewReport r =
      jma_warning(std::move(id), kTokyoLat + km / kKmPerDegree, kTokyoLon, magnitude, 0, wall.now_ms() - ago_ms);
  r.source = std::move(source);
  return r;
}

std::int64_t arrival_ms(const tesk_core::EewReport& r, double km) {
  return r.origin_ms + static_cast<std::int64_t>(km / 5.0 * 1000.0);
}

// Whole seconds left until `arrival` at `wall_ms`, as the countdown shows them.
std::int32_t seconds_left(std::int64_t arrival, std::int64_t wall_ms) {
  const std::int64_t left_ms = std::max<std::int64_t>(arrival - wall_ms, 0);
  return static_cast<std::int32_t>((left_ms + 999) / 1000);
}

// One frame of a run: the countdown in the store, the report in the header
// and the sounds the frame played.
struct CountdownFrame {
  std::int64_t wall_ms = 0;
  std::optional<std::int32_t> secs;
  std::string focused;
  std::vector<std::string> cues;
};

// Frames every 100 ms of wall and monotonic time, from `since` on, until the
// wall clock reaches `until_ms`.
std::vector<CountdownFrame> run_until(HomeApp& home, std::chrono::milliseconds& since, std::int64_t until_ms) {
  std::vector<CountdownFrame> frames;
  while (home.wall.now_ms() < until_ms) {
    const std::size_t before = home.played.size();
    home.frame_at(since);
    const auto& snap = home.app->snapshot();
    frames.push_back({home.wall.now_ms(), snap.countdown_secs, snap.focused() ? snap.focused()->event_id : "",
                      {home.played.begin() + static_cast<std::ptrdiff_t>(before), home.played.end()}});
    home.wall.advance_ms(kStep.count());
    since += kStep;
  }
  return frames;
}

// The spoken numbers of a run, with the wall time of each.
std::vector<std::pair<int, std::int64_t>> spoken_numbers(const std::vector<CountdownFrame>& frames) {
  std::vector<std::pair<int, std::int64_t>> out;
  for (const auto& f : frames) {
    for (const auto& cue : f.cues) {
      int n = 0;
      if (std::sscanf(cue.c_str(), "countdown/%ds.ogg", &n) == 1) out.emplace_back(n, f.wall_ms);
    }
  }
  return out;
}

std::vector<int> numbers_only(const std::vector<std::pair<int, std::int64_t>>& spoken) {
  std::vector<int> out;
  for (const auto& [n, at] : spoken) out.push_back(n);
  return out;
}

// Ticking loop starts and stops in frames with from_ms <= wall < to_ms.
std::pair<int, int> loop_cues_between(const std::vector<CountdownFrame>& frames, std::int64_t from_ms,
                                      std::int64_t to_ms) {
  int starts = 0;
  int stops = 0;
  for (const auto& f : frames) {
    if (f.wall_ms < from_ms || f.wall_ms >= to_ms) continue;
    starts += static_cast<int>(std::ranges::count(f.cues, "loop:countdown/countdown_loop.ogg"));
    stops += static_cast<int>(std::ranges::count(f.cues, "loop stop"));
  }
  return {starts, stops};
}

// The last `n` seconds before `arrival`: the loop restarted once on every
// second and never stopped, then "0" said in the arrival's own frame.
void expect_ticked_to_arrival(const std::vector<CountdownFrame>& frames, std::int64_t arrival, int n,
                              const std::string& what) {
  const auto [starts, stops] = loop_cues_between(frames, arrival - 1000LL * n, arrival);
  EXPECT_EQ(starts, n) << what;
  EXPECT_EQ(stops, 0) << what;
  const auto spoken = spoken_numbers(frames);
  const auto zero = std::ranges::find_if(spoken, [&](const auto& s) {
    return s.first == 0 && s.second >= arrival && s.second < arrival + kStep.count();
  });
  EXPECT_NE(zero, spoken.end()) << what << ": no \"0\" in the frame of the arrival";
}

// Home in Tokyo, a strong warning 250 km away and a small far one in Sichuan
// 4 s later: the header stays on the near warning counted down at home, the
// countdown is shown in every frame and heard every second until the near
// wave arrives, and "0" only once; ten seconds after its 0 the header turns
// to the far one.
TEST(TeskAppFrame, ANearWarningIsCountedDownInEveryFrameAndKeepsTheHeaderFromAFarOne) {
  HomeApp home(kTokyoLat, kTokyoLon);
  auto since = 6000ms;
  const tesk_core::EewReport near = near_tokyo("aomori", 250.0, 7.2, home.wall, 2'050);
  ASSERT_TRUE(home.tx.send(tesk_net::bus::NetEvent::Eew{near}));
  auto frames = run_until(home, since, home.wall.now_ms() + 4'000);
  tesk_core::EewReport far = jma_warning("sc1", 30.3, 102.9, 3.2, 10, home.wall.now_ms() - 2'000);
  far.source = "wolfx-sc-eew";
  ASSERT_TRUE(home.tx.send(tesk_net::bus::NetEvent::Eew{far}));
  const std::int64_t arrival = arrival_ms(near, 250.0);
  const auto later = run_until(home, since, arrival + 30'000);
  frames.insert(frames.end(), later.begin(), later.end());

  bool far_in_header = false;
  for (const auto& f : frames) {
    if (f.wall_ms >= arrival + 10'000) {
      far_in_header = far_in_header || f.focused == "sc1";
      continue;
    }
    EXPECT_EQ(f.focused, "aomori") << f.wall_ms - near.origin_ms << " ms";
    if (f.wall_ms >= arrival + 1'000) continue;
    ASSERT_TRUE(f.secs) << "no countdown at " << f.wall_ms - near.origin_ms << " ms with " << f.focused
                        << " in the header";
    EXPECT_EQ(*f.secs, seconds_left(arrival, f.wall_ms)) << f.wall_ms - near.origin_ms << " ms";
  }
  EXPECT_TRUE(far_in_header) << "the header never turned to the far warning";
  EXPECT_EQ(numbers_only(spoken_numbers(frames)),
            (std::vector<int>{40, 30, 20, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
  expect_ticked_to_arrival(frames, arrival, 30, "aomori");
}

// A JMA warning and the CENC report of the same quake near Tokyo, and a far
// Sichuan warning; the JMA warning, whose wave comes 2 s before CENC's, is
// counted and cancelled. The CENC report carries the count on, whatever the
// header shows: the number shown waits for CENC's count to come down to it.
TEST(TeskAppFrame, ACancellationLeavingAFarAndANearWarningKeepsTheNearCountdown) {
  HomeApp home(kTokyoLat, kTokyoLon);
  auto since = 6000ms;
  const tesk_core::EewReport jma = near_tokyo("jma1", 240.0, 6.8, home.wall, 1'050);
  const tesk_core::EewReport cenc = near_tokyo("cenc1", 250.0, 6.6, home.wall, 1'050, "wolfx-cenc-eew");
  tesk_core::EewReport far = jma_warning("sc1", 30.3, 102.9, 3.2, 10, home.wall.now_ms() - 1'000);
  far.source = "wolfx-sc-eew";
  for (const auto& r : {jma, cenc, far}) ASSERT_TRUE(home.tx.send(tesk_net::bus::NetEvent::Eew{r}));
  auto frames = run_until(home, since, home.wall.now_ms() + 3'000);
  tesk_core::EewReport cancel = jma;
  cancel.serial = 2;
  cancel.is_cancel = true;
  ASSERT_TRUE(home.tx.send(tesk_net::bus::NetEvent::Eew{cancel}));
  const std::int64_t cancelled_at = home.wall.now_ms();
  const std::int64_t arrival = arrival_ms(cenc, 250.0);
  const auto later = run_until(home, since, arrival + 15'000);
  frames.insert(frames.end(), later.begin(), later.end());

  const std::int32_t held = seconds_left(arrival_ms(jma, 240.0), cancelled_at - kStep.count());
  for (const auto& f : frames) {
    if (f.wall_ms >= arrival + 1'000) break;
    ASSERT_TRUE(f.secs) << "no countdown at " << f.wall_ms - cenc.origin_ms << " ms with " << f.focused
                        << " in the header";
    const std::int32_t jma_left = seconds_left(arrival_ms(jma, 240.0), f.wall_ms);
    EXPECT_EQ(*f.secs, f.wall_ms < cancelled_at ? jma_left : std::min(held, seconds_left(arrival, f.wall_ms)))
        << f.wall_ms - cenc.origin_ms << " ms";
  }
  EXPECT_EQ(numbers_only(spoken_numbers(frames)),
            (std::vector<int>{40, 30, 20, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
  expect_ticked_to_arrival(frames, arrival, 30, "cenc1");
}

// Ten warnings in one second (6 JMA, 2 CENC, 2 Sichuan), two JMA events 50 km
// north and 60 km south of home: whether the near ones come first or last,
// the countdown is there from the first frame, counts the nearer wave, then
// the other, then a farther one still on its way.
TEST(TeskAppFrame, ManyWarningsAtOnceCountTheWavesThatReachHomeFirst) {
  for (const bool near_first : {true, false}) {
    SCOPED_TRACE(near_first ? "near ones first" : "near ones last");
    HomeApp home(kTokyoLat, kTokyoLon);
    auto since = 6000ms;
    const auto& wall = home.wall;
    const auto at = [&](const char* id, const char* source, double lat, double lon, double magnitude) {
      tesk_core::EewReport r = jma_warning(id, lat, lon, magnitude, 10, wall.now_ms() - 1'050);
      r.source = source;
      return r;
    };
    const tesk_core::EewReport near50 = near_tokyo("j-near50", 50.0, 5.0, wall, 1'050);
    const tesk_core::EewReport near60 = near_tokyo("j-near60", -60.0, 4.6, wall, 1'050);
    // 990 km off Hokkaido: within an M6.1's reach, so counted once the near ones have arrived.
    const tesk_core::EewReport hokkaido = near_tokyo("j-hokkaido", 990.0, 6.1, wall, 1'050);
    std::vector<tesk_core::EewReport> far = {
        hokkaido,
        at("j-kyushu", "wolfx-jma-eew", 31.6, 130.6, 3.5),  // 950 km, an M3.5 reaches 700
        at("j-okinawa", "wolfx-jma-eew", 26.2, 127.7, 4.0),
        at("j-kuril", "wolfx-jma-eew", 44.0, 148.0, 3.0),
        at("c-xinjiang", "wolfx-cenc-eew", 41.8, 86.1, 5.5),  // beyond 2000 km
        at("c-tibet", "wolfx-cenc-eew", 30.0, 90.0, 6.0),
        at("sc1", "wolfx-sc-eew", 30.3, 102.9, 3.2),
        at("sc2", "wolfx-sc-eew", 31.0, 103.4, 4.1),
    };
    std::vector<tesk_core::EewReport> batch;
    if (near_first) batch = {near50, near60};
    batch.insert(batch.end(), far.begin(), far.end());
    if (!near_first) batch.insert(batch.end(), {near60, near50});
    for (const auto& r : batch) ASSERT_TRUE(home.tx.send(tesk_net::bus::NetEvent::Eew{r}));

    const std::int64_t first = arrival_ms(near50, 50.0);
    const std::int64_t second = arrival_ms(near60, 60.0);
    const std::int64_t third = arrival_ms(hokkaido, 990.0);
    const auto frames = run_until(home, since, second + 30'000);
    for (const auto& f : frames) {
      ASSERT_TRUE(f.secs) << "no countdown at " << f.wall_ms - near50.origin_ms << " ms with " << f.focused
                          << " in the header";
      const std::int64_t next = f.wall_ms < first + 1'000 ? first : f.wall_ms < second + 1'000 ? second : third;
      EXPECT_EQ(*f.secs, seconds_left(next, f.wall_ms)) << f.wall_ms - near50.origin_ms << " ms";
    }
    // 9 s to the first wave, then 1 s to the second, each with its own 0.
    EXPECT_EQ(numbers_only(spoken_numbers(frames)), (std::vector<int>{9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 0}));
    expect_ticked_to_arrival(frames, first, 9, "the wave from 50 km");
    expect_ticked_to_arrival(frames, second, 1, "the wave from 60 km");
  }
}

// Two warnings near home: a strong one 290 km away (its S wave 58 s after
// its origin) and, 3 s later, one 75 km away (due 15 s later): the countdown
// takes the second, passes to the first once the second's wave has arrived
// and never comes back; each wave's "0" is said once, when it arrives.
TEST(TeskAppFrame, TwoNearWarningsAreCountedDownOneArrivalAfterTheOther) {
  HomeApp home(kTokyoLat, kTokyoLon);
  auto since = 6000ms;
  const tesk_core::EewReport fukushima = near_tokyo("fukushima", 290.0, 7.2, home.wall, 50);
  ASSERT_TRUE(home.tx.send(tesk_net::bus::NetEvent::Eew{fukushima}));
  auto frames = run_until(home, since, home.wall.now_ms() + 3'000);
  const tesk_core::EewReport close = near_tokyo("close", 75.0, 5.4, home.wall, 50);
  ASSERT_TRUE(home.tx.send(tesk_net::bus::NetEvent::Eew{close}));
  const std::int64_t first = arrival_ms(close, 75.0);
  const std::int64_t second = arrival_ms(fukushima, 290.0);
  ASSERT_EQ(second - first, 40'000);
  const auto later = run_until(home, since, second + 25'000);
  frames.insert(frames.end(), later.begin(), later.end());

  std::set<std::string> headers;
  for (const auto& f : frames) {
    headers.insert(f.focused);
    if (f.wall_ms >= second + 1'000) break;
    ASSERT_TRUE(f.secs) << "no countdown at " << f.wall_ms - fukushima.origin_ms << " ms";
    const bool counting_close = f.wall_ms >= close.origin_ms && f.wall_ms < first + 1'000;
    EXPECT_EQ(*f.secs, seconds_left(counting_close ? first : second, f.wall_ms))
        << f.wall_ms - fukushima.origin_ms << " ms with " << f.focused << " in the header";
  }
  EXPECT_EQ(headers, (std::set<std::string>{"fukushima", "close"})) << "the header did not rotate";
  const auto spoken = spoken_numbers(frames);
  EXPECT_EQ(numbers_only(spoken),
            (std::vector<int>{10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 30, 20, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
  expect_ticked_to_arrival(frames, first, 15, "the close wave");
  expect_ticked_to_arrival(frames, second, 30, "the strong wave");
}

// A major tsunami warning along 20 coasts.
tesk_core::TsunamiInfo major_tsunami_warning(std::int64_t now_ms) {
  tesk_core::TsunamiInfo t;
  t.title = "大津波警報";
  t.grade = "MajorWarning";
  t.source = "wolfx-jma-tsunami";
  t.issued_ms = now_ms;
  t.expire_ms = now_ms + 3'600'000;
  t.priority = 3;
  t.area_text = "宮城県";
  t.areas.push_back({"宮城県", "MajorWarning"});
  for (const char* a : {"岩手県", "福島県", "青森県太平洋沿岸", "北海道太平洋沿岸東部", "北海道太平洋沿岸中部",
                        "茨城県", "千葉県九十九里・外房", "伊豆諸島", "小笠原諸島", "相模湾・三浦半島", "静岡県",
                        "愛知県外海", "三重県南部", "和歌山県", "徳島県", "高知県", "宮崎県", "鹿児島県東部",
                        "沖縄本島地方"}) {
    t.area_text += fmt::format("、{}", a);
    t.areas.push_back({a, "Warning"});
  }
  return t;
}

// Home in Tokyo; JMA, CENC and GlobalQuake warn of one quake off Fukushima,
// GlobalQuake's origin a fraction of a second after JMA's whole second, with
// a major tsunami warning out (and, in the second case, two far quakes 2 s
// later). In a small window, with following on and off, the JMA card of the
// quake counted down at home is in the header in every frame of the
// countdown, and every other card comes into view in turn.
TEST(TeskAppHeader, TheCardOfTheQuakeCountedDownAtHomeIsAlwaysInTheHeader) {
  for (const ImVec2 size : {ImVec2(640, 480), ImVec2(800, 600)}) {
    for (const bool follow : {true, false}) {
      for (const bool five : {false, true}) {
        const std::string where =
            fmt::format("{}x{}, following {}, {} quakes", size.x, size.y, follow ? "on" : "off", five ? 5 : 3);
        SCOPED_TRACE(where);
        HomeApp home(kTokyoLat, kTokyoLon, straight_travel_engine(),
                     [&](StartupState& s) { s.config.ui.auto_follow_eew = follow; });
        ImGui::GetIO().DisplaySize = size;
        const std::int64_t second = home.wall.now_ms() / 1000 * 1000 - 1'000;
        tesk_core::EewReport jma = near_tokyo("20261214100000", 290.0, 7.2, home.wall, 0);
        jma.origin_ms = second;
        jma.is_warning = true;
        jma.place = "福島県沖";
        tesk_core::EewReport cenc = jma;
        cenc.source = "wolfx-cea";
        cenc.event_id = "cenc-20261214";
        cenc.lat += 0.1;
        cenc.magnitude = 7.0;
        tesk_core::EewReport gq = jma;
        gq.source = "gq";
        gq.event_id = "8f0c6a4e-1b2d-4c3e-9f10-2a3b4c5d6e7f";
        gq.origin_ms = second + 350;
        gq.lon += 0.2;
        std::vector<tesk_core::EewReport> quakes = {jma, cenc, gq};
        if (five) {
          tesk_core::EewReport sichuan = jma_warning("20261214100002.0001_1", 30.3, 102.9, 6.1, 10, second + 2'000);
          sichuan.source = "wolfx-cea-pr:四川";
          tesk_core::EewReport cwa = jma_warning("115001", 23.9, 121.7, 6.4, 20, second + 2'000);
          cwa.source = "wolfx-cwa-eew";
          quakes.push_back(sichuan);
          quakes.push_back(cwa);
        }
        for (const auto& r : quakes) ASSERT_TRUE(home.tx.send(tesk_net::bus::NetEvent::Eew{r}));
        ASSERT_TRUE(home.tx.send(tesk_net::bus::NetEvent::Tsunami{major_tsunami_warning(home.wall.now_ms())}));

        // A card is named by its stored quake, whose reference the store mints.
        const auto card_of = [&](const tesk_core::EewReport& r) {
          for (const auto& e : home.app->snapshot().eews) {
            if (e.source == r.source && e.event_id == r.event_id) {
              return fmt::format("event_header:quake:{}", tesk_core::cinema_event_key(e));
            }
          }
          return std::string("event_header:quake:(not stored)");
        };
        std::set<std::string> seen;
        std::size_t counted = 0;
        auto since = 6000ms;
        const std::int64_t until = home.wall.now_ms() + 40'000;
        while (home.wall.now_ms() < until) {
          home.frame_at(since);
          const auto& snap = home.app->snapshot();
          for (const auto& [name, rect] : home.h.items.items) {
            if (name.starts_with("event_header:quake:")) seen.insert(name);
          }
          if (snap.countdown_secs) {
            ++counted;
            EXPECT_TRUE(home.h.items.find(card_of(jma))) << "no JMA card at " << home.wall.now_ms() - second
                                                      << " ms, countdown " << *snap.countdown_secs;
          }
          home.wall.advance_ms(200);
          since += 200ms;
        }
        EXPECT_EQ(counted, 200U);
        std::set<std::string> all;
        for (const auto& r : quakes) all.insert(card_of(r));
        EXPECT_EQ(seen, all);
      }
    }
  }
}

// Vertices of the last frame drawn in exactly this colour.
int vertices_coloured(ImU32 colour) {
  int n = 0;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int i = 0; i < data->CmdListsCount; ++i) {
    for (const ImDrawVert& v : data->CmdLists[i]->VtxBuffer) n += v.col == colour ? 1 : 0;
  }
  return n;
}

// Height of the clock overlay in the last frame (0 when it was not drawn):
// one row per clock.
float clock_overlay_height() {
  for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
    if (w->WasActive && std::string_view(w->Name).find("countdown_hud") != std::string_view::npos) return w->Size.y;
  }
  return 0;
}

TEST(TeskAppFrame, ASaveFromTheWindowReachesTheMainWindowInTheNextFrame) {
  test::TempDir dir;
  test::ScopedEnv xdg("XDG_CONFIG_HOME", dir.dir("xdg").c_str());
  test::ScopedEnv home("HOME", dir.dir("home").c_str());
  Headless h;
  StartupState s = bare_state();
  s.config.ui.show_sidebar = false;  // the map's context menu is offered
  // The camera stays over Japan, where the home will be.
  s.config.map.default_lon = 135.0;
  s.config.map.default_lat = 35.0;
  s.config.map.default_zoom = 5.0;
  s.config.ui.auto_zoom_waves = false;
  auto [tx, rx] = tesk_net::bus::channel();
  s.hub.emplace(std::vector<tesk_net::TaskHandle>{}, std::move(rx));
  tesk_net::bus::emit_health(tx, "wolfx", tesk_core::LinkState::Connected);
  // A warning that arrives while the saving frame runs: sent from the speech
  // of a record, which the frame speaks after taking the hub's events.
  s.config.audio.tts_enabled = true;
  s.config.ui.auto_follow_eew = false;
  bool send_in_frame = false;
  const tesk_core::EewReport late = test::fresh_warning("late", 38.2, 142.1);
  auto t = s.start_instant;
  TeskApp app(std::move(s), t, [&](std::string) {
    if (send_in_frame) {
      EXPECT_TRUE(tx.send(tesk_net::bus::NetEvent::Eew{late}));
    }
    send_in_frame = false;
  });
  app.map().textures.reset();  // no GL here: the home marker is drawn as rings
  for (const auto at : {0ms, 5000ms, 5600ms}) h.frame(app, t + at);
  t += 5700ms;
  ASSERT_TRUE(app.splash().done());
  const ImVec2 on_map(500, 400);

  // No home yet: no marker, and the menu cannot fly there.
  h.frame(app, t);
  EXPECT_EQ(vertices_coloured(tesk_map::overlay::kHomeGreen), 0);
  const float one_clock = clock_overlay_height();
  ASSERT_GT(one_clock, 0.0F);
  t = h.click(app, t, on_map, 1);
  EXPECT_TRUE(h.item("map_menu:设置"));
  EXPECT_FALSE(h.item("map_menu:跳转所在地"));
  t = h.click(app, t, ImVec2(20, 700));  // closes the menu

  // The window saves a new home, scale, clock, default view and feeds.
  app.settings().open_with(app.config());
  auto& copy = *app.settings().working_copy;
  copy.local.latitude = 35.5;
  copy.local.longitude = 135.5;
  copy.ui.intensity_scale = "cn";
  copy.ui.show_nied_clock = true;
  copy.map.default_lon = 140.0;
  copy.map.default_lat = 36.0;
  copy.map.default_zoom = 9.0;
  copy.sources.wolfx.enabled = false;
  h.frame(app, t);
  t += 16ms;
  const auto save = h.item("保存全部");
  ASSERT_TRUE(save);
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = *save;
  for (const bool down : {false, true}) {
    io.MouseDown[0] = down;
    h.frame(app, t);
    t += 16ms;
  }
  tesk_core::EqRecord record;
  record.source = "p2pquake";
  record.place = "宮城県沖";
  record.magnitude = 6.5;
  record.origin_ms = late.origin_ms;  // and no position: the camera stays
  ASSERT_TRUE(tx.send(tesk_net::bus::NetEvent::Record{record}));
  send_in_frame = true;
  io.MouseDown[0] = false;
  h.frame(app, t);  // the release: the save
  t += 16ms;
  EXPECT_FALSE(send_in_frame) << "the record was not spoken in the saving frame";
  ASSERT_FALSE(app.settings().open) << app.settings().status.value_or("");
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "xdg" / "quorvel" / "settings.json"));

  // The next frames show all of it.
  h.frame(app, t);
  t += 16ms;
  EXPECT_GT(vertices_coloured(tesk_map::overlay::kHomeGreen), 0) << "no home marker";
  EXPECT_EQ(app.shell().intensity_scale, "cn");
  EXPECT_TRUE(app.shell().show_nied_clock);
  EXPECT_GT(clock_overlay_height(), one_clock) << "no Tokyo clock row";
  // The old hub's last warning is in the store and its link is forgotten.
  ASSERT_FALSE(app.snapshot().eews.empty());
  EXPECT_EQ(app.snapshot().eews[0].event_id, "late");
  EXPECT_EQ(app.snapshot().health, LinkCues::kStart);
  t = h.click(app, t, on_map, 1);
  const auto fly_home = h.item("map_menu:跳转所在地");
  ASSERT_TRUE(fly_home) << "the menu still cannot fly home";
  app.map().flight.reset();
  t = h.click(app, t, *fly_home);
  ASSERT_TRUE(app.map().flight);
  EXPECT_DOUBLE_EQ(app.map().flight->to_lon, 135.5);
  EXPECT_DOUBLE_EQ(app.map().flight->to_lat, 35.5);
  // The flight's zoom comes from the new default view.
  EXPECT_DOUBLE_EQ(app.map().flight->to_zoom, 9.0);
}

TEST(TeskAppFrame, APreferenceThatCannotBeSavedIsLoggedAsSuch) {
  test::TempDir dir;
  // The per-user folder's place is taken by a file: nothing can be written.
  test::ScopedEnv xdg("XDG_CONFIG_HOME", dir.file("xdg", "not a folder").c_str());
  test::ScopedEnv home("HOME", dir.dir("home").c_str());
  auto ring = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
  const auto previous = spdlog::default_logger();
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("capture", ring));
  {
    Headless h;
    StartupState s = bare_state();
    s.config.ui.show_sidebar = false;
    s.config.ui.show_legend = true;
    auto t = s.start_instant;
    TeskApp app(std::move(s), t, [](std::string) {});
    for (const auto at : {0ms, 5000ms, 5600ms}) h.frame(app, t + at);
    t += 5700ms;
    t = h.click(app, t, ImVec2(500, 400), 1);
    const auto hide_legend = h.item("map_menu:隐藏图例");
    ASSERT_TRUE(hide_legend);
    t = h.click(app, t, *hide_legend);
    EXPECT_FALSE(app.config().ui.show_legend);
  }
  spdlog::set_default_logger(previous);
  const auto lines = ring->last_raw();
  const auto failed = std::ranges::find_if(lines, [](const spdlog::details::log_msg_buffer& m) {
    return std::string_view(m.payload.data(), m.payload.size()).starts_with("保存侧栏/图例偏好失败: ");
  });
  ASSERT_NE(failed, lines.end()) << "no warning about the preference";
  EXPECT_EQ(failed->level, spdlog::level::warn);
  for (const auto& m : lines) {
    EXPECT_FALSE(std::string_view(m.payload.data(), m.payload.size()).starts_with("保存用户配置失败"));
  }
}

TEST(TeskAppTeardown, LiveTasksQueuedEventsAndAHungLookupEndCleanly) {
  // A server that accepts and then never answers: the WebSocket opening hangs.
  boost::asio::io_context server_io;
  boost::asio::ip::tcp::acceptor acceptor(server_io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const auto port = acceptor.local_endpoint().port();

  StartupState s = bare_state();
  s.runtime = std::make_unique<tesk_net::Runtime>();
  tesk_config::SourcesConfig sources;
  sources.tesk.enabled = false;
  sources.tesk.station_enabled = false;
  sources.stations.jma_enabled = sources.stations.snet_enabled = sources.stations.kma_enabled = false;
  sources.p2pquake.enabled = sources.fssn.enabled = sources.pancakes.enabled = sources.typhoon.enabled = false;
  sources.wolfx.cenc_eqlist = false;
  sources.wolfx.ws_urls = {"ws://127.0.0.1:" + std::to_string(port) + "/all_eew",
                           "ws://127.0.0.1:" + std::to_string(port) + "/all_eew?2"};
  s.hub.emplace(tesk_net::spawn_hub_with_assets(*s.runtime, sources, std::nullopt));
  // A name lookup that does not come back soon, on the blocking pool.
  boost::asio::post(s.runtime->blocking(), [] { std::this_thread::sleep_for(1500ms); });

  std::atomic<bool> done{false};
  std::thread accepting([&] {
    std::vector<boost::asio::ip::tcp::socket> held;
    while (!done) {
      boost::system::error_code ec;
      acceptor.non_blocking(true);
      boost::asio::ip::tcp::socket sock(server_io);
      acceptor.accept(sock, ec);
      if (!ec) held.push_back(std::move(sock));
      std::this_thread::sleep_for(5ms);
    }
  });

  {
    Headless h;
    const auto t0 = std::chrono::steady_clock::now();
    auto app = std::make_unique<TeskApp>(std::move(s), t0, [](std::string) {});
    std::this_thread::sleep_for(200ms);  // the tasks connect and queue their link states
    h.frame(app.operator*(), t0);
    std::this_thread::sleep_for(100ms);  // more link states wait in the channel
    const auto before = std::chrono::steady_clock::now();
    app.reset();
    // The hung job is not waited for to its end: it ends only after this
    // scope, so waiting for it would hang; the bound leaves a loaded
    // sanitizer build on two cores all the time it may need.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 20s);
  }
  done = true;
  accepting.join();
}

// [SECTION] one quake reported by several agencies

// A warning from `source` (a JMA, CENC, provincial or GlobalQuake feed) at
// (lat, lon), 10 km deep, on its agency's intensity scale.
tesk_core::EewReport agency_warning(std::string source, std::string id, std::uint32_t serial, double lat, double lon,
                                    double magnitude, std::int64_t origin_ms) {
  tesk_core::EewReport r = jma_warning(std::move(id), lat, lon, magnitude, 10, origin_ms);
  r.serial = serial;
  if (!source.starts_with("wolfx-jma")) {
    r.intensity_kind = tesk_core::IntensityKind::Cn;
    r.intensity_text = "Ⅶ";
    r.level = 7;
  }
  r.source = std::move(source);
  return r;
}

// When the S wave of `r` reaches home on the straight tables (5 km/s over
// the surface), rounded up to the millisecond.
std::int64_t s_arrival_ms(const tesk_core::EewReport& r, double home_lat, double home_lon) {
  const double km = tesk_util::haversine_km(r.lon, r.lat, home_lon, home_lat);
  return r.origin_ms + static_cast<std::int64_t>(std::ceil(km / 5.0 * 1000.0));
}

// A report the feeds deliver at a wall time, and the quake it is of.
struct Sent {
  std::int64_t at_ms;
  int quake;
  tesk_core::EewReport report;
};

// A frame of a scripted run, with the S arrival at home each quake known by
// then is counted to: the earliest of its agencies' current reports (of the
// warning agencies', where one reports it).
struct ScriptFrame {
  CountdownFrame shown;
  std::vector<std::optional<std::int64_t>> arrival;
};

// Frames every 100 ms until the wall clock reaches `until_ms`; each report
// is delivered before the first frame at or after its time.
std::vector<ScriptFrame> run_script(HomeApp& home, std::chrono::milliseconds& since, const std::vector<Sent>& script,
                                    double home_lat, double home_lon, std::int64_t until_ms) {
  int quakes = 0;
  for (const Sent& s : script) quakes = std::max(quakes, s.quake + 1);
  std::map<std::pair<std::string, std::string>, const Sent*> current;
  std::size_t next = 0;
  std::vector<ScriptFrame> out;
  while (home.wall.now_ms() < until_ms) {
    for (; next < script.size() && script[next].at_ms <= home.wall.now_ms(); ++next) {
      const Sent& s = script[next];
      EXPECT_TRUE(home.tx.send(tesk_net::bus::NetEvent::Eew{s.report}));
      current.insert_or_assign({s.report.source, s.report.event_id}, &s);
    }
    ScriptFrame f;
    f.arrival.resize(static_cast<std::size_t>(quakes));
    for (int q = 0; q < quakes; ++q) {
      // GlobalQuake's solutions count only where no warning agency reports the quake.
      const bool warned = std::ranges::any_of(current, [&](const auto& c) {
        return c.second->quake == q && tesk_core::issues_early_warnings(c.second->report.source);
      });
      for (const auto& [key, s] : current) {
        if (s->quake != q || (warned && !tesk_core::issues_early_warnings(s->report.source))) continue;
        const std::int64_t at = s_arrival_ms(s->report, home_lat, home_lon);
        auto& a = f.arrival[static_cast<std::size_t>(q)];
        a = a ? std::min(*a, at) : at;
      }
    }
    f.shown = run_until(home, since, home.wall.now_ms() + kStep.count()).at(0);
    out.push_back(std::move(f));
  }
  return out;
}

// The script's reports of one quake from different agencies lie as the
// program's rule for one quake reads them: origins within 5 s, epicentres
// within 30 km.
void expect_agencies_see_one_quake_alike(const std::vector<Sent>& script) {
  for (std::size_t i = 0; i + 1 < script.size(); ++i) {
    for (std::size_t j = i + 1; j < script.size(); ++j) {
      const auto& a = script[i].report;
      const auto& b = script[j].report;
      if (script[i].quake != script[j].quake || a.source == b.source) continue;
      ASSERT_LE(std::abs(a.origin_ms - b.origin_ms), 5'000);
      ASSERT_LE(tesk_util::haversine_km(a.lon, a.lat, b.lon, b.lat), 30.0);
    }
  }
}

// The countdown of a scripted run: each quake counted down to its arrival
// while it is the next to reach home, never stepping up (a later arrival
// holds the number shown until the count comes down to it), 0 for the
// second after that arrival, then never again, whatever its reports say
// later; with no quake to come nothing but 0:00. "0" is said once per quake,
// and every number is said within a frame of the start of its second (within
// half a second in the frame a quake's countdown begins).
void expect_one_countdown_per_quake(const std::vector<ScriptFrame>& frames) {
  ASSERT_FALSE(frames.empty());
  const std::size_t quakes = frames.back().arrival.size();
  std::vector<std::optional<std::int64_t>> arrived(quakes);
  std::vector<int> zeros(quakes, 0);
  std::optional<std::size_t> counted_before;
  std::int32_t shown_before = 0;
  // A count gone wrong is wrong in every frame until it is right again:
  // reported once, by its first frame and the number of frames.
  std::vector<std::string> wrong_counts;
  for (const auto& f : frames) {
    const std::int64_t wall = f.shown.wall_ms;
    const std::string when = fmt::format("at {} ms", wall - frames.front().shown.wall_ms);
    std::optional<std::size_t> counted;
    std::int64_t due = 0;
    for (std::size_t q = 0; q < quakes; ++q) {
      if (!f.arrival[q]) continue;
      if (!arrived[q] && wall >= *f.arrival[q]) arrived[q] = f.arrival[q];
      const std::int64_t at = arrived[q].value_or(*f.arrival[q]);
      if (wall >= at + 1'000) continue;
      if (!counted || at < due) {
        counted = q;
        due = at;
      }
    }
    if (counted) {
      ASSERT_TRUE(f.shown.secs) << "no countdown " << when;
      std::int32_t expected = seconds_left(due, wall);
      if (counted_before == counted) expected = std::min(expected, shown_before);
      if (*f.shown.secs != expected) {
        wrong_counts.push_back(fmt::format("{} shown for quake {} {}, {} due", *f.shown.secs, *counted, when, expected));
      }
      shown_before = *f.shown.secs;
    } else if (f.shown.secs) {
      EXPECT_EQ(*f.shown.secs, 0) << "counting again with no quake to come " << when;
    }
    for (const auto& cue : f.shown.cues) {
      int n = -1;
      if (std::sscanf(cue.c_str(), "countdown/%ds.ogg", &n) != 1) continue;
      ASSERT_TRUE(counted) << "\"" << n << "\" said with no quake to come " << when;
      const std::int64_t late = wall - (due - 1'000LL * n);
      EXPECT_GE(late, 0) << "\"" << n << "\" said early " << when;
      EXPECT_LT(late, counted_before == counted ? kStep.count() : 500) << "\"" << n << "\" said late " << when;
      if (n == 0) ++zeros[*counted];
    }
    counted_before = counted;
  }
  EXPECT_TRUE(wrong_counts.empty()) << wrong_counts.size() << " frames show the wrong count, the first: "
                                    << wrong_counts.front();
  for (std::size_t q = 0; q < quakes; ++q) EXPECT_EQ(zeros[q], 1) << "\"0\" of quake " << q;
}

// Home in Chengdu. A quake at Lushan reported by the Sichuan network and by
// CENC, their origins 4 s and their epicentres some 25 km apart; a second
// report of each moves them, so that the other agency's wave comes first; a
// third CENC report after the arrival puts its wave a few seconds later
// still. Then a smaller quake at Wenchuan 40 s later, from both agencies
// again. Each quake is counted down once, to CENC's arrival.
TEST(TeskAppCountdownOneQuake, TheSichuanNetworkAndCencCountOneQuakeDownOnce) {
  constexpr double kLat = 30.66;
  constexpr double kLon = 104.07;
  HomeApp home(kLat, kLon);
  auto since = 6000ms;
  const std::int64_t o = home.wall.now_ms() - 2'000;
  const std::string sc = "wolfx-cea-pr:四川";
  const std::string cenc = "wolfx-cea";
  const std::vector<Sent> script = {
      {o + 2'000, 0, agency_warning(sc, "SC-A", 1, 30.30, 102.90, 6.1, o)},
      {o + 2'000, 0, agency_warning(cenc, "CENC-A", 1, 30.45, 103.10, 6.0, o - 4'000)},
      {o + 3'500, 0, agency_warning(sc, "SC-A", 2, 30.40, 103.05, 6.2, o)},
      {o + 3'500, 0, agency_warning(cenc, "CENC-A", 2, 30.24, 102.82, 6.0, o - 4'000)},
      {o + 22'000, 0, agency_warning(cenc, "CENC-A", 3, 30.25, 102.83, 6.1, o - 3'000)},
      {o + 43'000, 1, agency_warning(sc, "SC-B", 1, 31.03, 103.45, 5.0, o + 40'000)},
      {o + 44'000, 1, agency_warning(cenc, "CENC-B", 1, 31.10, 103.55, 5.1, o + 37'000)},
  };
  ASSERT_NO_FATAL_FAILURE(expect_agencies_see_one_quake_alike(script));
  const auto frames = run_script(home, since, script, kLat, kLon, o + 62'000);
  expect_one_countdown_per_quake(frames);
  // The second report moved the first wave to Sichuan's epicentre; CENC's came
  // 1.3 s after it.
  ASSERT_LT(s_arrival_ms(script[2].report, kLat, kLon), s_arrival_ms(script[3].report, kLat, kLon));
}

// Home in Taipei. A quake off Hualien reported by JMA, CENC and GlobalQuake
// (origins 4 s and epicentres up to 30 km apart), JMA's and GlobalQuake's
// moved by their second reports; CENC's second report comes after the
// arrival. Ten seconds after it a quake off Kaohsiung, a JMA event of its own.
TEST(TeskAppCountdownOneQuake, JmaCencAndGlobalQuakeCountOneQuakeOffHualienDownOnce) {
  constexpr double kLat = 25.04;
  constexpr double kLon = 121.56;
  HomeApp home(kLat, kLon);
  auto since = 6000ms;
  const std::int64_t o = home.wall.now_ms() - 3'000;
  const std::string jma = "wolfx-jma-eew";
  const std::string cenc = "wolfx-cea";
  const std::string gq = "gq";
  const std::vector<Sent> script = {
      {o + 3'000, 0, agency_warning(jma, "J-A", 1, 24.00, 121.90, 6.4, o)},
      {o + 5'000, 0, agency_warning(cenc, "C-A", 1, 24.10, 121.75, 6.2, o + 3'000)},
      {o + 6'000, 0, agency_warning(gq, "G-A", 1, 23.85, 121.85, 6.0, o + 4'000)},
      {o + 8'000, 0, agency_warning(jma, "J-A", 2, 24.05, 121.95, 6.5, o)},
      {o + 8'000, 0, agency_warning(gq, "G-A", 2, 23.95, 121.80, 6.2, o + 4'000)},
      {o + 13'000, 1, agency_warning(jma, "J-B", 1, 22.60, 120.10, 6.8, o + 10'000)},
      {o + 26'000, 0, agency_warning(cenc, "C-A", 2, 24.02, 121.70, 6.3, o + 3'000)},
  };
  ASSERT_NO_FATAL_FAILURE(expect_agencies_see_one_quake_alike(script));
  const auto frames = run_script(home, since, script, kLat, kLon, o + 80'000);
  expect_one_countdown_per_quake(frames);
}

// Home in Tokyo. A JMA warning counted down is moved by its next report so
// close to home that its S wave passed there seconds ago: "0" is said at once
// and shown for a second, and never again, though the header stays on the
// warning for ten seconds after it; CENC's report of the quake, its wave
// still 8 s away by its own estimate, is not counted after that 0.
TEST(TeskAppCountdownOneQuake, AReportThatPutsTheArrivalInThePastSaysZeroOnce) {
  HomeApp home(kTokyoLat, kTokyoLon);
  auto since = 6000ms;
  const tesk_core::EewReport first = near_tokyo("moved", 150.0, 6.8, home.wall, 2'050);
  const tesk_core::EewReport cenc = near_tokyo("cenc", 160.0, 6.6, home.wall, 2'050, "wolfx-cea");
  tesk_core::EewReport far = jma_warning("sc1", 30.3, 102.9, 3.2, 10, home.wall.now_ms() - 2'000);
  far.source = "wolfx-cea-pr:四川";
  for (const auto& r : {first, cenc, far}) ASSERT_TRUE(home.tx.send(tesk_net::bus::NetEvent::Eew{r}));
  // Its wave due 30 s after the origin; moved 6.5 s before that.
  auto frames = run_until(home, since, first.origin_ms + 23'500);
  tesk_core::EewReport moved = near_tokyo("moved", 20.0, 6.8, home.wall, 0);
  moved.origin_ms = first.origin_ms;
  moved.serial = 2;
  ASSERT_TRUE(home.tx.send(tesk_net::bus::NetEvent::Eew{moved}));
  const std::int64_t moved_at = home.wall.now_ms();
  const auto later = run_until(home, since, moved_at + 40'000);
  frames.insert(frames.end(), later.begin(), later.end());

  bool back_in_header = false;
  for (const auto& f : frames) {
    if (f.wall_ms < moved_at) {
      ASSERT_TRUE(f.secs);
      EXPECT_EQ(*f.secs, seconds_left(arrival_ms(first, 150.0), f.wall_ms));
      continue;
    }
    if (f.wall_ms < moved_at + 1'000) {
      EXPECT_EQ(f.secs, 0) << f.wall_ms - moved_at << " ms after the move";
      continue;
    }
    back_in_header = back_in_header || (f.focused == "moved" && f.wall_ms > moved_at + 1'000);
    if (f.secs) {
      EXPECT_EQ(*f.secs, 0) << f.wall_ms - moved_at << " ms after the move with " << f.focused;
    }
  }
  EXPECT_TRUE(back_in_header) << "the header left the moved warning with its 0";
  const auto spoken = spoken_numbers(frames);
  EXPECT_EQ(numbers_only(spoken), (std::vector<int>{20, 10, 9, 8, 7, 0}));
  ASSERT_FALSE(spoken.empty());
  EXPECT_EQ(spoken.back().second, moved_at) << "\"0\" not said in the frame of the move";
  // The ticking stopped with the 0 and did not come back.
  const auto [starts, stops] = loop_cues_between(frames, moved_at, moved_at + 40'000);
  EXPECT_EQ(starts, 0);
  EXPECT_EQ(stops, 1);
}

// Home in Tokyo, two JMA events at once, 100 km north and 126.5 km south:
// the second wave arrives 5.3 s after the first. After the first one's 0,
// the second count's numbers are each said at the start of their second:
// its 5, whose second was 0.7 s old when the first one's 0 ended, is
// skipped, and 4, 3, 2, 1, 0 follow a second apart.
TEST(TeskAppCountdownOneQuake, ACountdownTakenOverMidSecondSaysEachNumberAtItsSecond) {
  HomeApp home(kTokyoLat, kTokyoLon);
  auto since = 6000ms;
  const std::int64_t o = home.wall.now_ms() - 50;
  const std::vector<Sent> script = {
      {o + 50, 0, agency_warning("wolfx-jma-eew", "north", 1, kTokyoLat + 100.0 / kKmPerDegree, kTokyoLon, 6.0, o)},
      {o + 50, 1, agency_warning("wolfx-jma-eew", "south", 1, kTokyoLat - 126.5 / kKmPerDegree, kTokyoLon, 6.1, o)},
  };
  const auto frames = run_script(home, since, script, kTokyoLat, kTokyoLon, o + 32'000);
  expect_one_countdown_per_quake(frames);
  std::vector<CountdownFrame> shown;
  for (const auto& f : frames) shown.push_back(f.shown);
  EXPECT_EQ(numbers_only(spoken_numbers(shown)),
            (std::vector<int>{20, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 4, 3, 2, 1, 0}));
}

}  // namespace
}  // namespace quorvel
