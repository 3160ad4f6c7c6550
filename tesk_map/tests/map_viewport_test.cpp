#include "tesk_map/map_viewport.hpp"

#include <cmath>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/map_harness.hpp"
#include "tesk_map/overlay.hpp"

namespace {

using tesk_map::LonLat;
using tesk_map::MapFrameInput;
using tesk_map::PaintQuality;
using tesk_map::projection::ProjectionMode;
using tesk_map::test::MapHarness;
using tesk_map::test::Pointer;

tesk_core::EewReport report(std::string source, std::string id, double lon, double lat) {
  tesk_core::EewReport r;
  r.source = std::move(source);
  r.event_id = std::move(id);
  r.lon = lon;
  r.lat = lat;
  r.magnitude = 6.0;
  r.depth_km = 10.0;
  r.place = "somewhere";
  return r;
}

TEST(MapViewportLayout, ViewPxIsTheShorterSideAtLeast120) {
  MapHarness h(ImVec2(1000, 90));
  const auto r = h.frame();
  EXPECT_FLOAT_EQ(h.vp.view_px, 120.0f);
  EXPECT_FLOAT_EQ(r.response.rect.GetWidth(), 1000.0f);
  h.set_size(ImVec2(1280, 700));
  h.frame();
  EXPECT_FLOAT_EQ(h.vp.view_px, 700.0f);
}

TEST(MapViewportLayout, DefaultsAndTileControls) {
  tesk_map::MapViewport vp;
  EXPECT_EQ(vp.center_lon, 135.0);
  EXPECT_EQ(vp.center_lat, 35.0);
  EXPECT_EQ(vp.zoom, 6.8);
  EXPECT_EQ(vp.bg, (tesk_map::Rgba{32, 33, 36, 255}));
  EXPECT_EQ(vp.vector_style, tesk_map::kDarkVectorStyle);
  EXPECT_EQ(vp.view_px, 720.0f);
  EXPECT_EQ(vp.projection, ProjectionMode::Flat);
  EXPECT_EQ(vp.basemap_mode, tesk_map::BasemapMode::Vector);
  EXPECT_EQ(vp.quality, PaintQuality::Balanced);
  EXPECT_FALSE(vp.user_moved);

  MapHarness h;
  for (auto [slots, want] : {std::pair<std::size_t, std::size_t>{10, 64}, {5000, 800}, {300, 300}}) {
    h.vp.set_tile_capacity(slots);
    EXPECT_EQ(h.vp.tile_capacity(), want);
    EXPECT_EQ(h.tiles->capacity, want);
  }
  h.vp.clear_tile_cache();
  EXPECT_EQ(h.tiles->clears, 1);
}

TEST(MapViewportLayout, CameraWrittenOutOfRangeIsBroughtBack) {
  MapHarness h;
  h.vp.center_lon = 190.0;
  h.vp.center_lat = 89.0;
  h.vp.zoom = 15.0;
  h.frame();
  EXPECT_NEAR(h.vp.center_lon, -170.0, 1e-9);
  EXPECT_EQ(h.vp.center_lat, tesk_map::kFlatLatLimit);
  EXPECT_EQ(h.vp.zoom, 12.0);
  h.vp.center_lon = NAN;
  h.vp.zoom = NAN;
  h.frame();
  EXPECT_EQ(h.vp.center_lon, 135.0);
  EXPECT_EQ(h.vp.center_lat, 35.0);
  EXPECT_EQ(h.vp.zoom, 6.8);
}

// ---------------------------------------------------------------------------
// Static-layer cache

TEST(StaticCache, StillFramesReplayWithoutPainting) {
  MapHarness h;
  MapFrameInput in;
  in.show_faults = true;
  h.frame(in);
  EXPECT_EQ(h.basemap->paints, 1);
  EXPECT_EQ(h.faults->paints, 1);
  ASSERT_EQ(h.vp.static_meshes().size(), 2u);
  h.frame(in);
  h.frame(in);
  EXPECT_EQ(h.basemap->paints, 1);
  EXPECT_EQ(h.faults->paints, 1);
  // The replayed meshes are in the frame's draw list.
  const ImDrawList* list = h.map_list();
  ASSERT_NE(list, nullptr);
  bool found = false;
  for (const ImDrawVert& v : list->VtxBuffer) found = found || v.col == IM_COL32(1, 2, 3, 255);
  EXPECT_TRUE(found);
}

TEST(StaticCache, SettingsThatChangeTheLayersRepaint) {
  struct Change {
    const char* what;
    void (*apply)(tesk_map::MapViewport&, MapFrameInput&);
  };
  const Change changes[] = {
      {"faults off", [](auto&, auto& in) { in.show_faults = false; }},
      {"theme", [](auto& vp, auto&) { vp.vector_style = tesk_map::kLightVectorStyle; }},
      {"background", [](auto& vp, auto&) { vp.bg = tesk_map::Rgba{240, 240, 240, 255}; }},
      {"quality", [](auto& vp, auto&) { vp.quality = PaintQuality::Extreme; }},
      {"projection", [](auto& vp, auto&) { vp.projection = ProjectionMode::Globe; }},
      {"tiles", [](auto& vp, auto&) { vp.basemap_mode = tesk_map::BasemapMode::Tiles; }},
  };
  for (const auto& c : changes) {
    MapHarness h;
    MapFrameInput in;
    in.show_faults = true;
    h.frame(in);
    h.frame(in);
    const int before = h.basemap->paints + h.faults->paints;
    c.apply(h.vp, in);
    h.frame(in);
    EXPECT_GT(h.basemap->paints + h.faults->paints, before) << c.what;
  }
}

// A layer that delivers on a still view (the regional outlines after the
// world, a finished fault rebuild, a reload) shows without the user moving.
TEST(StaticCache, NewLayerDataOnAStillViewIsShown) {
  MapHarness h;
  MapFrameInput in;
  in.show_faults = true;
  h.frame(in);
  h.frame(in);
  ASSERT_EQ(h.basemap->paints, 1);

  h.basemap->deliver_next_poll = true;
  auto r = h.frame(in);
  EXPECT_EQ(h.basemap->paints, 2);
  EXPECT_EQ(r.repaint_after_ms, 50);
  EXPECT_EQ(h.vp.static_meshes()[0], h.basemap->mesh);  // the new mesh is cached

  // Both static layers are drawn again: they share one cache.
  h.faults->deliver_next_poll = true;
  r = h.frame(in);
  EXPECT_EQ(h.faults->paints, 3);
  EXPECT_EQ(r.repaint_after_ms, 16);
  EXPECT_EQ(h.vp.static_meshes()[1], h.faults->mesh);

  // A load or clear started by the shell changes the layer's generation.
  h.basemap->gen += 1;
  h.frame(in);
  EXPECT_EQ(h.basemap->paints, 4);
  h.faults->gen += 1;
  h.frame(in);
  EXPECT_EQ(h.faults->paints, 5);
  h.frame(in);
  EXPECT_EQ(h.faults->paints, 5);
}

TEST(StaticCache, DragPaintsEveryFrameMovingAndCachesOnlyWhenStill) {
  MapHarness h;
  MapFrameInput in;
  in.show_faults = true;
  const ImVec2 p0(600, 300);
  h.frame(in, Pointer{p0, true});  // press
  h.faults->moving.clear();
  const int base = h.basemap->paints;
  for (int i = 1; i <= 4; ++i) {
    h.frame(in, Pointer{ImVec2(p0.x + 20.0f * i, p0.y), true});
    EXPECT_TRUE(h.vp.static_meshes().empty()) << i;
  }
  EXPECT_EQ(h.basemap->paints, base + 4);
  ASSERT_EQ(h.faults->moving.size(), 4u);
  for (bool m : h.faults->moving) EXPECT_TRUE(m);
  h.frame(in, Pointer{ImVec2(p0.x + 80.0f, p0.y), false});  // release: still
  EXPECT_FALSE(h.vp.static_meshes().empty());
  EXPECT_FALSE(h.faults->moving.back());
}

TEST(StaticCache, FaultQualityDropsDuringAFlightAndDarkFollowsTheBackground) {
  MapHarness h;
  MapFrameInput in;
  in.show_faults = true;
  h.vp.quality = PaintQuality::Extreme;
  h.vp.fly_to(100.0, 20.0, 5.0, 1.0);
  h.frame(in);
  EXPECT_EQ(h.faults->last_quality, PaintQuality::Balanced);
  EXPECT_TRUE(h.faults->moving.back());
  EXPECT_TRUE(h.faults->dark);
  EXPECT_EQ(h.basemap->last_quality, PaintQuality::Extreme);  // the basemap keeps full quality
  h.clock.advance_s(5.0);
  h.vp.bg = tesk_map::Rgba{200, 200, 200, 255};
  h.frame(in);
  EXPECT_EQ(h.faults->last_quality, PaintQuality::Extreme);
  EXPECT_FALSE(h.faults->dark);
}

TEST(Layers, TilesVectorAndGlobe) {
  MapHarness h;
  h.vp.basemap_mode = tesk_map::BasemapMode::Tiles;
  h.frame();
  EXPECT_EQ(h.tiles->paints, 1);
  EXPECT_EQ(h.basemap->paints, 0);
  h.vp.projection = ProjectionMode::Globe;
  h.frame();
  EXPECT_EQ(h.tiles->paints, 1);  // never on the globe
  EXPECT_EQ(h.basemap->paints, 1);
  ASSERT_TRUE(h.basemap->last_view);
  EXPECT_TRUE(h.basemap->last_view->camera.has_value());
  h.vp.projection = ProjectionMode::Flat;
  h.vp.basemap_mode = tesk_map::BasemapMode::Vector;
  h.frame();
  EXPECT_EQ(h.tiles->paints, 1);
  h.vp.basemap_mode = tesk_map::BasemapMode::Both;
  h.frame();
  EXPECT_EQ(h.tiles->paints, 2);
}

TEST(Layers, CancelledTsunamiDrawsNoCoast) {
  MapHarness h;
  tesk_core::TsunamiInfo t;
  t.grade = "Warning";
  MapFrameInput in;
  in.tsunami = &t;
  auto r = h.frame(in);
  EXPECT_EQ(h.coast->paints, 1);
  EXPECT_EQ(r.repaint_after_ms, 250);
  t.grade = "CANCEL";
  h.frame(in);
  t.grade = "Warning";
  t.is_cancel = true;
  h.frame(in);
  EXPECT_EQ(h.coast->paints, 1);
}

TEST(Layers, PseudoReportFocusHighlightsAndGetsNoWaves) {
  MapHarness h;
  const auto station = report("kmoni", "station:kmoni:TKY001", 139.7, 35.7);
  MapFrameInput in;
  in.focus = &station;
  in.wave_eews = std::span(&station, 1);
  h.frame(in);
  EXPECT_EQ(h.stations->highlight, "kmoni:TKY001");
  // No circle, no marker: the map draws only the background and nothing red.
  const ImDrawList* list = h.map_list();
  ASSERT_NE(list, nullptr);
  for (const ImDrawVert& v : list->VtxBuffer) {
    EXPECT_NE(v.col & 0x00FFFFFF, tesk_map::overlay::kMarkerRed & 0x00FFFFFF);
  }
  const auto rec = report("jma", "record:Tokyo", 139.7, 35.7);
  in.focus = &rec;
  h.frame(in);
  EXPECT_FALSE(h.stations->highlight.has_value());
}

TEST(Layers, FlightHidesVolcanoesAndTyphoons) {
  MapHarness h;
  tesk_core::TyphoonInfo ty;
  MapFrameInput in;
  in.typhoons = std::span(&ty, 1);
  auto r = h.frame(in, Pointer{ImVec2(500, 300)});
  EXPECT_EQ(h.volcanoes->paints, 1);
  EXPECT_TRUE(r.typhoon_hover.has_value());
  h.vp.quality = PaintQuality::Extreme;
  h.vp.fly_to(10.0, 10.0, 4.0, 1.0);
  r = h.frame(in, Pointer{ImVec2(500, 300)});
  EXPECT_EQ(h.volcanoes->paints, 1);
  EXPECT_EQ(h.typhoons->paints, 1);
  EXPECT_FALSE(r.typhoon_hover.has_value());
  EXPECT_EQ(h.stations->quality, PaintQuality::Balanced);
}

// ---------------------------------------------------------------------------
// Pointer

TEST(Pointer, ClickReturnsWrappedClampedPosition) {
  MapHarness h;
  h.vp.zoom = 2.0;
  h.vp.center_lon = -170.0;
  h.vp.center_lat = 80.0;
  const ImVec2 p(5.0f, 1.0f);  // far up-left: beyond the world's top and left edges
  h.frame({}, Pointer{p, true});
  const auto r = h.frame({}, Pointer{p, false});
  ASSERT_TRUE(r.clicked);
  EXPECT_LE(r.clicked->lat, tesk_map::kFlatLatLimit);
  EXPECT_GT(r.clicked->lon, -180.0);
  EXPECT_LE(r.clicked->lon, 180.0);
  // The centre is where it was: a click is not a pan.
  EXPECT_EQ(h.vp.center_lon, -170.0);
  EXPECT_FALSE(h.vp.user_moved);
}

TEST(Pointer, DragStopsAFlightAndFollowsThePointer) {
  MapHarness h;
  h.vp.fly_to(100.0, 20.0, 5.0, 1.0);
  h.frame();
  ASSERT_TRUE(h.vp.flight);
  const ImVec2 p0(600, 300);
  h.frame({}, Pointer{p0, true});
  const tesk_map::projection::ViewCtx v0 = tesk_map::projection::ViewCtx::make(
      ProjectionMode::Flat, ImRect(0, 0, 1280, 720), h.vp.center_lon, h.vp.center_lat, h.vp.zoom);
  const LonLat grabbed = v0.screen_to_lonlat(p0);
  const ImVec2 p1(700, 340);
  const auto r = h.frame({}, Pointer{p1, true});
  EXPECT_TRUE(r.response.dragging);
  EXPECT_FALSE(h.vp.flight);
  EXPECT_FALSE(h.vp.hold_until);
  EXPECT_TRUE(h.vp.user_moved);
  const auto v1 = tesk_map::projection::ViewCtx::make(ProjectionMode::Flat, ImRect(0, 0, 1280, 720),
                                                       h.vp.center_lon, h.vp.center_lat, h.vp.zoom);
  const auto at = v1.project(grabbed.lon, grabbed.lat);
  ASSERT_TRUE(at);
  EXPECT_NEAR(at->x, p1.x, 0.05);
  EXPECT_NEAR(at->y, p1.y, 0.05);
  // Releasing after a drag is not a click.
  EXPECT_FALSE(h.frame({}, Pointer{p1, false}).clicked);
}

TEST(Pointer, WheelZoomKeepsThePlaceUnderThePointer) {
  MapHarness h;
  const ImVec2 p(900, 200);
  const auto before = tesk_map::projection::ViewCtx::make(
      ProjectionMode::Flat, ImRect(0, 0, 1280, 720), h.vp.center_lon, h.vp.center_lat, h.vp.zoom);
  const LonLat under = before.screen_to_lonlat(p);
  h.frame({}, Pointer{p, false, 1.0f});
  EXPECT_NEAR(h.vp.zoom, 6.9, 1e-9);  // one notch: 50 points, 0.1 level
  EXPECT_TRUE(h.vp.user_moved);
  const auto after = tesk_map::projection::ViewCtx::make(
      ProjectionMode::Flat, ImRect(0, 0, 1280, 720), h.vp.center_lon, h.vp.center_lat, h.vp.zoom);
  const auto at = after.project(under.lon, under.lat);
  ASSERT_TRUE(at);
  EXPECT_NEAR(at->x, p.x, 0.01);
  EXPECT_NEAR(at->y, p.y, 0.01);
}

TEST(Pointer, WheelOnGlobeKeepsCentreAndAtLimitStillCancels) {
  MapHarness h;
  h.vp.projection = ProjectionMode::Globe;
  h.frame({}, Pointer{ImVec2(900, 200), false, -2.0f});
  EXPECT_EQ(h.vp.center_lon, 135.0);
  EXPECT_EQ(h.vp.center_lat, 35.0);
  EXPECT_NEAR(h.vp.zoom, 6.6, 1e-9);

  MapHarness top;
  top.vp.zoom = 12.0;
  top.vp.fly_to(135.0, 35.0, 12.0, 1.0);  // a snap: holding
  top.vp.fly_to(120.0, 30.0, 12.0, 1.0);
  ASSERT_TRUE(top.vp.flight);
  top.frame({}, Pointer{ImVec2(100, 100), false, 1.0f});
  EXPECT_FALSE(top.vp.flight);
  EXPECT_TRUE(top.vp.user_moved);
  EXPECT_EQ(top.vp.zoom, 12.0);
}

TEST(Pointer, WheelOutsideTheMapDoesNothing) {
  MapHarness h;
  h.frame({}, Pointer{ImVec2(-50, -50), false, 1.0f});
  EXPECT_EQ(h.vp.zoom, 6.8);
  EXPECT_FALSE(h.vp.user_moved);
}

// ---------------------------------------------------------------------------
// Warnings on the map

// Vertices farther than `r` points from the epicentre at the map's centre.
int far_vertices(const ImDrawList* list, float r) {
  int n = 0;
  const ImVec2 white = list->_Data->TexUvWhitePixel;
  for (const ImDrawVert& v : list->VtxBuffer) {
    const float d = std::hypot(v.pos.x - 640.0f, v.pos.y - 360.0f);
    // Skip the background's corners, the fake basemap and the label's glyphs.
    const bool shape = v.uv.x == white.x && v.uv.y == white.y;
    const bool layer = v.col == tesk_map::to_im_col(tesk_map::Rgba{32, 33, 36, 255}) ||
                       v.col == IM_COL32(1, 2, 3, 255);
    if (d > r && shape && !layer) ++n;
  }
  return n;
}

TEST(Warnings, FocusGetsWaveFrontsUnlessCancelled) {
  MapHarness h;
  h.vp.center_lon = 137.0;
  h.vp.center_lat = 37.0;
  auto focus = report("wolfx-jma-eew", "2026", 137.0, 37.0);
  focus.origin_ms = 1'700'000'000'000;
  MapFrameInput in;
  in.focus = &focus;
  in.now_ms = focus.origin_ms + 30'000;  // 30 s: S about 150 km out
  h.frame(in);
  EXPECT_GT(far_vertices(h.map_list(), 40.0f), 0);

  focus.is_cancel = true;  // a withdrawn warning: no fronts, its marker stays
  h.frame(in);
  EXPECT_EQ(far_vertices(h.map_list(), 40.0f), 0);
  int red = 0;
  for (const ImDrawVert& v : h.map_list()->VtxBuffer) red += v.col == tesk_map::overlay::kMarkerRed;
  EXPECT_GT(red, 0);

  // Cancelled reports in the wave list get no fronts either.
  const std::vector<tesk_core::EewReport> listed = {focus};
  in.wave_eews = listed;
  h.frame(in);
  EXPECT_EQ(far_vertices(h.map_list(), 40.0f), 0);
}

TEST(Warnings, WaveRingsOffLeavesOnlyTheFocusMarker) {
  MapHarness h;
  h.vp.center_lon = 137.0;
  h.vp.center_lat = 37.0;
  auto focus = report("wolfx-jma-eew", "2026", 137.0, 37.0);
  focus.origin_ms = 1'700'000'000'000;
  MapFrameInput in;
  in.focus = &focus;
  in.now_ms = focus.origin_ms + 30'000;
  in.show_wave_rings = false;
  h.frame(in);
  EXPECT_EQ(far_vertices(h.map_list(), 40.0f), 0);
  int red = 0;
  for (const ImDrawVert& v : h.map_list()->VtxBuffer) red += v.col == tesk_map::overlay::kMarkerRed;
  EXPECT_GT(red, 0);
  in.show_wave_rings = true;
  h.frame(in);
  EXPECT_GT(far_vertices(h.map_list(), 40.0f), 0);
}

}  // namespace

