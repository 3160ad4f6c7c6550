/*
 * Tests the vector basemap from files on disk to finished layers. At the lowest level load_file
 * and load_any_map read one file; load_world_lods and build_regional_packet combine the files of a
 * folder with built-in patches; VectorBasemap loads in the background and takes over the results
 * when it is polled. Inputs are written into a TempDir, and outcomes are read from ring counts,
 * file counts, status and log lines.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "tesk_map/vector_basemap.hpp"

namespace tesk_map::vector_basemap {

// Runs a load with a loader body of the test's choosing.
struct VectorBasemapTestAccess {
  // A load started here counts like one from load_dir: it is generation 1 of a new basemap, and
  // the next load is 2.
  static void start(VectorBasemap& b, const std::filesystem::path& dir, bool globe, VectorBasemap::LoaderBody body) {
    b.start_load(dir, globe, body);
  }
};

namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    // The process id and a random number keep the folders of parallel test runs apart.
    path_ = fs::temp_directory_path() / ("tesk_map_basemap_" + std::to_string(::getpid()) + "_" + std::to_string(rd()));
    fs::create_directories(path_);
  }
  ~TempDir() {
    // The error code keeps remove_all from throwing in a destructor. remove_all does not follow
    // links, so the loop and the link to /dev/zero made below are just unlinked.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path write(const fs::path& rel, const std::string& text) const {
    const fs::path p = path_ / rel;
    fs::create_directories(p.parent_path());
    // The unnamed stream is closed at the end of this statement, so the file is complete when its
    // path is returned. Binary mode keeps the bytes unchanged.
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }

 private:
  fs::path path_;
};

// A FeatureCollection of one square polygon at (lon, lat), 1° wide.
std::string square_fc(double lon, double lat) {
  const auto s = [](double v) { return std::to_string(v); };
  return R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"name":"x"},)"
         R"("geometry":{"type":"Polygon","coordinates":[[[)" +
         s(lon) + "," + s(lat) + "],[" + s(lon + 1) + "," + s(lat) + "],[" + s(lon + 1) + "," + s(lat + 1) + "],[" +
         s(lon) + "," + s(lat + 1) + "],[" + s(lon) + "," + s(lat) + "]]]}}]}";
}

// Results reach the basemap through poll, so sleeping alone would not change the status. FAIL
// returns from this helper alone, and the calling test goes on to its own checks.
void wait_until_settled(VectorBasemap& b) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    b.poll();
    if (b.status() == BasemapStatus::Done || b.status() == BasemapStatus::Failed) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  FAIL() << "the load did not finish";
}

TEST(BasemapFiles, GeoJsonLayerRules) {
  TempDir dir;
  struct Case {
    std::string text;
    std::optional<std::size_t> rings;  // none: the file is rejected
  };
  const std::string square = R"({"type":"Polygon","coordinates":[[[0,0],[1,0],[1,1],[0,1],[0,0]]]})";
  // A feature whose geometry is null or a Point adds no rings, but a null feature or a
  // GeometryCollection rejects the file. The top level and a feature may also be written as
  // arrays, the latter with the geometry second. A member listed twice, a byte order mark and text
  // after the end are errors.
  const std::vector<Case> cases = {
      {R"({"features":[]})", 0},
      {R"({"type":"FeatureCollection"})", std::nullopt},
      {R"({"Features":[]})", std::nullopt},
      {R"({"features":[{"geometry":null},{"geometry":{"type":"Point","coordinates":[1,2]}},{"geometry":)" + square + "}]}",
       1},
      {R"({"features":[null]})", std::nullopt},
      {R"({"features":[{"geometry":{"type":"GeometryCollection","geometries":[]}}]})", std::nullopt},
      {R"({"features":[],"features":[]})", std::nullopt},
      {R"([[]])", 0},
      {R"({"features":[[null,)" + square + "]]}", 1},
      {R"({"features":[{"geometry":{"type":"MultiPolygon","coordinates":[5,[[[0,0],[1,0],[1,1]]]]}}]})", 1},
      {R"({"features":[{"geometry":{"type":"MultiPolygon","coordinates":{}}}]})", 0},
      {"\xEF\xBB\xBF{\"features\":[]}", std::nullopt},
      {R"({"features":[]} {})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = load_file(dir.write("layer.geo.json", c.text));
    ASSERT_EQ(r.has_value(), c.rings.has_value()) << (r ? "" : r.error().display());
    if (r) {
      EXPECT_EQ(r->size(), *c.rings);
    }
  }
  auto missing = load_file(dir.path() / "nope.geo.json");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().display().find("No such file"), std::string::npos);
  // The byte 0xFF cannot occur in UTF-8. It stands in a member that plays no part in the layer, so
  // the encoding is checked beyond the parts that are used.
  auto bad_utf8 = load_file(dir.write("bad.geo.json", "{\"features\":[],\"x\":\"\xff\"}"));
  ASSERT_FALSE(bad_utf8);
  EXPECT_NE(bad_utf8.error().display().find("UTF-8"), std::string::npos);
}

TEST(BasemapFiles, FormatFollowsTheFileName) {
  TempDir dir;
  const std::string topo =
      R"({"type":"Topology","arcs":[[[0,0],[10,0],[0,10],[-10,0]]],"transform":{"scale":[1,1],"translate":[0,0]},)"
      R"("objects":{"region":{"type":"GeometryCollection","geometries":[{"type":"Polygon","arcs":[[0]]}]}}})";
  // The upper-case name still selects TopoJSON, so the suffix is compared without regard to case.
  // The same content under a plain .json name is read as GeoJSON and fails.
  auto upper = load_any_map(dir.write("WORLD.TOPO.JSON", topo));
  ASSERT_TRUE(upper) << upper.error().display();
  EXPECT_EQ(upper->size(), 1u);
  auto plain_json = load_any_map(dir.write("world.json", topo));
  ASSERT_FALSE(plain_json);
  EXPECT_NE(plain_json.error().display().find("missing field `features`"), std::string::npos);
  // A TopoJSON name holding GeoJSON is not retried as GeoJSON.
  auto wrong = load_any_map(dir.write("x.topojson", square_fc(0, 0)));
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().display().find("missing field `arcs`"), std::string::npos);
}

TEST(BasemapFiles, EmptyDirectoryGivesThePatchesOnly) {
  TempDir dir;
  const WorldPacket world = load_world_lods(dir.path());
  EXPECT_EQ(world.rings, 3u);
  // The patches count as a file just when there are others: 0 here, but 3 in the next test, which
  // has two files.
  EXPECT_EQ(world.files, 0u);
  EXPECT_EQ(world.skipped, 0u);
  EXPECT_EQ(world.layer.levels[0].size(), 3u);
  EXPECT_TRUE(world.layer.levels[1].empty());
  const RegionalPacket regional = build_regional_packet(dir.path());
  EXPECT_EQ(regional.rings, 3u);
  EXPECT_EQ(regional.regional.levels[0].size(), 3u);
  EXPECT_EQ(regional.regional.levels[2].size(), 3u);
  EXPECT_EQ(regional.national.levels[2].size(), 3u);
}

TEST(BasemapFiles, WorldChainFallsBackAndCounts) {
  tesk_map_test::LogCapture log;
  TempDir dir;
  // This candidate is broken, so it counts as a file and as skipped, and the next one supplies the
  // ring: 1 + 3 patches = 4.
  dir.write("medium.global.modified.geo.json", "{broken");
  dir.write("regional/world.geo.json", square_fc(10, 10));
  const WorldPacket world = load_world_lods(dir.path());
  EXPECT_EQ(world.files, 3u);  // two files and the patches
  EXPECT_EQ(world.skipped, 1u);
  EXPECT_EQ(world.rings, 4u);
  EXPECT_EQ(log.matching({"精细世界底图加载失败，回退区域", "medium.global.modified.geo.json"}).size(), 1u);
  EXPECT_EQ(log.matching({"loaded regional world basemap", "rings=1"}).size(), 1u);
}

TEST(BasemapFiles, RegionalSourcesAndTheJapanFolder) {
  tesk_map_test::LogCapture log;
  TempDir dir;
  // An empty GlobalQuake China file suppresses the regional one.
  dir.write("globalquake/cn-prefectures.geojson", R"({"features":[]})");
  // Would add a ring starting at 100° if it were read. The China file above holds no rings, but it
  // parsed, and that settles the source.
  dir.write("regional/cn_province.geo.json", square_fc(100, 30));
  // The Japan folder: a/z.geojson sorts before b.json; .txt is ignored.
  dir.write("日本/b.json", square_fc(140, 40));
  dir.write("日本/a/z.geojson", square_fc(135, 35));
  dir.write("日本/notes.txt", "not json");
  dir.write("日本/c.json", "{");
  // A link back to the folder itself is walked once.
  fs::create_directory_symlink(dir.path() / "日本", dir.path() / "日本" / "a" / "loop");
  const RegionalRings r = load_regional_rings(dir.path());
  // Two rings show that the link was not walked again and that the broken c.json stopped nothing.
  // They come in the order of the sorted paths.
  ASSERT_EQ(r.rings.size(), 2u);
  EXPECT_EQ(r.rings[0].min_lon, 135.0f);
  EXPECT_EQ(r.rings[1].min_lon, 140.0f);
  EXPECT_EQ(r.files, 4u);  // the China file and three Japan files
  EXPECT_EQ(r.skipped, 1u);
  EXPECT_EQ(log.matching({"跳过日本 GeoJSON", "c.json"}).size(), 1u);
  EXPECT_EQ(log.matching({"loaded jp prefs from 日本/", "rings=2"}).size(), 1u);
  EXPECT_TRUE(log.matching({"regional cn province"}).empty());

  // An empty collection from the folder does not suppress the GlobalQuake file.
  TempDir other;
  // Unlike for China above, a file that parses is not enough here: the folder has to yield rings,
  // or the next source is used.
  other.write("日本/empty.json", R"({"features":[]})");
  other.write("globalquake/jp-prefectures.geojson", square_fc(130, 33));
  const RegionalRings r2 = load_regional_rings(other.path());
  ASSERT_EQ(r2.rings.size(), 1u);
  EXPECT_EQ(r2.rings[0].min_lon, 130.0f);
}

TEST(BasemapFiles, PipesAndDevicesAreNotRead) {
  tesk_map_test::LogCapture log;
  TempDir dir;
  // A pipe with no writer would block a plain open for ever.
  fs::create_directories(dir.path() / "日本");
  ASSERT_EQ(::mkfifo((dir.path() / "日本" / "pipe.json").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir.path() / "medium.global.modified.geo.json").c_str(), 0600), 0);
  // /dev/zero never reports an end, so reading it whole would not finish.
  fs::create_symlink("/dev/zero", dir.path() / "日本" / "zero.geojson");
  auto pipe = read_text_file(dir.path() / "日本" / "pipe.json");
  ASSERT_FALSE(pipe);
  EXPECT_EQ(pipe.error().display(), "not a regular file");
  const WorldPacket world = load_world_lods(dir.path());
  EXPECT_EQ(world.files, 0u);  // the pipe is no candidate
  const RegionalRings r = load_regional_rings(dir.path());
  // In the Japan folder the pipe and the device count as files and as skipped, each with a
  // warning, whereas the pipe among the world files is passed over.
  EXPECT_EQ(r.files, 2u);
  EXPECT_EQ(r.skipped, 2u);
  EXPECT_EQ(log.matching({"跳过日本 GeoJSON", "not a regular file"}).size(), 2u);
}

TEST(VectorBasemapLoad, MissingDirectoryFails) {
  tesk_map_test::LogCapture log;
  VectorBasemap b;
  // The check runs inside load_dir: the status is Failed without a poll, and the generation stays
  // 0 because no load began.
  b.load_dir("/nonexistent/geodata", false);
  EXPECT_EQ(b.status(), BasemapStatus::Failed);
  EXPECT_EQ(b.status_text(), "geodata 不存在：/nonexistent/geodata");
  EXPECT_EQ(b.generation(), 0u);
  EXPECT_EQ(log.matching({"geodata 目录不存在，矢量底图未加载", "path=/nonexistent/geodata"}).size(), 1u);
}

TEST(VectorBasemapLoad, LoadsInTwoPacketsAndSkipsRepeats) {
  tesk_map_test::LogCapture log;
  TempDir dir;
  dir.write("regional/cn_province.geo.json", square_fc(100, 30));
  VectorBasemap b;
  b.load_dir(dir.path(), false);
  // Has to hold however fast the loader is, so finished packets wait until a poll takes them.
  EXPECT_EQ(b.status(), BasemapStatus::Loading);
  EXPECT_EQ(b.status_text(), "正在加载平面底图…");
  EXPECT_EQ(b.generation(), 1u);
  // The same directory and projection while running: nothing new.
  b.load_dir(dir.path(), false);
  EXPECT_EQ(b.generation(), 1u);
  wait_until_settled(b);
  EXPECT_EQ(b.status(), BasemapStatus::Done);
  EXPECT_TRUE(b.status_text().empty());
  EXPECT_TRUE(b.world_ready());
  EXPECT_TRUE(b.regional_ready());
  EXPECT_EQ(b.world().levels[0].size(), 3u);
  // The one province plus the three patches.
  EXPECT_EQ(b.regional().levels[2].size(), 4u);
  EXPECT_EQ(b.regional().levels[0].size(), 4u);
  EXPECT_TRUE(b.regional().levels[1].empty());
  EXPECT_EQ(b.national().levels[2].size(), 4u);
  EXPECT_EQ(log.matching({"vector world layer ready", "rings=3", "files=0", "skipped=0"}).size(), 1u);
  EXPECT_EQ(log.matching({"vector basemap fully loaded", "rings=4", "regional=4", "national=4"}).size(), 1u);
  // Done with world rings: a repeat does nothing; the other projection reloads.
  b.load_dir(dir.path(), false);
  EXPECT_EQ(b.generation(), 1u);
  b.load_dir(dir.path(), true);
  EXPECT_EQ(b.generation(), 2u);
  EXPECT_EQ(b.status_text(), "正在加载球体底图…");
  // A new load clears the old layers at once, so rings loaded for the other projection are not
  // left standing while it runs.
  EXPECT_FALSE(b.world_ready());
  EXPECT_TRUE(b.world().levels[0].empty());
  wait_until_settled(b);
  EXPECT_EQ(b.status(), BasemapStatus::Done);
}

TEST(VectorBasemapLoad, SupersededLoadIsDiscarded) {
  TempDir a;
  TempDir bdir;
  a.write("regional/cn_province.geo.json", square_fc(100, 30));
  VectorBasemap b;
  b.load_dir(a.path(), false);
  // The first load may still be running, or its packets may be waiting. They belong to generation
  // 1 and must not be taken: level 2 would then hold 4 rings instead of 3.
  b.load_dir(bdir.path(), false);
  wait_until_settled(b);
  EXPECT_EQ(b.generation(), 2u);
  // Only the second directory's layers: the patches alone.
  EXPECT_EQ(b.regional().levels[2].size(), 3u);
}

TEST(VectorBasemapLoad, LoaderThatEndsWithoutResultFailsAndCanRestart) {
  tesk_map_test::LogCapture log;
  TempDir dir;
  VectorBasemap b;
  // The exception is caught and logged on the loader's side. The basemap then finds a load that
  // ended without a result and turns to Failed, hence the two log lines below.
  VectorBasemapTestAccess::start(b, dir.path(), false, [](LoadChannel&, const fs::path&, std::uint64_t) {
    throw std::runtime_error("disk on fire");
  });
  wait_until_settled(b);
  EXPECT_EQ(b.status(), BasemapStatus::Failed);
  EXPECT_EQ(b.status_text(), "矢量底图加载中断");
  EXPECT_EQ(log.matching({"basemap loader failed", "disk on fire"}).size(), 1u);
  EXPECT_EQ(log.matching({"basemap loader ended without result"}).size(), 1u);
  // Same directory and projection: a new load starts.
  b.load_dir(dir.path(), false);
  EXPECT_EQ(b.generation(), 2u);
  wait_until_settled(b);
  EXPECT_EQ(b.status(), BasemapStatus::Done);
}

TEST(VectorBasemapLoad, RestartsWhenTheLoaderIsGoneBeforeAPoll) {
  TempDir dir;
  VectorBasemap b;
  VectorBasemapTestAccess::start(b, dir.path(), false, [](LoadChannel&, const fs::path&, std::uint64_t) {});
  // No poll in between: load_dir sees the closed, empty channel itself.
  for (int i = 0; i < 2000 && b.generation() == 1u; ++i) {
    // While the loader still seems to run, load_dir changes nothing, so it is called again until
    // it notices the end, with at most 2000 * 5 ms = 10 s of sleep.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    b.load_dir(dir.path(), false);
  }
  EXPECT_EQ(b.generation(), 2u);
  wait_until_settled(b);
  EXPECT_EQ(b.status(), BasemapStatus::Done);
}

TEST(VectorBasemapLoad, BasemapModeDecidesWhetherToLoad) {
  TempDir dir;
  VectorBasemap flat_tiles;
  // Spaces and case are ignored, and raster means tiles. On the flat map this mode loads no vector
  // data; on the globe, tested next, it does.
  EXPECT_EQ(apply_basemap_settings(flat_tiles, " Raster ", "dark", false, dir.path(), false), BasemapMode::Tiles);
  EXPECT_EQ(flat_tiles.status(), BasemapStatus::Idle);
  VectorBasemap globe_tiles;
  apply_basemap_settings(globe_tiles, "tiles", "dark", false, dir.path(), true);
  EXPECT_EQ(globe_tiles.status(), BasemapStatus::Loading);
  wait_until_settled(globe_tiles);
  // "auto" in the light theme without a tile address of the user's: the
  // vector basemap, loaded.
  VectorBasemap light_auto;
  EXPECT_EQ(apply_basemap_settings(light_auto, "auto", "light", false, dir.path(), false), BasemapMode::Vector);
  EXPECT_EQ(light_auto.status(), BasemapStatus::Loading);
  wait_until_settled(light_auto);
}

// The shipped files: world, provinces and prefectures where they belong.
bool inside(const Ring& ring, Pt p) {
  // Even-odd test: a ray from p towards larger longitudes flips the result at each edge it
  // crosses. In a square from 0 to 10 the point (5, 5) meets the right edge alone, one crossing,
  // and is inside.
  bool in = false;
  // For an empty ring j wraps round to a huge value, but the loop body never runs.
  for (std::size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
    const Pt a = ring[i];
    const Pt b = ring[j];
    // The strict comparison at both ends puts a corner at exactly p.lat on one side, so a ray
    // through it is not counted twice. It also skips horizontal edges, which keeps the divisor
    // from being zero.
    if ((a.lat > p.lat) != (b.lat > p.lat) && p.lon < (b.lon - a.lon) * (p.lat - a.lat) / (b.lat - a.lat) + a.lon) {
      in = !in;
    }
  }
  return in;
}

// Looks at outer rings and ignores holes. Where exactly 1 is expected, a 2 would mean that two
// rings cover the same place.
std::size_t containing(const std::vector<RingSet>& rings, Pt p) {
  std::size_t n = 0;
  for (const RingSet& rs : rings) n += inside(rs.outer, p) ? 1 : 0;
  return n;
}

TEST(VectorBasemapLoad, ShippedGeodata) {
  const fs::path geodata = fs::path(TESK_SOURCE_DIR) / "resources" / "geodata";
  const WorldPacket world = load_world_lods(geodata);
  EXPECT_GT(world.rings, 1000u);
  // One world file and the patches, which count as a file beside it.
  EXPECT_EQ(world.files, 2u);
  EXPECT_EQ(world.skipped, 0u);
  const Pt tokyo{139.69f, 35.68f};
  const Pt beijing{116.40f, 39.90f};
  const Pt atlantic{-40.0f, 30.0f};
  EXPECT_EQ(containing(world.layer.levels[0], tokyo), 1u);
  EXPECT_EQ(containing(world.layer.levels[0], atlantic), 0u);
  const RegionalPacket regional = build_regional_packet(geodata);
  EXPECT_EQ(regional.skipped, 0u);
  EXPECT_EQ(containing(regional.regional.levels[2], tokyo), 1u);
  EXPECT_EQ(containing(regional.regional.levels[2], beijing), 1u);
  EXPECT_EQ(containing(regional.national.levels[2], beijing), 1u);
  EXPECT_EQ(containing(regional.national.levels[2], atlantic), 0u);
  // The fallback world file reads as TopoJSON.
  auto fallback = load_any_map(geodata / "regional" / "medium.global.modified.topo.json");
  ASSERT_TRUE(fallback) << fallback.error().display();
  EXPECT_GT(fallback->size(), 200u);
}

}  // namespace
}  // namespace tesk_map::vector_basemap
