#include "tesk_map/basemap_outlines.hpp"

#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include "tesk_map/basemap_geography.hpp"

namespace tesk_map::vector_basemap {
namespace {

using projection::ProjectionMode;
using projection::ViewCtx;

// A flat view whose world is 360 px wide (1° = 1 px at the equator), centred
// on (0, 0) in a 1000 × 600 rectangle at the origin.
ViewCtx degree_view(double center_lon = 0.0) {
  return ViewCtx::make(ProjectionMode::Flat, ImRect(0, 0, 1000, 600), center_lon, 0.0, std::log2(360.0 / 256.0));
}

Ring line(std::initializer_list<std::pair<float, float>> pts) {
  Ring r;
  for (auto [lon, lat] : pts) r.push_back({lon, lat});
  return r;
}

TEST(BasemapOutlines, MinimumSpacingKeepsEverySecondPoint) {
  Ring r;
  for (int i = 0; i <= 10; ++i) r.push_back({static_cast<float>(i) * 0.5f, 0.0f});
  auto lines = project_segments(r, degree_view(), false, 0.8f, 1000.0f, 0.0, false);
  ASSERT_EQ(lines.size(), 1u);
  ASSERT_EQ(lines[0].size(), 6u);
  EXPECT_NEAR(lines[0][1].x - lines[0][0].x, 1.0f, 1e-3f);
  EXPECT_NEAR(lines[0][0].x, 500.0f, 1e-3f);
  EXPECT_NEAR(lines[0][0].y, 300.0f, 1e-3f);
}

TEST(BasemapOutlines, LongJumpsBreakTheOutline) {
  // 0 → 1 → 2 (kept), gap to 50, then 51; a lone point after a gap is dropped.
  auto lines = project_segments(line({{0, 0}, {1, 0}, {2, 0}, {50, 0}, {51, 0}, {100, 0}}), degree_view(), false,
                                0.1f, 10.0f, 0.0, false);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), 3u);
  EXPECT_EQ(lines[1].size(), 2u);
}

TEST(BasemapOutlines, AntimeridianStaysContinuous) {
  auto lines = project_segments(line({{179.9f, 0}, {-179.9f, 0}}), degree_view(170.0), false, 0.01f, 10.0f, 0.0,
                                false);
  ASSERT_EQ(lines.size(), 1u);
  ASSERT_EQ(lines[0].size(), 2u);
  // The second point is drawn at 180.1°, 0.2 px east of the first.
  EXPECT_NEAR(lines[0][1].x - lines[0][0].x, 0.2f, 1e-3f);
}

TEST(BasemapOutlines, ClosingEdges) {
  const Ring tri = line({{0, 0}, {10, 0}, {10, 10}});
  auto closed = project_segments(tri, degree_view(), false, 0.1f, 100.0f, 0.0, true);
  ASSERT_EQ(closed.size(), 1u);
  ASSERT_EQ(closed[0].size(), 4u);
  EXPECT_EQ(closed[0].front().x, closed[0].back().x);
  EXPECT_EQ(closed[0].front().y, closed[0].back().y);
  auto open = project_segments(tri, degree_view(), false, 0.1f, 100.0f, 0.0, false);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].size(), 3u);
  // A piece cut at the meridian is not closed along the cut.
  auto cut = project_segments(line({{-180, 0}, {-170, 0}, {-170, 10}, {-180, 10}}), degree_view(-175.0), false, 0.1f,
                              100.0f, 0.0, true);
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0].size(), 4u);
  // The closing edge obeys the jump limit too.
  auto far = project_segments(line({{0, 0}, {5, 0}, {60, 0}}), degree_view(), false, 0.1f, 56.0f, 0.0, true);
  ASSERT_EQ(far.size(), 1u);
  EXPECT_EQ(far[0].size(), 3u);  // 5 → 60 is 55 px; 60 → 0 (60 px) breaks and leaves a lone point
}

TEST(BasemapOutlines, CorridorBoxCutsWorldOutlines) {
  // A horizontal outline through the box at latitude 28.
  const Ring through = line({{85, 28}, {90, 28}, {95, 28}, {100, 28}, {105, 28}});
  auto lines = project_segments(through, degree_view(95.0), true, 0.1f, 100.0f, 0.0, false);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), 2u);  // 85 → 90, then the edge into the box ends it
  EXPECT_EQ(lines[1].size(), 2u);  // 100 → 105
  for (const auto& l : lines) {
    for (const ImVec2& p : l) {
      const double lon = (p.x - 500.0) + 95.0;
      EXPECT_FALSE(lon > 91.4 && lon < 97.3) << lon;
    }
  }
  // Without the test the outline runs through.
  EXPECT_EQ(project_segments(through, degree_view(95.0), false, 0.1f, 100.0f, 0.0, false).size(), 1u);
}

