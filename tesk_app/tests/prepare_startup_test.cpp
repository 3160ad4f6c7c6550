// Start-up before the window: what the creation step receives.
#include "tesk_app/run_app.hpp"

#include "support/temp_dir.hpp"
#include "tesk_map/tile_cache.hpp"
#include "tesk_map/tsunami_coast.hpp"
#include "tesk_map/vector_basemap.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace quorvel {
namespace {

tesk_config::AppConfig feeds_off(tesk_config::AppConfig c) {
  auto& s = c.sources;
  s.tesk.enabled = s.tesk.station_enabled = false;
  s.stations.jma_enabled = s.stations.snet_enabled = s.stations.kma_enabled = false;
  s.wolfx.enabled = false;
  s.p2pquake.enabled = s.fssn.enabled = s.pancakes.enabled = s.typhoon.enabled = false;
  return c;
}

// The map's layers start loading during start-up, so the basemap loads while
// the window and its font atlas are made.
TEST(PrepareStartup, MapLayersLoadBeforeTheWindowOpens) {
  test::TempDir t;
  const auto geodata = t.file("geo/japan_tsunami_coast.geojson",
                              R"({"type":"FeatureCollection","features":[{"type":"Feature",)"
                              R"("properties":{"name":"A"},"geometry":{"type":"LineString",)"
                              R"("coordinates":[[140,35],[141,36]]}}]})")
                           .parent_path();
  tesk_config::AppConfig config = feeds_off({});
  config.map.geodata_dir = geodata.string();
  config.map.basemap = "vector";
  config.map.projection = "globe";
  config.ui.show_faults = true;

  auto state = prepare_startup(t.dir("root"), config);
  ASSERT_TRUE(state.has_value()) << state.error().display();
  {
    // No window yet: the creation step has not run.
    auto& map = state->shell.map;
    EXPECT_EQ(map.projection, tesk_map::projection::ProjectionMode::Globe);
    ASSERT_NE(map.basemap, nullptr);
    EXPECT_NE(static_cast<tesk_map::vector_basemap::VectorBasemap&>(*map.basemap).status(),
              tesk_map::vector_basemap::BasemapStatus::Idle);
    ASSERT_NE(map.coast, nullptr);
    EXPECT_TRUE(static_cast<tesk_map::tsunami_coast::TsunamiCoast&>(*map.coast).loaded());
    EXPECT_NE(map.tile_cache, nullptr);
    EXPECT_NE(map.faults, nullptr);
  }
  // The application object draws that same map.
  const auto* loading = state->shell.map.basemap.get();
  TeskApp app(std::move(*state), std::chrono::steady_clock::now(), [](std::string) {});
  EXPECT_EQ(app.map().basemap.get(), loading);
}

}  // namespace
}  // namespace quorvel
