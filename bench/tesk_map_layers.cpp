// The fault, coast, station, typhoon and tile layers with the shipped geodata.
//
// Targets: build_fault_mesh over the whole GEM set under 10 ms at each
// quality (the first mesh is built on the user-interface thread); a map frame
// with the basemap, faults, 2,500 stations, 5 typhoons with forecasts and a
// tsunami notice of 20 areas at 1920 x 1080 under 4 ms of CPU; a tile frame
// with every visible tile cached under 1 ms. The loaders report time and the
// process's peak memory: run one loader per process (--benchmark_filter) to
// read it.

#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/headless_map.hpp"
#include "tesk_map/fault_lines.hpp"
#include "tesk_map/map_viewport.hpp"
#include "tesk_map/station_overlay.hpp"
#include "tesk_map/tile_cache.hpp"
#include "tesk_map/tsunami_coast.hpp"
#include "tesk_map/typhoon_overlay.hpp"
#include "tesk_map/vector_basemap.hpp"

namespace {

using tesk_bench::HeadlessMap;
using tesk_bench::NullSink;

namespace fs = std::filesystem;
using namespace tesk_map;
using projection::ProjectionMode;
using projection::ViewCtx;

const fs::path kGeodata = fs::path(TESK_SOURCE_DIR) / "resources" / "geodata";
constexpr std::int64_t kShownMs = 1'700'000'001'500;  // inside the coast's shown seconds

double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

const fault_lines::FaultLods& gem() {
  static const fault_lines::FaultLods lods =
      fault_lines::load_lods(kGeodata / "faults", "global_active_faults", "global faults");
  return lods;
}

void BM_LoadFaults(benchmark::State& state) {
  for (auto _ : state) {
    fault_lines::FaultLines faults;
    faults.load_dir(kGeodata);
    benchmark::DoNotOptimize(faults.global().levels[0].segs.size());
  }
  state.counters["peak_rss_MB"] = peak_rss_mb();
}
BENCHMARK(BM_LoadFaults)->Unit(benchmark::kMillisecond);

void BM_LoadCoast(benchmark::State& state) {
  for (auto _ : state) {
    tsunami_coast::TsunamiCoast coast;
    coast.load_dir(kGeodata);
    benchmark::DoNotOptimize(coast.segs().size());
  }
  state.counters["peak_rss_MB"] = peak_rss_mb();
}
BENCHMARK(BM_LoadCoast)->Unit(benchmark::kMillisecond);

// Views: 0 Japan at 6.8, 1 the world at 2, 2 China at 4.5, 3 the globe over Japan at 5.
ViewCtx fault_view(int which) {
  const ImRect r(0, 0, 1920, 1080);
  switch (which) {
    case 0: return ViewCtx::make(ProjectionMode::Flat, r, 138.0, 36.0, 6.8);
    case 1: return ViewCtx::make(ProjectionMode::Flat, r, 100.0, 20.0, 2.0);
    case 2: return ViewCtx::make(ProjectionMode::Flat, r, 105.0, 33.0, 4.5);
    default: return ViewCtx::make(ProjectionMode::Globe, r, 138.0, 36.0, 5.0);
  }
}

void BM_BuildFaultMesh(benchmark::State& state) {
  const auto& lods = gem();
  const fault_lines::FaultLods china;
  const auto q = static_cast<PaintQuality>(state.range(0));
  const ViewCtx v = fault_view(static_cast<int>(state.range(1)));
  std::size_t vertices = 0;
  for (auto _ : state) {
    SharedMesh m = fault_lines::build_fault_mesh(lods, china, v, true, q);
    vertices = m ? m->vertex_count() : 0;
    benchmark::DoNotOptimize(m);
  }
  state.counters["vertices"] = static_cast<double>(vertices);
  static const char* kQ[] = {"eco", "balanced", "extreme"};
  static const char* kV[] = {"japan-6.8", "world-2", "china-4.5", "globe-5"};
  state.SetLabel(std::string(kQ[state.range(0)]) + " " + kV[state.range(1)]);
}
BENCHMARK(BM_BuildFaultMesh)->ArgsProduct({{0, 1, 2}, {0, 1, 2, 3}})->Unit(benchmark::kMillisecond);

struct Scene {
  std::vector<tesk_core::StationSample> stations;
  std::vector<tesk_core::TyphoonInfo> typhoons;
  tesk_core::TsunamiInfo tsunami;

