#include "tesk_map/projection.hpp"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

namespace {

using tesk_map::LonLat;
using tesk_map::projection::ProjectionMode;
using tesk_map::projection::ViewCtx;

const ImRect kViewRect(ImVec2(100.0f, 50.0f), ImVec2(1380.0f, 770.0f));  // 1280 x 720

TEST(ProjectionModeParse, KeywordsAndEverythingElse) {
  struct Case {
    std::string text;
    ProjectionMode want;
  };
  const Case cases[] = {
      {" globe\t", ProjectionMode::Globe}, {"SPHERE", ProjectionMode::Globe},
      {"3D", ProjectionMode::Globe},       {"ball", ProjectionMode::Globe},
      {"\u3000globe\u3000", ProjectionMode::Globe},  // ideographic space is white space
      {"", ProjectionMode::Flat},          {"flat", ProjectionMode::Flat},
      {"globe2", ProjectionMode::Flat},    {"glo be", ProjectionMode::Flat},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tesk_map::projection::parse_projection_mode(c.text), c.want) << "'" << c.text << "'";
  }
}

TEST(WrapLon, IntoHalfOpenRange) {
  const std::pair<double, double> cases[] = {
      {180, 180}, {-180, 180}, {540, 180}, {-190, 170}, {0, 0}, {190, -170}, {-540, 180},
      {359.5, -0.5}, {-179.5, -179.5},
  };
  for (const auto& [in, want] : cases) EXPECT_DOUBLE_EQ(tesk_map::wrap_lon(in), want) << in;
  EXPECT_TRUE(std::isnan(tesk_map::wrap_lon(NAN)));
}

TEST(Mercator, RoundTripOverGrid) {
  for (double zoom : {2.0, 5.5, 12.0}) {
    const double w = tesk_map::projection::world_size(zoom);
    for (double lat = -85.0; lat <= 85.0; lat += 5.0) {
      for (double lon = -180.0; lon <= 180.0; lon += 7.5) {
        const double x = tesk_map::projection::mercator_x(lon, w);
        const double y = tesk_map::projection::mercator_y(lat, w);
        EXPECT_NEAR(tesk_map::projection::mercator_lon(x, w), lon, 1e-9);
        EXPECT_NEAR(tesk_map::projection::mercator_lat(y, w), lat, 1e-9);
      }
    }
  }
  // The square world: the latitude limit is the top edge.
  const double w = tesk_map::projection::world_size(3);
  EXPECT_NEAR(tesk_map::projection::mercator_y(tesk_map::kFlatLatLimit, w), 0.0, 1e-4);
  EXPECT_NEAR(tesk_map::projection::mercator_y(-90.0, w), w, 1e-4);
}

TEST(FlatView, ProjectsAndInvertsAroundTheCentre) {
  const ViewCtx v = ViewCtx::make(ProjectionMode::Flat, kViewRect, 139.7, 35.7, 6.0);
  EXPECT_FALSE(v.camera.has_value());
  const auto c = v.project(139.7, 35.7);
  ASSERT_TRUE(c);
  EXPECT_FLOAT_EQ(c->x, kViewRect.GetCenter().x);
  EXPECT_FLOAT_EQ(c->y, kViewRect.GetCenter().y);

  // The nearest copy of the world: 350 degrees east is 10 degrees west.
  const auto far = v.project(139.7 + 350.0, 35.7);
  const auto west = v.project(129.7, 35.7);
  ASSERT_TRUE(far && west);
  EXPECT_NEAR(far->x, west->x, 1e-3);
  EXPECT_LT(far->x, c->x);

  // Latitude 89 sits on the 85.05112878 row.
  const auto top = v.project(139.7, 89.0);
  const auto limit = v.project(139.7, tesk_map::kFlatLatLimit);
  ASSERT_TRUE(top && limit);
  EXPECT_FLOAT_EQ(top->y, limit->y);

  // Round trip on screen across a grid of nearby places.
  for (double lat = 20.0; lat <= 50.0; lat += 2.5) {
    for (double lon = 120.0; lon <= 160.0; lon += 2.5) {
      const auto p = v.project(lon, lat);
      ASSERT_TRUE(p);
      const LonLat back = v.screen_to_lonlat(*p);
      EXPECT_NEAR(back.lon, lon, 1e-3);
      EXPECT_NEAR(back.lat, lat, 1e-3);
    }
  }
}

