// The application object's frame work without drawing.
//
// Targets: a burst of 2,000 mixed events (with station batches of 2,500
// samples) taken in one frame within 50 ms; one frame's intake and upkeep
// with 80 warnings (10 live), 80 records, 2,500 stations and 40 volcano
// notices within 1 ms, with following among the live warnings and the
// countdown at home. And a whole frame of the window (intake, upkeep,
// the map with the vector basemap and wave circles, the header, the
// countdown and the list) with one live warning and with five, at 1280 x
// 720 in a headless toolkit context: what the main thread spends a frame
// during a quake, less the renderer's own work.

#include <benchmark/benchmark.h>

#include "tesk_app/intake.hpp"
#include "tesk_app/map_layers.hpp"
#include "tesk_app/tesk_app.hpp"
#include "tesk_net/bus.hpp"
#include "tesk_ui/basemap_progress.hpp"

#include <imgui.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using tesk_net::bus::NetEvent;

const char* const kSources[] = {"wolfx-jma-eew", "jma", "p2pquake", "wolfx-cenc-eew",
                                "cea-pr:Hubei",  "cwa", "kma",      "fssn-cea"};

tesk_core::EewReport warning(int i, std::int64_t origin_ms) {
  tesk_core::EewReport r;
  r.source = kSources[i % 8];
  r.event_id = "event-" + std::to_string(i);
  r.serial = static_cast<std::uint32_t>(1 + i % 5);
  r.place = "Offshore test region";
  r.magnitude = 4.0 + (i % 30) * 0.1;
  r.depth_km = 30;
  r.lat = 20.0 + (i % 40) * 0.9;
  r.lon = 100.0 + (i / 40) * 5.0;
  r.origin_ms = origin_ms;
  r.intensity_text = "4";
  r.level = 4;
  return r;
}

tesk_core::EqRecord record(int i, std::int64_t origin_ms) {
  tesk_core::EqRecord r;
  r.source = i % 2 ? "wolfx-cenc" : "wolfx-jma";
  r.place = "Region " + std::to_string(i);
  r.time_text = std::to_string(origin_ms);
  r.magnitude = 3.0 + (i % 40) * 0.1;
  r.lat = 25.0 + (i % 20);
  r.lon = 100.0 + (i % 30);
  r.origin_ms = origin_ms;
  return r;
}

std::vector<tesk_core::StationSample> stations(int n, int seed) {
  std::vector<tesk_core::StationSample> out;
  out.reserve(n);
  for (int i = 0; i < n; ++i) {
    tesk_core::StationSample st;
    st.code = "S" + std::to_string(i);
    st.name = "Station " + std::to_string(i);
    st.intensity_text = "1";
    st.lat = 30.0 + (i % 100) * 0.1;
    st.lon = 130.0 + (i / 100) * 0.1;
    st.value = ((i * 37 + seed) % 60) * 0.1 - 1.0;
    st.level = static_cast<std::uint8_t>((i + seed) % 5);
    out.push_back(std::move(st));
  }
  return out;
}

tesk_core::VolcanoNotice volcano(int i, std::int64_t issued_ms) {
  tesk_core::VolcanoNotice v;
  v.source = "pancakes-jma-volcano";
  v.name = "Volcano " + std::to_string(i);
  v.title = "噴火速報";
  v.time_text = std::to_string(issued_ms);
  v.issued_ms = issued_ms;
  v.lat = 30.0 + i * 0.2;
  v.lon = 130.0 + i * 0.2;
  return v;
}

