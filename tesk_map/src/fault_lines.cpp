/*
 * Loads fault lines from GeoJSON into three levels of detail, each with a 5° grid, and draws them
 * over the map as a triangle mesh. build_fault_mesh picks lines under budgets set by zoom and
 * quality, first from the global layer, then from the China layer. FaultLines keeps one mesh:
 * paint_at builds the first itself, slides it along with pans on the flat map, and otherwise shows
 * the old one while a detached thread builds the next. Results return through a RebuildChannel to
 * poll, which drops those of an outdated generation.
 */
#include "tesk_map/fault_lines.hpp"

#include "tesk_util/detached.hpp"

#include <pthread.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "key_hasher.hpp"
#include "layer_log.hpp"
#include "tesk_map/strict_json.hpp"
#include "tesk_map/vector_basemap.hpp"
#include "tesk_util/num.hpp"
#include "tesk_util/text.hpp"

namespace tesk_map::fault_lines {

namespace fs = std::filesystem;
using projection::ProjectionMode;
using projection::ViewCtx;
using spdlog::level::info;
using spdlog::level::warn;

namespace {

std::string path_text(const fs::path& p) { return tesk_util::text::sanitize_utf8(p.string()); }

std::int64_t round64(double v) { return tesk_util::num::saturating_round<std::int64_t>(v); }
std::int32_t round32(double v) { return tesk_util::num::saturating_round<std::int32_t>(v); }

}  // namespace

// ---------------------------------------------------------------------------
// [SECTION] segments, levels and the grid
// ---------------------------------------------------------------------------

std::optional<FaultSeg> FaultSeg::from_line(std::vector<Pt> points) {
  if (points.size() < 2) return std::nullopt;
  FaultSeg s;
  // The box starts inverted, minimum above maximum, so the first real coordinate sets both ends.
  float min_lon = std::numeric_limits<float>::max();
  float min_lat = min_lon;
  float max_lon = -min_lon;
  float max_lat = -min_lon;
  for (const Pt& p : points) {
    if (!std::isnan(p.lon)) {
      min_lon = std::min(min_lon, p.lon);
      max_lon = std::max(max_lon, p.lon);
    }
    if (!std::isnan(p.lat)) {
      min_lat = std::min(min_lat, p.lat);
      max_lat = std::max(max_lat, p.lat);
    }
  }
  s.min_lon = min_lon;
  s.min_lat = min_lat;
  s.max_lon = max_lon;
  s.max_lat = max_lat;
  // The weight is the diagonal of the box in degrees: a line covering 3° by 4° weighs 5. Levels,
  // thinning and drawing order all go by it.
  const float w = std::hypot(max_lon - min_lon, max_lat - min_lat);
  // A line without a usable coordinate leaves the box inverted: no size.
  s.weight = (w > 0.0f && std::isfinite(w) && max_lon >= min_lon && max_lat >= min_lat) ? w : 0.0f;
  s.points = std::move(points);
  return s;
}

// Columns are 5° wide and start at -180: 117.5 gives 297.5 / 5 = 59.5, column 59. The inner clamp
// comes before the cast because converting a huge double to int is undefined. Longitudes outside
// the grid go to its outermost columns, NaN to column 0.
int cell_x(double lon) {
  if (std::isnan(lon)) return 0;
  return std::clamp(static_cast<int>(std::clamp(std::floor((lon + 180.0) / 5.0), -1.0, 100.0)), 0,
                    kGridCols - 1);
}

// Rows of 5° counted from -90, with the same clamping and the same rule for NaN as cell_x.
int cell_y(double lat) {
  if (std::isnan(lat)) return 0;
  return std::clamp(static_cast<int>(std::clamp(std::floor((lat + 90.0) / 5.0), -1.0, 100.0)), 0,
                    kGridRows - 1);
}

// Enters the index of each segment into the cells its box covers, so one index may stand in
// several cells and readers must drop repeats. A layer without segments gets no grid, which cell()
// answers with an empty span.
SegLayer SegLayer::from_segs(std::vector<FaultSeg> segs) {
  SegLayer layer;
  layer.segs = std::move(segs);
  if (layer.segs.empty()) return layer;
  layer.grid.resize(static_cast<std::size_t>(kGridCols * kGridRows));
  const auto enter = [&](int x, int y0, int y1, std::uint32_t index) {
    for (int y = y0; y <= y1; ++y) {
      layer.grid[static_cast<std::size_t>(x * kGridRows + y)].push_back(index);
    }
  };
  for (std::size_t i = 0; i < layer.segs.size(); ++i) {
    const FaultSeg& s = layer.segs[i];
    const auto index = static_cast<std::uint32_t>(i);
    const int x0 = cell_x(s.min_lon);
    const int x1 = cell_x(s.max_lon);
    const int y0 = cell_y(s.min_lat);
    const int y1 = cell_y(s.max_lat);
    // A line without a usable latitude has its minimum in the last row and its maximum in row 0,
    // and is entered nowhere.
    if (y1 < y0) continue;
    if (x1 >= x0) {
      for (int x = x0; x <= x1; ++x) enter(x, y0, y1, index);
    } else {
      for (int x = x0; x < kGridCols; ++x) enter(x, y0, y1, index);
      for (int x = 0; x <= x1; ++x) enter(x, y0, y1, index);
    }
  }
  return layer;
}

// Cells are stored column by column, as enter() writes them. The span points into the grid, so it
// is good only while the layer stays alive and unchanged.
std::span<const std::uint32_t> SegLayer::cell(int x, int y) const {
  if (grid.empty() || x < 0 || y < 0 || x >= kGridCols || y >= kGridRows) return {};
  return grid[static_cast<std::size_t>(x * kGridRows + y)];
}

bool FaultLods::empty() const {
  return std::all_of(levels.begin(), levels.end(), [](const SegLayer& l) { return l.segs.empty(); });
}

// ---------------------------------------------------------------------------
// [SECTION] loading
// ---------------------------------------------------------------------------

namespace {

constexpr std::string_view kFcFields[] = {"features"};
constexpr std::string_view kFeatFields[] = {"geometry"};

// A geometry may hold several lines. Each becomes a segment of its own, and those with fewer than
// two points are dropped by from_line.
void read_geometry(json::Reader& r, std::vector<FaultSeg>& out) {
  auto lines = line_geometry::read_lines(r);
  if (!lines) return;
  for (auto& line : *lines) {
    if (auto seg = FaultSeg::from_line(std::move(line))) out.push_back(std::move(*seg));
  }
}

// Features are converted as they are read: one coordinate tree at a time.
std::vector<FaultSeg> read_collection(json::Reader& r) {
  static constexpr json::Record fc{"Fc", kFcFields, 0b1, 1};
  // The geometry may end a feature's array form early: `[]` has none.
  static constexpr json::Record feat{"Feat", kFeatFields, 0, 0};
  std::vector<FaultSeg> out;
  // Both records name a single field, so the callbacks have no need of the field index.
  json::read_record(r, fc, [&](std::size_t) {
    r.begin_array("a sequence of struct Feat");
    while (r.next_element()) {
      json::read_record(r, feat, [&](std::size_t) {
        if (r.at_null()) {
          r.skip_value();
        } else {
          read_geometry(r, out);
        }
      });
    }
  });
  return out;
}

}  // namespace

tesk_util::Result<std::vector<FaultSeg>> segs_from_geojson(std::string_view text) {
  return json::read_document<std::vector<FaultSeg>>(text,
                                                    [](json::Reader& r) { return read_collection(r); });
}

// Failures give an empty list and a warning, so a missing or broken file does not stop the map.
// The caller cannot tell that case from a file without faults.
std::vector<FaultSeg> load_file(const fs::path& path, std::string_view label) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) {
    layer_log::line(layer_log::kFaults, warn, fmt::format("缺少断层 GeoJSON（{}）", label),
                    {{"path", path_text(path)}});
    return {};
  }
  auto text = vector_basemap::read_text_file(path);
  if (!text) {
    layer_log::line(layer_log::kFaults, warn, "读取断层 GeoJSON 失败",
                    {{"error", text.error().display()}, {"path", path_text(path)}});
    return {};
  }
  auto segs = segs_from_geojson(*text);
  if (!segs) {
    layer_log::line(layer_log::kFaults, warn, "断层 GeoJSON 解析失败",
                    {{"error", segs.error().display()}, {"path", path_text(path)}});
    return {};
  }
  layer_log::line(layer_log::kFaults, info, "loaded faults",
                  {{"n", std::to_string(segs->size())},
                   {"path", path_text(path)},
                   {"label", std::string(label)}});
  return std::move(*segs);
}