namespace {

// Points per km on screen between (lon, lat) and the point 40 km north of it.
double points_per_km(const tesk_map::projection::ViewCtx& view, double lon, double lat) {
  const auto a = view.project(lon, lat);
  const auto b = view.project(lon, lat + 40.0 / 111.19492664455873);
  if (!a || !b) return 0.0;
  return std::hypot(b->x - a->x, b->y - a->y) / 40.0;
}

}  // namespace

// A warning framed in the part of a small map the panels leave free (the
// spot left of and below the centre): a flight to it lands the epicentre on
// the spot, on the flat map and on the globe, in Japan (where the globe
// otherwise frames off-centre), the Americas and China, whether it asked to
// be centred or framed, and shows the ground at the scale of the flat map's
// zoom it was given: the globe's own zoom of that number shows some eight
// times as much ground, the whole hemisphere in a window this size.
TEST(FocusFrame, AFlightToAWarningLandsOnTheSpotAtTheFlatMapsScale) {
  struct Place {
    double lon;
    double lat;
  };
  for (const ProjectionMode mode : {ProjectionMode::Flat, ProjectionMode::Globe}) {
    for (const Place at : {Place{142.7, 40.9}, Place{-122.3, 37.8}, Place{102.9, 30.3}}) {
      for (const double flat_zoom : {5.0, 6.5, 8.0}) {
        for (const bool centred : {true, false}) {
          MapHarness h(ImVec2(560.0f, 600.0f));
          h.vp.projection = mode;
          h.vp.center_lon = 0.0;
          h.vp.center_lat = 0.0;
          h.vp.zoom = 4.0;
          h.frame();
          h.vp.focus_frame = {.offset = ImVec2(-120.0f, 110.0f), .side = 220.0f};
          h.vp.fly_to_focus(at.lon, at.lat, flat_zoom, 0.9, centred);
          ASSERT_TRUE(h.vp.flight);
          h.clock.advance_s(5.0);
          h.frame();
          ASSERT_FALSE(h.vp.flight);
          const std::string where = fmt::format("{} ({}, {}) zoom {} {}", mode == ProjectionMode::Globe ? "globe" : "flat",
                                                at.lon, at.lat, flat_zoom, centred ? "centred" : "framed");
          const auto view = tesk_map::projection::ViewCtx::make(mode, h.vp.view_rect(), h.vp.center_lon,
                                                                h.vp.center_lat, h.vp.zoom);
          const auto p = view.project(at.lon, at.lat);
          ASSERT_TRUE(p) << where;
          const ImVec2 spot(280.0f - 120.0f, 300.0f + 110.0f);
          EXPECT_NEAR(p->x, spot.x, 1.0f) << where;
          EXPECT_NEAR(p->y, spot.y, 1.0f) << where;
          // Any zoom of the same point maps there too.
          const tesk_map::LonLat c = h.vp.focus_centre(at.lon, at.lat, h.vp.zoom - 1.0);
          const auto moved = tesk_map::projection::ViewCtx::make(mode, h.vp.view_rect(), c.lon, c.lat, h.vp.zoom - 1.0)
                                 .project(at.lon, at.lat);
          ASSERT_TRUE(moved) << where;
          EXPECT_NEAR(moved->x, spot.x, 1.0f) << where;
          EXPECT_NEAR(moved->y, spot.y, 1.0f) << where;

          const auto flat = tesk_map::projection::ViewCtx::make(ProjectionMode::Flat, h.vp.view_rect(), at.lon, at.lat,
                                                                flat_zoom);
          const double want = points_per_km(flat, at.lon, at.lat);
          const double got = points_per_km(view, at.lon, at.lat);
          // Where the globe is as close as it goes (an altitude of 0.05 Earth
          // radii) it cannot match a closer flat map.
          if (mode == ProjectionMode::Globe && h.vp.zoom >= 10.8) {
            EXPECT_LE(got, want * 1.1) << where;
          } else {
            EXPECT_NEAR(got / want, 1.0, 0.1) << where << ": " << got << " against " << want << " points per km";
          }
        }
      }
    }
  }
}

