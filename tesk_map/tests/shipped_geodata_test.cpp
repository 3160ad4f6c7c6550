// The shipped basemap files as the loader prepares them: what a user sees of
// the world, its coasts and borders depends on these files as much as on the
// code, so they are checked with the loader's own functions.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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

struct Box {
  float min_lon = std::numeric_limits<float>::infinity();
  float min_lat = std::numeric_limits<float>::infinity();
  float max_lon = -std::numeric_limits<float>::infinity();
  float max_lat = -std::numeric_limits<float>::infinity();
  void add(float lon, float lat) {
    min_lon = std::min(min_lon, lon);
    max_lon = std::max(max_lon, lon);
    min_lat = std::min(min_lat, lat);
    max_lat = std::max(max_lat, lat);
  }
};

// One country of the fine world file: its points as written, and the ring
// sets the loader makes of its polygons.
struct Country {
  std::string name;
  std::vector<Pt> points;
  std::vector<RingSet> rings;
};

std::vector<Country> world_countries() {
  std::ifstream in(kGeodata / "medium.global.modified.geo.json", std::ios::binary);
  const nlohmann::json fc = nlohmann::json::parse(in);
  std::vector<Country> out;
  for (const auto& f : fc.at("features")) {
    const auto& g = f.at("geometry");
    Country c{f.at("properties").value("name", std::string()), {}, {}};
    const auto add_polygon = [&](const nlohmann::json& polygon) {
      for (const auto& ring : polygon) {
        for (const auto& p : ring) c.points.push_back({p.at(0).get<float>(), p.at(1).get<float>()});
      }
      for (RingSet& rs : polygon_ringsets(polygon)) c.rings.push_back(std::move(rs));
    };
    if (g.at("type") == "Polygon") {
      add_polygon(g.at("coordinates"));
    } else {
      for (const auto& polygon : g.at("coordinates")) add_polygon(polygon);
    }
    out.push_back(std::move(c));
  }
  return out;
}

// Every country keeps its whole outline through the loader's ring
// preparation: each point of the file lies on a ring the loader keeps, and
// the drawn (outer) rings span the country's extent. A ring the loader drops,
// such as a coast written as a hole round a pole, shows here.
TEST(ShippedGeodata, EveryCountrySurvivesRingPreparation) {
  const std::vector<Country> countries = world_countries();
  ASSERT_GT(countries.size(), 200u);
  for (const Country& c : countries) {
    SCOPED_TRACE(c.name);
    std::set<std::pair<float, float>> kept;
    Box drawn;
    for (const RingSet& rs : c.rings) {
      for (const Pt& p : rs.outer) {
        kept.insert({normalize_lon(p.lon), p.lat});
        drawn.add(p.lon, p.lat);
      }
      for (const Ring& hole : rs.holes) {
        for (const Pt& p : hole) kept.insert({normalize_lon(p.lon), p.lat});
      }
    }
    Box written;
    std::size_t lost = 0;
    for (const Pt& p : c.points) {
      written.add(normalize_lon(p.lon), p.lat);
      if (!kept.contains({normalize_lon(p.lon), p.lat})) ++lost;
    }
    EXPECT_EQ(lost, 0u) << "of " << c.points.size() << " points";
    EXPECT_NEAR(drawn.min_lat, written.min_lat, 1e-3);
    EXPECT_NEAR(drawn.max_lat, written.max_lat, 1e-3);
    EXPECT_LE(drawn.min_lon, written.min_lon + 1e-3f);
    EXPECT_GE(drawn.max_lon, written.max_lon - 1e-3f);
  }
}

// The countries that meet the 180° meridian or a pole, drawn: the parts of
// Russia, Fiji, the United States and Antarctica on both sides of the
// meridian, and Antarctica's coast all round the world up to 63° S.
TEST(ShippedGeodata, CountriesAtTheMeridianAndThePole) {
  const std::vector<Country> countries = world_countries();
  const auto find = [&](std::string_view name) -> const Country* {
    const auto it = std::find_if(countries.begin(), countries.end(), [&](const Country& c) { return c.name == name; });
    return it == countries.end() ? nullptr : &*it;
  };
  for (const char* name : {"Russia", "Fiji", "United States of America", "Antarctica"}) {
    SCOPED_TRACE(name);
    const Country* c = find(name);
    ASSERT_NE(c, nullptr);
    bool east = false;
    bool west = false;
    for (const RingSet& rs : c->rings) {
      for (const Pt& p : rs.outer) {
        const float lon = normalize_lon(p.lon);
        east = east || (lon > -180.0f && lon < -178.0f);
        west = west || (lon > 178.0f && lon < 180.0f);
      }
    }
    EXPECT_TRUE(east) << "nothing drawn within 2° east of 180°";
    EXPECT_TRUE(west) << "nothing drawn within 2° west of 180°";
  }
  const Country* antarctica = find("Antarctica");
  ASSERT_NE(antarctica, nullptr);
  EXPECT_TRUE(std::any_of(antarctica->rings.begin(), antarctica->rings.end(), [](const RingSet& rs) {
    return rs.lon_span >= 359.0f && rs.max_lat >= -63.3f && rs.max_lat <= -63.0f;
  })) << "no drawn coast round the pole reaching 63° S";
}

}  // namespace
}  // namespace tesk_map::vector_basemap