// Fills the levels in one of two ways: from three files made for the purpose, or by sorting the
// lines of the full file by weight.
FaultLods load_lods(const fs::path& dir, std::string_view name, std::string_view label) {
  const fs::path lod0 = dir / fmt::format("{}_lod0.geojson", name);
  const fs::path lod1 = dir / fmt::format("{}_lod1.geojson", name);
  const fs::path full = dir / fmt::format("{}.geojson", name);
  std::error_code ec;
  std::array<std::vector<FaultSeg>, 3> levels;
  const char* message = nullptr;
  // The split files count only as a set. If one of the three is missing, the levels come from the
  // full file alone.
  if (fs::is_regular_file(lod0, ec) && fs::is_regular_file(lod1, ec) &&
      fs::is_regular_file(full, ec)) {
    levels[0] = load_file(lod0, fmt::format("{} lod0", label));
    levels[1] = load_file(lod1, fmt::format("{} lod1", label));
    // Only the fine lines of the full file go to level 2, since levels are drawn on top of each
    // other and the heavier ones are left to the two coarser files.
    for (FaultSeg& s : load_file(full, fmt::format("{} fine", label))) {
      if (is_fine(s)) levels[2].push_back(std::move(s));
    }
    message = "fault lods from files";
  } else {
    for (FaultSeg& s : load_file(full, label)) {
      // The coarse test comes first, so a line lands in exactly one level: 0 if heavy, 2 if fine,
      // and 1 for what lies between.
      const std::size_t level = s.weight >= kCoarseWeight ? 0 : (is_fine(s) ? 2 : 1);
      levels[level].push_back(std::move(s));
    }
    message = "fault lods partitioned";
  }
  layer_log::line(layer_log::kFaults, info, message,
                  {{"lod0", std::to_string(levels[0].size())},
                   {"lod1", std::to_string(levels[1].size())},
                   {"lod2", std::to_string(levels[2].size())},
                   {"label", std::string(label)}});
  FaultLods lods;
  for (std::size_t i = 0; i < levels.size(); ++i) {
    lods.levels[i] = SegLayer::from_segs(std::move(levels[i]));
  }
  return lods;
}

// ---------------------------------------------------------------------------
// [SECTION] mesh building
// ---------------------------------------------------------------------------