TEST(FlatView, AntimeridianAndUnwrappedInverse) {
  const ViewCtx v = ViewCtx::make(ProjectionMode::Flat, kViewRect, 179.0, 0.0, 4.0);
  const auto east = v.project(-179.0, 0.0);  // 2 degrees east across the line
  const double px_per_deg = tesk_map::projection::world_size(4.0) / 360.0;
  ASSERT_TRUE(east);
  EXPECT_NEAR(east->x - kViewRect.GetCenter().x, 2.0 * px_per_deg, 1e-3);

  const ViewCtx z2 = ViewCtx::make(ProjectionMode::Flat, kViewRect, -170.0, 0.0, 2.0);
  const LonLat left = z2.screen_to_lonlat(ImVec2(kViewRect.Min.x - 500.0f, kViewRect.GetCenter().y));
  EXPECT_LT(left.lon, -180.0);
}

TEST(FlatView, BulkProjectorGivesTheSamePoints) {
  const ViewCtx v = ViewCtx::make(ProjectionMode::Flat, kViewRect, -175.0, 50.0, 4.5);
  const tesk_map::projection::FlatProjector fast(v);
  for (double lat = -89.0; lat <= 89.0; lat += 7.0) {
    for (double lon = -180.0; lon <= 180.0; lon += 11.0) {
      const auto a = v.project(lon, lat);
      const auto b = fast.project(lon, lat);
      ASSERT_TRUE(a && b);
      EXPECT_EQ(a->x, b->x);
      EXPECT_EQ(a->y, b->y);
    }
  }
  EXPECT_FALSE(fast.project(NAN, 0.0));
}

TEST(FlatView, NonFinitePositionsHaveNoPoint) {
  const ViewCtx v = ViewCtx::make(ProjectionMode::Flat, kViewRect, 0.0, 0.0, 4.0);
  EXPECT_FALSE(v.project(NAN, 10.0));
  EXPECT_FALSE(v.project(10.0, INFINITY));
}

TEST(Pan, ContentFollowsThePointer) {
  // The globe's inverse is linear in degrees of longitude, so it is checked
  // where those equal degrees of arc.
  for (ProjectionMode mode : {ProjectionMode::Flat, ProjectionMode::Globe}) {
    const double lat = mode == ProjectionMode::Flat ? 35.0 : 0.0;
    const ViewCtx v = ViewCtx::make(mode, kViewRect, 135.0, lat, 7.0);
    const ImVec2 grab(kViewRect.GetCenter().x + 40.0f, kViewRect.GetCenter().y - 30.0f);
    const LonLat under = v.screen_to_lonlat(grab);
    const ImVec2 delta(25.0f, -15.0f);
    const LonLat c = v.pan_by_delta(delta);
    const ViewCtx moved = ViewCtx::make(mode, kViewRect, c.lon, c.lat, 7.0);
    const auto p = moved.project(under.lon, under.lat);
    ASSERT_TRUE(p);
    const float tol = mode == ProjectionMode::Flat ? 0.01f : 1.0f;
    EXPECT_NEAR(p->x, grab.x + delta.x, tol) << static_cast<int>(mode);
    EXPECT_NEAR(p->y, grab.y + delta.y, tol) << static_cast<int>(mode);
  }
}

TEST(Pan, FlatWrapsAndClamps) {
  const ViewCtx v = ViewCtx::make(ProjectionMode::Flat, kViewRect, 179.0, 84.0, 2.0);
  const double px_per_deg = tesk_map::projection::world_size(2.0) / 360.0;
  const LonLat c = v.pan_by_delta(ImVec2(static_cast<float>(-3.0 * px_per_deg), 5000.0f));
  EXPECT_NEAR(c.lon, -178.0, 1e-4);
  // Dragging down pulls the north into view, up to the edge of the world.
  EXPECT_DOUBLE_EQ(c.lat, tesk_map::kFlatLatLimit);
}