// What the user picks lands where a warning would, at the zoom asked for in
// this view: on the spot the panels leave free, or exactly in the centre
// when nothing covers it, on the globe too (where its off-centre framing
// would otherwise put a target in Japan far east of the centre).
TEST(FocusFrame, APickLandsOnTheSpotAtItsOwnZoom) {
  struct Place {
    double lon;
    double lat;
  };
  for (const ProjectionMode mode : {ProjectionMode::Flat, ProjectionMode::Globe}) {
    for (const Place at : {Place{137.2, 37.5}, Place{131.0, 24.0}, Place{-122.3, 37.8}}) {
      for (const ImVec2 offset : {ImVec2(0.0f, 0.0f), ImVec2(-120.0f, 110.0f)}) {
        MapHarness h(ImVec2(560.0f, 600.0f));
        h.vp.projection = mode;
        h.vp.center_lon = 0.0;
        h.vp.center_lat = 0.0;
        h.vp.zoom = 4.0;
        h.frame();
        h.vp.focus_frame = {.offset = offset, .side = offset.x == 0.0f ? 0.0f : 220.0f};
        h.vp.fly_to_pick(at.lon, at.lat, 9.0, 1.0);
        ASSERT_TRUE(h.vp.flight);
        h.clock.advance_s(5.0);
        h.frame();
        ASSERT_FALSE(h.vp.flight);
        const std::string where = fmt::format("{} ({}, {}) offset {},{}",
                                              mode == ProjectionMode::Globe ? "globe" : "flat", at.lon, at.lat,
                                              offset.x, offset.y);
        EXPECT_DOUBLE_EQ(h.vp.zoom, 9.0) << where;
        const auto p = tesk_map::projection::ViewCtx::make(mode, h.vp.view_rect(), h.vp.center_lon, h.vp.center_lat,
                                                           h.vp.zoom)
                           .project(at.lon, at.lat);
        ASSERT_TRUE(p) << where;
        EXPECT_NEAR(p->x, 280.0f + offset.x, 1.0f) << where;
        EXPECT_NEAR(p->y, 300.0f + offset.y, 1.0f) << where;
      }
    }
  }
}