namespace {

// How a quality setting changes the rules for a zoom: thinning is multiplied, the stride is added
// to, and the budgets are scaled.
struct QualityRow {
  int thinning_factor;
  int stride_bonus;
  float budget_factor;
};

QualityRow quality_row(PaintQuality q) {
  switch (q) {
    case PaintQuality::Eco: return {3, 2, 0.35f};
    case PaintQuality::Balanced: return {1, 0, 1.0f};
    case PaintQuality::Extreme: return {1, 0, 1.15f};
  }
  // Reached only by a value outside the enumerators; it is treated as Balanced.
  return {1, 0, 1.0f};
}

// Budgets are whole numbers: products truncated, negatives none.
int budget(double v) { return std::max(0, tesk_util::num::saturating_cast<int>(v)); }

struct FaultColors {
  ImU32 global;
  ImU32 china;
};

FaultColors fault_colors(bool dark) {
  if (dark) return {IM_COL32(196, 106, 74, 160), IM_COL32(224, 122, 82, 200)};
  return {IM_COL32(154, 62, 42, 170), IM_COL32(181, 69, 46, 210)};
}

}  // namespace

// Sets the drawing rules by zoom. Closer views take lighter lines, more levels, more points per
// line and larger segment budgets; quality then scales the result.
MeshPlan plan_for(double z, PaintQuality quality) {
  const QualityRow q = quality_row(quality);
  // A zoom that is not a number takes the widest rules.
  if (std::isnan(z)) z = 2.0;
  // e scales the segment budgets, g is the basic point stride and h the basic thinning. The
  // closest views end at 1 for all three, which leaves things as they are.
  const double e = z < 2.5 ? 0.35 : z < 3.5 ? 0.55 : z < 5.0 ? 0.75 : 1.0;
  const int g = z < 2.8 ? 8 : z < 3.8 ? 4 : z < 5.2 ? 2 : 1;
  const int h = z < 2.5 ? 18 : z < 3.2 ? 10 : z < 4.0 ? 5 : z < 5.5 ? 2 : 1;
  MeshPlan p;
  // Lines lighter than this are left out. At zoom 3 the limit is 0.7, so a fault with a box
  // diagonal under 0.7° is not drawn.
  p.min_weight = z < 2.8 ? 1.4f : z < 3.8 ? 0.7f : z < 5.0 ? 0.28f : z < 6.5 ? 0.1f : 0.0f;
  p.width = z < 4.0 ? 0.7f : z < 6.5 ? 0.95f : 1.15f;
  p.levels = z >= 5.2 ? 3 : z >= 3.2 ? 2 : 1;
  // Single precision, as the budgets were tuned: in double 14000 × 1.15
  // truncates to 16099.
  const float u = q.budget_factor;
  const auto ef = static_cast<float>(e);
  // The floors keep a few lines in the poorest case. Balanced at zoom 6 gives 14000 vertices and
  // 2200 segments; Eco at zoom 2 gives 2200 × 0.35 × 0.35 = 269 segments.
  p.vertex_budget = std::max(budget(14000.0f * u), 2000);
  p.segment_budget = std::max(budget(2200.0f * u * ef), 80);
  p.china_reserve = std::max(budget(700.0f * u * ef), 40);
  // Vertices kept back for the China layer: 28% of the budget, so 3920 of 14000. The budget is at
  // least 2000, so the upper limit of budget - 400 stays above the lower one of 800.
  int reserve = tesk_util::num::saturating_round<int>(0.28f * static_cast<float>(p.vertex_budget));
  if (reserve < 800) {
    reserve = 800;
  } else if (reserve > p.vertex_budget - 400) {
    reserve = p.vertex_budget - 400;
  }
  p.china_vertex_reserve = reserve;
  p.stride = g + q.stride_bonus;
  p.thinning = h * q.thinning_factor;
  p.china_stride = (z < 4.0 && p.stride < 2) ? 2 : p.stride;
  // Below zoom 5 the China layer is thinned twice as hard, up to 24 before the quality factor: h =
  // 10 gives 20, h = 18 gives 24.
  p.china_thinning = q.thinning_factor * (z < 5.0 ? std::min(2 * h, 24) : h);
  return p;
}

// Gives the range of longitude and latitude to search for faults. lo > hi means that the range
// runs across ±180°, and readers of the box must handle both forms.
ViewBox view_box(const ViewCtx& view) {
  ViewBox box;
  const double lat = view.center_lat;
  const double lon = view.center_lon;
  const double z = view.zoom;
  if (view.projection == ProjectionMode::Globe) {
    // Radius in degrees round the centre: 30 at zoom 2, 20 at zoom 3, and 18 from there on.
    const double r = std::min(std::max(60.0 / std::max(z, 2.0), 18.0), 70.0);
    box.bottom = std::max(lat - r, -90.0);
    box.top = std::min(lat + r, 90.0);
    // Meridians draw together towards the poles, so the same radius spans more longitude: twice as
    // much at 60°. The floor of 0.25 limits this to four times, at most 120° to either side, so
    // the wrapped range cannot overlap itself.
    const double w = r / std::max(std::fabs(std::cos(lat * kDegToRad)), 0.25);
    box.lo = wrap_lon(lon - w);
    box.hi = wrap_lon(lon + w);
    return box;
  }
  const ImRect& rc = view.rect;
  const ImVec2 corners[4] = {rc.Min, ImVec2(rc.Max.x, rc.Min.y), rc.Max, ImVec2(rc.Min.x, rc.Max.y)};
  double min_lon = std::numeric_limits<double>::infinity();
  double max_lon = -min_lon;
  double min_lat = min_lon;
  double max_lat = -min_lon;
  for (const ImVec2& c : corners) {
    const LonLat p = view.screen_to_lonlat(c);
    min_lon = std::min(min_lon, p.lon);
    max_lon = std::max(max_lon, p.lon);
    min_lat = std::min(min_lat, p.lat);
    max_lat = std::max(max_lat, p.lat);
  }
  // Corner longitudes this far apart may come from a view across the seam, where their minimum and
  // maximum say little. The half-width is then taken from the view's share of the world: half a
  // world wide gives 0.5 × 180 + 6 = 96°.
  if (max_lon - min_lon > 300.0) {
    const double w = (static_cast<double>(rc.GetWidth()) / projection::world_size(z)) * 180.0 + 6.0;
    if (w >= 180.0) {
      // Wrapped, a half-width of half a turn or more would leave out the
      // middle of the view; the view shows every longitude.
      box.lo = -180.0;
      box.hi = 180.0;
    } else {
      box.lo = wrap_lon(lon - w);
      box.hi = wrap_lon(lon + w);
    }
  } else {
    box.lo = min_lon - 1.5;
    box.hi = max_lon + 1.5;
    // The flat view shows whichever world copy lies past ±180°; the faults
    // are stored once, within ±180°, so a range reaching past the seam is
    // written wrapped (lo > hi), the form the cell and segment tests read.
    if (box.hi - box.lo >= 360.0) {
      box.lo = -180.0;
      box.hi = 180.0;
    } else if (box.hi > 180.0 || box.lo < -180.0) {
      // 170 to 190 becomes 170 to -170.
      box.lo = wrap_lon(box.lo);
      box.hi = wrap_lon(box.hi);
    }
  }
  box.bottom = min_lat - 1.5;
  box.top = max_lat + 1.5;
  return box;
}

