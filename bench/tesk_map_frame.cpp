// One map frame as the shell draws it during a busy quake: 80 warnings on the
// map (10 of them live, with P and S fronts), 80 earthquake reports and the
// home marker, no basemap, at 1920 x 1080 in a headless toolkit context.
//
// Target: under 1 ms of CPU per frame. Also: a still frame replaying a cached
// basemap mesh of 200,000 vertices, and a pan of that mesh (the mesh moved
// by the pan distance each frame), each under 1 ms.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/headless_map.hpp"
#include "tesk_map/map_viewport.hpp"

namespace {

using tesk_bench::HeadlessMap;
using tesk_bench::NullSink;

constexpr std::int64_t kNow = 1'700'000'000'000;

tesk_travel::TravelEngine engine() {
  tesk_travel::TravelTable t;
  t.depths_km = {0.0, 100.0, 700.0};
  for (double d = 0.0; d <= 20000.0; d += 50.0) t.distances_km.push_back(d);
  std::vector<double> p;
  std::vector<double> s;
  for (double d : t.distances_km) {
    p.push_back(d / 7.5);
    s.push_back(d / 4.2);
  }
  t.p_times_s = {p, p, p};
  t.s_times_s = {s, s, s};
  tesk_travel::TravelEngine e;
  e.primary = std::move(t);
  return e;
}

struct Scene {
  std::vector<tesk_core::EewReport> markers;
  std::vector<std::size_t> numbers;  // one per marker, as the cards would number them
  std::vector<tesk_core::EewReport> live;
  std::vector<tesk_core::EqRecord> records;
  tesk_travel::TravelEngine travel = engine();

  Scene() {
    for (int i = 0; i < 80; ++i) {
      tesk_core::EewReport r;
      r.source = "wolfx-jma-eew";
      r.event_id = "event-" + std::to_string(i);
      r.place = "Offshore test region";
      r.magnitude = 4.0 + (i % 40) * 0.1;
      r.depth_km = 30;
      r.lat = 30.0 + (i % 10) * 1.0;
      r.lon = 128.0 + (i / 10) * 2.0;
      r.level = static_cast<std::uint8_t>(i % 10);
      r.origin_ms = kNow - (i < 10 ? 20'000 + i * 3'000 : 3'600'000);
      markers.push_back(r);
      numbers.push_back(markers.size());
      if (i < 10) live.push_back(r);
    }
    for (int i = 0; i < 80; ++i) {
      tesk_core::EqRecord r;
      r.place = "Record " + std::to_string(i);
      r.magnitude = 2.0 + (i % 50) * 0.1;
      r.lat = 28.0 + (i % 8) * 1.5;
      r.lon = 126.0 + (i / 8) * 2.0;
      records.push_back(r);
    }
  }

