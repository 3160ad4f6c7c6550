// Frames and teardown of the application object with the toolkit but no window.
#include "tesk_app/tesk_app.hpp"

#include "support/recording_output.hpp"
#include "tesk_audio/catalog.hpp"
#include "tesk_audio/router.hpp"
#include "tesk_net/bus.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <numbers>
#include <thread>

namespace quorvel {
namespace {

using namespace std::chrono_literals;

// A headless toolkit context with the window's own fonts.
class Headless {
 public:
  Headless() : imgui_(ImGui::CreateContext()) {
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1280, 720);
    io.DeltaTime = 1.0F / 60.0F;
    ctx.set_fonts(tesk_ui::fonts::FontBook(TeskApp::own_texts()));
    EXPECT_TRUE(ctx.fonts().build(*io.Fonts).has_value());
    unsigned char* px = nullptr;
    int w = 0;
    int h = 0;
    io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
  }
  ~Headless() { ImGui::DestroyContext(imgui_); }

  void frame(TeskApp& app, std::chrono::steady_clock::time_point at) {
    ImGui::NewFrame();
    ctx.begin_frame(at);
    app.update(ctx);
    ImGui::Render();
  }

  tesk_ui::Context ctx;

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
  tesk_core::EewReport r;
  r.source = "wolfx-jma-eew";
  r.event_id = "e1";
  r.serial = 1;
  r.lat = 35;
  r.lon = 139;
  r.origin_ms = tesk_util::SystemClock::instance().now_ms() - 5'000;
  ASSERT_TRUE(tx.send(tesk_net::bus::NetEvent::Eew{r}));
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

// S at 5 km/s at every depth, out to 3000 km.
tesk_travel::TravelEngine straight_engine() {
  tesk_travel::TravelEngine e;
  e.primary.depths_km = {0, 700};
  e.primary.distances_km = {0, 3000};
  e.primary.p_times_s = {{0, 3000 / 7.0}, {0, 3000 / 7.0}};
  e.primary.s_times_s = {{0, 600}, {0, 600}};
  return e;
}

TEST(TeskAppFrame, AWarningAfterTheSplashIsFlownToCountedDownAtHomeAndTheLoopStopsOnArrival) {
  Headless h;
  tesk_util::ManualClock wall(1'760'000'000'000);
  StartupState s = bare_state();
  s.snapshot = tesk_core::AppSnapshot::empty(wall);
  auto [tx, rx] = tesk_net::bus::channel();
  s.hub.emplace(std::vector<tesk_net::TaskHandle>{}, std::move(rx));
  s.hub_wanted = true;
  s.travel = straight_engine();
  s.home_lat = 36.0;
  s.home_lon = 140.0;
  s.home_known = true;
  std::vector<std::string> played;
  const std::filesystem::path sound = std::filesystem::path(TESK_BUILD_RESOURCE_ROOT) / "media" / "sound";
  auto catalog = tesk_audio::catalog::SoundCatalog::load(sound / "catalog.json");
  ASSERT_TRUE(catalog.has_value());
  s.audio.emplace(std::move(*catalog), tesk_audio::router::Router(sound, "kova", "countdown"),
                  std::make_unique<testing::RecordingOutput>(&played), false, 0.8F, 1.0F);

  const auto t0 = s.start_instant;
  TeskApp app(std::move(s), t0, [](std::string) {}, wall);
  auto frame_at = [&](std::chrono::milliseconds since_start) { h.frame(app, t0 + since_start); };
  frame_at(0ms);
  frame_at(5000ms);
  frame_at(5600ms);
  ASSERT_TRUE(app.splash().done());
  // Nothing came: the first focus gave up.
  EXPECT_FALSE(app.follow().first_focus_pending());

  // 99 km north of home, 5 s after its origin: the S wave is 14.8 s away.
  tesk_core::EewReport r;
  r.source = "wolfx-jma-eew";
  r.event_id = "e1";
  r.serial = 1;
  r.magnitude = 7.0;
  r.depth_km = 0;
  r.lon = 140.0;
  r.lat = 36.0 + 99.0 / (6371.0 * std::numbers::pi / 180.0);
  r.origin_ms = wall.now_ms() - 5'000;
  r.intensity_kind = tesk_core::IntensityKind::Jma;
  r.intensity_text = "5弱";
  r.level = 5;
  ASSERT_TRUE(tx.send(tesk_net::bus::NetEvent::Eew{r}));
  frame_at(6000ms);
  EXPECT_EQ(app.snapshot().countdown_secs, 15);
  ASSERT_TRUE(app.map().flight);
  EXPECT_DOUBLE_EQ(app.map().flight->to_lon, 140.0);
  EXPECT_NEAR(app.map().flight->to_lat, r.lat, 1e-9);
  EXPECT_EQ(app.follow().followed_event()->event_id, "e1");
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
    // The hung job is not waited for to its end.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
  }
  done = true;
  accepting.join();
}

}  // namespace
}  // namespace quorvel
