/*
 * Feeds small TopoJSON texts to load_region_polygons and checks either the polygons that come back
 * or the message of the error. The helper topo wraps arcs and geometries into a whole topology,
 * and kTwoArcs supplies two arcs that together close a square. The tests separate two kinds of bad
 * input: a ring that cannot be decoded is dropped while the load succeeds, but a file that breaks
 * the format fails as a whole.
 */
#include "tesk_map/topojson.hpp"

#include <string>

#include <gtest/gtest.h>

namespace tesk_map::topojson {
namespace {

using vector_basemap::Pt;

// A topology with identity transform and the given arcs and region geometries.
std::string topo(const std::string& arcs, const std::string& geometries,
                 const std::string& transform = R"({"scale":[1,1],"translate":[0,0]})") {
  // The arguments are pasted in unescaped, so each must be valid JSON by itself. The object has to
  // be called region, the name the loader looks up.
  return R"({"type":"Topology","arcs":)" + arcs + R"(,"transform":)" + transform +
         R"(,"objects":{"region":{"type":"GeometryCollection","geometries":)" + geometries + "}}}";
}

// Arc 0: (0,0) (10,0) (10,10); arc 1: (10,10) (0,10) (0,0).
const std::string kTwoArcs = "[[[0,0],[10,0],[0,10]],[[10,10],[-10,0],[0,-10]]]";

TEST(TopoJson, DecodesDeltasWithScaleAndTranslate) {
  // Arc 0 starts at 100 * 0.5 + 10 = 60 and 200 * 0.25 + 20 = 70. Its next point is (101, 200)
  // before scaling, which gives 60.5 and 70.
  auto r = load_region_polygons(topo("[[[100,200],[1,0],[0,1]],[[0,0],[0,1]]]",
                                     R"([{"type":"Polygon","arcs":[[0,1]]}])",
                                     R"({"scale":[0.5,0.25],"translate":[10,20]})"));
  ASSERT_TRUE(r) << r.error().display();
  ASSERT_EQ(r->size(), 1u);
  // Arc 1 adds (10, 20.25) after its first point, which is dropped.
  const auto& o = (*r)[0].outer;
  // Three points of arc 0 plus one of arc 1. The first point of arc 1 is dropped without being
  // compared: here (10, 20) differs from the end of arc 0.
  ASSERT_EQ(o.size(), 4u);
  EXPECT_EQ(o[0], (Pt{60.0f, 70.0f}));
  EXPECT_EQ(o[1], (Pt{60.5f, 70.0f}));
  EXPECT_EQ(o[2], (Pt{60.5f, 70.25f}));
}

TEST(TopoJson, JoinsArcsAndReversesComplementedIndices) {
  auto r = load_region_polygons(topo(kTwoArcs, R"([{"type":"Polygon","arcs":[[0,1]]},
      {"type":"Polygon","arcs":[[-2,-1]]},{"type":"MultiPolygon","arcs":[[[0,1]],[[0],5],[[1,0]]]}])"));
  ASSERT_TRUE(r) << r.error().display();
  ASSERT_EQ(r->size(), 4u);
  // The closing point repeats the first and is dropped: a square of four.
  EXPECT_EQ((*r)[0].outer, (vector_basemap::Ring{{0, 0}, {10, 0}, {10, 10}, {0, 10}}));
  // ~1 = arc 1 backwards, then ~0 = arc 0 backwards.
  EXPECT_EQ((*r)[1].outer, (vector_basemap::Ring{{0, 0}, {0, 10}, {10, 10}, {10, 0}}));
  // The MultiPolygon member with a non-array hole is lost alone.
  EXPECT_EQ((*r)[3].outer.front(), (Pt{10, 10}));
}

TEST(TopoJson, DropsRingsThatCannotBeDecoded) {
  struct Case {
    const char* geometries;
    std::size_t polygons;
  };
  // The two large numbers test the index range: the first exceeds a signed 64-bit integer, and the
  // complement of the second is 9223372036854775807, far beyond the arc list. The last case also
  // takes a geometry written as an array, type first and arcs second.
  const Case cases[] = {
      {R"([{"type":"Polygon","arcs":[[0,2]]}])", 0},          // arc beyond the list
      {R"([{"type":"Polygon","arcs":[[0,1.0]]}])", 0},        // not an integer
      {R"([{"type":"Polygon","arcs":[[0,"1"]]}])", 0},
      {R"([{"type":"Polygon","arcs":[[0,18446744073709551615]]}])", 0},
      {R"([{"type":"Polygon","arcs":[[0,-9223372036854775808]]}])", 0},
      {R"([{"type":"Polygon","arcs":[[0,1],[0,7]]}])", 1},    // a broken hole goes alone
      {R"([{"type":"Polygon","arcs":[[0,1],5]}])", 0},       // a non-array member drops all
      {R"([{"type":"Polygon","arcs":[[]]}])", 0},
      {R"([{"type":"Polygon","arcs":[]}])", 0},
      {R"([{"type":"MultiPolygon","arcs":{"a":1}}])", 0},
      {R"([{"type":"Polygon"},{"type":"Polygon","arcs":null}])", 0},
      {R"([{"type":"LineString","arcs":[0]},{"type":"Point"},{"type":"GeometryCollection","geometries":[]}])", 0},
      {R"([{"type":"Polygon","arcs":[[0,1]],"properties":{"name":null}},["Polygon",[[0,1]]]])", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.geometries);
    auto r = load_region_polygons(topo(kTwoArcs, c.geometries));
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->size(), c.polygons);
  }
}

TEST(TopoJson, RejectsFilesThatBreakTheFormat) {
  struct Case {
    // Owns its text, because topo returns a temporary that a plain pointer would outlive.
    std::string text;
    const char* error_part;
  };
  const std::string poly = R"([{"type":"Polygon","arcs":[[0,1]]}])";
  // The spelling of a number counts: 1e2 is a whole value but written as a float, so the file
  // fails, whereas the float arc index 1.0 above costs just its ring.
  const Case cases[] = {
      {R"({"arcs":[],"objects":{"region":{"geometries":[]}}})", "missing field `transform`"},
      {R"({"arcs":[],"transform":{"scale":[1,1],"translate":[0,0]},"objects":{"land":{"geometries":[]}}})",
       "missing field `region`"},
      {topo("[[[0.5,0],[1,1]]]", poly), "floating point"},
      {topo("[[[1e2,0],[1,1]]]", poly), "floating point"},
      {topo("[[[0,0,0],[1,1]]]", poly), "invalid length 3"},
      {topo("[[[0],[1,1]]]", poly), "invalid length 1"},
      {topo(kTwoArcs, R"([{"type":null,"arcs":[[0,1]]}])"), "invalid type: null"},
      {topo(kTwoArcs, R"([{"type":"Polygon","arcs":[[0,1]],"properties":{"name":5}}])"), "invalid type: number"},
      {topo(kTwoArcs, poly, R"({"scale":[1],"translate":[0,0]})"), "invalid length 1"},
      {topo(kTwoArcs, R"([{"type":"Polygon","type":"Polygon"}])"), "duplicate field `type`"},
      {topo(kTwoArcs, R"([null])"), "struct TopoGeometry"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = load_region_polygons(c.text);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().display().find(c.error_part), std::string::npos) << r.error().display();
  }
}

TEST(TopoJson, RunningSumsThatOverflowMakeTheArcUnusable) {
  // The running x of arc 0 would be 9223372036854775807 + 1, too large for a signed 64-bit
  // integer. The polygon that names it is dropped, and the one built from arc 1 remains.
  auto r = load_region_polygons(
      topo("[[[9223372036854775807,0],[1,0],[0,1]],[[0,0],[1,0],[0,1]]]",
           R"([{"type":"Polygon","arcs":[[0]]},{"type":"Polygon","arcs":[[1]]}])"));
  ASSERT_TRUE(r) << r.error().display();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].outer.front(), (Pt{0, 0}));
}

TEST(TopoJson, ExpansionIsCapped) {
  // One arc of 1000 points named by 10,000 rings: ten million points.
  std::string arc = "[[0,0]";
  for (int i = 0; i < 999; ++i) arc += ",[1,1]";
  arc += "]";
  std::string geometries = "[";
  // The text stays near 330 kB, so the cap has to count points after expansion, not the size of
  // the input.
  for (int i = 0; i < 10000; ++i) geometries += std::string(i ? "," : "") + R"({"type":"Polygon","arcs":[[0]]})";
  geometries += "]";
  auto r = load_region_polygons(topo("[" + arc + "]", geometries));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().display().find("expands to more than"), std::string::npos);
}

}  // namespace
}  // namespace tesk_map::topojson