  tesk_map::MapFrameInput input() const {
    tesk_map::MapFrameInput in;
    in.focus = &live[0];
    in.marker_eews = markers;
    in.marker_numbers = numbers;
    in.wave_eews = live;
    in.travel = &travel;
    in.now_ms = kNow;
    in.records = records;
    in.home = tesk_map::LonLat{139.7, 35.7};
    return in;
  }
};

void BM_MapFrame(benchmark::State& state) {
  HeadlessMap gui;
  Scene scene;
  tesk_map::MapViewport vp;
  vp.textures = std::make_shared<NullSink>();
  vp.projection = static_cast<tesk_map::projection::ProjectionMode>(state.range(0));
  vp.zoom = 5.0;
  const auto in = scene.input();
  gui.frame(vp, in);  // first frame rasterises the icons
  for (auto _ : state) {
    gui.frame(vp, in);
  }
  state.SetLabel(state.range(0) == 0 ? "flat" : "globe");
}
BENCHMARK(BM_MapFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// A basemap that always has the same mesh of `n` vertices and, like the real
// one on the flat map, moves it by the pan distance while the view pans.
class MeshBasemap final : public tesk_map::BasemapLayer {
 public:
  explicit MeshBasemap(int vertices) {
    tesk_map::MeshBuilder b;
    for (int i = 0; i < vertices / 4; ++i) {
      const float x = static_cast<float>(i % 1900);
      const float y = static_cast<float>((i / 1900) * 7 % 1080);
      const ImVec2 line[2] = {ImVec2(x, y), ImVec2(x + 6.0f, y + 3.0f)};
      b.add_polyline(line, IM_COL32(200, 200, 204, 255), 1.2f);
    }
    mesh_ = b.finish();
  }
  bool poll() override { return false; }
  void paint(ImDrawList& painter, const tesk_map::projection::ViewCtx& view,
             const tesk_map::VectorStyle&, tesk_map::PaintQuality) override {
    if (!origin_) origin_ = view.project(0.0, 0.0);
    const auto now = view.project(0.0, 0.0);
    tesk_map::add_mesh(painter, *mesh_, ImVec2(now->x - origin_->x, now->y - origin_->y));
  }
  tesk_map::SharedMesh cached_mesh() const override { return mesh_; }
  std::uint64_t generation() const override { return 1; }
  std::size_t vertices() const { return mesh_->vertex_count(); }

 private:
  tesk_map::SharedMesh mesh_;
  std::optional<ImVec2> origin_;
};

void BM_StillFrameCachedMesh(benchmark::State& state) {
  HeadlessMap gui;
  tesk_map::MapViewport vp;
  vp.textures = nullptr;
  auto basemap = std::make_unique<MeshBasemap>(200'000);
  const auto vertices = basemap->vertices();
  vp.basemap = std::move(basemap);
  const tesk_map::MapFrameInput in;
  gui.frame(vp, in);
  gui.frame(vp, in);
  if (vp.static_meshes().empty()) state.SkipWithError("nothing cached");
  for (auto _ : state) gui.frame(vp, in);
  state.counters["vertices"] = static_cast<double>(vertices);
  state.counters["drawn"] = static_cast<double>(ImGui::GetDrawData()->TotalVtxCount);
}
BENCHMARK(BM_StillFrameCachedMesh)->Unit(benchmark::kMicrosecond);

void BM_PanFrameMesh(benchmark::State& state) {
  HeadlessMap gui;
  tesk_map::MapViewport vp;
  vp.textures = nullptr;
  vp.basemap = std::make_unique<MeshBasemap>(200'000);
  const tesk_map::MapFrameInput in;
  gui.frame(vp, in);
  gui.frame(vp, in, ImVec2(900, 500), true);
  float x = 900.0f;
  for (auto _ : state) {
    // Back and forth, so the view never leaves the world.
    x = x > 1400.0f ? 900.0f : x + 7.0f;
    gui.frame(vp, in, ImVec2(x, 500), true);
  }
  state.counters["drawn"] = static_cast<double>(ImGui::GetDrawData()->TotalVtxCount);
}
BENCHMARK(BM_PanFrameMesh)->Unit(benchmark::kMicrosecond);

// Building a mesh of `n` vertices, as the fault lines and station dots are:
// one group per short polyline, so the chunks fill a group at a time.
void BM_BuildMesh(benchmark::State& state) {
  for (auto _ : state) {
    MeshBasemap basemap(static_cast<int>(state.range(0)));
    benchmark::DoNotOptimize(basemap.vertices());
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_BuildMesh)->Arg(20'000)->Arg(200'000)->Unit(benchmark::kMillisecond)->Complexity();

// The replay alone, without the rest of the frame.
void BM_AddMesh(benchmark::State& state) {
  HeadlessMap gui;
  MeshBasemap basemap(200'000);
  const auto mesh = basemap.cached_mesh();
  ImGui::NewFrame();
  ImDrawList list(ImGui::GetDrawListSharedData());
  float dx = 0.0f;
  for (auto _ : state) {
    list._ResetForNewFrame();
    list.PushClipRectFullScreen();
    list.PushTextureID(ImGui::GetIO().Fonts->TexID);
    tesk_map::add_mesh(list, *mesh, ImVec2(dx, 0.0f));
    dx += 1.0f;
    benchmark::DoNotOptimize(list.VtxBuffer.Data);
  }
  ImGui::Render();
}
BENCHMARK(BM_AddMesh)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
