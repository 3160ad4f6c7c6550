/*
 * Follows the tsunami coast from GeoJSON text to drawn strokes. segs_from_geojson turns features
 * into named segments, TsunamiCoast reads them once from a directory, and plan_shapes and paint
 * pair segments with warning areas by name, colour them by grade and blink them by the clock. The
 * parsing tests build their input with feature and fc; the last test reads the coast file in the
 * source tree.
 */
#include "tesk_map/tsunami_coast.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace tesk_map::tsunami_coast {
namespace {

using projection::ProjectionMode;
using projection::ViewCtx;
using tesk_core::TsunamiArea;

// The geometry is raw JSON, so "null" gives a feature with a null geometry. The name is not
// escaped.
std::string feature(const std::string& name, const std::string& geometry) {
  return R"({"type":"Feature","properties":{"name":")" + name + R"(","code":1},"geometry":)" + geometry + "}";
}
std::string fc(const std::string& features) { return R"({"features":[)" + features + "]}"; }

ViewCtx flat(double lon, double lat, double zoom) {
  return ViewCtx::make(ProjectionMode::Flat, ImRect(0.0f, 0.0f, 1280.0f, 720.0f), lon, lat, zoom);
}

TEST(TsunamiCoastFile, FeatureRules) {
  // A line needs two usable points. A keeps two, since the third coordinate is ignored and [141.5]
  // is skipped; B and G are left with one per line; C is no line, and D and E have no geometry.
  const std::string text = fc(
      feature("A", R"({"type":"LineString","coordinates":[[140,38,5],[141,39],[141.5]]})") + "," +
      feature("B", R"({"type":"MultiLineString","coordinates":[[[1,1]],[[2,2],[3]]]})") + "," +
      feature("C", R"({"type":"Polygon","coordinates":[[[0,0],[1,0],[1,1],[0,0]]]})") + "," +
      feature("D", "null") + "," + R"({"properties":{"name":"E"}})" + "," +
      feature("F", R"({"type":"MultiLineString","coordinates":[[[1,1],["x",2]],[[5,5],[6,6]]]})") + "," +
      feature("G", R"({"type":"LineString","coordinates":[[1,1],[true,2]]})"));
  auto segs = segs_from_geojson(text);
  ASSERT_TRUE(segs) << segs.error().display();
  ASSERT_EQ(segs->size(), 2u);
  EXPECT_EQ((*segs)[0].name, "A");
  ASSERT_EQ((*segs)[0].lines.size(), 1u);
  EXPECT_EQ((*segs)[0].lines[0].size(), 2u);
  EXPECT_EQ((*segs)[1].name, "F");
  ASSERT_EQ((*segs)[1].lines.size(), 1u);
  // The first line of F has one usable point and goes alone, so lines[0] is the second line of the
  // input.
  EXPECT_EQ((*segs)[1].lines[0][0], (vector_basemap::Pt{5.0f, 5.0f}));
}

TEST(TsunamiCoastFile, ArrayFormFollowsTheTableOrder) {
  // A feature as an array: geometry first, then properties.
  const std::string line = R"({"type":"LineString","coordinates":[[140,38],[141,39]]})";
  auto segs = segs_from_geojson(fc("[" + line + R"(,{"name":"A"}],[null,{"name":"B"}])"));
  ASSERT_TRUE(segs) << segs.error().display();
  // B parses, as a null geometry is allowed, but it yields no segment.
  ASSERT_EQ(segs->size(), 1u);
  EXPECT_EQ((*segs)[0].name, "A");
  EXPECT_EQ((*segs)[0].lines.at(0).size(), 2u);
  // The other order, or the properties left out, is no feature.
  for (const std::string& bad : {R"([{"name":"A"},)" + line + "]", "[" + line + "]", std::string("[null,null]")}) {
    // A malformed feature fails the whole load instead of being skipped. [null,null] fails because
    // the properties, unlike the geometry, may not be null.
    EXPECT_FALSE(segs_from_geojson(fc(bad))) << bad;
  }
}

// Bad geometry costs a line or a feature, but a fault in the properties or in the outer structure
// costs the file.
TEST(TsunamiCoastFile, BrokenFilesFailWhole) {
  struct Case {
    std::string text;
    std::string expect;
  };
  const Case cases[] = {
      {fc(R"({"geometry":null})"), "missing field `properties` in struct Feat"},
      {fc(R"({"properties":{}})"), "missing field `name` in struct Props"},
      {fc(R"({"properties":{"name":1}})"), "expected a string"},
      {fc(R"({"properties":{"name":"a","name":"b"}})"), "duplicate field `name` in struct Props"},
      {R"({"features":{}})", "sequence of struct Feat"},
      {"[]", "struct Fc"},
  };
  for (const Case& c : cases) {
    auto r = segs_from_geojson(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_NE(r.error().display().find(c.expect), std::string::npos) << r.error().display();
  }
}

TEST(TsunamiCoastFile, LoadsOnceAndWarnsOnce) {
  test::TempDir dir("tesk_coast");
  tesk_map_test::LogCapture log;
  TsunamiCoast missing;
  // No file exists yet. The object still counts as loaded, with no segments, so a file that turns
  // up later is seen by a new object and not by this one.
  missing.load_dir(dir.path());
  EXPECT_EQ(log.matching({"缺少海啸沿岸 GeoJSON"}).size(), 1u);
  EXPECT_TRUE(missing.loaded());
  dir.write("japan_tsunami_coast.geojson", fc(feature("X", R"({"type":"LineString","coordinates":[[1,1],[2,2]]})")));
  missing.load_dir(dir.path());  // loaded (with nothing): not read again
  EXPECT_TRUE(missing.segs().empty());

  TsunamiCoast coast;
  coast.load_dir(dir.path());
  EXPECT_EQ(coast.segs().size(), 1u);
  EXPECT_EQ(log.matching({"loaded japan tsunami coast", "n=1"}).size(), 1u);

  dir.write("broken/japan_tsunami_coast.geojson", fc(R"({"properties":{}})"));
  TsunamiCoast broken;
  broken.load_dir(dir.path() / "broken");
  EXPECT_EQ(log.matching({"海啸沿岸 GeoJSON 解析失败", "struct Props"}).size(), 1u);
}

TEST(TsunamiCoastPaint, BlinkHidesTheFirstSecondOfFive) {
  struct Case {
    std::int64_t now;
    bool hidden;
  };
  // The phase is now modulo 5000, rounded towards minus infinity, and a phase below 1000 is
  // hidden. For -4001 it is 999, hidden; for -1 it is 4999, visible, where the plain % of C++
  // would give -1 and hide it.
  for (const Case& c : {Case{0, true}, Case{999, true}, Case{1000, false}, Case{4999, false}, Case{5000, true},
                        Case{5999, true}, Case{6000, false}, Case{10000, true}, Case{-1, false},
                        Case{-4001, true}, Case{-5000, true}, Case{-5001, false}}) {
    EXPECT_EQ(blink_hidden(c.now), c.hidden) << c.now;
  }
  TsunamiCoast coast;
  coast.set_segs({{"宮城県", {{{141.0f, 38.0f}, {141.5f, 38.5f}}}}});
  const std::vector<TsunamiArea> areas = {{"宮城県", "Warning"}};
  ImDrawListSharedData shared;
  ImDrawList list(&shared);
  // A draw list made by hand has no draw command until _ResetForNewFrame adds one, and pushing the
  // clip rectangle works on that command, so the order matters.
  list._ResetForNewFrame();
  list.PushClipRectFullScreen();
  // 5500 has phase 500, so nothing is drawn, yet a value still comes back; 6000 has phase 1000,
  // the first visible one. Without areas the result is empty even at a visible time.
  EXPECT_EQ(coast.paint(list, flat(141.0, 38.0, 6.0), areas, 5500), 200);
  EXPECT_EQ(list.VtxBuffer.Size, 0);
  EXPECT_EQ(coast.paint(list, flat(141.0, 38.0, 6.0), areas, 6000), 250);
  EXPECT_GT(list.VtxBuffer.Size, 0);
  EXPECT_EQ(coast.paint(list, flat(141.0, 38.0, 6.0), {}, 6000), std::nullopt);
}

TEST(TsunamiCoastPaint, GradesAndNames) {
  EXPECT_EQ(grade_color("MajorWarning"), IM_COL32(192, 0, 192, 255));
  EXPECT_EQ(grade_color("Major"), IM_COL32(192, 0, 192, 255));
  EXPECT_EQ(grade_color("Warning"), IM_COL32(255, 0, 0, 255));
  EXPECT_EQ(grade_color("Watch"), IM_COL32(255, 255, 0, 255));
  // An unknown word gets this same colour and is still drawn; Cancel and the empty grade give
  // none.
  EXPECT_EQ(grade_color("Forecast"), IM_COL32(0, 229, 255, 255));
  EXPECT_EQ(grade_color("warning"), IM_COL32(0, 229, 255, 255));  // exact words only
  EXPECT_EQ(grade_color("Cancel"), std::nullopt);
  EXPECT_EQ(grade_color(""), std::nullopt);

  EXPECT_TRUE(name_matches("宮城県", "宮城県"));
  // Either name may contain the other. The empty string is part of every string, so an empty name
  // matches any other.
  EXPECT_TRUE(name_matches("千葉県九十九里・外房", "千葉県"));
  EXPECT_TRUE(name_matches("佐渡", "新潟県佐渡"));
  EXPECT_FALSE(name_matches("宮城県", "岩手県"));
  EXPECT_TRUE(name_matches("宮城県", ""));
  EXPECT_TRUE(name_matches("", "宮城県"));

  // Cancelled and empty grades are left out; a segment named twice is drawn
  // twice, the later area on top.
  const std::vector<CoastSeg> segs = {{"宮城県", {{{141.0f, 38.0f}, {141.5f, 38.5f}}}},
                                      {"岩手県", {{{141.8f, 39.0f}, {142.0f, 39.5f}}}}};
  const std::vector<TsunamiArea> areas = {
      {"宮城県", "Watch"}, {"岩手県", "Cancel"}, {"岩手県", ""}, {"宮城", "Warning"}};
  // 宮城 is part of 宮城県, so the last area hits the first segment again. The shapes follow the order
  // of the areas: Watch in yellow, then Warning in red.
  const auto shapes = plan_shapes(segs, areas, flat(141.0, 38.5, 6.0));
  ASSERT_EQ(shapes.size(), 2u);
  EXPECT_EQ(shapes[0].color, IM_COL32(255, 255, 0, 255));
  EXPECT_EQ(shapes[1].color, IM_COL32(255, 0, 0, 255));
}

TEST(TsunamiCoastPaint, LongJumpsAndHiddenPointsSplitTheStroke) {
  // Across the edge of the repeated world: a jump of more than 80° splits.
  const std::vector<CoastSeg> segs = {
      {"x", {{{178.0f, 10.0f}, {179.5f, 10.0f}, {-179.5f, 10.0f}, {-178.0f, 10.0f}}}}};
  const std::vector<TsunamiArea> areas = {{"x", "Warning"}};
  // Centred far away: the points near ±180° fall on opposite world edges.
  const auto far = plan_shapes(segs, areas, flat(0.0, 10.0, 2.0));
  // Seen from 0°, 179.5° and -179.5° lie 359° apart, so the line breaks there into two strokes of
  // two points.
  ASSERT_EQ(far.size(), 2u);
  EXPECT_EQ(far[0].points.size(), 2u);
  // Centred on the antimeridian: one unbroken stroke.
  EXPECT_EQ(plan_shapes(segs, areas, flat(180.0, 10.0, 2.0)).size(), 1u);
  // On the globe the far side is hidden.
  const ViewCtx globe =
      ViewCtx::make(ProjectionMode::Globe, ImRect(0.0f, 0.0f, 1280.0f, 720.0f), 0.0, 10.0, 3.0);
  EXPECT_TRUE(plan_shapes(segs, areas, globe).empty());
}

// The shipped coast: every forecast area is there, and a few lie where they
// belong.
TEST(TsunamiCoastShipped, EveryAreaOnItsCoast) {
  TsunamiCoast coast;
  // A missing file would just log a warning and leave no segments, which the count of names below
  // turns into a failure.
  coast.load_dir(std::filesystem::path(TESK_SOURCE_DIR) / "resources" / "geodata");
  std::set<std::string> names;
  for (const CoastSeg& s : coast.segs()) names.insert(s.name);
  EXPECT_EQ(names.size(), 66u);
  for (const char* name : {"北海道太平洋沿岸東部", "オホーツク海沿岸", "陸奥湾", "東京湾内湾", "伊豆諸島",
                           "小笠原諸島", "有明・八代海", "大東島地方", "宮古島・八重山地方"}) {
    EXPECT_TRUE(names.contains(name)) << name;
  }
  struct Box {
    const char* name;
    float lon0, lon1, lat0, lat1;
  };
  const Box boxes[] = {
      {"宮城県", 140.8f, 141.8f, 37.8f, 39.0f},
      {"東京湾内湾", 139.6f, 140.15f, 35.2f, 35.75f},  // inside the bay
      {"伊豆諸島", 139.0f, 140.5f, 30.0f, 35.1f},
      {"小笠原諸島", 140.5f, 154.5f, 24.0f, 28.0f},
      {"大東島地方", 131.1f, 131.4f, 25.7f, 26.0f},
  };
  for (const Box& b : boxes) {
    // Counts the points checked: if no segment had this name, the inner loops would test nothing
    // and the box would pass unnoticed.
    std::size_t points = 0;
    for (const CoastSeg& s : coast.segs()) {
      // Exact equality, not name_matches, which would also accept names that merely contain this
      // one.
      if (s.name != b.name) continue;
      for (const auto& line : s.lines) {
        for (const auto& p : line) {
          ++points;
          EXPECT_TRUE(p.lon >= b.lon0 && p.lon <= b.lon1 && p.lat >= b.lat0 && p.lat <= b.lat1)
              << b.name << " " << p.lon << "," << p.lat;
        }
      }
    }
    EXPECT_GT(points, 5u) << b.name;
  }
}

}  // namespace
}  // namespace tesk_map::tsunami_coast
