/*
 * Tests how VectorBasemap turns ring layers into outline shapes and then into a cached ImGui mesh.
 * Two tests call plan_shapes directly and read the shapes it returns, judging level, stroke and
 * world copies by count, colour, width and position. The others go through paint_at, which appends
 * vertices to a draw list, and watch the result through cached_mesh and mesh_cache. Layers are set
 * before the first paint; that paint builds the mesh, and later ones reuse it, move it or build a
 * new one depending on how the view has changed.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "support/headless_imgui.hpp"
#include "tesk_map/vector_basemap.hpp"

namespace tesk_map::vector_basemap {
namespace {

using projection::ProjectionMode;
using projection::ViewCtx;

// Corners start at the lower left, so points[0].x of a drawn square is its west edge, which the
// world-copy test relies on. The sides must form a ring that from_parts accepts, because the
// result is dereferenced without a check.
RingSet square(float lon, float lat, float side, std::vector<Ring> holes = {}) {
  return *RingSet::from_parts({{lon, lat}, {lon + side, lat}, {lon + side, lat + side}, {lon, lat + side}},
                              std::move(holes));
}

// The other levels stay empty, so whatever a test draws from this layer comes from level 0.
LayerLods level0(std::vector<RingSet> rings) {
  LayerLods l;
  l.levels[0] = std::move(rings);
  return l;
}

const VectorStyle kStyle = kDarkVectorStyle;

// A negative width matches every width. Otherwise the comparison is exact, so callers pass the
// same float literal the planner is expected to use.
std::size_t count_color(const std::vector<OutlineShape>& shapes, Rgba c, float width = -1.0f) {
  std::size_t n = 0;
  for (const auto& s : shapes) n += (s.color == to_im_col(c) && (width < 0 || s.width == width)) ? 1 : 0;
  return n;
}

// Keeps one ImGui frame open around each test body, since the background draw list can only be
// filled between new_frame and render. All paints of one test land in the same list, so its vertex
// count has to be compared before and after a call.
class BasemapPaint : public ::testing::Test {
 protected:
  void SetUp() override { imgui_.new_frame(); }
  void TearDown() override { imgui_.render(); }
  ImDrawList& dl() { return *ImGui::GetBackgroundDrawList(); }
  test::HeadlessImGui imgui_;
};

TEST_F(BasemapPaint, WorldCopiesAtZoomTwo) {
  VectorBasemap b;
  b.set_layers(level0({square(10, 10, 5)}), {}, {});
  // W = 1024 on a 1600 px wide map: the whole world, n = 2. The copies at
  // ±720° lie more than half a world beyond the view and are left out (a pan
  // that far rebuilds the mesh first).
  const ViewCtx view = ViewCtx::make(ProjectionMode::Flat, ImRect(0, 0, 1600, 900), 0.0, 0.0, 2.0);
  ImRect covered;
  const auto shapes = plan_shapes(b, view, kStyle, PaintQuality::Balanced, &covered);
  ASSERT_EQ(shapes.size(), 3u);
  // The middle shape is the unshifted copy: longitude 0 sits at x = 800, and 10° adds 1024 × 10 /
  // 360, about 28.4 px.
  EXPECT_NEAR(shapes[1].points[0].x, 800.0f + 1024.0f * 10.0f / 360.0f, 1e-2f);
  for (std::size_t i = 1; i < shapes.size(); ++i) {
    EXPECT_NEAR(shapes[i].points[0].x - shapes[i - 1].points[0].x, 1024.0f, 1e-2f);
  }
  EXPECT_EQ(shapes[0].points.size(), 5u);  // closed
  // The covered area is the map widened by half a world (512 px) on each side: 0 - 512 and 1600 +
  // 512.
  EXPECT_EQ(covered.Min.x, -512.0f);
  EXPECT_EQ(covered.Max.x, 2112.0f);
}

TEST_F(BasemapPaint, LevelsWidthsAndHolesByZoomAndQuality) {
  VectorBasemap b;
  LayerLods regional;
  // Level 0 holds one square and level 2 holds two, so the number of border shapes tells which
  // level was drawn.
  regional.levels[0] = {square(135, 35, 0.2f)};
  regional.levels[2] = {square(135, 35, 0.2f, {{{135.05f, 35.05f}, {135.1f, 35.05f}, {135.1f, 35.1f}}}),
                        square(135.3f, 35, 0.2f)};
  b.set_layers({}, regional, level0({square(134, 34, 3)}));
  const auto at = [&](double zoom, PaintQuality q) {
    return plan_shapes(b, ViewCtx::make(ProjectionMode::Flat, ImRect(0, 0, 1920, 1080), 135.1, 35.1, zoom), kStyle, q);
  };
  // Holes have their own colour, so they do not add to the border counts.
  const Rgba hole = hole_color(kStyle.border);
  // Zoom 8: Eco draws no regional layer, Balanced draws level 0 at width 0.7.
  EXPECT_EQ(count_color(at(8.0, PaintQuality::Eco), kStyle.border), 0u);
  const auto balanced8 = at(8.0, PaintQuality::Balanced);
  EXPECT_EQ(count_color(balanced8, kStyle.border, 0.7f), 1u);
  EXPECT_GT(count_color(balanced8, kStyle.outline), 0u);         // the national outline
  // Zoom 9.5: level 2 at width 0.95; holes except at Eco.
  const auto balanced95 = at(9.5, PaintQuality::Balanced);
  EXPECT_EQ(count_color(balanced95, kStyle.border, 0.95f), 2u);
  EXPECT_EQ(count_color(balanced95, hole), 1u);
  EXPECT_EQ(count_color(at(9.5, PaintQuality::Extreme), hole), 1u);
  EXPECT_EQ(count_color(at(9.5, PaintQuality::Eco), hole), 0u);
  // The globe: regional from 7.5.
  const auto globe = [&](double zoom) {
    return plan_shapes(b, ViewCtx::make(ProjectionMode::Globe, ImRect(0, 0, 1920, 1080), 135.1, 35.1, zoom), kStyle,
                       PaintQuality::Balanced);
  };
  EXPECT_EQ(count_color(globe(7.4), kStyle.border), 0u);
  // One shape rather than two shows that level 2 is not yet in use here.
  EXPECT_EQ(count_color(globe(7.6), kStyle.border, 0.85f), 1u);
}

TEST_F(BasemapPaint, NothingReadyPaintsNothing) {
  VectorBasemap b;
  const ViewCtx view = ViewCtx::make(ProjectionMode::Flat, ImRect(0, 0, 800, 600), 135, 35, 5);
  const int before = dl().VtxBuffer.Size;
  b.paint_at(dl(), 1.0f, view, kStyle, PaintQuality::Balanced);
  EXPECT_EQ(dl().VtxBuffer.Size, before);
  // No cache entry is left behind either, so there is no empty mesh for a later paint to reuse.
  EXPECT_FALSE(b.mesh_cache().has_value());
}

TEST_F(BasemapPaint, CacheIsReusedMovedOrRebuilt) {
  VectorBasemap b;
  b.set_layers(level0({square(130, 30, 10), square(140, 40, 3)}), {}, {});
  const ImRect rect(0, 0, 1280, 720);
  const ViewCtx view = ViewCtx::make(ProjectionMode::Flat, rect, 135, 35, 5);
  b.paint_at(dl(), 1.0f, view, kStyle, PaintQuality::Balanced);
  ASSERT_TRUE(b.mesh_cache());
  // Holding this pointer makes the mesh shared, which is what forces the copy when the view pans
  // below.
  SharedMesh first = b.cached_mesh();
  ASSERT_TRUE(first);
  ASSERT_GT(first->vertex_count(), 0u);
  // Taken by value, so a change made in place to the held mesh would show up in the later
  // comparison.
  const ImVec2 v0 = first->chunks[0].vertices[0].pos;
  const int before = dl().VtxBuffer.Size;

  // Same inputs: the same mesh is added again.
  b.paint_at(dl(), 1.0f, view, kStyle, PaintQuality::Balanced);
  EXPECT_EQ(b.cached_mesh(), first);
  EXPECT_EQ(dl().VtxBuffer.Size - before, static_cast<int>(first->vertex_count()));

  // A 30 px pan moves the mesh by exactly that; a still-held mesh is copied first.
  const LonLat c = view.pan_by_delta(ImVec2(30.0f, 0.0f));
  const ViewCtx panned = ViewCtx::make(ProjectionMode::Flat, rect, c.lon, c.lat, 5);
  b.paint_at(dl(), 1.0f, panned, kStyle, PaintQuality::Balanced);
  SharedMesh moved = b.cached_mesh();
  EXPECT_NE(moved, first);
  EXPECT_EQ(first->chunks[0].vertices[0].pos.x, v0.x);  // the held copy is untouched
  EXPECT_NEAR(moved->chunks[0].vertices[0].pos.x - v0.x, 30.0f, 1e-3f);
  // shifted is the total move since the mesh was built; a rebuild sets it back to 0, which the
  // checks below use to detect one.
  EXPECT_NEAR(b.mesh_cache()->shifted.x, 30.0f, 1e-3f);

  // Any zoom change rebuilds.
  const ViewCtx zoomed = ViewCtx::make(ProjectionMode::Flat, rect, c.lon, c.lat, 5.0001);
  b.paint_at(dl(), 1.0f, zoomed, kStyle, PaintQuality::Balanced);
  EXPECT_EQ(b.mesh_cache()->shifted.x, 0.0f);
  EXPECT_EQ(b.mesh_cache()->zoom, 5.0001);

  // So does a pixel density change.
  SharedMesh held = b.cached_mesh();
  b.paint_at(dl(), 1.25f, zoomed, kStyle, PaintQuality::Balanced);
  EXPECT_NE(b.cached_mesh(), held);
}

TEST_F(BasemapPaint, LongPansRebuild) {
  VectorBasemap b;
  b.set_layers(level0({square(130, 30, 10)}), {}, {});
  const ImRect rect(0, 0, 1280, 720);
  ViewCtx view = ViewCtx::make(ProjectionMode::Flat, rect, 135, 35, 5);
  b.paint_at(dl(), 1.0f, view, kStyle, PaintQuality::Balanced);
  // One pan beyond 0.45 world widths (W = 8192).
  const LonLat far = view.pan_by_delta(ImVec2(4000.0f, 0.0f));
  b.paint_at(dl(), 1.0f, ViewCtx::make(ProjectionMode::Flat, rect, far.lon, far.lat, 5), kStyle,
             PaintQuality::Balanced);
  // 0.45 × 8192 is about 3686 px, so 4000 px is too far to move; a moved mesh would show a
  // non-zero shift here.
  EXPECT_EQ(b.mesh_cache()->shifted.x, 0.0f);
  EXPECT_EQ(b.mesh_cache()->lon, far.lon);

  // Small pans that add up to more than the mesh covers (5% of the width).
  view = ViewCtx::make(ProjectionMode::Flat, rect, far.lon, far.lat, 5);
  bool rebuilt = false;
  for (int i = 0; i < 4; ++i) {
    const LonLat c = view.pan_by_delta(ImVec2(30.0f, 0.0f));
    view = ViewCtx::make(ProjectionMode::Flat, rect, c.lon, c.lat, 5);
    b.paint_at(dl(), 1.0f, view, kStyle, PaintQuality::Balanced);
    // 5% of 1280 is 64 px: shifts of 30 and 60 still fit, while the third pan would reach 90. The
    // pan after a rebuild counts from 0 again, so the flag remembers that a rebuild happened.
    if (i < 2) {
      EXPECT_NEAR(b.mesh_cache()->shifted.x, 30.0f * static_cast<float>(i + 1), 1e-2f);
    } else if (b.mesh_cache()->shifted.x == 0.0f) {
      rebuilt = true;
    }
  }
  EXPECT_TRUE(rebuilt);
}

TEST_F(BasemapPaint, GlobePansRebuild) {
  VectorBasemap b;
  b.set_layers(level0({square(130, 30, 10)}), {}, {});
  const ImRect rect(0, 0, 1280, 720);
  const ViewCtx view = ViewCtx::make(ProjectionMode::Globe, rect, 135, 35, 4);
  b.paint_at(dl(), 1.0f, view, kStyle, PaintQuality::Balanced);
  SharedMesh first = b.cached_mesh();
  ASSERT_TRUE(first);
  const LonLat c = view.pan_by_delta(ImVec2(30.0f, 0.0f));
  b.paint_at(dl(), 1.0f, ViewCtx::make(ProjectionMode::Globe, rect, c.lon, c.lat, 4), kStyle,
             PaintQuality::Balanced);
  // On the flat map this same 30 px pan only moves the mesh. Turning a globe shifts its points by
  // different amounts, so no single offset can stand in for a rebuild.
  EXPECT_NE(b.cached_mesh(), first);
  EXPECT_EQ(b.mesh_cache()->lon, c.lon);
}

}  // namespace
}  // namespace tesk_map::vector_basemap