// Tests the box against 15° to 55° north and 70° to 145° east, so that the China layer is skipped
// where it cannot show. A latitude of NaN counts as no contact.
bool box_meets_china(const ViewBox& box) {
  if (!(box.top >= 15.0 && box.bottom <= 55.0)) return false;
  if (box.lo <= box.hi) return box.hi >= 70.0 && box.lo <= 145.0;
  // A wrapped box is two ranges, lo to 180 and -180 to hi, and one of them is enough. For 170 to
  // -170 both tests fail.
  return box.lo <= 145.0 || box.hi >= 70.0;
}

std::vector<std::pair<int, int>> box_cells(const ViewBox& box) {
  std::vector<std::pair<int, int>> cells;
  const int y0 = cell_y(box.bottom);
  const int y1 = cell_y(box.top);
  const int x0 = cell_x(box.lo);
  const int x1 = cell_x(box.hi);
  if (y1 < y0) return cells;
  const auto column = [&](int x) {
    for (int y = y0; y <= y1; ++y) cells.emplace_back(x, y);
  };
  if (box.lo <= box.hi) {
    for (int x = x0; x <= x1; ++x) column(x);
  } else {
    for (int x = x0; x < kGridCols; ++x) column(x);
    for (int x = 0; x <= x1; ++x) column(x);
  }
  // When lo and hi of a wrapped box fall into the same column, both loops above add it: 12 to 11
  // visits column 38 twice. Sorting brings the repeats together for unique.
  std::sort(cells.begin(), cells.end());
  cells.erase(std::unique(cells.begin(), cells.end()), cells.end());
  return cells;
}

// Leaves at most `keep` indices, heaviest first, so that a budget which runs out is spent on the
// largest faults. Equal weights go by index, which gives the same order on each rebuild.
void order_candidates(std::vector<std::uint32_t>& candidates, std::span<const FaultSeg> segs,
                      std::size_t keep) {
  // Weights are never NaN, so this is a strict weak order (a total one with
  // the index).
  const auto heavier = [&](std::uint32_t a, std::uint32_t b) {
    const float wa = segs[a].weight;
    const float wb = segs[b].weight;
    if (wa != wb) return wa > wb;
    return a < b;
  };
  if (candidates.size() > keep) {
    // Moves the heaviest `keep` to the front without sorting the rest, so only those are sorted
    // below.
    std::nth_element(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(keep),
                     candidates.end(), heavier);
    candidates.resize(keep);
  }
  std::sort(candidates.begin(), candidates.end(), heavier);
}

// Draws each edge as its own quad, without joins, and empties `points` so that the caller can
// start the next run in the same buffer. The half-width is at least 0.35 pixels.
void stroke_poly(MeshBuilder& mesh, std::vector<ImVec2>& points, ImU32 color, float width) {
  const float k = std::max(0.5f * width, 0.35f);
  const ImVec2 uv(0.0f, 0.0f);
  static constexpr std::uint32_t kQuad[6] = {0, 1, 2, 1, 3, 2};
  for (std::size_t i = 0; i + 1 < points.size(); ++i) {
    const ImVec2 a = points[i];
    const ImVec2 b = points[i + 1];
    const float dx = b.x - a.x;
    const float dy = b.y - a.y;
    const float len = std::sqrt(dx * dx + dy * dy);
    // Skips edges too short to see, which also keeps the division by len away from zero. Written
    // as a negation so that a NaN length is skipped too.
    if (!(len >= 0.4f)) continue;
    // The edge's normal, scaled to the half-width; the corners lie this far to either side of a
    // and b.
    const ImVec2 n(-dy / len * k, dx / len * k);
    const ImDrawVert v[4] = {{ImVec2(a.x + n.x, a.y + n.y), uv, color},
                             {ImVec2(a.x - n.x, a.y - n.y), uv, color},
                             {ImVec2(b.x + n.x, b.y + n.y), uv, color},
                             {ImVec2(b.x - n.x, b.y - n.y), uv, color}};
    mesh.add_group(v, kQuad);
  }
  points.clear();
}

