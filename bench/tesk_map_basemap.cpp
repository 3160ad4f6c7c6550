// The vector basemap with the shipped geodata: the loader's two packets, and
// the painter's rebuilds, pans and still frames at 1920 × 1080, and the
// national outline dissolved from a fan of triangles sharing one apex (the
// time should grow in proportion to the triangles).
//
// Peak memory: the process's maximum resident set after the benchmark, so run
// one loader benchmark per process (--benchmark_filter) to read it.

#include <sys/resource.h>

#include <filesystem>
#include <memory>

#include <benchmark/benchmark.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "tesk_map/basemap_geography.hpp"
#include "tesk_map/vector_basemap.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tesk_map;
using namespace tesk_map::vector_basemap;

const fs::path kGeodata = fs::path(TESK_SOURCE_DIR) / "resources" / "geodata";

double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_LoadWorldPacket(benchmark::State& state) {
  for (auto _ : state) {
    WorldPacket world = load_world_lods(kGeodata);
    benchmark::DoNotOptimize(world.rings);
  }
  state.counters["peak_rss_MB"] = peak_rss_mb();
}
BENCHMARK(BM_LoadWorldPacket)->Unit(benchmark::kMillisecond);

void BM_LoadRegionalPacket(benchmark::State& state) {
  for (auto _ : state) {
    RegionalPacket regional = build_regional_packet(kGeodata);
    benchmark::DoNotOptimize(regional.rings);
  }
  state.counters["peak_rss_MB"] = peak_rss_mb();
}
BENCHMARK(BM_LoadRegionalPacket)->Unit(benchmark::kMillisecond);

// A toolkit context without a window, one frame open; the basemap loaded once.
struct Scene {
  Scene() {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1920, 1080);
    io.DeltaTime = 1.0f / 60.0f;
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    unsigned char* pixels = nullptr;
    int w = 0;
    int h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(1)));
    ImGui::NewFrame();
    WorldPacket world = load_world_lods(kGeodata);
    RegionalPacket regional = build_regional_packet(kGeodata);
    basemap.set_layers(std::move(world.layer), std::move(regional.regional), std::move(regional.national));
  }
  // The frame's draw list, emptied as the toolkit does each frame (keeping
  // its buffers).
  ImDrawList& frame_list() {
    if (!list) list = std::make_unique<ImDrawList>(ImGui::GetDrawListSharedData());
    list->_ResetForNewFrame();
    list->Flags = ImDrawListFlags_AllowVtxOffset | ImDrawListFlags_AntiAliasedLines;
    list->PushClipRectFullScreen();
    list->PushTextureID(ImGui::GetIO().Fonts->TexID);
    return *list;
  }
  VectorBasemap basemap;
  std::unique_ptr<ImDrawList> list;
};

Scene& scene() {
  static Scene s;
  return s;
}

const ImRect kRect(0, 0, 1920, 1080);

projection::ViewCtx view(projection::ProjectionMode mode, double lon, double lat, double zoom) {
  return projection::ViewCtx::make(mode, kRect, lon, lat, zoom);
}

// Alternating the pixel density by 0.01 changes the key: every paint rebuilds.
void rebuild(benchmark::State& state, const projection::ViewCtx& v, PaintQuality q) {
  Scene& s = scene();
  float ppp = 1.0f;
  for (auto _ : state) {
    ppp = ppp == 1.0f ? 1.01f : 1.0f;
    s.basemap.paint_at(s.frame_list(), ppp, v, kDarkVectorStyle, q);
  }
  state.counters["vertices"] = static_cast<double>(s.basemap.cached_mesh() ? s.basemap.cached_mesh()->vertex_count() : 0);
}

void BM_FlatRebuildZoom2(benchmark::State& state) {
  rebuild(state, view(projection::ProjectionMode::Flat, 135.0, 35.0, 2.0), PaintQuality::Balanced);
}
BENCHMARK(BM_FlatRebuildZoom2)->Unit(benchmark::kMillisecond);

void BM_FlatRebuildZoom9(benchmark::State& state) {
  rebuild(state, view(projection::ProjectionMode::Flat, 139.7, 35.7, 9.0), PaintQuality::Balanced);
}
BENCHMARK(BM_FlatRebuildZoom9)->Unit(benchmark::kMillisecond);

void BM_GlobeRebuildZoom3(benchmark::State& state) {
  rebuild(state, view(projection::ProjectionMode::Globe, 135.0, 35.0, 3.0), PaintQuality::Balanced);
}
BENCHMARK(BM_GlobeRebuildZoom3)->Unit(benchmark::kMillisecond);

// Every frame a 30 px pan: the cached mesh moves.
void BM_FlatPan(benchmark::State& state) {
  Scene& s = scene();
  const auto a = view(projection::ProjectionMode::Flat, 120.0, 30.0, static_cast<double>(state.range(0)));
  const LonLat c = a.pan_by_delta(ImVec2(30.0f, 0.0f));
  const auto b = view(projection::ProjectionMode::Flat, c.lon, c.lat, static_cast<double>(state.range(0)));
  bool flip = false;
  s.basemap.paint_at(s.frame_list(), 1.0f, a, kDarkVectorStyle, PaintQuality::Balanced);
  for (auto _ : state) {
    flip = !flip;
    s.basemap.paint_at(s.frame_list(), 1.0f, flip ? b : a, kDarkVectorStyle, PaintQuality::Balanced);
  }
}
BENCHMARK(BM_FlatPan)->Arg(2)->Arg(9)->Unit(benchmark::kMicrosecond);

// A still frame: the cached mesh is added to the frame's draw list.
void BM_IdleFrame(benchmark::State& state) {
  Scene& s = scene();
  const auto v = view(projection::ProjectionMode::Flat, 120.0, 30.0, static_cast<double>(state.range(0)));
  s.basemap.paint_at(s.frame_list(), 1.0f, v, kDarkVectorStyle, PaintQuality::Balanced);
  for (auto _ : state) {
    s.basemap.paint_at(s.frame_list(), 1.0f, v, kDarkVectorStyle, PaintQuality::Balanced);
  }
}
BENCHMARK(BM_IdleFrame)->Arg(2)->Arg(9)->Unit(benchmark::kMicrosecond);

void BM_DissolveFanOfTriangles(benchmark::State& state) {
  const auto triangles = static_cast<int>(state.range(0));
  const Pt apex{100.0f, 30.0f};
  std::vector<RingSet> in;
  for (int i = 0; i < triangles; ++i) {
    const Pt a{100.0f + 0.002f * static_cast<float>(i), 31.0f};
    in.push_back(*RingSet::from_parts({apex, a, Pt{a.lon + 0.001f, 31.0f}}, {}));
  }
  for (auto _ : state) {
    auto out = dissolve_national_outlines(in);
    benchmark::DoNotOptimize(out);
  }
  state.SetComplexityN(triangles);
}
BENCHMARK(BM_DissolveFanOfTriangles)->Arg(8'000)->Arg(32'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
