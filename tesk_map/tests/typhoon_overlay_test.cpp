/*
 * Checks the typhoon and volcano overlay on two levels. Wind radius, ear clipping and agency names
 * are tested as plain functions; the drawing is tested by painting into a headless ImGui frame and
 * looking at the hover hit or the vertices added to the foreground draw list. The fixture
 * TyphoonFrame holds the ImGui context and the view, and one_point_typhoon supplies a storm that
 * the tests adjust.
 */
#include "tesk_map/typhoon_overlay.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "support/headless_imgui.hpp"
#include "tesk_map/ear_clip.hpp"

namespace tesk_map::overlay {
namespace {

using projection::ProjectionMode;
using projection::ViewCtx;
using tesk_core::TyphoonInfo;
using tesk_core::TyphoonQuadrants;
using tesk_core::TyphoonTrackPoint;

ViewCtx flat(double lon, double lat, double zoom) {
  return ViewCtx::make(ProjectionMode::Flat, ImRect(0.0f, 0.0f, 1280.0f, 720.0f), lon, lat, zoom);
}

TEST(WindArea, QuadrantRadius) {
  // The quadrants run clockwise from north in the order ne, se, sw, nw, 90° each.
  const TyphoonQuadrants q{300.0, 0.0, 0.0, 200.0};
  EXPECT_EQ(wind_quad_radius(q, 45.0), 300.0);
  EXPECT_EQ(wind_quad_radius(q, 120.0), 300.0);  // se and sw without wind: the largest
  EXPECT_EQ(wind_quad_radius(q, 200.0), 200.0);  // sw without wind: the next one's
  EXPECT_EQ(wind_quad_radius(q, 300.0), 200.0);
  // Both quadrants windy: held to 78°, eased into the next over 12°.
  const TyphoonQuadrants r{100.0, 200.0, 300.0, 400.0};
  EXPECT_EQ(wind_quad_radius(r, 78.0), 100.0);
  // 84° is 6° into the 12° of easing, halfway from 100 to 200. At 354° the nw quadrant is equally
  // 6° into its easing, halfway from 400 round to the 100 of ne.
  EXPECT_NEAR(wind_quad_radius(r, 84.0), 150.0, 1e-9);
  EXPECT_NEAR(wind_quad_radius(r, 90.0), 200.0, 1e-9);
  EXPECT_NEAR(wind_quad_radius(r, 354.0), 250.0, 1e-9);  // nw into ne
}

TEST(WindArea, EarClippingOfAwkwardRings) {
  using ear_clip::P2;
  // Sums the absolute areas of the triangles. Nothing cancels, so overlapping triangles push the
  // sum above the area of the ring.
  const auto area = [](const std::vector<P2>& ring, const std::vector<std::array<std::uint32_t, 3>>& tris) {
    double a = 0.0;
    for (const auto& t : tris) {
      const P2 &p = ring[t[0]], &q = ring[t[1]], &r = ring[t[2]];
      a += std::fabs((q.x - p.x) * (r.y - p.y) - (q.y - p.y) * (r.x - p.x)) / 2.0;
    }
    return a;
  };
  // Concave (an L), in both windings.
  std::vector<P2> l = {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};
  auto t = ear_clip::triangulate(l);
  ASSERT_TRUE(t);
  // A simple polygon of n points gives n - 2 triangles, here 6 - 2; the L covers 2 + 1 = 3.
  EXPECT_EQ(t->size(), 4u);
  EXPECT_NEAR(area(l, *t), 3.0, 1e-12);
  std::vector<P2> rl(l.rbegin(), l.rend());
  ASSERT_TRUE(ear_clip::triangulate(rl));
  EXPECT_NEAR(area(rl, *ear_clip::triangulate(rl)), 3.0, 1e-12);
  // Self-touching: two squares meeting at one repeated corner.
  std::vector<P2> bow = {{0, 0}, {1, 0}, {1, 1}, {2, 1}, {2, 2}, {1, 2}, {1, 1}, {0, 1}};
  // The corner (1, 1) stands at positions 2 and 6 of the ring. Triangles name positions, so the
  // two stay distinct although their coordinates are equal.
  auto b = ear_clip::triangulate(bow);
  ASSERT_TRUE(b);
  EXPECT_NEAR(area(bow, *b), 2.0, 1e-12);
  // Collinear and repeated points add nothing.
  std::vector<P2> line = {{0, 0}, {1, 0}, {2, 0}, {2, 0}, {1, 1}};
  auto c = ear_clip::triangulate(line);
  ASSERT_TRUE(c);
  EXPECT_NEAR(area(line, *c), 1.0, 1e-12);
  // Degenerate: no area, too short, not finite.
  EXPECT_FALSE(ear_clip::triangulate(std::vector<P2>{{0, 0}, {1, 1}, {2, 2}}));
  EXPECT_FALSE(ear_clip::triangulate(std::vector<P2>{{0, 0}, {1, 1}}));
  EXPECT_FALSE(ear_clip::triangulate(std::vector<P2>{{0, 0}, {1, NAN}, {0, 1}}));
  // A crossing ring (figure eight) is no simple polygon: whatever comes back
  // names only its own points.
  const std::vector<P2> eight = {{0, 0}, {2, 2}, {2, 0}, {0, 2}};
  if (const auto e = ear_clip::triangulate(eight)) {
    for (const auto& tri : *e) {
      for (std::uint32_t i : tri) EXPECT_LT(i, eight.size());
    }
  }
}

TEST(TyphoonForecasts, AgencySetting) {
  EXPECT_TRUE(forecast_all_agencies(""));
  EXPECT_TRUE(forecast_all_agencies(" 全部 "));
  EXPECT_FALSE(forecast_all_agencies("中国"));
  EXPECT_TRUE(agency_matches("台湾", "台湾"));
  // The match is not symmetric: the short name as first argument fits the long form as second, but
  // not the other way round. Spaces around either are ignored.
  EXPECT_FALSE(agency_matches("中国台湾", "台湾"));
  EXPECT_TRUE(agency_matches("中国台湾", "中国台湾"));
  EXPECT_TRUE(agency_matches(" 台湾 ", "中国台湾"));
  EXPECT_TRUE(agency_matches("香港", " 中国香港"));
  EXPECT_TRUE(agency_matches(" 日本", "日本"));
  EXPECT_FALSE(agency_matches("日本", "中国"));
}

class TyphoonFrame : public ::testing::Test {
 protected:
  // Draws one frame, returns the hover hit and leaves the number of added vertices in the member
  // vertices. The count is a difference, since the list may already hold some, and is taken before
  // render closes the frame.
  std::optional<TyphoonHoverHit> paint(const std::vector<TyphoonInfo>& list, std::optional<ImVec2> pointer,
                                       std::string_view agency = "全部") {
    gui_.new_frame();
    ImDrawList* dl = ImGui::GetForegroundDrawList();
    const int before = dl->VtxBuffer.Size;
    auto hit = paint_typhoons(*dl, view, list, agency, pointer);
    vertices = dl->VtxBuffer.Size - before;
    gui_.render();
    return hit;
  }
  test::HeadlessImGui gui_;
  ViewCtx view = flat(135.0, 25.0, 5.0);
  int vertices = 0;
};

// The current position (135, 25) differs from the single track point (134, 24), so a hit tells
// which of the two was found. Grade, power and wind speed are set on the typhoon and left out of
// the point, which shows what a hit inherits.
TyphoonInfo one_point_typhoon() {
  TyphoonInfo t;
  t.id = "2601";
  t.name = "Test";
  t.grade = "台风";
  t.power = 12;
  t.lon = 135.0;
  t.lat = 25.0;
  t.wind_speed = 33.0;
  TyphoonTrackPoint p;
  p.lon = 134.0;
  p.lat = 24.0;
  p.time = "2026-09-01 08:00";
  p.radius7 = TyphoonQuadrants{300.0, 250.0, 200.0, 250.0};
  t.points.push_back(p);
  return t;
}

TEST_F(TyphoonFrame, HoverWithinFourteenPoints) {
  const std::vector<TyphoonInfo> list = {one_point_typhoon()};
  const ImVec2 p = *view.project(134.0, 24.0);
  // The limit is inclusive: 14 px still hits and 14.01 misses. The position reported is that of
  // the point, not of the pointer.
  const auto hit = paint(list, ImVec2(p.x + 14.0f, p.y));
  ASSERT_TRUE(hit);
  EXPECT_TRUE(hit->is_latest);
  EXPECT_EQ(hit->time, "2026-09-01 08:00");
  EXPECT_EQ(hit->grade, "台风");  // the point's is empty: the typhoon's
  EXPECT_EQ(hit->wind_speed, 33.0);
  EXPECT_EQ(hit->lon, 134.0);
  EXPECT_EQ(hit->screen_pos.x, p.x);
  EXPECT_FALSE(paint(list, ImVec2(p.x + 14.01f, p.y)));
  EXPECT_FALSE(paint(list, std::nullopt));
  // The current position is a hit of its own, with the typhoon's power.
  const ImVec2 c = *view.project(135.0, 25.0);
  const auto cur = paint(list, c);
  ASSERT_TRUE(cur);
  EXPECT_EQ(cur->lon, 135.0);
  EXPECT_EQ(cur->power, 12);
  // The one time set in the data is on the track point, so the hit on the current position takes
  // it from there.
  EXPECT_EQ(cur->time, "2026-09-01 08:00");
}

TEST_F(TyphoonFrame, WindAreaStaysOnePieceAcrossTheAntimeridian) {
  // A storm just west of 180° with a 300 km wind area reaching past it,
  // seen from views whose centre puts 180° at or near the view's edge.
  TyphoonInfo t = one_point_typhoon();
  t.lon = 179.8;
  t.lat = 20.0;
  t.points[0].lon = 179.8;
  t.points[0].lat = 20.0;
  // 300 km are about 2.9° of longitude at 20° N, so the area runs from about 176.9° to 182.7°,
  // past the line.
  t.points[0].radius7 = TyphoonQuadrants{300.0, 300.0, 300.0, 300.0};
  const std::vector<TyphoonInfo> list = {t};
  for (const double centre : {0.0, -0.2, 0.2, 179.8, -179.9, 90.0}) {
    view = ViewCtx::make(ProjectionMode::Flat, ImRect(0.0f, 0.0f, 1600.0f, 900.0f), centre, 20.0, 2.0);
    gui_.new_frame();
    ImDrawList* dl = ImGui::GetForegroundDrawList();
    const int before = dl->VtxBuffer.Size;
    paint_typhoons(*dl, view, list, "全部", std::nullopt);
    // The start values are reversed, so a frame without new vertices leaves lo above hi and fails
    // the ASSERT_LT below.
    float lo = 1e9f;
    float hi = -1e9f;
    for (int i = before; i < dl->VtxBuffer.Size; ++i) {
      lo = std::min(lo, dl->VtxBuffer[i].pos.x);
      hi = std::max(hi, dl->VtxBuffer[i].pos.x);
    }
    gui_.render();
    // 600 km across is some 22 px at zoom 2; markers and outline add a few.
    ASSERT_LT(lo, hi) << centre;
    // An area torn at 180° would have vertices at both edges of the world, far more than 60 px
    // apart.
    EXPECT_LT(hi - lo, 60.0f) << "centre " << centre << ": " << lo << "…" << hi;
  }
}

TEST_F(TyphoonFrame, ForecastsDrawnByMode) {
  TyphoonInfo t = one_point_typhoon();
  t.points[0].radius7.reset();
  // Five forecasts of 中国 and one of 日本, each running from the track point to an end of its own.
  for (int i = 0; i < 6; ++i) {
    tesk_core::TyphoonForecast f;
    f.agency = i == 5 ? "日本" : "中国";
    f.points = {{"", "", 134.0, 24.0, 0}, {"", "", 133.0 - i, 26.0, 0}};
    t.points[0].forecasts.push_back(f);
  }
  // A forecast without points goes first, so that painting meets an empty path.
  t.points[0].forecasts.insert(t.points[0].forecasts.begin(), tesk_core::TyphoonForecast{"中国", {}});
  paint({t}, std::nullopt, "全部");
  const int all = vertices;
  paint({t}, std::nullopt, "日本");
  const int one = vertices;
  paint({t}, std::nullopt, "美国");
  const int none = vertices;
  EXPECT_GT(all, one);
  EXPECT_GT(one, none);
}

TEST_F(TyphoonFrame, VolcanoSelectionNeedsTheFlag) {
  std::vector<tesk_core::VolcanoNotice> v(3);
  for (auto& n : v) {
    n.lon = 135.0;
    n.lat = 25.0;
    n.name = "桜島";
  }
  v[0].lon = 0.0;
  v[0].lat = 0.0;  // no position
  const auto count = [&](bool selected) {
    gui_.new_frame();
    ImDrawList* dl = ImGui::GetForegroundDrawList();
    const int before = dl->VtxBuffer.Size;
    // Index 2 is the last entry of the whole vector, counting the one without a position. Counted
    // among the two that have one, it would be out of range and no label would appear.
    paint_volcanoes(*dl, view, v, selected, 2, LabelInk{});
    const int n = dl->VtxBuffer.Size - before;
    gui_.render();
    return n;
  };
  const int plain = count(false);
  const int selected = count(true);
  EXPECT_GT(plain, 0);
  EXPECT_GT(selected, plain);  // the label
}

// The selected volcano's name is dark with a light halo on a light map.
TEST_F(TyphoonFrame, VolcanoNameTakesTheInkOfTheMap) {
  std::vector<tesk_core::VolcanoNotice> v(1);
  v[0].name = "桜島";
  v[0].lon = 135.0;
  v[0].lat = 25.0;
  for (const Rgba bg : {Rgba{32, 33, 36, 255}, Rgba{200, 216, 232, 255}}) {
    const LabelInk ink = label_ink(bg);
    gui_.new_frame();
    ImDrawList* dl = ImGui::GetForegroundDrawList();
    const int before = dl->VtxBuffer.Size;
    paint_volcanoes(*dl, view, v, true, 0, ink);
    long text = 0;
    long halo = 0;
    for (int i = before; i < dl->VtxBuffer.Size; ++i) {
      text += dl->VtxBuffer[i].col == ink.text;
      halo += dl->VtxBuffer[i].col == ink.halo;
    }
    gui_.render();
    EXPECT_GT(text, 0) << int(bg.r);
    if (is_light_ground(bg)) {
      // Four copies of the name in the halo colour stand against one in the text colour, each with
      // the same number of vertices. A marker vertex in either colour would upset the ratio.
      EXPECT_EQ(halo, 4 * text);
    }
  }
}

}  // namespace
}  // namespace tesk_map::overlay