// Projects a line and strokes it in runs. A run ends at a point that has no place on the screen,
// or where two neighbours lie too far apart to be joined, as when a line leaves one side of the
// map and returns on the other.
void paint_line_mesh(MeshBuilder& mesh, std::span<const Pt> points, const ViewCtx& view,
                     ImU32 color, float width, std::vector<ImVec2>& screen) {
  double jump = 0.0;
  if (view.projection == ProjectionMode::Globe) {
    jump = view.camera ? 0.35 * view.camera->disk_radius_px : 28.0;
  } else {
    // Two ninths of the world's width, which is 80° of longitude.
    jump = projection::world_size(view.zoom) * 0.22222222;
  }
  const float jump2 = static_cast<float>(jump * jump);
  screen.clear();
  const bool flat = view.projection == ProjectionMode::Flat;
  const projection::FlatProjector flat_projector(view);
  for (const Pt& pt : points) {
    const auto p = flat ? flat_projector.project(pt.lon, pt.lat) : view.project(pt.lon, pt.lat);
    if (!p) {
      stroke_poly(mesh, screen, color, width);
      continue;
    }
    if (!screen.empty()) {
      const float dx = p->x - screen.back().x;
      const float dy = p->y - screen.back().y;
      if (dx * dx + dy * dy > jump2) stroke_poly(mesh, screen, color, width);
    }
    screen.push_back(*p);
  }
  stroke_poly(mesh, screen, color, width);
}

// Draws the levels from coarse to fine out of one segment budget and returns the number of lines
// used. What a coarse level leaves over passes to the next.
std::size_t paint_lods(MeshBuilder& mesh, const FaultLods& layer, const ViewCtx& view,
                       const LayerPaint& how, Scratch& scratch) {
  if (how.segment_budget <= 0) return 0;
  const std::vector<std::pair<int, int>> cells = box_cells(how.box);
  const ViewBox& box = how.box;
  // Thinning spares lines of this weight and above. With a minimum of 1.4 that is 4.2; with 0.7 it
  // is 2.5, the floor.
  const float thin_below = std::max(3.0f * how.min_weight, 2.5f);
  std::size_t remaining = static_cast<std::size_t>(how.segment_budget);
  std::size_t total = 0;
  for (int level = 0; level < 3; ++level) {
    if (level >= how.levels || remaining == 0 || mesh.vertex_count() >= how.vertex_limit) break;
    const SegLayer& l = layer.levels[static_cast<std::size_t>(level)];
    if (l.segs.empty()) continue;
    scratch.candidates.clear();
    // Indices start from 0 in each level, so the marks must be cleared before the next one.
    scratch.seen.assign(l.segs.size(), 0);
    for (const auto& [x, y] : cells) {
      for (std::uint32_t i : l.cell(x, y)) {
        if (scratch.seen[i] != 0) continue;
        scratch.seen[i] = 1;
        scratch.candidates.push_back(i);
      }
    }
    // Three times the budget, because some candidates fail the tests below and others have to take
    // their place.
    order_candidates(scratch.candidates, l.segs, 3 * remaining);
    std::size_t drawn = 0;
    for (std::uint32_t i : scratch.candidates) {
      // Checked between lines, not within one, so the last line may take the mesh somewhat past
      // the limit.
      if (mesh.vertex_count() >= how.vertex_limit) break;
      const FaultSeg& s = l.segs[i];
      // Cells are 5° wide and a segment is entered by its box, so a candidate may still miss the
      // view. A wrapped view is tested as its two halves, lo to 180 and -180 to hi.
      const bool lat_hit = box.top >= s.min_lat && box.bottom <= s.max_lat;
      const bool lon_hit = box.lo <= box.hi
                               ? (box.hi >= s.min_lon && box.lo <= s.max_lon)
                               : ((s.min_lon <= 180.0f && s.max_lon >= box.lo) ||
                                  (box.hi >= s.min_lon && s.max_lon >= -180.0f));
      if (!lat_hit || !lon_hit) continue;
      if (how.min_weight > 0.0f && s.weight < how.min_weight) continue;
      if (how.thinning >= 2 && s.weight < thin_below &&
          i % static_cast<std::uint32_t>(how.thinning) != 0) {
        continue;
      }
      std::span<const Pt> pts = s.points;
      if (how.stride >= 2) {
        scratch.simplified.clear();
        const auto stride = static_cast<std::size_t>(how.stride);
        for (std::size_t k = 0; k < s.points.size(); k += stride) scratch.simplified.push_back(s.points[k]);
        // The last point is added when the stride steps over it, so the line keeps its end. Ten
        // points at stride 4 give 0, 4, 8 and then 9; nine points end on 8 by themselves.
        if ((s.points.size() - 1) % stride != 0) scratch.simplified.push_back(s.points.back());
        pts = scratch.simplified;
      }
      paint_line_mesh(mesh, pts, view, how.color, how.width, scratch.screen);
      // A line counts against the budget even if its edges were all too short to give vertices.
      if (++drawn >= remaining) break;
    }
    remaining -= drawn;
    total += drawn;
  }
  return total;
}

