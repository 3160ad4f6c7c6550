// The shipped basemap files as the loader prepares them: what a user sees of
// the world, its coasts and borders depends on these files as much as on the
// code, so they are checked with the loader's own functions.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tesk_map/basemap_geography.hpp"
#include "tesk_map/projection.hpp"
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

// One country of the fine world file: its points as written, and the ring
// sets the loader makes of its polygons.
struct Country {
  std::string name;
  std::vector<Pt> points;
  std::vector<RingSet> rings;
};

std::vector<Country> world_countries();

// The shipped files are read at most once per run, and only what a check
// needs (ctest runs each check in a process of its own).
class ShippedGeodata : public testing::Test {
 protected:
  static void TearDownTestSuite() {
    world_.reset();
    countries_.reset();
  }
  static const WorldPacket& world() {
    if (!world_) world_ = std::make_unique<WorldPacket>(load_world_lods(kGeodata));
    return *world_;
  }
  static const std::vector<Country>& countries() {
    if (!countries_) countries_ = std::make_unique<std::vector<Country>>(world_countries());
    return *countries_;
  }

 private:
  static inline std::unique_ptr<WorldPacket> world_;
  static inline std::unique_ptr<std::vector<Country>> countries_;
};

// Every world outline is closed except where the corridor box cut it: an
// open ring set begins and ends next to the box.
TEST_F(ShippedGeodata, WorldOutlinesOpenOnlyAtTheCorridor) {
  const WorldPacket& world = ShippedGeodata::world();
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
TEST_F(ShippedGeodata, EveryCountrySurvivesRingPreparation) {
  const std::vector<Country>& countries = ShippedGeodata::countries();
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
TEST_F(ShippedGeodata, CountriesAtTheMeridianAndThePole) {
  const std::vector<Country>& countries = ShippedGeodata::countries();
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

// Outline edges in world pixels at one zoom, bucketed into square cells so
// that the edges near a point are found without a scan.
class EdgeIndex {
 public:
  explicit EdgeIndex(double zoom) : w_(projection::world_size(zoom)) {}

  ImVec2 pixel(Pt p) const {
    return {static_cast<float>(projection::mercator_x(p.lon, w_)), static_cast<float>(projection::mercator_y(p.lat, w_))};
  }

  void add_ring(const RingSet& rs) {
    const Ring& r = rs.outer;
    const std::size_t edges = rs.closed ? r.size() : r.size() - 1;
    for (std::size_t i = 0; i < edges; ++i) {
      const Pt a = r[i];
      const Pt b = r[(i + 1) % r.size()];
      // The painter never draws an edge across the meridian as one stroke,
      // nor a world edge that meets the corridor box.
      if (std::fabs(a.lon - b.lon) > 180.0f || edge_hits_zangnan(a, b)) continue;
      const ImVec2 pa = pixel(a);
      const ImVec2 pb = pixel(b);
      for (long cx = cell(std::min(pa.x, pb.x)); cx <= cell(std::max(pa.x, pb.x)); ++cx) {
        for (long cy = cell(std::min(pa.y, pb.y)); cy <= cell(std::max(pa.y, pb.y)); ++cy) {
          cells_[{cx, cy}].push_back({pa, pb});
        }
      }
    }
  }

  // Pixels from p to the nearest edge, or infinity beyond a cell's reach.
  double distance(ImVec2 p) const {
    double best = std::numeric_limits<double>::infinity();
    for (long cx = cell(p.x) - 1; cx <= cell(p.x) + 1; ++cx) {
      for (long cy = cell(p.y) - 1; cy <= cell(p.y) + 1; ++cy) {
        const auto it = cells_.find({cx, cy});
        if (it == cells_.end()) continue;
        for (const auto& [a, b] : it->second) best = std::min(best, to_segment(p, a, b));
      }
    }
    return best;
  }

 private:
  static constexpr double kCell = 64.0;
  static long cell(double v) { return static_cast<long>(std::floor(v / kCell)); }
  struct CellHash {
    std::size_t operator()(const std::pair<long, long>& c) const {
      return std::hash<long>()(c.first * 1000003L ^ c.second);
    }
  };
  static double to_segment(ImVec2 p, ImVec2 a, ImVec2 b) {
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    const double len2 = dx * dx + dy * dy;
    const double t = len2 == 0.0 ? 0.0 : std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / len2, 0.0, 1.0);
    return std::hypot(p.x - a.x - t * dx, p.y - a.y - t * dy);
  }

  double w_;
  std::unordered_map<std::pair<long, long>, std::vector<std::pair<ImVec2, ImVec2>>, CellHash> cells_;
};

// One line per coast and border: at zoom 11, the most a user zooms in, every
// point of the national outline of China and Japan (its vertices and the
// middle of each edge) lies within one pixel of a world-outline edge, so the
// two layers draw the same line.
TEST_F(ShippedGeodata, NationalOutlineLiesOnTheWorldOutlineAtZoom11) {
  const RegionalPacket regional = build_regional_packet(kGeodata);
  ASSERT_FALSE(regional.national.levels[2].empty());
  Box national;
  for (const RingSet& rs : regional.national.levels[2]) {
    national.add(rs.min_lon, rs.min_lat);
    national.add(rs.max_lon, rs.max_lat);
  }
  EdgeIndex world(11.0);
  for (const RingSet& rs : ShippedGeodata::world().layer.levels[0]) {
    const bool near = rs.max_lon >= national.min_lon && rs.min_lon <= national.max_lon &&
                      rs.max_lat >= national.min_lat && rs.min_lat <= national.max_lat;
    if (near) world.add_ring(rs);
  }
  std::size_t points = 0;
  std::size_t off = 0;
  double worst = 0.0;
  Pt worst_at{};
  const auto check = [&](Pt p) {
    ++points;
    const double d = world.distance(world.pixel(p));
    if (d >= 1.0) ++off;
    if (d > worst) {
      worst = d;
      worst_at = p;
    }
  };
  for (const RingSet& rs : regional.national.levels[2]) {
    const Ring& r = rs.outer;
    for (std::size_t i = 0; i < r.size(); ++i) {
      const Pt a = r[i];
      const Pt b = r[(i + 1) % r.size()];
      // The world outline stops at the corridor box by design.
      if (edge_hits_zangnan(a, b)) continue;
      check(a);
      check({(a.lon + b.lon) * 0.5f, (a.lat + b.lat) * 0.5f});
    }
  }
  EXPECT_EQ(off, 0u) << "of " << points << " points farther than one pixel from the world outline; worst " << worst
                     << " px at " << worst_at.lon << "," << worst_at.lat;
}

}  // namespace
}  // namespace tesk_map::vector_basemap