// The same zoom number on the flat map whatever the latitude; on the globe
// one level per doubling of the view's width, and within the zoom's range.
TEST(FocusFrame, ZoomAtTheFlatMapsScale) {
  MapHarness h(ImVec2(560.0f, 600.0f));
  h.frame();
  EXPECT_EQ(h.vp.zoom_at_flat_scale(7.25, 60.0), 7.25);
  EXPECT_TRUE(std::isnan(h.vp.zoom_at_flat_scale(NAN, 60.0)));
  h.vp.projection = ProjectionMode::Globe;
  h.frame();
  const double narrow = h.vp.zoom_at_flat_scale(6.0, 35.0);
  EXPECT_GT(narrow, 9.0);
  EXPECT_LT(narrow, 11.0);
  h.set_size(ImVec2(1120.0f, 600.0f));
  h.frame();
  EXPECT_NEAR(h.vp.zoom_at_flat_scale(6.0, 35.0), narrow - 1.0, 1e-6);
  EXPECT_EQ(h.vp.zoom_at_flat_scale(11.0, 35.0), 12.0);
  EXPECT_EQ(h.vp.zoom_at_flat_scale(-20.0, 35.0), 2.0);
  EXPECT_EQ(h.vp.zoom_at_flat_scale(6.0, 90.0), 12.0);  // the pole: as close as it goes
}
