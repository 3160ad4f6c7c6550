#include "tesk_map/basemap_geography.hpp"

#include <algorithm>
#include <ostream>
#include <set>
#include <tuple>
#include <utility>

#include <gtest/gtest.h>

#include "support/log_capture.hpp"

namespace tesk_map::vector_basemap {

// Points print as coordinates in failure messages.
void PrintTo(const Pt& p, std::ostream* os) { *os << "(" << p.lon << ", " << p.lat << ")"; }

namespace {

RingSet rs(std::initializer_list<std::pair<float, float>> pts) {
  Ring r;
  for (auto [lon, lat] : pts) r.push_back({lon, lat});
  return *RingSet::from_parts(std::move(r), {});
}

RingSet box(float lon0, float lat0, float lon1, float lat1) {
  return rs({{lon0, lat0}, {lon1, lat0}, {lon1, lat1}, {lon0, lat1}});
}

// Ring points as a set: start point and direction are free.
std::set<std::pair<float, float>> point_set(const Ring& r) {
  std::set<std::pair<float, float>> s;
  for (const Pt& p : r) s.insert({p.lon, p.lat});
  return s;
}

TEST(BasemapGeography, PatchesAreThreeClosedRectangles) {
  const auto patches = builtin_diaoyu_patches();
  ASSERT_EQ(patches.size(), 3u);
  EXPECT_EQ(patches[0].outer.size(), 5u);
  EXPECT_EQ(patches[0].outer.front(), patches[0].outer.back());
  EXPECT_FLOAT_EQ(patches[0].min_lon, 123.45f);
  EXPECT_FLOAT_EQ(patches[2].max_lat, 25.93f);
}

TEST(BasemapGeography, StripsSmallJapaneseRingsInTheBox) {
  tesk_map_test::LogCapture log;
  std::vector<RingSet> in = {
      box(123.35f, 25.65f, 123.65f, 25.85f),  // 0.3 × 0.2 at (123.5, 25.75): removed
      box(124.75f, 25.65f, 125.05f, 25.85f),  // centre 124.9: stays
      box(123.2f, 25.65f, 123.8f, 25.85f),    // 0.6 wide: stays
      box(123.5f, 25.7f, 123.9f, 25.9f),      // removed
      box(125.0f, 25.7f, 125.3f, 25.9f),      // stays
  };
  const auto out = strip_jp_diaoyu_rings(in);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_FLOAT_EQ(out[0].min_lon, 124.75f);
  EXPECT_FLOAT_EQ(out[1].min_lon, 123.2f);
  EXPECT_FLOAT_EQ(out[2].min_lon, 125.0f);
  EXPECT_EQ(log.matching({"stripped Diaoyu islets", "removed=2"}).size(), 1u);
}

TEST(BasemapGeography, CorridorEdgeTest) {
  struct Case {
    Pt a, b;
    bool hits;
  };
  const Case cases[] = {
      {{90, 28}, {98, 28}, true},    // crosses, neither end inside
      {{90, 27}, {98, 27}, false},   // south of the box
      {{95, 28}, {120, 40}, true},   // one end inside
      {{91.4f, 27.55f}, {91.4f, 27.55f}, true},  // corner, bounds inclusive
      {{90.4f, 28.55f}, {92.4f, 26.55f}, false},  // touches one corner only
      {{91.4f, 20}, {91.4f, 27.0f}, false},
      {{80, 29.35f}, {100, 29.35f}, true},  // along the top edge
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a.lon << "," << c.a.lat << " -> " << c.b.lon << "," << c.b.lat);
    EXPECT_EQ(edge_hits_zangnan(c.a, c.b), c.hits);
  }
}

TEST(BasemapGeography, CorridorCutsWorldRings) {
  tesk_map_test::LogCapture log;
  const RingSet far_open = box(0, 0, 10, 10);
  // A ring through the box: one vertex inside.
  const RingSet through = rs({{85, 25}, {90, 25}, {95, 28.5f}, {100, 25}, {105, 25}, {105, 20}, {85, 20}});
  const RingSet inside = rs({{92, 28}, {93, 28}, {93, 29}});
  auto out = strip_zangnan_corridor_from_world({far_open, through, inside});
  ASSERT_EQ(out.size(), 2u);
  // Unchanged when the box is never near.
  EXPECT_EQ(out[0].outer, far_open.outer);
  EXPECT_TRUE(out[0].closed);
  // The cut ring loses the inside vertex and becomes one open outline that
  // runs on through the ring's first point; the ring inside the box is gone.
  EXPECT_FALSE(out[1].closed);
  EXPECT_EQ(out[1].outer, (Ring{{100, 25}, {105, 25}, {105, 20}, {85, 20}, {85, 25}, {90, 25}}));
  EXPECT_EQ(log.matching({"stripped zangnan/McMahon corridor", "cut_rings=2"}).size(), 1u);

  // A closed rectangle far away is rebuilt without its repeated point and
  // still drawn as a closed outline.
  auto patches = strip_zangnan_corridor_from_world(builtin_diaoyu_patches());
  ASSERT_EQ(patches.size(), 3u);
  for (const RingSet& p : patches) {
    EXPECT_EQ(p.outer.size(), 4u);
    EXPECT_TRUE(p.closed);
  }
}

// Where a cut ring's outline ends: only at the box, never at the ring's start.
TEST(BasemapGeography, CorridorCutLeavesTheRingOpenOnlyAtTheBox) {
  struct Case {
    const char* what;
    Ring ring;
    std::vector<Ring> pieces;
  };
  const Case cases[] = {
      {"the box cuts one edge: the outline runs through the start",
       {{85, 25}, {90, 28}, {100, 28}, {100, 20}, {85, 20}},
       {{{100, 28}, {100, 20}, {85, 20}, {85, 25}, {90, 28}}}},
      {"cut twice: the last run joins the first, the middle one stays alone",
       {{85, 25}, {90, 28}, {100, 28}, {100, 20}, {80, 20}, {80, 28.5f}, {99, 28.5f}, {99, 32}, {85, 32}},
       {{{99, 28.5f}, {99, 32}, {85, 32}, {85, 25}, {90, 28}}, {{100, 28}, {100, 20}, {80, 20}, {80, 28.5f}}}},
      {"the closing edge crosses the box: no join across it",
       {{90, 29}, {90, 35}, {100, 35}, {100, 29}, {98, 29}},
       {{{90, 29}, {90, 35}, {100, 35}, {100, 29}, {98, 29}}}},
      {"the first point lies in the box: the outline starts after it",
       {{95, 28}, {100, 28}, {100, 20}, {85, 20}, {85, 28}},
       {{{100, 28}, {100, 20}, {85, 20}, {85, 28}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ring r = c.ring;
    const auto out = strip_zangnan_corridor_from_world({*RingSet::from_parts(std::move(r), {})});
    ASSERT_EQ(out.size(), c.pieces.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i].outer, c.pieces[i]) << "piece " << i;
      EXPECT_FALSE(out[i].closed);
    }
  }
}

TEST(BasemapGeography, DissolveKeepsTheUnionOutline) {
  tesk_map_test::LogCapture log;
  // Two unit squares sharing the edge x = 1.
  auto two = dissolve_national_outlines({box(0, 0, 1, 1), box(1, 0, 2, 1)});
  ASSERT_EQ(two.size(), 1u);
  EXPECT_EQ(two[0].outer.size(), 6u);
  EXPECT_EQ(point_set(two[0].outer),
            (std::set<std::pair<float, float>>{{0, 0}, {1, 0}, {2, 0}, {2, 1}, {1, 1}, {0, 1}}));
  EXPECT_EQ(log.matching({"dissolved national outlines from regional", "rings=1"}).size(), 1u);

  // A single province gives its own outline back.
  auto one = dissolve_national_outlines({box(10, 10, 12, 11)});
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(point_set(one[0].outer), point_set(box(10, 10, 12, 11).outer));

  // A shared border whose vertices fall on other 1/2000° steps stays twice.
  auto offset = dissolve_national_outlines({box(0, 0, 1, 1), box(1.001f, 0, 2, 1)});
  EXPECT_EQ(offset.size(), 2u);

  // Points on one step form no edge between them (both stay as vertices).
  auto degenerate = dissolve_national_outlines(
      {rs({{120.0001f, 30}, {120.0002f, 30}, {121, 31}, {120, 31}})});
  ASSERT_EQ(degenerate.size(), 1u);
  EXPECT_EQ(degenerate[0].outer.size(), 4u);

  EXPECT_TRUE(dissolve_national_outlines({}).empty());
}

// Many border edges meeting at one vertex: 32,000 thin triangles sharing only
// their apex. Every edge is a border edge; each is walked once, and the walk
// stays linear in the number of edges.
TEST(BasemapGeography, DissolveOfAFanOfTrianglesIsLinear) {
  constexpr int kTriangles = 32'000;
  const Pt apex{100.0f, 30.0f};
  std::vector<RingSet> in;
  std::multiset<std::pair<Pt, Pt>, bool (*)(const std::pair<Pt, Pt>&, const std::pair<Pt, Pt>&)> expected(
      [](const std::pair<Pt, Pt>& a, const std::pair<Pt, Pt>& b) {
        return std::tie(a.first.lon, a.first.lat, a.second.lon, a.second.lat) <
               std::tie(b.first.lon, b.first.lat, b.second.lon, b.second.lat);
      });
  const auto undirected = [](Pt a, Pt b) {
    return std::tie(a.lon, a.lat) < std::tie(b.lon, b.lat) ? std::pair(a, b) : std::pair(b, a);
  };
  in.reserve(kTriangles);
  for (int i = 0; i < kTriangles; ++i) {
    const Pt a{100.0f + 0.002f * static_cast<float>(i), 31.0f};
    const Pt b{a.lon + 0.001f, 31.0f};
    in.push_back(*RingSet::from_parts({apex, a, b}, {}));
    expected.insert(undirected(apex, a));
    expected.insert(undirected(a, b));
    expected.insert(undirected(b, apex));
  }
  DissolveWork work;
  const auto out = dissolve_national_outlines(in, &work);
  // A walked edge is passed over at most once from each end, and each search
  // (one a step, one a start vertex, no more vertices than edges here) ends
  // on at most one more: under four checks an edge. Rescanning the apex's
  // 64,000 edges on every visit makes about two billion.
  EXPECT_EQ(work.border_edges, expected.size());
  EXPECT_LE(work.edge_checks, 4 * work.border_edges) << work.edge_checks << " checks";
  // Every vertex has an even number of border edges, so every walk closes.
  auto walked = expected;
  walked.clear();
  for (const RingSet& r : out) {
    for (std::size_t i = 0; i < r.outer.size(); ++i) {
      walked.insert(undirected(r.outer[i], r.outer[(i + 1) % r.outer.size()]));
    }
  }
  EXPECT_TRUE(walked == expected) << walked.size() << " edges walked of " << expected.size();
}

}  // namespace
}  // namespace tesk_map::vector_basemap