TEST(GlobeView, CentreHorizonAndFillMargin) {
  // Zoom 6.5: the eye one radius up, the horizon 60 degrees of arc away.
  const ViewCtx v = ViewCtx::make(ProjectionMode::Globe, kViewRect, 0.0, 0.0, 6.5);
  ASSERT_TRUE(v.camera);
  EXPECT_NEAR(v.camera->altitude_km, tesk_map::kEarthRadiusKm, 1e-9);
  EXPECT_NEAR(v.camera->horizon_km, std::sqrt(std::pow(2 * 6371.0, 2) - 6371.0 * 6371.0), 1e-6);
  const auto c = v.project(0.0, 0.0);
  ASSERT_TRUE(c);
  EXPECT_FLOAT_EQ(c->x, kViewRect.GetCenter().x);
  EXPECT_FLOAT_EQ(c->y, kViewRect.GetCenter().y);

  EXPECT_FALSE(v.project(90.0, 0.0));
  EXPECT_FALSE(v.project(0.0, 60.5));
  EXPECT_TRUE(v.project(59.9, 0.0));
  EXPECT_TRUE(v.project(0.0, -59.9));
  // Slightly beyond: hidden for lines, shown for filled polygons.
  EXPECT_FALSE(v.camera->try_project(kViewRect, 62.0, 0.0));
  EXPECT_TRUE(v.camera->try_project_fill(kViewRect, 62.0, 0.0));
  EXPECT_FALSE(v.camera->try_project_fill(kViewRect, 120.0, 0.0));

  // North is up, east to the right.
  const auto n = v.project(0.0, 10.0);
  const auto e = v.project(10.0, 0.0);
  ASSERT_TRUE(n && e);
  EXPECT_LT(n->y, c->y);
  EXPECT_GT(e->x, c->x);
}

TEST(GlobeView, AltitudeClampAndScale) {
  const auto far = tesk_map::globe::GlobeCamera::make(kViewRect, 10.0, 20.0, 2.0);
  EXPECT_NEAR(far.altitude_km, 12.0 * 6371.0, 1e-6);
  const auto near = tesk_map::globe::GlobeCamera::make(kViewRect, 10.0, 20.0, 12.0);
  EXPECT_NEAR(near.altitude_km, 0.05 * 6371.0, 1e-9);
  EXPECT_GT(near.px_per_deg, far.px_per_deg);
  EXPECT_GT(far.disk_radius_px, 1.0);
  // The disk seen from far away fits in the view.
  EXPECT_LT(far.disk_radius_px, kViewRect.GetWidth());
}

TEST(GlobeView, PolesAntimeridianAndLinearInverse) {
  // A centre past the limit is held at 89.9; the pole itself still projects.
  const ViewCtx pole = ViewCtx::make(ProjectionMode::Globe, kViewRect, 0.0, 95.0, 5.0);
  EXPECT_DOUBLE_EQ(pole.camera->center_lat, tesk_map::kGlobeLatLimit);
  EXPECT_TRUE(pole.project(123.0, 90.0));
  EXPECT_TRUE(pole.project(-45.0, 80.0));

  const ViewCtx v = ViewCtx::make(ProjectionMode::Globe, kViewRect, 180.0, 10.0, 7.0);
  const auto east = v.project(-179.0, 10.0);
  const auto west = v.project(179.0, 10.0);
  ASSERT_TRUE(east && west);
  EXPECT_GT(east->x, kViewRect.GetCenter().x);
  EXPECT_LT(west->x, kViewRect.GetCenter().x);

  // The linear inverse is close to the projection near the centre.
  for (double dlat = -1.0; dlat <= 1.0; dlat += 0.5) {
    for (double dlon = -1.0; dlon <= 1.0; dlon += 0.5) {
      const double lon = tesk_map::wrap_lon(180.0 + dlon);
      const auto p = v.project(lon, 10.0 + dlat);
      ASSERT_TRUE(p);
      const LonLat back = v.screen_to_lonlat(*p);
      EXPECT_NEAR(tesk_map::wrap_lon(back.lon - lon), 0.0, 0.05);
      EXPECT_NEAR(back.lat, 10.0 + dlat, 0.05);
    }
  }
}