// 2,000 events: warnings and their updates, records, link states, station
// batches of 2,500 samples and their clocks, volcano notices.
std::vector<NetEvent> burst(std::int64_t now) {
  std::vector<NetEvent> out;
  out.reserve(2000);
  for (int i = 0; out.size() < 2000; ++i) {
    switch (i % 10) {
      case 0:
      case 1:
      case 2:
      case 3:
        out.emplace_back(NetEvent::Eew{warning(i % 300, now - 10'000 - i)});
        break;
      case 4:
      case 5:
        out.emplace_back(NetEvent::Record{record(i % 200, now - 60'000 * (i % 50))});
        break;
      case 6:
        out.emplace_back(NetEvent::Health{"wolfx", i % 3 ? tesk_core::LinkState::Connected
                                                          : tesk_core::LinkState::Connecting});
        break;
      case 7:
        if (i % 200 == 7) {
          out.emplace_back(NetEvent::Stations{"kmoni", stations(2500, i)});
        } else {
          out.emplace_back(NetEvent::StationClock{"kmoni", now - 1000});
        }
        break;
      default:
        out.emplace_back(NetEvent::Volcano{volcano(i % 40, now - 3'600'000)});
        break;
    }
  }
  return out;
}

void BM_DrainBurstOf2000(benchmark::State& state) {
  spdlog::set_level(spdlog::level::off);
  tesk_util::ManualClock clock(1'760'000'000'000);
  tesk_config::AudioConfig audio_config;
  tesk_config::FiltersConfig filters;
  const quorvel::IntakeContext ctx{.audio = nullptr,
                                   .audio_config = &audio_config,
                                   .filters = &filters,
                                   .splash_over = true,
                                   .speak = {},
                                   .clock = &clock};
  std::size_t batches = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto [tx, rx] = tesk_net::bus::channel();
    for (auto& e : burst(clock.now_ms())) tx.send(std::move(e));
    tesk_net::NetHub hub({}, std::move(rx));
    // No travel tables: the store's S waves run at 4 km/s.
    tesk_core::AppSnapshot snapshot = tesk_core::AppSnapshot::empty(clock);
    quorvel::IntakeMemory memory;
    state.ResumeTiming();
    benchmark::DoNotOptimize(quorvel::drain_events(hub, snapshot, ctx, memory));
    batches += 1;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(batches) * 2000);
}
BENCHMARK(BM_DrainBurstOf2000)->Unit(benchmark::kMillisecond);

void BM_FrameBookkeepingBusyStore(benchmark::State& state) {
  spdlog::set_level(spdlog::level::off);
  const auto& clock = tesk_util::SystemClock::instance();
  const std::int64_t now = clock.now_ms();
  quorvel::StartupState s;
  s.snapshot = tesk_core::AppSnapshot::empty(clock);
  for (int i = 0; i < 80; ++i) {
    s.snapshot.upsert_eew(warning(i, now - (i < 10 ? 5'000 + i * 1'000 : 3'600'000 + i * 60'000)));
    s.snapshot.upsert_record(record(i, now - 60'000 * i));
  }
  s.snapshot.merge_stations("kmoni", stations(2500, 1));
  for (int i = 0; i < 40; ++i) s.snapshot.upsert_volcano(volcano(i, now - 3'600'000));
  s.config.travel.mag_spread_km = {{0.0, 5.0, 300}, {5.0, 7.0, 600}, {7.0, 10.0, 1000}};
  auto [tx, rx] = tesk_net::bus::channel();
  s.hub.emplace(std::vector<tesk_net::TaskHandle>{}, std::move(rx));
  s.config.audio.tts_enabled = true;
  // The travel tables and a home: the live-wave test, following and the
  // countdown run as in the program.
  auto travel = tesk_travel::TravelEngine::load_named(std::filesystem::path(TESK_BUILD_RESOURCE_ROOT) / "media" / "travel",
                                                      s.config.travel.primary, s.config.travel.fallback,
                                                      s.config.travel.linear_last_resort);
  if (travel) s.travel = std::move(*travel);
  s.home_lat = 35.0;
  s.home_lon = 120.0;
  s.home_known = true;
  s.hub_wanted = true;
  s.start_instant = std::chrono::steady_clock::now() - std::chrono::seconds(10);
  quorvel::TeskApp app(std::move(s), std::chrono::steady_clock::now(), [](std::string) {});
  for (auto _ : state) {
    app.bookkeeping(std::chrono::steady_clock::now());
    benchmark::DoNotOptimize(app.snapshot().eews.data());
  }
}
BENCHMARK(BM_FrameBookkeepingBusyStore)->Unit(benchmark::kMicrosecond);

// A JMA warning off the Tohoku coast, as the Wolfx decoder makes it.
tesk_core::EewReport live_warning(int i, std::int64_t origin_ms) {
  tesk_core::EewReport r;
  r.source = "wolfx-jma-eew";
  r.event_id = "live-" + std::to_string(i);
  r.serial = 3;
  r.place = i % 2 ? "宮城県沖" : "福島県沖";
  r.magnitude = 6.0 + i * 0.3;
  r.depth_km = 40;
  r.lat = 37.5 + i * 0.4;
  r.lon = 141.6 + i * 0.2;
  r.origin_ms = origin_ms - i * 1'500;
  r.intensity_kind = tesk_core::IntensityKind::Jma;
  r.intensity_text = "5弱";
  r.level = 5;
  return r;
}

// The window's program drawn headless: its fonts, its map layers from the
// shipped resources, a home at Sendai and the travel tables, past the
// splash with the basemap loaded and `live` warnings on their way in.
class LiveWindow {
 public:
  using Clock = std::chrono::steady_clock;

  explicit LiveWindow(int live) : imgui_(ImGui::CreateContext()) {
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1280, 720);
    io.DeltaTime = 1.0F / 30.0F;
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    ctx_.set_fonts(tesk_ui::fonts::FontBook(quorvel::TeskApp::own_texts()));
    build_fonts();

    const std::filesystem::path root = TESK_BUILD_RESOURCE_ROOT;
    quorvel::StartupState s;
    s.resource_root = root;
    s.geodata_dir = root / "geodata";
    s.media_dir = root / "media";
    s.snapshot = tesk_core::AppSnapshot::empty(wall_);
    auto travel = tesk_travel::TravelEngine::load_named(root / "media" / "travel", s.config.travel.primary,
                                                        s.config.travel.fallback, s.config.travel.linear_last_resort);
    if (travel) s.travel = std::move(*travel);
    s.home_lat = 38.27;
    s.home_lon = 140.87;
    s.home_known = true;
    s.hub_wanted = true;
    auto [tx, rx] = tesk_net::bus::channel();
    s.hub.emplace(std::vector<tesk_net::TaskHandle>{}, std::move(rx));
    quorvel::apply_map_layers(s.shell.map, s.config, s.geodata_dir);
    start_ = Clock::now();
    s.start_instant = start_;
    at_ = start_;
    app_ = std::make_unique<quorvel::TeskApp>(std::move(s), start_, [](std::string) {}, wall_);

    // Past the splash, with the basemap loaded (on its own thread).
    frame_after(std::chrono::milliseconds(0));
    frame_after(std::chrono::milliseconds(5000));
    frame_after(std::chrono::milliseconds(600));
    for (int i = 0; i < 600 && app_->shell().basemap.status != tesk_ui::BasemapLoad::Done; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      frame_after(std::chrono::milliseconds(50));
    }
    if (app_->shell().basemap.status != tesk_ui::BasemapLoad::Done) std::fprintf(stderr, "basemap not loaded\n");
    // Taken at the next frame, the first one timed: the camera then flies
    // to the warnings and steps out as their waves spread.
    for (int i = 0; i < live; ++i) tx.send(tesk_net::bus::NetEvent::Eew{live_warning(i, wall_.now_ms() - 4'000)});
  }
  ~LiveWindow() {
    app_.reset();
    ImGui::DestroyContext(imgui_);
  }
  LiveWindow(const LiveWindow&) = delete;
  LiveWindow& operator=(const LiveWindow&) = delete;

  // One frame 33 ms after the last, as the warning's repaint pace has it.
  // Never inlined, so that a profile can tell the timed frames apart.
  [[gnu::noinline]] void timed_frame() { frame_after(std::chrono::milliseconds(33)); }

 private:
  void build_fonts() {
    ImGuiIO& io = ImGui::GetIO();
    if (!ctx_.fonts().build(*io.Fonts)) std::fprintf(stderr, "font atlas not built\n");
    unsigned char* px = nullptr;
    int w = 0;
    int h = 0;
    io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
  }

  void frame_after(std::chrono::milliseconds step) {
    at_ += step;
    wall_.advance_ms(step.count());
    // As the window does between frames: new glyphs join the atlas.
    if (ctx_.fonts().needs_rebuild()) build_fonts();
    ImGui::NewFrame();
    ctx_.begin_frame(at_);
    app_->update(ctx_);
    ImGui::Render();
  }

  ImGuiContext* imgui_;
  tesk_ui::Context ctx_;
  tesk_util::ManualClock wall_{1'760'000'000'000};
  Clock::time_point start_;
  Clock::time_point at_;
  std::unique_ptr<quorvel::TeskApp> app_;
};

void BM_WindowFrameLiveWarnings(benchmark::State& state) {
  spdlog::set_level(spdlog::level::off);
  LiveWindow window(static_cast<int>(state.range(0)));
  for (auto _ : state) window.timed_frame();
  const ImDrawData* draw = ImGui::GetDrawData();
  state.counters["vertices"] = draw ? draw->TotalVtxCount : 0;
  state.counters["indices"] = draw ? draw->TotalIdxCount : 0;
}
// A fixed number of frames: the first 10 s of the warnings' life at 30
// frames a second (their arrival, the camera's flight and its steps out),
// the same frames whatever the machine's speed.
BENCHMARK(BM_WindowFrameLiveWarnings)->Arg(1)->Arg(5)->Iterations(300)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
