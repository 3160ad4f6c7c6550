#include "tesk_map/fault_lines.hpp"

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace tesk_map::fault_lines {
namespace {

using projection::ProjectionMode;
using projection::ViewCtx;
using test::TempDir;

FaultSeg seg(std::vector<Pt> pts) { return *FaultSeg::from_line(std::move(pts)); }

// A straight fault from (lon, lat) eastward, `n` points over `len` degrees.
FaultSeg east_line(float lon, float lat, float len, int n = 2) {
  std::vector<Pt> pts;
  for (int i = 0; i < n; ++i) pts.push_back({lon + len * static_cast<float>(i) / static_cast<float>(n - 1), lat});
  return seg(std::move(pts));
}

std::string fc(const std::string& features) {
  return R"({"type":"FeatureCollection","features":[)" + features + "]}";
}
std::string line_feature(const std::string& coords) {
  return R"({"type":"Feature","properties":{"x":1},"geometry":{"type":"LineString","coordinates":)" +
         coords + "}}";
}

ViewCtx flat(double lon, double lat, double zoom, float w = 1280.0f, float h = 720.0f) {
  return ViewCtx::make(ProjectionMode::Flat, ImRect(0.0f, 0.0f, w, h), lon, lat, zoom);
}

TEST(FaultSegments, BoxWeightAndFineFilter) {
  const FaultSeg a = seg({{135.0f, 35.0f}, {135.3f, 35.4f}});
  EXPECT_FLOAT_EQ(a.min_lon, 135.0f);
  EXPECT_FLOAT_EQ(a.max_lat, 35.4f);
  EXPECT_NEAR(a.weight, 0.5f, 1e-5f);
  EXPECT_FALSE(is_fine(a));
  EXPECT_TRUE(is_fine(seg({{135.0f, 35.0f}, {135.1f, 35.1f}})));
  const FaultSeg still = seg({{135.0f, 35.0f}, {135.0f, 35.0f}, {135.0f, 35.0f}});
  EXPECT_EQ(still.weight, 0.0f);
  EXPECT_TRUE(is_fine(still));
  // A coordinate that is not a number stays out of the box.
  const FaultSeg nan = seg({{NAN, 1.0f}, {10.0f, 2.0f}, {11.0f, NAN}});
  EXPECT_EQ(nan.min_lon, 10.0f);
  EXPECT_EQ(nan.max_lon, 11.0f);
  EXPECT_EQ(nan.min_lat, 1.0f);
  EXPECT_EQ(nan.max_lat, 2.0f);
  EXPECT_FALSE(FaultSeg::from_line({{1.0f, 1.0f}}).has_value());
}

TEST(FaultFiles, FeatureAndLineRules) {
  const std::string text = fc(
      R"({"type":"Feature","geometry":{"type":"MultiLineString","coordinates":[)"
      R"([[1,1],[2,2]],[[5,5]],[[3,3],[4,4,100],[4.5]]]}},)"
      R"({"type":"Feature","geometry":{"type":"MultiLineString","coordinates":[[[1,1],["x",2]],[[7,7],[8,8]]]}},)"
      R"({"type":"Feature","geometry":null},{"type":"Feature"},)"
      R"({"type":"Feature","geometry":{"type":"Point","coordinates":[1,2]}},)" +
      line_feature("[[10,10],[11,11]]"));
  auto segs = segs_from_geojson(text);
  ASSERT_TRUE(segs) << segs.error().display();
  ASSERT_EQ(segs->size(), 4u);
  EXPECT_EQ((*segs)[1].points.size(), 2u);  // [4.5] skipped, the height ignored
  EXPECT_EQ((*segs)[1].points[1], (Pt{4.0f, 4.0f}));
  EXPECT_EQ((*segs)[2].points[0], (Pt{7.0f, 7.0f}));  // the line with text went, its sibling stayed
  EXPECT_EQ((*segs)[3].points[0], (Pt{10.0f, 10.0f}));
}

// A feature may be written as an array of its members; the geometry may end
// it early, so an empty array is a feature without geometry.
TEST(FaultFiles, ArrayFormFeatures) {
  const std::string line = R"({"type":"LineString","coordinates":[[1,1],[2,2]]})";
  struct Case {
    const char* name;
    std::string text;
    std::size_t segs;  // lines kept; npos: the file is refused
  };
  const Case cases[] = {
      {"only an empty feature", R"({"features":[[]]})", 0},
      {"empty beside a line", fc("[]," + line_feature("[[10,10],[11,11]]")), 1},
      {"null geometry", fc("[null]"), 0},
      {"geometry", fc("[" + line + "]"), 1},
      {"a member too many", fc("[" + line + ",1]"), std::string::npos},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto segs = segs_from_geojson(c.text);
    if (c.segs == std::string::npos) {
      EXPECT_FALSE(segs);
      continue;
    }
    ASSERT_TRUE(segs) << segs.error().display();
    EXPECT_EQ(segs->size(), c.segs);
  }
}

// Coordinates are narrowed to floats without leaving the float range; a
// position that is not finite is passed over like a short one.
TEST(FaultFiles, OutOfRangeCoordinates) {
  constexpr float kMax = std::numeric_limits<float>::max();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const nlohmann::json huge = nlohmann::json::array({nlohmann::json::array({1e300, -1e300}), nlohmann::json::array({2, 3})});
  auto line = coords_line(huge);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->front(), (Pt{kMax, -kMax}));
  const nlohmann::json odd = nlohmann::json::array({nlohmann::json::array({kInf, 1}), nlohmann::json::array({1, std::nan("")}),
                                                    nlohmann::json::array({2, 3}), nlohmann::json::array({-kInf, 0}),
                                                    nlohmann::json::array({4, 5})});
  line = coords_line(odd);
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, (std::vector<Pt>{{2.0f, 3.0f}, {4.0f, 5.0f}}));
  // Two positions, one not finite: no line is left.
  EXPECT_FALSE(coords_line(nlohmann::json::array({nlohmann::json::array({kInf, 1}), nlohmann::json::array({2, 3})})));
  // From a file: numbers within the double range but beyond the float range.
  auto segs = segs_from_geojson(fc(line_feature("[[1e300,1],[2,-1e39]]")));
  ASSERT_TRUE(segs) << segs.error().display();
  ASSERT_EQ(segs->size(), 1u);
  for (const Pt& p : segs->front().points) {
    EXPECT_TRUE(std::isfinite(p.lon) && std::isfinite(p.lat)) << p.lon << "," << p.lat;
  }
}