TEST(BasemapOutlines, CullingShiftsByWholeTurns) {
  std::vector<OutlineShape> shapes;
  auto east = RingSet::from_parts(line({{190, 0}, {195, 0}, {195, 5}}), {});
  ASSERT_TRUE(east);
  const LonLatBox box{-175.0, -10.0, -160.0, 10.0};
  paint_rings(shapes, std::span<const RingSet>(&*east, 1), degree_view(-170.0), {1.0f, Rgba{1, 2, 3, 255}}, box,
              {0.1f, 1000.0f, 0.0, false, false});
  EXPECT_EQ(shapes.size(), 1u);
  shapes.clear();
  const LonLatBox away{0.0, -10.0, 20.0, 10.0};
  paint_rings(shapes, std::span<const RingSet>(&*east, 1), degree_view(), {1.0f, Rgba{1, 2, 3, 255}}, away,
              {0.1f, 1000.0f, 0.0, false, false});
  EXPECT_TRUE(shapes.empty());
}

TEST(BasemapOutlines, HolesUseAFainterThinnerStroke) {
  EXPECT_EQ(hole_color(Rgba{200, 100, 40, 255}), (Rgba{150, 75, 30, 191}));
  auto rs = RingSet::from_parts(line({{0, 0}, {20, 0}, {20, 20}, {0, 20}}), {line({{5, 5}, {10, 5}, {10, 10}})});
  ASSERT_TRUE(rs);
  const Stroke stroke{0.95f, Rgba{200, 100, 40, 255}};
  std::vector<OutlineShape> shapes;
  paint_rings(shapes, std::span<const RingSet>(&*rs, 1), degree_view(), stroke, LonLatBox{}, {0.1f, 1000.0f, 0.0, true, false});
  ASSERT_EQ(shapes.size(), 2u);
  EXPECT_FLOAT_EQ(shapes[1].width, 0.95f * 0.7f);
  EXPECT_EQ(shapes[1].color, IM_COL32(150, 75, 30, 191));
  EXPECT_EQ(shapes[1].points.size(), 4u);  // the hole, closed
  shapes.clear();
  paint_rings(shapes, std::span<const RingSet>(&*rs, 1), degree_view(), stroke, LonLatBox{}, {0.1f, 1000.0f, 0.0, false, false});
  EXPECT_EQ(shapes.size(), 1u);
}

TEST(BasemapOutlines, GlobeDrawsOnlyTheVisibleSide) {
  const ViewCtx globe = ViewCtx::make(ProjectionMode::Globe, ImRect(0, 0, 1000, 800), 0.0, 0.0, 3.0);
  // A ring along the equator from 0° to 180° and back by 10°N: half of it lies
  // behind the horizon.
  Ring ring;
  for (int lon = 0; lon <= 180; lon += 5) ring.push_back({static_cast<float>(lon), 0.0f});
  for (int lon = 180; lon >= 0; lon -= 5) ring.push_back({static_cast<float>(lon), 10.0f});
  auto rs = RingSet::from_parts(ring, {});
  ASSERT_TRUE(rs);
  std::vector<OutlineShape> shapes;
  paint_rings_globe(shapes, std::span<const RingSet>(&*rs, 1), globe, {0.9f, Rgba{9, 9, 9, 255}}, 1, false);
  ASSERT_FALSE(shapes.empty());
  for (const auto& s : shapes) {
    for (const ImVec2& p : s.points) {
      EXPECT_TRUE(ImRect(0, 0, 1000, 800).Contains(p));
    }
  }
  // No part of the far side: every piece's points come from lon < 90.
  std::size_t points = 0;
  for (const auto& s : shapes) points += s.points.size();
  EXPECT_LT(points, ring.size() / 2 + 4);
  // The flat view draws nothing through the globe builder.
  shapes.clear();
  paint_rings_globe(shapes, std::span<const RingSet>(&*rs, 1), degree_view(), {0.9f, Rgba{9, 9, 9, 255}}, 1, false);
  EXPECT_TRUE(shapes.empty());
}

