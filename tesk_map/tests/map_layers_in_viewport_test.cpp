// The real fault, coast, station, typhoon and tile layers driven by the map
// viewport as the shell installs them: what reaches the frame, the repaint
// wishes they raise, and the fault mesh kept across still frames.

#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "support/map_harness.hpp"
#include "tesk_map/fault_lines.hpp"
#include "tesk_map/station_overlay.hpp"
#include "tesk_map/tile_cache.hpp"
#include "tesk_map/tsunami_coast.hpp"
#include "tesk_map/typhoon_overlay.hpp"

namespace tesk_map::test {
namespace {

fault_lines::FaultLods japan_faults() {
  std::vector<fault_lines::FaultSeg> segs;
  for (int i = 0; i < 30; ++i) {
    segs.push_back(*fault_lines::FaultSeg::from_line(
        {{134.0f + i * 0.2f, 34.0f}, {135.0f + i * 0.2f, 35.5f}, {135.5f + i * 0.2f, 36.5f}}));
  }
  fault_lines::FaultLods l;
  l.levels[0] = fault_lines::SegLayer::from_segs(std::move(segs));
  return l;
}

class RealLayers : public ::testing::Test {
 protected:
  RealLayers() {
    auto f = std::make_unique<fault_lines::FaultLines>();
    faults = f.get();
    faults->set_spawner([this](std::function<void()> body) { jobs.push_back(std::move(body)); });
    faults->set_layers(japan_faults(), {});
    h.vp.faults = std::move(f);
    auto c = std::make_unique<tsunami_coast::TsunamiCoast>();
    c->set_segs({{"宮城県", {{{141.0f, 38.0f}, {141.5f, 38.5f}}}}});
    h.vp.coast = std::move(c);
    h.vp.station_layer = std::make_unique<overlay::StationOverlay>();
    h.vp.volcano_layer = std::make_unique<overlay::VolcanoOverlay>();
    h.vp.typhoon_layer = std::make_unique<overlay::TyphoonOverlay>();
    h.vp.basemap.reset();
    h.vp.center_lon = 137.0;
    h.vp.center_lat = 36.0;
    h.vp.zoom = 6.0;
  }
  MapHarness h;
  fault_lines::FaultLines* faults = nullptr;
  std::vector<std::function<void()>> jobs;
};

TEST_F(RealLayers, FaultMeshIsReplayedAndRebuildsRepaint) {
  MapFrameInput in;
  in.show_faults = true;
  h.frame(in);
  ASSERT_NE(faults->cached_mesh(), nullptr);
  ASSERT_EQ(h.vp.static_meshes().size(), 1u);
  EXPECT_EQ(h.vp.static_meshes()[0], faults->cached_mesh());
  // Zoomed while still: the old mesh is shown, a rebuild asked for.
  h.vp.zoom = 6.5;
  h.frame(in);
  ASSERT_EQ(jobs.size(), 1u);
  for (auto& j : jobs) j();
  jobs.clear();
  const SharedMesh old = faults->cached_mesh();
  const MapUiResult r = h.frame(in);
  EXPECT_EQ(r.repaint_after_ms, 16);
  EXPECT_NE(faults->cached_mesh(), old);
  // Switched off: nothing of it is drawn any more.
  in.show_faults = false;
  h.frame(in);
  EXPECT_TRUE(h.vp.static_meshes().empty());
}

TEST_F(RealLayers, NoticeBlinksAndCancellationHidesTheCoast) {
  tesk_core::TsunamiInfo notice;
  notice.grade = "Warning";
  notice.areas = {{"宮城県", "Warning"}};
  MapFrameInput in;
  in.tsunami = &notice;
  in.now_ms = 1'790'000'002'000;
  EXPECT_EQ(h.frame(in).repaint_after_ms, 250);
  in.now_ms = 1'790'000'000'000;
  EXPECT_EQ(h.frame(in).repaint_after_ms, 200);
  notice.grade = "CANCEL";
  EXPECT_EQ(h.frame(in).repaint_after_ms, std::nullopt);
}

TEST_F(RealLayers, TyphoonHoverReachesTheResult) {
  tesk_core::TyphoonInfo t;
  t.id = "1";
  t.lon = 137.0;
  t.lat = 36.0;
  const std::vector<tesk_core::TyphoonInfo> list = {t};
  MapFrameInput in;
  in.typhoons = list;
  const ImVec2 centre(640.0f, 360.0f);
  h.frame(in, Pointer{centre});
  const MapUiResult r = h.frame(in, Pointer{ImVec2(centre.x + 3.0f, centre.y)});
  ASSERT_TRUE(r.typhoon_hover);
  EXPECT_EQ(r.typhoon_hover->id, "1");
  EXPECT_TRUE(r.typhoon_hover->is_latest);
}

TEST_F(RealLayers, TilesAskForFramesWhileArriving) {
  auto tiles = std::make_unique<tile_cache::TileCache>("http://tiles.invalid", "x", h.sink);
  std::vector<std::function<void(std::optional<tile_cache::Image>)>> pending;
  tiles->set_fetcher([&](std::string, std::function<void(std::optional<tile_cache::Image>)> done) {
    pending.push_back(std::move(done));
  });
  tile_cache::TileCache* cache = tiles.get();
  h.vp.tile_cache = std::move(tiles);
  h.vp.basemap_mode = BasemapMode::Tiles;
  h.vp.set_tile_capacity(10);  // held at 64 by the viewport
  EXPECT_EQ(cache->capacity(), 64u);
  EXPECT_EQ(h.frame().repaint_after_ms, 50);
  EXPECT_EQ(pending.size(), 8u);
  h.vp.clear_tile_cache();
  EXPECT_EQ(cache->queued(), 0u);
  for (auto& done : pending) done(std::nullopt);
}

}  // namespace
}  // namespace tesk_map::test
