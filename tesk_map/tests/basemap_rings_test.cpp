#include "tesk_map/basemap_rings.hpp"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>
#include "tesk_util/nlohmann_json.hpp"

namespace tesk_map::vector_basemap {
namespace {

Ring ring(std::initializer_list<std::pair<float, float>> pts) {
  Ring r;
  for (auto [lon, lat] : pts) r.push_back({lon, lat});
  return r;
}

TEST(BasemapRings, NormalizeLon) {
  EXPECT_EQ(normalize_lon(-180.0f), 180.0f);
  EXPECT_EQ(normalize_lon(180.0f), 180.0f);
  EXPECT_EQ(normalize_lon(540.0f), 180.0f);
  EXPECT_EQ(normalize_lon(-190.0f), 170.0f);
  EXPECT_EQ(normalize_lon(190.0f), -170.0f);
  EXPECT_EQ(normalize_lon(0.0f), 0.0f);
}

TEST(BasemapRings, ParseRingReadsPositionsAndDropsTheClosingPoint) {
  using nlohmann::json;
  struct Case {
    const char* text;
    std::optional<std::size_t> points;  // none: invalid
  };
  const Case cases[] = {
      {"[[0,0],[1,0],[1,1],[0,0]]", 3},
      {"[[0,0],[1,0],[1,1],[0,0.0000001]]", 3},
      {"[[0,0],[1,0],[5],[1,1]]", 3},
      {"[[0,0,9],[1,0],[1,1]]", 3},
      {"[]", 0},
      {"[[0,0],[\"1\",0],[1,1]]", std::nullopt},
      {"[[0,0],5,[1,1]]", std::nullopt},
      {"5", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = parse_ring(json::parse(c.text));
    ASSERT_EQ(r.has_value(), c.points.has_value());
    if (r) {
      EXPECT_EQ(r->size(), *c.points);
    }
  }
  auto ints = parse_ring(json::parse("[[135,35],[136,35],[136,36]]"));
  ASSERT_TRUE(ints);
  EXPECT_EQ((*ints)[0], (Pt{135.0f, 35.0f}));
}

TEST(BasemapRings, PolygonRulesForOuterRingsAndHoles) {
  using nlohmann::json;
  // A closed square of five positions keeps four points.
  auto square = polygon_ringsets(json::parse("[[[0,0],[1,0],[1,1],[0,1],[0,0]]]"));
  ASSERT_EQ(square.size(), 1u);
  EXPECT_EQ(square[0].outer.size(), 4u);
  // Three positions whose last repeats the first: two points, polygon dropped.
  EXPECT_TRUE(polygon_ringsets(json::parse("[[[0,0],[1,0],[0,0]]]")).empty());
  // An outer ring that is a number drops the polygon, a hole that is one drops itself.
  EXPECT_TRUE(polygon_ringsets(json::parse("[5,[[0,0],[1,0],[1,1]]]")).empty());
  auto holed = polygon_ringsets(
      json::parse("[[[0,0],[10,0],[10,10],[0,10]],5,[[1,1],[2,1],[2,2]],[[3,3],[4,3]]]"));
  ASSERT_EQ(holed.size(), 1u);
  EXPECT_EQ(holed[0].holes.size(), 1u);
  EXPECT_TRUE(polygon_ringsets(json::parse("[]")).empty());
  EXPECT_TRUE(polygon_ringsets(json::parse("{}")).empty());
}

TEST(BasemapRings, FromPartsBoxAndSpan) {
  EXPECT_FALSE(RingSet::from_parts(ring({{0, 0}, {1, 1}}), {}));
  auto rs = RingSet::from_parts(ring({{1, 2}, {3, -1}, {2, 5}}), {});
  ASSERT_TRUE(rs);
  EXPECT_EQ(rs->min_lon, 1.0f);
  EXPECT_EQ(rs->max_lon, 3.0f);
  EXPECT_EQ(rs->min_lat, -1.0f);
  EXPECT_EQ(rs->max_lat, 5.0f);
  EXPECT_EQ(rs->lon_span, 2.0f);
}

TEST(BasemapRings, SplitLeavesRingsThatDoNotCross) {
  auto east = split_closed_ring(ring({{170, 0}, {179, 0}, {179, 5}, {170, 5}}));
  ASSERT_EQ(east.size(), 1u);
  EXPECT_EQ(east[0], ring({{170, 0}, {179, 0}, {179, 5}, {170, 5}}));
  auto edge = split_closed_ring(ring({{-180, 0}, {170, 0}, {170, 5}}));
  ASSERT_EQ(edge.size(), 1u);
  EXPECT_EQ(edge[0][0].lon, 180.0f);
  // An edge between 179.9995 and -179.9995 is no crossing.
  const Ring hair = ring({{179.9995f, 0}, {-179.9995f, 0}, {-179.9995f, 1}});
  EXPECT_FALSE(has_antimeridian_edge(hair));
  EXPECT_EQ(split_closed_ring(hair).size(), 1u);
  EXPECT_TRUE(split_closed_ring(ring({{0, 0}, {1, 1}})).empty());
}

TEST(BasemapRings, SplitKeepsEveryPieceAcrossTheMeridian) {
  // Two crossings: the run after the last one joins the run before the first.
  auto two = split_closed_ring(
      ring({{172, 5}, {170, 5}, {170, 0}, {-170, 0}, {-170, 10}, {170, 10}, {172, 10}}));
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0], ring({{180, 10}, {170, 10}, {172, 10}, {172, 5}, {170, 5}, {170, 0}, {180, 0}}));
  EXPECT_EQ(two[1], ring({{-180, 0}, {-170, 0}, {-170, 10}, {-180, 10}}));
  // The first edge crosses: both halves of the square survive.
  auto square = split_closed_ring(ring({{170, 0}, {-170, 0}, {-170, 10}, {170, 10}}));
  ASSERT_EQ(square.size(), 2u);
  EXPECT_EQ(square[0], ring({{180, 10}, {170, 10}, {170, 0}, {180, 0}}));
  EXPECT_EQ(square[1], ring({{-180, 0}, {-170, 0}, {-170, 10}, {-180, 10}}));
  // A ring stored closed gives the same pieces.
  auto closed = split_closed_ring(ring({{170, 0}, {-170, 0}, {-170, 10}, {170, 10}, {170, 0}}));
  ASSERT_EQ(closed.size(), 2u);
  EXPECT_EQ(closed[0], square[0]);
  for (const Ring& piece : two) EXPECT_FALSE(has_antimeridian_edge(piece));
}

TEST(BasemapRings, RingRoundAPoleStaysWhole) {
  Ring polar;
  for (int i = 0; i < 12; ++i) polar.push_back({static_cast<float>(-165 + 30 * i), 80.0f});
  auto pieces = split_closed_ring(polar);
  ASSERT_EQ(pieces.size(), 1u);
  auto rs = ringsets_from_polygon(polar, {});
  ASSERT_EQ(rs.size(), 1u);
  EXPECT_EQ(rs[0].lon_span, 330.0f);
}

TEST(BasemapRings, HolesSurviveOnlyWhenTheOuterRingStaysWhole) {
  const Ring hole = ring({{175, 2}, {-175, 2}, {-175, 4}, {175, 4}});
  // Outer ring round the pole (not split): the crossing hole's pieces stay.
  Ring polar;
  for (int i = 0; i < 12; ++i) polar.push_back({static_cast<float>(-165 + 30 * i), 80.0f});
  auto whole = ringsets_from_polygon(polar, {hole});
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0].holes.size(), 2u);
  // Split outer ring: pieces without holes.
  auto split = ringsets_from_polygon(ring({{170, 0}, {-170, 0}, {-170, 10}, {170, 10}}), {hole});
  ASSERT_EQ(split.size(), 2u);
  EXPECT_TRUE(split[0].holes.empty());
  EXPECT_TRUE(split[1].holes.empty());
}

TEST(BasemapRings, PieceFilters) {
  // A piece running from 179.5 to -179.5 crosses; one along the meridian does not.
  EXPECT_TRUE(has_antimeridian_edge(ring({{179.5f, 0}, {-179.5f, 0}, {-179.5f, 1}})));
  EXPECT_FALSE(has_antimeridian_edge(ring({{180, 10}, {-180, 11}, {180, 12}})));
  EXPECT_FLOAT_EQ(unwrapped_span(ring({{-10, 0}, {80, 0}, {170.5f, 5}})), 180.5f);
}

TEST(BasemapRings, SpiralRingUnwrapsInLinearTime) {
  // Each step moves 170° east: the unwrapped longitude climbs far beyond 180.
  Ring spiral;
  for (int i = 0; i < 200000; ++i) spiral.push_back({normalize_lon(static_cast<float>(i % 2000) * 170.0f), 0.0f});
  const Ring u = unwrap_ring(spiral);
  EXPECT_EQ(u.size(), spiral.size());
  for (std::size_t i = 1; i < 50; ++i) EXPECT_LE(std::fabs(u[i].lon - u[i - 1].lon), 180.0f);
}

}  // namespace
}  // namespace tesk_map::vector_basemap