TEST(BasemapOutlines, GlobeClosesWholeRings) {
  const ViewCtx globe = ViewCtx::make(ProjectionMode::Globe, ImRect(0, 0, 1000, 800), 10.0, 10.0, 4.0);
  auto rs = RingSet::from_parts(line({{5, 5}, {15, 5}, {15, 15}, {5, 15}}), {});
  ASSERT_TRUE(rs);
  std::vector<OutlineShape> shapes;
  paint_rings_globe(shapes, std::span<const RingSet>(&*rs, 1), globe, {0.9f, Rgba{9, 9, 9, 255}}, 1, false);
  ASSERT_EQ(shapes.size(), 1u);
  ASSERT_EQ(shapes[0].points.size(), 5u);
  EXPECT_EQ(shapes[0].points.front().x, shapes[0].points.back().x);
  // An open run (a piece of a cut outline) is not closed.
  rs->closed = false;
  shapes.clear();
  paint_rings_globe(shapes, std::span<const RingSet>(&*rs, 1), globe, {0.9f, Rgba{9, 9, 9, 255}}, 1, false);
  ASSERT_EQ(shapes.size(), 1u);
  EXPECT_EQ(shapes[0].points.size(), 4u);
}

// The globe painter skips a ring whose box lies wholly behind the globe. The
// test must never skip a visible ring: over a grid of camera centres and
// zooms and of boxes of several sizes round the world (the poles and the
// meridian included), a box with any point before the horizon (of 13 × 13
// sampled) faces the camera; and boxes on the far side do not.
TEST(BasemapOutlines, GlobeSkipsOnlyRingsBehindTheHorizon) {
  int facing = 0;
  int behind = 0;
  for (const double zoom : {1.0, 3.0, 6.0}) {
    for (double clat = -89.0; clat <= 89.0; clat += 44.5) {
      for (double clon = -180.0; clon < 180.0; clon += 97.5) {
        const ViewCtx view = ViewCtx::make(ProjectionMode::Globe, ImRect(0, 0, 1000, 800), clon, clat, zoom);
        for (const float size : {2.0f, 30.0f, 90.0f}) {
          for (float lat = -90.0f; lat + size <= 90.0f; lat += 15.0f) {
            for (float lon = -180.0f; lon + size <= 180.0f; lon += 20.0f) {
              const auto rs = RingSet::from_parts(line({{lon, lat}, {lon + size, lat}, {lon + size, lat + size}}), {});
              bool visible = false;
              for (int i = 0; i <= 12 && !visible; ++i) {
                for (int j = 0; j <= 12 && !visible; ++j) {
                  visible = view.project(lon + size * static_cast<float>(j) / 12.0f,
                                         lat + size * static_cast<float>(i) / 12.0f).has_value();
                }
              }
              const bool faces = box_faces_camera(*rs, *view.camera);
              if (visible) {
                ASSERT_TRUE(faces) << "camera " << clon << "," << clat << " zoom " << zoom << ", box at " << lon
                                   << "," << lat << " size " << size;
              }
              (faces ? facing : behind) += 1;
            }
          }
        }
      }
    }
  }
  EXPECT_GT(facing, 0);
  EXPECT_GT(behind, 0) << "no box was ever skipped";
}

// A ring round the south pole closed along the map's edge, as the loader
// stores it: its coast is drawn, the edges along the 180° meridian and the
// pole are not, on the flat map or on the globe.
TEST(BasemapOutlines, EdgesAlongTheMeridianAreNotDrawn) {
  const auto sets = ringsets_from_polygon(
      line({{-180, -70}, {-90, -65}, {0, -70}, {90, -65}, {180, -70}, {180, -89}, {-180, -89}}), {});
  ASSERT_EQ(sets.size(), 1u);
  const Stroke stroke{0.9f, Rgba{9, 9, 9, 255}};

  const ViewCtx flat = degree_view();
  std::vector<OutlineShape> shapes;
  paint_rings(shapes, sets, flat, stroke, LonLatBox{}, {0.1f, 1000.0f, 0.0, false, false});
  ASSERT_FALSE(shapes.empty());
  const float coast_y = flat.project(0.0, -70.0)->y;
  for (const auto& s : shapes) {
    for (const ImVec2& p : s.points) EXPECT_LE(p.y, coast_y + 0.01f) << "drawn south of the coast at x " << p.x;
  }

  const ViewCtx globe = ViewCtx::make(ProjectionMode::Globe, ImRect(0, 0, 1000, 800), 0.0, -90.0, 3.0);
  shapes.clear();
  paint_rings_globe(shapes, sets, globe, stroke, 1, false);
  ASSERT_FALSE(shapes.empty());
  const ImVec2 pole = *globe.project(0.0, -90.0);
  const ImVec2 coast = *globe.project(0.0, -70.0);
  const float coast_r = std::hypot(coast.x - pole.x, coast.y - pole.y);
  for (const auto& s : shapes) {
    for (const ImVec2& p : s.points) {
      EXPECT_GE(std::hypot(p.x - pole.x, p.y - pole.y), coast_r * 0.99f) << "drawn inside the coast at " << p.x << ","
                                                                          << p.y;
    }
  }
}

}  // namespace
}  // namespace tesk_map::vector_basemap