  Scene() {
    // 2,500 stations over Japan, one in five felt.
    for (int i = 0; i < 2500; ++i) {
      tesk_core::StationSample s;
      s.code = "nied:" + std::to_string(i);
      s.name = "Station " + std::to_string(i);
      s.lon = 129.5 + (i % 50) * 0.24;
      s.lat = 31.0 + (i / 50) * 0.2;
      s.value = (i % 5 == 0) ? 0.5 + (i % 60) * 0.1 : -1.0;
      s.intensity_text = "3";
      stations.push_back(s);
    }
    for (int t = 0; t < 5; ++t) {
      tesk_core::TyphoonInfo ty;
      ty.id = "26" + std::to_string(t);
      ty.name = "T" + std::to_string(t);
      ty.grade = "台风";
      ty.power = 12;
      for (int k = 0; k < 30; ++k) {
        tesk_core::TyphoonTrackPoint p;
        p.lon = 125.0 + t * 3.0 + k * 0.15;
        p.lat = 15.0 + k * 0.3;
        p.grade = "强热带风暴";
        p.power = 10;
        p.time = "2026-09-01 08:00";
        ty.points.push_back(p);
      }
      auto& last = ty.points.back();
      last.radius7 = tesk_core::TyphoonQuadrants{350, 300, 250, 300};
      last.radius10 = tesk_core::TyphoonQuadrants{150, 120, 100, 0};
      last.radius12 = tesk_core::TyphoonQuadrants{60, 60, 50, 50};
      for (int f = 0; f < 5; ++f) {
        tesk_core::TyphoonForecast fc;
        fc.agency = f == 0 ? "中国" : "日本";
        for (int k = 0; k < 8; ++k) fc.points.push_back({"", "", last.lon + k * 0.5, last.lat + k * (0.4 + f * 0.05), 0});
        last.forecasts.push_back(fc);
      }
      ty.lon = last.lon;
      ty.lat = last.lat;
      typhoons.push_back(ty);
    }
    const char* areas[] = {"北海道太平洋沿岸東部", "北海道太平洋沿岸中部", "青森県太平洋沿岸", "岩手県", "宮城県",
                           "福島県", "茨城県", "千葉県九十九里・外房", "千葉県内房", "伊豆諸島", "小笠原諸島",
                           "相模湾・三浦半島", "静岡県", "愛知県外海", "三重県南部", "和歌山県", "徳島県",
                           "高知県", "宮崎県", "鹿児島県東部"};
    const char* grades[] = {"MajorWarning", "Warning", "Watch", "Forecast"};
    for (int i = 0; i < 20; ++i) tsunami.areas.push_back({areas[i], grades[i % 4]});
    tsunami.grade = "Warning";
  }

