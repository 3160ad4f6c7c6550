// The shipped basemap files as the loader prepares them: what a user sees of
// the world, its coasts and borders depends on these files as much as on the
// code, so they are checked with the loader's own functions.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include "tesk_util/nlohmann_json.hpp"

#include "tesk_map/basemap_geography.hpp"
#include "tesk_map/basemap_rings.hpp"
#include "tesk_map/projection.hpp"
#include "tesk_map/topojson.hpp"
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

// The shipped files are read at most once per test process, and only what a
// check needs.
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

// Calls fn with the coordinates of each polygon of a GeoJSON feature.
template <typename Fn>
void for_each_polygon(const nlohmann::json& feature, Fn&& fn) {
  const auto& g = feature.at("geometry");
  if (g.at("type") == "Polygon") {
    fn(g.at("coordinates"));
  } else {
    for (const auto& polygon : g.at("coordinates")) fn(polygon);
  }
}

std::vector<Country> world_countries() {
  std::ifstream in(kGeodata / "medium.global.modified.geo.json", std::ios::binary);
  const nlohmann::json fc = nlohmann::json::parse(in);
  std::vector<Country> out;
  for (const auto& f : fc.at("features")) {
    Country c{f.at("properties").value("name", std::string()), {}, {}};
    const auto add_polygon = [&](const nlohmann::json& polygon) {
      for (const auto& ring : polygon) {
        for (const auto& p : ring) c.points.push_back({p.at(0).get<float>(), p.at(1).get<float>()});
      }
      for (RingSet& rs : polygon_ringsets(polygon)) c.rings.push_back(std::move(rs));
    };
    for_each_polygon(f, add_polygon);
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

// One region of a shipped file (a feature, or a TopoJSON geometry) with its
// polygons as the loader prepares them. A polygon whose outer ring crosses
// the 180° meridian is left out: the loader cuts it into pieces and drops its
// holes, so its pieces say nothing about what lies inside it.
struct Region {
  std::string name;
  std::vector<RingSet> polygons;
};

std::string name_of(const nlohmann::json& geometry_or_feature) {
  const auto props = geometry_or_feature.find("properties");
  if (props == geometry_or_feature.end() || !props->is_object()) return {};
  const auto name = props->find("name");
  return name != props->end() && name->is_string() ? name->get<std::string>() : std::string();
}

void add_polygon(Region& region, const Ring& outer, const std::vector<Ring>& holes) {
  if (outer.size() < 3 || has_antimeridian_edge(outer)) return;
  for (RingSet& rs : ringsets_from_polygon(outer, holes)) region.polygons.push_back(std::move(rs));
}

std::vector<Region> geojson_regions(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  const nlohmann::json fc = nlohmann::json::parse(in);
  std::vector<Region> out;
  for (const auto& f : fc.at("features")) {
    Region region{name_of(f), {}};
    const auto read = [&](const nlohmann::json& polygon) {
      std::vector<Ring> rings;
      for (const auto& r : polygon) {
        if (std::optional<Ring> ring = parse_ring(r)) rings.push_back(std::move(*ring));
      }
      if (!rings.empty()) add_polygon(region, rings.front(), {rings.begin() + 1, rings.end()});
    };
    for_each_polygon(f, read);
    out.push_back(std::move(region));
  }
  return out;
}

// The loader reads a topology's polygons in file order without their
// geometry; each geometry's count of polygons tells them apart, as long as
// the loader kept every polygon.
std::vector<Region> topojson_regions(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto polygons = topojson::load_region_polygons(text);
  EXPECT_TRUE(polygons.has_value());
  if (!polygons) return {};
  std::vector<Region> out;
  std::size_t next = 0;
  const nlohmann::json topo = nlohmann::json::parse(text);
  for (const auto& g : topo.at("objects").at("region").at("geometries")) {
    const std::size_t count = g.at("type") == "Polygon" ? 1 : g.at("arcs").size();
    Region region{name_of(g), {}};
    for (std::size_t i = next; i < std::min(next + count, polygons->size()); ++i) {
      add_polygon(region, (*polygons)[i].outer, (*polygons)[i].holes);
    }
    next += count;
    out.push_back(std::move(region));
  }
  EXPECT_EQ(next, polygons->size()) << "the loader dropped polygons: regions cannot be told apart";
  return out;
}

double degrees_to_segment(Pt p, Pt a, Pt b) {
  const double dx = static_cast<double>(b.lon) - a.lon;
  const double dy = static_cast<double>(b.lat) - a.lat;
  const double len2 = dx * dx + dy * dy;
  const double t =
      len2 == 0.0 ? 0.0 : std::clamp(((static_cast<double>(p.lon) - a.lon) * dx + (static_cast<double>(p.lat) - a.lat) * dy) / len2, 0.0, 1.0);
  return std::hypot(p.lon - a.lon - t * dx, p.lat - a.lat - t * dy);
}

double degrees_to_ring(Pt p, const Ring& r) {
  double best = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < r.size(); ++i) best = std::min(best, degrees_to_segment(p, r[i], r[(i + 1) % r.size()]));
  return best;
}

// Even-odd rule; p must not lie on the ring.
bool inside_ring(Pt p, const Ring& r) {
  bool inside = false;
  for (std::size_t i = 0, j = r.size() - 1; i < r.size(); j = i++) {
    const Pt a = r[i];
    const Pt b = r[j];
    if ((a.lat > p.lat) != (b.lat > p.lat)) {
      const double x = a.lon + (static_cast<double>(p.lat) - a.lat) * (static_cast<double>(b.lon) - a.lon) /
                                   (static_cast<double>(b.lat) - a.lat);
      if (p.lon < x) inside = !inside;
    }
  }
  return inside;
}

bool box_within(const RingSet& a, const RingSet& b) {
  return a.min_lon >= b.min_lon && a.max_lon <= b.max_lon && a.min_lat >= b.min_lat && a.max_lat <= b.max_lat;
}

// The polygons of a region that lie inside another of its polygons, outside
// that one's holes: the map draws such an outline as a loop inside the land,
// neither coast nor border. A point of the inner polygon that lies on none
// of the outer one's rings decides.
std::vector<std::string> nested_polygons(const Region& region) {
  std::vector<std::string> found;
  for (const RingSet& a : region.polygons) {
    for (const RingSet& b : region.polygons) {
      if (&a == &b || !box_within(a, b)) continue;
      const auto probe = std::find_if(a.outer.begin(), a.outer.end(), [&](Pt p) {
        return degrees_to_ring(p, b.outer) > 1e-6 &&
               std::all_of(b.holes.begin(), b.holes.end(), [&](const Ring& h) { return degrees_to_ring(p, h) > 1e-6; });
      });
      if (probe == a.outer.end() || !inside_ring(*probe, b.outer)) continue;
      if (std::any_of(b.holes.begin(), b.holes.end(), [&](const Ring& h) { return inside_ring(*probe, h); })) continue;
      std::ostringstream what;
      what << region.name << ": a ring of " << a.outer.size() << " points at " << probe->lon << "," << probe->lat
           << " inside the ring of " << b.outer.size() << " points";
      found.push_back(what.str());
    }
  }
  return found;
}

// A region's polygon inside another of its polygons, without a hole there,
// is drawn as a closed loop inside the land in every layer it reaches: each
// shipped basemap file, and the national outline the map dissolves from the
// provinces and prefectures, holds none.
TEST_F(ShippedGeodata, NoPolygonLiesInsideAnotherOfItsRegion) {
  std::vector<std::pair<std::string, std::vector<Region>>> layers;
  for (const char* file : {"medium.global.modified.geo.json", "regional/cn_province.geo.json", "regional/jp_pref.geo.json"}) {
    layers.emplace_back(file, geojson_regions(kGeodata / file));
  }
  layers.emplace_back("regional/medium.global.modified.topo.json",
                      topojson_regions(kGeodata / "regional" / "medium.global.modified.topo.json"));
  const RegionalPacket regional = build_regional_packet(kGeodata);
  layers.emplace_back("national outline", std::vector<Region>{{"national", regional.national.levels[2]}});
  for (const auto& [layer, regions] : layers) {
    SCOPED_TRACE(layer);
    std::size_t polygons = 0;
    std::vector<std::string> found;
    for (const Region& region : regions) {
      polygons += region.polygons.size();
      for (std::string& f : nested_polygons(region)) found.push_back(std::move(f));
    }
    EXPECT_GT(polygons, 40u);
    std::ostringstream list;
    for (std::size_t i = 0; i < std::min<std::size_t>(found.size(), 12); ++i) list << "\n  " << found[i];
    EXPECT_TRUE(found.empty()) << found.size() << " polygons inside another of their region:" << list.str();
  }
}

// Macau comes from other subdivisions than its province. Where the two
// outlines run side by side closer than this (some 6 px at zoom 10), they
// must be one line, vertex for vertex, or the border shows twice; farther
// apart lies water, as between Coloane and Hengqin.
constexpr double kBesideDegrees = 0.009;

TEST_F(ShippedGeodata, MacauAndGuangdongShareOneBorder) {
  const std::vector<Region> provinces = geojson_regions(kGeodata / "regional" / "cn_province.geo.json");
  const auto find = [&](std::string_view name) {
    const auto it = std::find_if(provinces.begin(), provinces.end(), [&](const Region& r) { return r.name == name; });
    return it == provinces.end() ? nullptr : &*it;
  };
  const Region* macau = find("Macau");
  const Region* guangdong = find("Guangdong");
  ASSERT_NE(macau, nullptr);
  ASSERT_NE(guangdong, nullptr);
  for (const auto& [a, b] : {std::pair(macau, guangdong), std::pair(guangdong, macau)}) {
    SCOPED_TRACE(a->name + " beside " + b->name);
    std::set<std::pair<float, float>> vertices;
    Box near;
    for (const RingSet& rs : b->polygons) {
      for (const Pt& p : rs.outer) vertices.insert({p.lon, p.lat});
      near.add(rs.min_lon, rs.min_lat);
      near.add(rs.max_lon, rs.max_lat);
    }
    std::size_t shared = 0;
    std::vector<std::string> beside;
    for (const RingSet& ra : a->polygons) {
      for (const Pt& p : ra.outer) {
        if (p.lon < near.min_lon - 0.1f || p.lon > near.max_lon + 0.1f || p.lat < near.min_lat - 0.1f ||
            p.lat > near.max_lat + 0.1f) {
          continue;
        }
        if (vertices.contains({p.lon, p.lat})) {
          ++shared;
          continue;
        }
        double d = std::numeric_limits<double>::infinity();
        for (const RingSet& rb : b->polygons) d = std::min(d, degrees_to_ring(p, rb.outer));
        if (d < kBesideDegrees) {
          std::ostringstream what;
          what << p.lon << "," << p.lat << " (" << d << "° off)";
          beside.push_back(what.str());
        }
      }
    }
    std::ostringstream list;
    for (std::size_t i = 0; i < std::min<std::size_t>(beside.size(), 6); ++i) list << " " << beside[i];
    EXPECT_TRUE(beside.empty()) << beside.size() << " points beside the other outline but not on it:" << list.str();
    EXPECT_GE(shared, 4u) << "the two outlines share no border";
  }
}

}  // namespace
}  // namespace tesk_map::vector_basemap