// Draws the global faults first with the China reserve held back, then the China faults with that
// reserve and whatever the global layer did not use. Both go into one mesh, the China strokes
// after the others. It touches no state of FaultLines, so the rebuild thread can run it too.
SharedMesh build_fault_mesh(const FaultLods& global, const FaultLods& china, const ViewCtx& view,
                            bool dark, PaintQuality quality) {
  const MeshPlan plan = plan_for(view.zoom, quality);
  const FaultColors colors = fault_colors(dark);
  MeshBuilder mesh;
  Scratch scratch;
  LayerPaint how;
  how.levels = plan.levels;
  how.stride = plan.stride;
  how.thinning = plan.thinning;
  how.box = view_box(view);
  how.min_weight = plan.min_weight;
  how.width = plan.width;
  how.color = colors.global;
  // Balanced at zoom 6 gives the global layer 2200 - 700 = 1500 segments. If it draws 900, the
  // China layer gets 700 + 600 = 1300.
  how.segment_budget = std::max(plan.segment_budget - plan.china_reserve, 0);
  how.vertex_limit = static_cast<std::size_t>(std::max(plan.vertex_budget - plan.china_vertex_reserve, 0));
  const std::size_t drawn = paint_lods(mesh, global, view, how, scratch);
  const int left = plan.segment_budget - plan.china_reserve - static_cast<int>(drawn);
  const int china_budget = plan.china_reserve + std::max(left, 0);
  if (china_budget != 0 && box_meets_china(how.box)) {
    how.stride = plan.china_stride;
    how.thinning = plan.china_thinning;
    how.width = plan.width + 0.15f;
    how.color = colors.china;
    how.segment_budget = china_budget;
    how.vertex_limit = static_cast<std::size_t>(plan.vertex_budget);
    paint_lods(mesh, china, view, how, scratch);
  }
  return repeat_across(mesh.finish(), world_copy_offsets(view));
}

// Horizontal shifts, in pixels, at which the mesh is repeated so that a wide flat view is filled.
// The first is 0, the mesh itself; views less than half a world wide, and the globe, get no other.
std::vector<float> world_copy_offsets(const ViewCtx& view) {
  std::vector<float> out{0.0f};
  if (view.projection != ProjectionMode::Flat) return out;
  const double world = projection::world_size(view.zoom);
  const double width = view.rect.GetWidth();
  if (!std::isfinite(world) || !(world > 0.0) || !(width >= 0.5 * world)) return out;
  // The faults are drawn once, half a world either side of the view's
  // centre; a copy goes wherever the view reaches past that, or will reach
  // while the mesh is moved along with a pan (up to 0.45 of a world).
  const double reach = 0.5 * width + 0.45 * world;
  // A view two worlds wide reaches 1 + 0.45 = 1.45 worlds from its centre, so k = 1 passes (0.5)
  // and k = 2 does not (1.5): one copy on each side.
  for (int k = 1; k <= 8 && (k - 0.5) * world < reach; ++k) {
    out.push_back(static_cast<float>(k * world));
    out.push_back(static_cast<float>(-k * world));
  }
  return out;
}

// Returns the same mesh when there is nothing to repeat. Otherwise a new one holds a shifted copy
// of the chunks for each offset, and the mesh passed in stays unchanged.
SharedMesh repeat_across(SharedMesh mesh, std::span<const float> offsets) {
  if (!mesh || offsets.size() < 2) return mesh;
  auto out = std::make_shared<MapMesh>();
  out->chunks.reserve(mesh->chunks.size() * offsets.size());
  for (const float dx : offsets) {
    for (const MeshChunk& chunk : mesh->chunks) {
      MeshChunk& copy = out->chunks.emplace_back(chunk);
      for (ImDrawVert& v : copy.vertices) v.pos.x += dx;
    }
  }
  return out;
}

// Identifies what a mesh was built for. Values are rounded to steps, 0.01° for the centre, 1/28
// for zoom and 2 pixels for the size, so smaller changes usually keep the key and cause no
// rebuild.
std::uint64_t paint_key(const ViewCtx& view, float ppp, bool dark, PaintQuality quality) {
  KeyHasher h;
  h.u8(static_cast<std::uint8_t>(view.projection));
  h.i64(round64(view.center_lon * 100.0));
  h.i64(round64(view.center_lat * 100.0));
  h.i64(round64(view.zoom * 28.0));
  h.i32(round32(view.rect.GetWidth() * 0.5));
  h.i32(round32(view.rect.GetHeight() * 0.5));
  h.i32(round32(ppp * 2.0));
  h.u8(dark ? 1 : 0);
  h.u8(static_cast<std::uint8_t>(quality));
  return h.value();
}

// Like paint_key but without the centre, and with the view's position on screen. While it stays
// the same, a flat mesh can follow a pan by being moved.
std::uint64_t paint_base_key(const ViewCtx& view, float ppp, bool dark, PaintQuality quality) {
  KeyHasher h;
  h.u8(static_cast<std::uint8_t>(view.projection));
  h.i64(round64(view.zoom * 16.0));
  h.i32(round32(view.rect.GetWidth() * 0.25));
  h.i32(round32(view.rect.GetHeight() * 0.25));
  h.i32(round32(view.rect.Min.x * 0.25));
  h.i32(round32(view.rect.Min.y * 0.25));
  h.i32(round32(ppp * 2.0));
  h.u8(dark ? 1 : 0);
  h.u8(static_cast<std::uint8_t>(quality));
  return h.value();
}

// ---------------------------------------------------------------------------
// [SECTION] FaultLines
// ---------------------------------------------------------------------------

// Shared by the painter and one rebuild thread; the thread's send is dropped
// once the painter has let go (a load, a clear, or the map destroyed).
class RebuildChannel {
 public:
  void send(RebuildJob job) {
    std::lock_guard lock(mutex_);
    // Tested under the same lock that close_receiver takes, so no job can enter the queue after it
    // was closed and emptied.
    if (receiver_alive_) queue_.push_back(std::move(job));
  }
  std::optional<RebuildJob> try_receive() {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return std::nullopt;
    RebuildJob job = std::move(queue_.front());
    queue_.pop_front();
    return job;
  }
  void close_receiver() {
    std::lock_guard lock(mutex_);
    receiver_alive_ = false;
    queue_.clear();
  }