TEST(GlobeView, WithoutCameraReturnsTheCentre) {
  ViewCtx v = ViewCtx::make(ProjectionMode::Globe, kViewRect, 30.0, 40.0, 5.0);
  v.camera.reset();
  EXPECT_FALSE(v.project(30.0, 40.0));
  EXPECT_EQ(v.screen_to_lonlat(ImVec2(0, 0)), (LonLat{30.0, 40.0}));
  EXPECT_EQ(v.pan_by_delta(ImVec2(10, 10)), (LonLat{30.0, 40.0}));
}

TEST(SurfaceSquare, GlobeOnlyAndOrdered) {
  const ViewCtx flat = ViewCtx::make(ProjectionMode::Flat, kViewRect, 0.0, 0.0, 5.0);
  EXPECT_FALSE(flat.project_surface_square(0.0, 0.0, 20.0f));
  const ViewCtx v = ViewCtx::make(ProjectionMode::Globe, kViewRect, 0.0, 0.0, 5.0);
  EXPECT_FALSE(v.project_surface_square(0.0, 0.0, 0.5f));
  const auto sq = v.project_surface_square(0.0, 0.0, 20.0f);
  ASSERT_TRUE(sq);
  const auto& [nw, ne, se, sw] = *sq;
  EXPECT_LT(nw.x, ne.x);
  EXPECT_LT(nw.y, sw.y);
  EXPECT_GT(se.x, sw.x);
  EXPECT_GT(se.y, ne.y);
  EXPECT_NEAR(ne.x - nw.x, 20.0f, 1.0f);
  // A square on the far side is not drawn.
  EXPECT_FALSE(v.project_surface_square(180.0, 0.0, 20.0f));
}

TEST(PolylineKm, RunsOnTheGlobe) {
  using tesk_map::globe::project_polyline_km;
  const auto cam = tesk_map::globe::GlobeCamera::make(kViewRect, 135.0, 35.0, 6.0);
  EXPECT_TRUE(project_polyline_km(cam, kViewRect, 135.0, 35.0, 0.0005, 4.0).empty());

  // A small circle on the near side: one run from bearing 0 through 360.
  const auto small = project_polyline_km(cam, kViewRect, 135.0, 35.0, 300.0, 4.0);
  ASSERT_EQ(small.size(), 1u);
  EXPECT_EQ(small[0].size(), 91u);
  EXPECT_NEAR(small[0].front().x, small[0].back().x, 1e-3);
  EXPECT_NEAR(small[0].front().y, small[0].back().y, 1e-3);

  // A circle wider than the visible cap: only its visible arcs, none of a
  // single point, all in front of the horizon.
  const auto big = project_polyline_km(cam, kViewRect, 175.0, 35.0, 5000.0, 2.0);
  ASSERT_FALSE(big.empty());
  std::size_t shown = 0;
  for (const auto& run : big) {
    EXPECT_GE(run.size(), 2u);
    shown += run.size();
  }
  EXPECT_LT(shown, 181u);
  // Wholly beyond the horizon (65.5 degrees of arc at zoom 6): nothing.
  EXPECT_TRUE(project_polyline_km(cam, kViewRect, 135.0, 35.0, 9000.0, 2.0).empty());

  // Each sample is the destination point on its bearing, projected.
  for (auto [lon, lat] : {std::pair{135.0, 35.0}, {100.0, 89.95}, {179.5, -20.0}}) {
    const auto cam2 = tesk_map::globe::GlobeCamera::make(kViewRect, lon, lat, 5.0);
    const auto runs = project_polyline_km(cam2, kViewRect, lon, lat, 700.0, 3.0);
    ASSERT_EQ(runs.size(), 1u);
    ASSERT_EQ(runs[0].size(), 121u);
    for (int i = 0; i <= 120; ++i) {
      const auto d = tesk_map::destination_point(lon, lat, 700.0 / 6371.0, 3.0 * i);
      const auto want = cam2.try_project(kViewRect, d.lon, d.lat);
      ASSERT_TRUE(want);
      EXPECT_NEAR(runs[0][i].x, want->x, 0.01) << lat << " " << i;
      EXPECT_NEAR(runs[0][i].y, want->y, 0.01) << lat << " " << i;
    }
  }

  // Around a centre that is itself hidden, the circle's near side shows.
  const auto behind = project_polyline_km(cam, kViewRect, -45.0, -35.0, 15000.0, 3.0);
  ASSERT_FALSE(behind.empty());
}

}  // namespace