TEST(FaultFiles, FileErrorsNameTheRecord) {
  struct Case {
    std::string text;
    std::string expect;
  };
  const Case cases[] = {
      {R"({"type":"FeatureCollection"})", "missing field `features` in struct Fc"},
      {fc(R"({"geometry":{"type":"LineString"}})"), "missing field `coordinates` in struct Geom"},
      {fc(R"({"geometry":{"type":1,"coordinates":[]}})"), "expected a string"},
      {fc(R"({"geometry":{"type":"LineString","type":"LineString","coordinates":[]}})"),
       "duplicate field `type` in struct Geom"},
      {fc(R"(7)"), "struct Feat"},
  };
  for (const Case& c : cases) {
    auto r = segs_from_geojson(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_NE(r.error().display().find(c.expect), std::string::npos) << r.error().display();
  }
}

TEST(FaultGrid, CellsAcrossTheAntimeridianAndPoles) {
  struct Case {
    double v;
    int x;
  };
  for (const Case& c : {Case{-180.0, 0}, Case{-175.1, 0}, Case{170.0, 70}, Case{179.9, 71}, Case{180.0, 71},
                        Case{500.0, 71}, Case{-500.0, 0}, Case{NAN, 0}}) {
    EXPECT_EQ(cell_x(c.v), c.x) << c.v;
  }
  EXPECT_EQ(cell_y(90.0), 35);
  EXPECT_EQ(cell_y(-90.0), 0);
  EXPECT_EQ(cell_y(35.0), 25);

  std::vector<FaultSeg> segs;
  segs.push_back(east_line(170.0f, 10.0f, 9.9f));
  segs.push_back(east_line(175.0f, 10.0f, 5.0f));  // reaches exactly 180°
  segs.push_back(seg({{0.0f, -1.0f}, {0.1f, 1.0f}}));  // two rows
  const SegLayer layer = SegLayer::from_segs(std::move(segs));
  const int y = cell_y(10.0);
  EXPECT_EQ(std::vector<std::uint32_t>(layer.cell(70, y).begin(), layer.cell(70, y).end()),
            (std::vector<std::uint32_t>{0}));
  EXPECT_EQ(std::vector<std::uint32_t>(layer.cell(71, y).begin(), layer.cell(71, y).end()),
            (std::vector<std::uint32_t>{0, 1}));
  EXPECT_TRUE(layer.cell(0, y).empty());
  EXPECT_EQ(layer.cell(36, 17).size(), 1u);
  EXPECT_EQ(layer.cell(36, 18).size(), 1u);
  EXPECT_TRUE(layer.cell(72, 0).empty());
}

TEST(FaultLoad, PartitionFromOneFileAndChinaMissing) {
  TempDir dir("tesk_faults");
  dir.write("faults/global_active_faults.geojson",
            fc(line_feature("[[0,0],[2,0]]") + "," + line_feature("[[0,0],[0.5,0]]") + "," +
               line_feature("[[0,0],[0.1,0]]") + "," + line_feature("[[0,0],[1,0]]") + "," +
               line_feature("[[0,0],[0.28,0]]")));
  tesk_map_test::LogCapture log;
  FaultLines faults;
  faults.load_dir(dir.path());
  EXPECT_EQ(faults.global().levels[0].segs.size(), 2u);
  EXPECT_EQ(faults.global().levels[1].segs.size(), 2u);
  EXPECT_EQ(faults.global().levels[2].segs.size(), 1u);
  EXPECT_EQ(log.matching({"fault lods partitioned", "lod0=2", "lod1=2", "lod2=1", "global faults"}).size(), 1u);
  EXPECT_EQ(log.matching({"缺少断层 GeoJSON（global faults）"}).size(), 0u);
  // No China set: its one warning.
  EXPECT_EQ(log.matching({"缺少断层 GeoJSON（china faults）"}).size(), 1u);
  EXPECT_TRUE(faults.china().empty());
  const std::uint64_t gen = faults.generation();

  // Loaded: a second call reads nothing.
  dir.write("faults/global_active_faults.geojson", fc(""));
  faults.load_dir(dir.path());
  EXPECT_EQ(faults.global().levels[0].segs.size(), 2u);
  EXPECT_EQ(faults.generation(), gen);
  EXPECT_EQ(log.matching({"loaded faults"}).size(), 1u);

  faults.clear();
  EXPECT_FALSE(faults.loaded());
  EXPECT_TRUE(faults.global().empty());
  EXPECT_GT(faults.generation(), gen);
}

TEST(FaultLoad, LevelFilesGiveTheCoarseLevels) {
  TempDir dir("tesk_faults");
  dir.write("faults/global_active_faults_lod0.geojson", fc(""));
  dir.write("faults/global_active_faults_lod1.geojson", fc(line_feature("[[0,0],[0.1,0]]")));
  dir.write("faults/global_active_faults.geojson",
            fc(line_feature("[[0,0],[2,0]]") + "," + line_feature("[[0,0],[0.1,0]]")));
  tesk_map_test::LogCapture log;
  const FaultLods lods = load_lods(dir.path() / "faults", "global_active_faults", "global faults");
  EXPECT_EQ(lods.levels[0].segs.size(), 0u);
  EXPECT_EQ(lods.levels[1].segs.size(), 1u);
  ASSERT_EQ(lods.levels[2].segs.size(), 1u);  // only the light one of the full file
  EXPECT_NEAR(lods.levels[2].segs[0].weight, 0.1f, 1e-6f);
  EXPECT_EQ(log.matching({"fault lods from files", "lod0=0", "lod1=1", "lod2=1"}).size(), 1u);
  EXPECT_EQ(log.matching({"loaded faults", "global faults lod0"}).size(), 1u);
  EXPECT_EQ(log.matching({"loaded faults", "global faults fine"}).size(), 1u);

  // A broken file is a warning and an empty level, not a failure.
  dir.write("faults/global_active_faults_lod0.geojson", "{");
  const FaultLods broken = load_lods(dir.path() / "faults", "global_active_faults", "global faults");
  EXPECT_TRUE(broken.levels[0].segs.empty());
  EXPECT_EQ(log.matching({"断层 GeoJSON 解析失败"}).size(), 1u);
}

TEST(FaultMesh, BudgetsOfTheWorkedExamples) {
  const MeshPlan b = plan_for(6.8, PaintQuality::Balanced);
  EXPECT_EQ(b.vertex_budget, 14000);
  EXPECT_EQ(b.segment_budget, 2200);
  EXPECT_EQ(b.china_reserve, 700);
  EXPECT_EQ(b.china_vertex_reserve, 3920);
  EXPECT_EQ(b.levels, 3);
  EXPECT_EQ(b.min_weight, 0.0f);
  EXPECT_FLOAT_EQ(b.width, 1.15f);

  const MeshPlan e = plan_for(2.0, PaintQuality::Eco);
  EXPECT_EQ(e.segment_budget, 269);
  EXPECT_EQ(e.china_reserve, 85);
  EXPECT_EQ(e.vertex_budget, 4900);
  EXPECT_EQ(e.china_vertex_reserve, 1372);
  EXPECT_EQ(e.levels, 1);
  EXPECT_FLOAT_EQ(e.min_weight, 1.4f);
  EXPECT_EQ(e.stride, 10);
  EXPECT_EQ(e.thinning, 54);

  const MeshPlan x = plan_for(6.8, PaintQuality::Extreme);
  EXPECT_EQ(x.vertex_budget, 16100);
  EXPECT_EQ(x.china_vertex_reserve, 4508);
  // The per-zoom rules are strict at their limits.
  EXPECT_EQ(plan_for(3.2, PaintQuality::Balanced).levels, 2);
  EXPECT_EQ(plan_for(5.1999, PaintQuality::Balanced).levels, 2);
  EXPECT_EQ(plan_for(5.2, PaintQuality::Balanced).levels, 3);
  EXPECT_EQ(plan_for(3.9, PaintQuality::Balanced).china_stride, 2);
  EXPECT_EQ(plan_for(4.9, PaintQuality::Balanced).china_thinning, 4);
}

TEST(FaultMesh, CandidateOrderHeaviestFirstTiesByIndex) {
  std::vector<FaultSeg> segs = {east_line(0, 0, 1.0f), east_line(0, 0, 3.0f), east_line(0, 0, 1.0f),
                                east_line(0, 0, 2.0f), east_line(0, 0, 1.0f)};
  std::vector<std::uint32_t> c = {4, 0, 2, 3, 1};
  order_candidates(c, segs, 10);
  EXPECT_EQ(c, (std::vector<std::uint32_t>{1, 3, 0, 2, 4}));
  std::vector<std::uint32_t> kept = {4, 0, 2, 3, 1};
  order_candidates(kept, segs, 3);
  EXPECT_EQ(kept, (std::vector<std::uint32_t>{1, 3, 0}));
}

TEST(FaultMesh, ViewBoxesAndTheChinaRegion) {
  // West of 70° E: no China layer; over the Sea of Japan: China layer.
  EXPECT_FALSE(box_meets_china(view_box(flat(10.0, 48.0, 5.0, 1600.0f, 900.0f))));
  EXPECT_TRUE(box_meets_china(view_box(flat(135.0, 40.0, 5.0, 1600.0f, 900.0f))));

  // Flat, centred on 180°: the range past the seam is written wrapped, as
  // the globe's, so the cells east of −180° are found too.
  const ViewBox f = view_box(flat(180.0, 0.0, 5.0, 1600.0f, 900.0f));
  EXPECT_GT(f.lo, f.hi);
  EXPECT_LT(f.lo, 180.0);
  EXPECT_GT(f.hi, -180.0);
  EXPECT_EQ(box_cells(f).front().first, 0);
  // Centred well inside the map: unwrapped as before.
  const ViewBox inside = view_box(flat(135.0, 35.0, 5.0, 1600.0f, 900.0f));
  EXPECT_LT(inside.lo, inside.hi);
  // The globe wraps the same centre: lo > hi, cells on both sides.
  const ViewBox g = view_box(ViewCtx::make(ProjectionMode::Globe, ImRect(0, 0, 1600, 900), 180.0, 0.0, 5.0));
  EXPECT_GT(g.lo, g.hi);
  const auto cells = box_cells(g);
  EXPECT_EQ(cells.front().first, 0);
  EXPECT_EQ(cells.back().first, 71);

  // A flat view of more than 300°: a window around the centre…
  const ViewBox w = view_box(flat(170.0, 0.0, 2.0, 900.0f, 600.0f));
  EXPECT_NEAR(w.lo, 170.0 - (900.0 / 1024.0 * 180.0 + 6.0), 1e-9);
  EXPECT_NEAR(w.hi, wrap_lon(170.0 + 900.0 / 1024.0 * 180.0 + 6.0), 1e-9);
  // …and the whole world once that window is a turn or wider (wrapped, it
  // would leave out the view's middle).
  const ViewBox all = view_box(flat(100.0, 0.0, 2.0, 1920.0f, 1080.0f));
  EXPECT_EQ(all.lo, -180.0);
  EXPECT_EQ(all.hi, 180.0);
}

TEST(FaultMesh, ViewsAtTheAntimeridianDrawTheFaultsOnBothSides) {
  // One fault just east of −180° (Fiji, Tonga), one just west of 180°.
  const FaultLods none;
  struct Case {
    double centre;
    float fault_lon;
    bool east_of_centre;  // where the fault shows in the view
  };
  const Case cases[] = {
      {180.0, -179.5f, true}, {179.0, -179.5f, true},  {-179.0, -179.5f, false},
      {-179.0, 178.0f, false}, {180.0, 177.0f, false}, {178.5, 179.0f, true},
  };
  for (const Case& c : cases) {
    FaultLods global;
    global.levels[0] = SegLayer::from_segs({east_line(c.fault_lon, 0.0f, 0.8f, 4)});
    const ViewCtx view = flat(c.centre, 0.0, 6.8, 1600.0f, 900.0f);
    const SharedMesh m = build_fault_mesh(global, none, view, true, PaintQuality::Balanced);
    ASSERT_NE(m, nullptr) << c.centre << " " << c.fault_lon;
    // Drawn in the world copy the view shows: on screen, on the right side.
    const float x = m->chunks.front().vertices.front().pos.x;
    EXPECT_GE(x, 0.0f) << c.centre << " " << c.fault_lon;
    EXPECT_LE(x, 1600.0f) << c.centre << " " << c.fault_lon;
    EXPECT_EQ(x > 800.0f, c.east_of_centre) << c.centre << " " << c.fault_lon;
  }
  FaultLods global;
  global.levels[0] = SegLayer::from_segs({east_line(-179.5f, 0.0f, 3.0f, 4)});
  const ViewCtx globe = ViewCtx::make(ProjectionMode::Globe, ImRect(0, 0, 1600, 900), 180.0, 0.0, 6.8);
  const SharedMesh m = build_fault_mesh(global, none, globe, true, PaintQuality::Balanced);
  ASSERT_NE(m, nullptr);
  EXPECT_GT(m->vertex_count(), 0u);
}

TEST(FaultMesh, EveryWorldCopyTheViewShowsHasItsFaults) {
  // A view wider than the world repeats it, basemap and faults alike.
  const FaultLods none;
  FaultLods global;
  global.levels[0] = SegLayer::from_segs({east_line(120.0f, 30.0f, 3.0f, 4)});
  struct Case {
    double centre;
    double zoom;
    float width;
  };
  const Case cases[] = {{0.0, 2.0, 1900.0f}, {150.0, 2.0, 1900.0f}, {-50.0, 2.0, 1300.0f}, {120.0, 6.8, 1600.0f}};
  for (const Case& c : cases) {
    const ViewCtx view = flat(c.centre, 30.0, c.zoom, c.width, 1000.0f);
    const SharedMesh m = build_fault_mesh(global, none, view, true, PaintQuality::Balanced);
    ASSERT_NE(m, nullptr) << c.centre;
    const double world = projection::world_size(c.zoom);
    const auto at = view.project(120.0, 30.0);
    ASSERT_TRUE(at);
    int shown = 0;
    for (int k = -4; k <= 4; ++k) {
      const float x = at->x + static_cast<float>(k * world);
      if (x < 0.0f || x > c.width) continue;
      ++shown;
      bool found = false;
      for (const MeshChunk& chunk : m->chunks) {
        for (const ImDrawVert& v : chunk.vertices) found = found || std::fabs(v.pos.x - x) < 2.0f;
      }
      EXPECT_TRUE(found) << "centre " << c.centre << " zoom " << c.zoom << " copy " << k;
    }
    EXPECT_GE(shown, c.zoom < 3.0 ? 2 : 1) << c.centre;
  }
}

TEST(FaultMesh, EcoAtZoomTwoThinsAndStrides) {
  // Heavy faults (2.0°) at indices 0..107, one light enough (1.0) to be cut by
  // the minimum weight, and a level-1 fault that is not drawn at zoom 2.
  std::vector<FaultSeg> segs;
  for (int i = 0; i < 108; ++i) segs.push_back(east_line(100.0f, 30.0f, 2.0f, 21));
  segs.push_back(east_line(100.0f, 30.0f, 1.0f, 21));
  segs.push_back(east_line(100.0f, 30.0f, 5.0f, 21));  // above 4.2: never thinned
  FaultLods global;
  global.levels[0] = SegLayer::from_segs(std::move(segs));
  global.levels[1] = SegLayer::from_segs({east_line(100.0f, 30.0f, 0.5f)});
  const ViewCtx v = flat(100.0, 30.0, 2.0);
  const MeshPlan plan = plan_for(2.0, PaintQuality::Eco);
  LayerPaint how;
  how.levels = plan.levels;
  how.stride = plan.stride;
  how.thinning = plan.thinning;
  how.box = view_box(v);
  how.min_weight = plan.min_weight;
  how.width = plan.width;
  how.color = IM_COL32_WHITE;
  how.segment_budget = 184;
  how.vertex_limit = 4900;
  MeshBuilder mesh;
  Scratch scratch;
  // Index 109 (5°), then 0 and 54 (2°, multiples of 54).
  EXPECT_EQ(paint_lods(mesh, global, v, how, scratch), 3u);
  // Every 10th point of 21 (0, 10, 20): two quads per fault at zoom 2's
  // scale, where these faults are a few pixels long… or fewer when closer
  // than 0.4 px; at least one quad each.
  EXPECT_GE(mesh.vertex_count(), 12u);
  EXPECT_LE(mesh.vertex_count(), 24u);
}

TEST(FaultMesh, TinyFaultsCostBudgetButNoVertices) {
  std::vector<FaultSeg> segs;
  segs.push_back(east_line(135.0f, 35.0f, 0.00001f));
  segs.push_back(east_line(135.0f, 35.0f, 0.00001f));
  FaultLods global;
  global.levels[0] = SegLayer::from_segs(std::move(segs));
  const ViewCtx v = flat(135.0, 35.0, 6.8);
  LayerPaint how;
  how.levels = 3;
  how.box = view_box(v);
  how.segment_budget = 5;
  how.vertex_limit = 100;
  MeshBuilder mesh;
  Scratch scratch;
  EXPECT_EQ(paint_lods(mesh, global, v, how, scratch), 2u);
  EXPECT_EQ(mesh.vertex_count(), 0u);
  how.segment_budget = 1;
  EXPECT_EQ(paint_lods(mesh, global, v, how, scratch), 1u);
  how.segment_budget = 0;
  EXPECT_EQ(paint_lods(mesh, global, v, how, scratch), 0u);
}

TEST(FaultMesh, StrokesCutAtLongJumpsAndTheHorizon) {
  MeshBuilder mesh;
  std::vector<ImVec2> screen;
  // A line that runs behind the globe: two visible pieces, one quad each.
  const ViewCtx g = ViewCtx::make(ProjectionMode::Globe, ImRect(0, 0, 1000, 1000), 0.0, 0.0, 3.0);
  const std::vector<Pt> around = {{-10.0f, 0.0f}, {-9.0f, 0.0f}, {180.0f, 0.0f}, {9.0f, 0.0f}, {10.0f, 0.0f}};
  paint_line_mesh(mesh, around, g, IM_COL32_WHITE, 1.0f, screen);
  EXPECT_EQ(mesh.vertex_count(), 8u);
  // Quads of the stroke: a±n, b±n, two triangles sharing the diagonal.
  MeshBuilder one;
  std::vector<ImVec2> pts = {ImVec2(0, 0), ImVec2(10, 0)};
  stroke_poly(one, pts, IM_COL32_WHITE, 2.0f);
  EXPECT_TRUE(pts.empty());
  const SharedMesh m = one.finish();
  ASSERT_NE(m, nullptr);
  const auto& c = m->chunks[0];
  ASSERT_EQ(c.vertices.size(), 4u);
  EXPECT_EQ(c.vertices[0].pos.y, 1.0f);
  EXPECT_EQ(c.vertices[1].pos.y, -1.0f);
  EXPECT_EQ(c.vertices[2].pos.x, 10.0f);
  EXPECT_EQ(c.indices, (std::vector<ImDrawIdx>{0, 1, 2, 1, 3, 2}));
}

// Rebuilds run when the test says so.
struct ManualSpawner {
  std::vector<std::function<void()>> jobs;
  bool fail = false;
  FaultLines::Spawner fn() {
    return [this](std::function<void()> body) {
      if (fail) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      jobs.push_back(std::move(body));
    };
  }
  void run_all() {
    auto run = std::move(jobs);
    jobs.clear();
    for (auto& j : run) j();
  }
};

FaultLods small_world() {
  std::vector<FaultSeg> segs;
  for (int i = 0; i < 40; ++i) segs.push_back(east_line(130.0f + static_cast<float>(i) * 0.25f, 34.0f, 2.0f, 5));
  FaultLods l;
  l.levels[0] = SegLayer::from_segs(std::move(segs));
  return l;
}

class FaultPainter : public ::testing::Test {
 protected:
  FaultPainter() : list_(&shared_) {
    faults.set_spawner(spawner.fn());
    faults.set_layers(small_world(), FaultLods{});
    list_._ResetForNewFrame();
  }
  void paint(const ViewCtx& v, PaintQuality q, bool moving) {
    list_._ResetForNewFrame();
    list_.PushClipRectFullScreen();
    faults.paint_at(list_, 1.0f, v, true, q, moving);
  }
  ImDrawListSharedData shared_;
  ImDrawList list_;
  ManualSpawner spawner;
  FaultLines faults;
};

TEST_F(FaultPainter, FirstMeshWhileDraggingIsEcoThenBalancedRebuild) {
  const ViewCtx v = flat(135.0, 35.0, 6.8);
  paint(v, PaintQuality::Balanced, true);
  const SharedMesh first = faults.cached_mesh();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(spawner.jobs.empty());
  // Still: the Eco keys differ from the Balanced ones, so a rebuild starts.
  paint(v, PaintQuality::Balanced, false);
  ASSERT_EQ(spawner.jobs.size(), 1u);
  EXPECT_TRUE(faults.rebuild_in_flight());
  // Another request while it runs starts nothing.
  paint(flat(135.5, 35.0, 6.8), PaintQuality::Balanced, false);
  EXPECT_EQ(spawner.jobs.size(), 1u);
  spawner.run_all();
  EXPECT_TRUE(faults.poll());
  EXPECT_FALSE(faults.rebuild_in_flight());
  EXPECT_NE(faults.cached_mesh(), first);
  EXPECT_FALSE(faults.poll());
}

TEST_F(FaultPainter, ResultAfterClearOrReloadIsDropped) {
  paint(flat(135.0, 35.0, 6.8), PaintQuality::Balanced, false);
  paint(flat(135.0, 35.0, 8.0), PaintQuality::Balanced, false);
  ASSERT_EQ(spawner.jobs.size(), 1u);
  faults.clear();
  spawner.run_all();  // the thread finishes after the clear
  EXPECT_FALSE(faults.poll());
  EXPECT_EQ(faults.cached_mesh(), nullptr);

  faults.set_layers(small_world(), FaultLods{});
  paint(flat(135.0, 35.0, 6.8), PaintQuality::Balanced, false);
  paint(flat(135.0, 35.0, 8.0), PaintQuality::Balanced, false);
  ASSERT_EQ(spawner.jobs.size(), 1u);
  const SharedMesh before = faults.cached_mesh();
  faults.set_layers(small_world(), FaultLods{});
  spawner.run_all();
  EXPECT_FALSE(faults.poll());
  EXPECT_NE(faults.cached_mesh(), before);  // the reload dropped it too
}

TEST_F(FaultPainter, PansMoveTheMeshUntilItDriftsTooFar) {
  const double world = projection::world_size(6.8);
  const auto lon_at = [&](double px) { return 135.0 + px / world * 360.0; };
  paint(flat(135.0, 35.0, 6.8), PaintQuality::Balanced, false);
  const float x0 = faults.cached_mesh()->chunks[0].vertices[0].pos.x;
  paint(flat(lon_at(50.0), 35.0, 6.8), PaintQuality::Balanced, false);
  EXPECT_TRUE(spawner.jobs.empty());
  EXPECT_NEAR(faults.cached_mesh()->chunks[0].vertices[0].pos.x, x0 - 50.0f, 0.05f);
  // Dragging further: moved, but no rebuild while moving.
  paint(flat(lon_at(130.0), 35.0, 6.8), PaintQuality::Balanced, true);
  EXPECT_TRUE(spawner.jobs.empty());
  // At rest 130 px from where it was built: one rebuild.
  paint(flat(lon_at(130.0), 35.0, 6.8), PaintQuality::Balanced, false);
  EXPECT_EQ(spawner.jobs.size(), 1u);
}

TEST_F(FaultPainter, TinyZoomChangeKeepsTheMesh) {
  paint(flat(135.0, 35.0, 6.8), PaintQuality::Balanced, false);
  const SharedMesh m = faults.cached_mesh();
  paint(flat(135.0, 35.0, 6.801), PaintQuality::Balanced, false);
  EXPECT_TRUE(spawner.jobs.empty());
  EXPECT_EQ(faults.cached_mesh(), m);
}

TEST_F(FaultPainter, GlobeRebuildsOnEveryKeyChangeAndSurvivesSpawnFailure) {
  const auto globe = [](double lon) {
    return ViewCtx::make(ProjectionMode::Globe, ImRect(0, 0, 1280, 720), lon, 35.0, 5.0);
  };
  paint(globe(135.0), PaintQuality::Balanced, false);
  spawner.fail = true;
  tesk_map_test::LogCapture log;
  paint(globe(135.02), PaintQuality::Balanced, false);
  EXPECT_FALSE(faults.rebuild_in_flight());
  EXPECT_TRUE(log.contains("fault rebuild thread spawn failed"));
  EXPECT_NE(faults.cached_mesh(), nullptr);
  spawner.fail = false;
  paint(globe(135.04), PaintQuality::Balanced, false);
  EXPECT_EQ(spawner.jobs.size(), 1u);
}

TEST(FaultRebuildThread, ResultArrivesOverTheChannel) {
  FaultLines faults;
  faults.set_layers(small_world(), FaultLods{});
  faults.spawn_rebuild(flat(135.0, 35.0, 6.8), true, PaintQuality::Balanced, 1, 2);
  ASSERT_TRUE(faults.rebuild_in_flight());
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!faults.poll() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_FALSE(faults.rebuild_in_flight());
  EXPECT_NE(faults.cached_mesh(), nullptr);
}

TEST(FaultRebuildThread, OutlivesTheLayer) {
  // The thread owns what it reads: destroying the layer mid-build is safe.
  auto faults = std::make_unique<FaultLines>();
  faults->set_layers(small_world(), FaultLods{});
  faults->spawn_rebuild(flat(135.0, 35.0, 6.8), true, PaintQuality::Balanced, 1, 2);
  faults.reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  SUCCEED();
}

TEST(FaultShipped, GemSetLoadsAndStaysWithinBudget) {
  tesk_map_test::LogCapture log;
  FaultLines faults;
  faults.load_dir(std::filesystem::path(TESK_SOURCE_DIR) / "resources" / "geodata");
  std::size_t total = 0;
  for (const SegLayer& l : faults.global().levels) total += l.segs.size();
  EXPECT_GE(total, 13696u);  // one segment per line of every feature
  EXPECT_GT(faults.global().levels[0].segs.size(), 1000u);
  EXPECT_EQ(log.matching({"缺少断层 GeoJSON（china faults）"}).size(), 1u);
  for (PaintQuality q : {PaintQuality::Eco, PaintQuality::Balanced, PaintQuality::Extreme}) {
    for (double z : {2.0, 4.0, 6.8, 10.0}) {
      const ViewCtx v = flat(138.0, 36.0, z, 1920.0f, 1080.0f);
      const SharedMesh m = build_fault_mesh(faults.global(), faults.china(), v, true, q);
      ASSERT_NE(m, nullptr) << z;
      // The limit is checked before each fault: one fault may overshoot it.
      // It holds for one world; a view wider than that repeats it.
      const std::size_t copies = world_copy_offsets(v).size();
      EXPECT_LE(m->vertex_count(), (static_cast<std::size_t>(plan_for(z, q).vertex_budget) + 4000u) * copies) << z;
      EXPECT_EQ(copies, z < 3.0 ? 3u : 1u) << z;
    }
  }
}

}  // namespace
}  // namespace tesk_map::fault_lines