 private:
  std::mutex mutex_;
  std::deque<RebuildJob> queue_;
  bool receiver_alive_ = true;
};

namespace {

// One shared empty layer stands in for missing data, so global_ and china_ are not null and
// paint_at can use them untested.
const SharedLods& empty_lods() {
  static const SharedLods empty = std::make_shared<const FaultLods>();
  return empty;
}

void spawn_thread(std::function<void()> body) {
  tesk_util::detached::spawn([body = std::move(body)] {
    // Linux takes thread names of up to 15 characters; a longer one would be refused.
    pthread_setname_np(pthread_self(), "quorvel-faults");
    // An exception that leaves a thread's body ends the whole program, so it is logged here
    // instead.
    try {
      body();
    } catch (const std::exception& e) {
      layer_log::line(layer_log::kFaults, spdlog::level::err, "fault rebuild failed",
                      {{"error", e.what()}});
    }
  });
}

// Gives the copy of `lon` within half a turn of `center`: -179 near 179 becomes 181. Without this,
// a pan across the seam would look like a move of almost a whole world.
double wrap_near(double lon, double center) { return center + wrap_lon(lon - center); }

}  // namespace

FaultLines::FaultLines() : global_(empty_lods()), china_(empty_lods()), spawner_(&spawn_thread) {}

FaultLines::~FaultLines() {
  // The rebuild thread is not waited for. It holds its own references to the channel and the
  // layers, so it can finish after this object is gone.
  if (rx_) rx_->close_receiver();
}

// Must follow each change of the layers. The new generation marks a running rebuild as outdated,
// the closed channel drops its result, and clearing in_flight_ lets the next one start without
// waiting.
void FaultLines::invalidate() {
  mesh_.reset();
  ++generation_;
  in_flight_ = false;
  if (rx_) rx_->close_receiver();
  rx_.reset();
}

void FaultLines::load_dir(const fs::path& geodata_dir) {
  // Files are read once. Missing ones also count as loaded, so a later call does nothing until
  // clear().
  if (loaded_) return;
  const fs::path dir = geodata_dir / "faults";
  // A new object takes the place of the old one, which is not altered: a running rebuild may still
  // be reading it.
  global_ = std::make_shared<const FaultLods>(load_lods(dir, "global_active_faults", "global faults"));
  china_ = std::make_shared<const FaultLods>(load_lods(dir, "china_active_faults", "china faults"));
  loaded_ = true;
  invalidate();
}

void FaultLines::set_layers(FaultLods global, FaultLods china) {
  global_ = std::make_shared<const FaultLods>(std::move(global));
  china_ = std::make_shared<const FaultLods>(std::move(china));
  loaded_ = true;
  invalidate();
}

void FaultLines::clear() {
  global_ = empty_lods();
  china_ = empty_lods();
  loaded_ = false;
  invalidate();
}

// Takes in finished rebuilds without waiting and returns true if the mesh was replaced.
bool FaultLines::poll() {
  if (!rx_) return false;
  bool accepted = false;
  while (auto job = rx_->try_receive()) {
    // An outdated job must not clear in_flight_, which by now speaks for a newer one.
    if (job->generation != generation_) continue;
    in_flight_ = false;
    // The old mesh stays, and as in_flight_ is already cleared, a later paint can try again.
    if (job->failed) continue;
    // A copy of its own, because paint_at moves the vertices in place during a pan.
    mesh_ = job->mesh ? std::make_shared<MapMesh>(*job->mesh) : std::make_shared<MapMesh>();
    key_ = job->paint_key;
    pan_key_ = job->base_key;
    // build_* records where the mesh was made and stays fixed until the next one; shifted_*
    // records where it has been moved to since.
    build_lon_ = shifted_lon_ = job->center_lon;
    build_lat_ = shifted_lat_ = job->center_lat;
    build_zoom_ = job->zoom;
    in_flight_ = false;
    accepted = true;
  }
  return accepted;
}

// Starts a rebuild for the given view unless one is running. The keys are those of the view asked
// for, and come back with the job to become the keys of the mesh.
void FaultLines::spawn_rebuild(const ViewCtx& view, bool dark, PaintQuality quality,
                               std::uint64_t key, std::uint64_t pan_key) {
  if (in_flight_) return;
  ++generation_;
  auto channel = std::make_shared<RebuildChannel>();
  // The thread works on these copies alone. Reading members from it would race with the painter,
  // and the object may be destroyed before it ends.
  const std::uint64_t generation = generation_;
  SharedLods global = global_;
  SharedLods china = china_;
  const ProjectionMode mode = view.projection;
  const ImRect rect = view.rect;
  const double lon = view.center_lon;
  const double lat = view.center_lat;
  const double zoom = view.zoom;
  try {
    spawner_([channel, global, china, mode, rect, lon, lat, zoom, dark, quality, generation, key,
              pan_key] {
      RebuildJob job;
      try {
        const ViewCtx v = ViewCtx::make(mode, rect, lon, lat, zoom);
        job.mesh = build_fault_mesh(*global, *china, v, dark, quality);
      } catch (const std::exception& e) {
        // Reported, so that the painter does not wait for it for ever.
        layer_log::line(layer_log::kFaults, spdlog::level::err, "fault rebuild failed",
                        {{"error", e.what()}});
        job.failed = true;
      }
      // Filled in after the try block so that a failed job carries its generation too. Without it,
      // poll would skip the job and in_flight_ would stay set.
      job.generation = generation;
      job.paint_key = key;
      job.base_key = pan_key;
      job.center_lon = lon;
      job.center_lat = lat;
      job.zoom = zoom;
      channel->send(std::move(job));
    });
  } catch (const std::system_error& e) {
    layer_log::line(layer_log::kFaults, warn, "fault rebuild thread spawn failed",
                    {{"error", e.what()}});
    // in_flight_ is still false here, so the next paint can ask again.
    return;
  }
  if (rx_) rx_->close_receiver();
  rx_ = std::move(channel);
  in_flight_ = true;
}