  MapFrameInput input() const {
    MapFrameInput in;
    in.now_ms = kShownMs;
    in.stations = stations;
    in.typhoons = typhoons;
    in.forecast_agency = "全部";
    in.tsunami = &tsunami;
    in.show_faults = true;
    return in;
  }
};

// Every layer of the program installed, with the shipped files.
std::unique_ptr<MapViewport> full_viewport() {
  auto vp = std::make_unique<MapViewport>();
  vp->textures = std::make_shared<NullSink>();
  auto basemap = std::make_unique<vector_basemap::VectorBasemap>();
  vector_basemap::WorldPacket world = vector_basemap::load_world_lods(kGeodata);
  vector_basemap::RegionalPacket regional = vector_basemap::build_regional_packet(kGeodata);
  basemap->set_layers(std::move(world.layer), std::move(regional.regional), std::move(regional.national));
  vp->basemap = std::move(basemap);
  auto faults = std::make_unique<fault_lines::FaultLines>();
  faults->load_dir(kGeodata);
  vp->faults = std::move(faults);
  auto coast = std::make_unique<tsunami_coast::TsunamiCoast>();
  coast->load_dir(kGeodata);
  vp->coast = std::move(coast);
  vp->station_layer = std::make_unique<overlay::StationOverlay>();
  vp->volcano_layer = std::make_unique<overlay::VolcanoOverlay>();
  vp->typhoon_layer = std::make_unique<overlay::TyphoonOverlay>();
  vp->center_lon = 136.0;
  vp->center_lat = 33.0;
  vp->zoom = 5.0;
  return vp;
}

// Arg 0: still frames (static meshes replayed); 1: a drag pans every frame.
void BM_MapFrameAllLayers(benchmark::State& state) {
  HeadlessMap gui;
  Scene scene;
  auto vp = full_viewport();
  vp->quality = static_cast<PaintQuality>(state.range(1));
  const MapFrameInput in = scene.input();
  const bool pan = state.range(0) == 1;
  // Settle: icons, first meshes, the fault rebuild taken.
  for (int i = 0; i < 3; ++i) {
    gui.frame(*vp, in);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  gui.frame(*vp, in);
  float x = 900.0f;
  float dir = 1.0f;
  if (pan) gui.frame(*vp, in, ImVec2(x, 500.0f), true);
  for (auto _ : state) {
    if (pan) {
      x += 3.0f * dir;
      if (x > 1100.0f || x < 800.0f) dir = -dir;
      gui.frame(*vp, in, ImVec2(x, 500.0f), true);
    } else {
      gui.frame(*vp, in);
    }
  }
  state.counters["vertices"] = static_cast<double>(ImGui::GetDrawData()->TotalVtxCount);
  static const char* kQ[] = {"eco", "balanced", "extreme"};
  state.SetLabel(std::string(pan ? "panning " : "still ") + kQ[state.range(1)]);
}
BENCHMARK(BM_MapFrameAllLayers)->ArgsProduct({{0, 1}, {1, 2}})->Unit(benchmark::kMicrosecond);

// Every visible tile ready: the frame is the grid, the lookups and the quads.
void BM_TileFrameCached(benchmark::State& state) {
  HeadlessMap gui;
  auto sink = std::make_shared<NullSink>();
  tile_cache::TileCache cache("http://tiles.invalid", "x", sink);
  cache.set_fetcher([](std::string, std::function<void(std::optional<tile_cache::Image>)> done) {
    done(tile_cache::Image{1, 1, {0, 0, 0, 255}});
  });
  const ImRect rect(0, 0, 1920, 1080);
  // A centre that puts the view's edges late in their tiles: 11 x 8 = 88
  // tiles, the most a 1920 x 1080 view at a whole zoom needs.
  const double world = projection::world_size(7.0);
  const double lon = projection::mercator_lon(256.0 * 110 + 960 + 200, world);
  const double lat = projection::mercator_lat(256.0 * 50 + 540 + 220, world);
  const auto paint = [&] {
    ImGui::NewFrame();
    cache.paint(*ImGui::GetBackgroundDrawList(), rect, lon, lat, 7.0);
    ImGui::Render();
  };
  for (int i = 0; i < 40 && (cache.queued() > 0 || i < 2); ++i) paint();
  const tile_cache::TileGrid g = tile_cache::tile_grid(rect, lon, lat, 7.0);
  for (auto _ : state) paint();
  state.counters["tiles"] = static_cast<double>((g.x1 - g.x0 + 1) * (g.y1 - g.y0 + 1));
  state.counters["ready"] = static_cast<double>(cache.ready_count());
}
BENCHMARK(BM_TileFrameCached)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
