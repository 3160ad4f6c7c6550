// The shipped basemap files as the loader prepares them: what a user sees of
// the world, its coasts and borders depends on these files as much as on the
// code, so they are checked with the loader's own functions.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tesk_map/basemap_geography.hpp"
#include "tesk_map/vector_basemap.hpp"

namespace tesk_map::vector_basemap {
namespace {

namespace fs = std::filesystem;

const fs::path kGeodata = fs::path(TESK_SOURCE_DIR) / "resources" / "geodata";

// Degrees from p to the corridor box (0 inside it).
double degrees_to_corridor(Pt p) {
  const double dx = std::max({0.0, static_cast<double>(kCorridorMinLon - p.lon), static_cast<double>(p.lon - kCorridorMaxLon)});
  const double dy = std::max({0.0, static_cast<double>(kCorridorMinLat - p.lat), static_cast<double>(p.lat - kCorridorMaxLat)});
  return std::hypot(dx, dy);
}

// Every world outline is closed except where the corridor box cut it: an
// open ring set begins and ends next to the box.
TEST(ShippedGeodata, WorldOutlinesOpenOnlyAtTheCorridor) {
  const WorldPacket world = load_world_lods(kGeodata);
  int open = 0;
  for (const RingSet& rs : world.layer.levels[0]) {
    if (rs.closed) continue;
    ++open;
    const Pt first = rs.outer.front();
    const Pt last = rs.outer.back();
    SCOPED_TRACE(testing::Message() << "open outline from " << first.lon << "," << first.lat << " to " << last.lon
                                    << "," << last.lat);
    EXPECT_LT(degrees_to_corridor(first), 0.5);
    EXPECT_LT(degrees_to_corridor(last), 0.5);
  }
  EXPECT_GT(open, 0) << "the corridor box cuts no world outline";
}

}  // namespace
}  // namespace tesk_map::vector_basemap