void FaultLines::add_cached(ImDrawList& painter) const {
  if (mesh_) add_mesh(painter, *mesh_);
}

void FaultLines::paint(ImDrawList& painter, const ViewCtx& view, bool dark, PaintQuality quality,
                       bool moving) {
  float ppp = 1.0f;
  // Without an ImGui context the scale stays 1.
  if (ImGui::GetCurrentContext() != nullptr) ppp = ImGui::GetIO().DisplayFramebufferScale.x;
  paint_at(painter, ppp, view, dark, quality, moving);
}

// Takes one of three ways: build the first mesh on the spot, move the present one along with a
// pan, or draw it as it is and ask for a new one. Rebuilds are not started while the view moves.
// PushClipRect needs its PopClipRect on each way out.
void FaultLines::paint_at(ImDrawList& painter, float ppp, const ViewCtx& view, bool dark,
                          PaintQuality quality, bool moving) {
  if (global_->empty() && china_->empty()) return;
  poll();
  painter.PushClipRect(view.rect.Min, view.rect.Max, true);
  const std::uint64_t key = paint_key(view, ppp, dark, quality);
  const std::uint64_t pan_key = paint_base_key(view, ppp, dark, quality);

  if (!mesh_) {
    // The first mesh is built here, cheaper while the view moves.
    const PaintQuality q = moving ? lowered_for_flight(quality) : quality;
    SharedMesh built = build_fault_mesh(*global_, *china_, view, dark, q);
    mesh_ = built ? std::make_shared<MapMesh>(*built) : std::make_shared<MapMesh>();
    // Keyed by the quality really used. If it was lowered, the keys differ from those at full
    // quality, and the first paint at rest starts a rebuild.
    key_ = paint_key(view, ppp, dark, q);
    pan_key_ = paint_base_key(view, ppp, dark, q);
    build_lon_ = shifted_lon_ = view.center_lon;
    build_lat_ = shifted_lat_ = view.center_lat;
    build_zoom_ = view.zoom;
    add_cached(painter);
    painter.PopClipRect();
    return;
  }

  // On the flat map a pan moves all points by the same amount, which is not so on the globe. The
  // zoom must match almost exactly, because the key rounds it to steps of 1/16.
  if (view.projection == ProjectionMode::Flat && pan_key_ == pan_key &&
      std::fabs(build_zoom_ - view.zoom) < 1e-9) {
    const double world = projection::world_size(view.zoom);
    const double cx = projection::mercator_x(view.center_lon, world);
    const double cy = projection::mercator_y(view.center_lat, world);
    // How far the mesh must move for its centre to meet the view's: negative, to the left, when
    // the view has gone east.
    const auto dx = static_cast<float>(
        projection::mercator_x(wrap_near(shifted_lon_, view.center_lon), world) - cx);
    const auto dy = static_cast<float>(projection::mercator_y(shifted_lat_, world) - cy);
    const auto limit = static_cast<float>(0.45 * world);
    // Beyond 0.45 of a world the mesh and its copies no longer cover the view, so it is drawn
    // unmoved until a rebuild arrives.
    if (!std::isfinite(dx) || !std::isfinite(dy) || std::fabs(dx) > limit ||
        std::fabs(dy) > limit) {
      add_cached(painter);
      if (!moving) spawn_rebuild(view, dark, quality, key, pan_key);
      painter.PopClipRect();
      return;
    }
    // Smaller moves are left for later. shifted_* keeps its old value then, so slow pans add up
    // and are not lost.
    if (std::fabs(dx) > 0.05f || std::fabs(dy) > 0.05f) {
      // The previous frame's replay may still hold this mesh: copy first.
      if (mesh_.use_count() > 1) mesh_ = std::make_shared<MapMesh>(*mesh_);
      for (MeshChunk& chunk : mesh_->chunks) {
        for (ImDrawVert& v : chunk.vertices) {
          v.pos.x += dx;
          v.pos.y += dy;
        }
      }
      shifted_lon_ = view.center_lon;
      shifted_lat_ = view.center_lat;
    }
    key_ = key;
    add_cached(painter);
    // Measured from where the mesh was built, not from where it was moved to, so repeated short
    // pans are noticed. Within 120 pixels (14400 is 120 squared) the mesh still serves; farther
    // out, faults beyond its box would be missing.
    const double ddx = projection::mercator_x(wrap_near(build_lon_, view.center_lon), world) - cx;
    const double ddy = projection::mercator_y(build_lat_, world) - cy;
    const bool near = std::isfinite(ddx) && std::isfinite(ddy) && std::fabs(ddx) <= 0.45 * world &&
                      std::fabs(ddy) <= 0.45 * world && ddx * ddx + ddy * ddy < 14400.0;
    if (!moving && !near) spawn_rebuild(view, dark, quality, key, pan_key);
    painter.PopClipRect();
    return;
  }

  // The globe, or a change of zoom, size, theme or quality: the old mesh is shown, though it no
  // longer fits exactly, until the new one arrives.
  add_cached(painter);
  if (key_ != key && !moving) spawn_rebuild(view, dark, quality, key, pan_key);
  painter.PopClipRect();
}

}  // namespace tesk_map::fault_lines
