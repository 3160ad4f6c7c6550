#pragma once
// The active fault layer: fault polylines from the GeoJSON files under
// "faults" in the geodata directory, in two layers (global and China) of
// three levels of importance each, indexed by a grid of 5° cells; the mesh
// builder that picks, thins and strokes the faults of a view within budgets
// set by zoom and quality; and `FaultLines`, the painter that keeps the last
// mesh, moves it along on flat-map pans and has a background thread
// ("quorvel-faults") build a fresh one once the view settles.
//
// `FaultLines` belongs to the user-interface thread. A rebuild thread owns
// what it reads: shared read-only handles to the two layers, a copy of the
// view values and the sending end of its own channel, so it may outlive the
// map; its result is taken by `poll` only when its generation is current.
//
// Index:
//   [SECTION] segments, levels and the grid
//   [SECTION] loading
//   [SECTION] mesh building
//   [SECTION] FaultLines

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "tesk_map/basemap_rings.hpp"
#include "tesk_map/layer_hooks.hpp"
#include "tesk_map/line_geometry.hpp"
#include "tesk_map/mesh.hpp"
#include "tesk_map/paint_quality.hpp"
#include "tesk_map/projection.hpp"
#include "tesk_util/error.hpp"

namespace tesk_map::fault_lines {

using vector_basemap::Pt;

// [SECTION] segments, levels and the grid

inline constexpr int kGridCols = 72;  // 5° columns from −180°
inline constexpr int kGridRows = 36;  // 5° rows from −90°
// Faults lighter than this (degrees of bounding-box diagonal) form the finest
// level; from kCoarseWeight on they form the coarsest.
inline constexpr float kFineWeight = 0.28f;
inline constexpr float kCoarseWeight = 1.0f;

struct FaultSeg {
  std::vector<Pt> points;  // two or more
  float min_lon = 0.0f;
  float min_lat = 0.0f;
  float max_lon = 0.0f;
  float max_lat = 0.0f;
  float weight = 0.0f;  // bounding-box diagonal, never negative or NaN

  // None for fewer than two points.
  static std::optional<FaultSeg> from_line(std::vector<Pt> points);
};

// The finest-level filter.
inline bool is_fine(const FaultSeg& s) { return s.weight < kFineWeight; }

// Grid column and row of a coordinate, clamped into the grid; NaN counts as 0.
int cell_x(double lon);
int cell_y(double lat);

struct SegLayer {
  std::vector<FaultSeg> segs;  // file order; the position is the index
  // Per cell (x * kGridRows + y) the indices of the segments whose box
  // touches it, ascending; empty when the layer is.
  std::vector<std::vector<std::uint32_t>> grid;

  static SegLayer from_segs(std::vector<FaultSeg> segs);
  std::span<const std::uint32_t> cell(int x, int y) const;
};

struct FaultLods {
  std::array<SegLayer, 3> levels;  // 0: the largest faults … 2: the smallest
  bool empty() const;
};
using SharedLods = std::shared_ptr<const FaultLods>;

// [SECTION] loading

// One file's segments; never fails: an unusable file gives none and a warning.
std::vector<FaultSeg> load_file(const std::filesystem::path& path, std::string_view label);
// The same from a file's text (no logging; an error for a file that does not
// parse).
tesk_util::Result<std::vector<FaultSeg>> segs_from_geojson(std::string_view text);
// One layer: "{name}_lod0.geojson", "{name}_lod1.geojson" and
// "{name}.geojson" when all three exist, else "{name}.geojson" partitioned by
// weight.
FaultLods load_lods(const std::filesystem::path& dir, std::string_view name,
                    std::string_view label);
using line_geometry::coords_line;
using line_geometry::parse_lines;

// [SECTION] mesh building

// The budgets and per-zoom rules of one build.
struct MeshPlan {
  int vertex_budget = 0;        // V
  int segment_budget = 0;       // B
  int china_reserve = 0;        // C
  int china_vertex_reserve = 0; // P
  int stride = 1;               // base stride g plus the quality's bonus
  int thinning = 1;             // h × f
  int china_stride = 1;
  int china_thinning = 1;
  float min_weight = 0.0f;      // L
  float width = 0.7f;           // R
  int levels = 1;               // how many levels are drawn, from level 0
};
MeshPlan plan_for(double zoom, PaintQuality quality);

// Longitude and latitude range of a view; lo > hi across the antimeridian.
struct ViewBox {
  double lo = -180.0;
  double hi = 180.0;
  double bottom = -90.0;
  double top = 90.0;
};
ViewBox view_box(const projection::ViewCtx& view);
// Whether the box meets the region of the China layer.
bool box_meets_china(const ViewBox& box);
// The grid cells of a box, ascending by (x, y).
std::vector<std::pair<int, int>> box_cells(const ViewBox& box);

// Orders candidate indices heaviest first, equal weights by index; keeps the
// first `keep` of that order.
void order_candidates(std::vector<std::uint32_t>& candidates, std::span<const FaultSeg> segs,
                      std::size_t keep);

// Reused lists of one build.
struct Scratch {
  std::vector<std::uint32_t> candidates;
  std::vector<std::uint8_t> seen;
  std::vector<Pt> simplified;
  std::vector<ImVec2> screen;
};

struct LayerPaint {
  int levels = 1;
  int stride = 1;
  int thinning = 1;
  ViewBox box;
  float min_weight = 0.0f;
  float width = 1.0f;
  ImU32 color = 0;
  int segment_budget = 0;
  std::size_t vertex_limit = 0;
};
// Draws one layer; returns the number of segments drawn.
std::size_t paint_lods(MeshBuilder& mesh, const FaultLods& layer, const projection::ViewCtx& view,
                       const LayerPaint& how, Scratch& scratch);
// Projects one polyline and strokes its visible pieces.
void paint_line_mesh(MeshBuilder& mesh, std::span<const Pt> points,
                     const projection::ViewCtx& view, ImU32 color, float width,
                     std::vector<ImVec2>& screen);
// Appends one unjoined quad per pair of points at least 0.4 px apart, then
// empties `points`.
void stroke_poly(MeshBuilder& mesh, std::vector<ImVec2>& points, ImU32 color, float width);

// The faults of one world, in every copy of it the flat view shows.
SharedMesh build_fault_mesh(const FaultLods& global, const FaultLods& china,
                            const projection::ViewCtx& view, bool dark, PaintQuality quality);
// Horizontal offsets, in pixels, of the world copies a mesh of `view` holds:
// 0 first, then ± one world and further while a flat view is wide enough to
// show them. The globe has one.
std::vector<float> world_copy_offsets(const projection::ViewCtx& view);
// `mesh` once per offset, moved across by it.
SharedMesh repeat_across(SharedMesh mesh, std::span<const float> offsets);

// The view keys of a mesh: the full key, and the key without the centre that
// tells whether a mesh may be moved along for a pan.
std::uint64_t paint_key(const projection::ViewCtx& view, float pixels_per_point, bool dark,
                        PaintQuality quality);
std::uint64_t paint_base_key(const projection::ViewCtx& view, float pixels_per_point, bool dark,
                             PaintQuality quality);

// [SECTION] FaultLines

struct RebuildJob {
  SharedMesh mesh;
  std::uint64_t generation = 0;
  std::uint64_t paint_key = 0;
  std::uint64_t base_key = 0;
  double center_lon = 0.0;
  double center_lat = 0.0;
  double zoom = 0.0;
  // The build threw (out of memory): no mesh, the request is over.
  bool failed = false;
};

class RebuildChannel;  // unbounded, one job per rebuild thread

class FaultLines final : public FaultLayer {
 public:
  // Starts a rebuild thread with `body`; throws std::system_error when it
  // cannot (tests replace it to run rebuilds when they choose).
  using Spawner = std::function<void(std::function<void()> body)>;

  FaultLines();
  ~FaultLines() override;
  FaultLines(const FaultLines&) = delete;
  FaultLines& operator=(const FaultLines&) = delete;

  // Loads both layers unless loaded (on the calling thread).
  void load_dir(const std::filesystem::path& geodata_dir);
  void clear();
  bool loaded() const { return loaded_; }

  bool poll() override;
  void paint(ImDrawList& painter, const projection::ViewCtx& view, bool dark,
             PaintQuality quality, bool moving) override;
  void paint_at(ImDrawList& painter, float pixels_per_point, const projection::ViewCtx& view,
                bool dark, PaintQuality quality, bool moving);
  SharedMesh cached_mesh() const override { return mesh_; }
  std::uint64_t generation() const override { return generation_; }

  void spawn_rebuild(const projection::ViewCtx& view, bool dark, PaintQuality quality,
                     std::uint64_t key, std::uint64_t pan_key);
  bool rebuild_in_flight() const { return in_flight_; }

  // Installs layers directly (tests and benchmarks); counts as a load.
  void set_layers(FaultLods global, FaultLods china);
  const FaultLods& global() const { return *global_; }
  const FaultLods& china() const { return *china_; }
  void set_spawner(Spawner spawner) { spawner_ = std::move(spawner); }

 private:
  void invalidate();
  void add_cached(ImDrawList& painter) const;

  SharedLods global_;
  SharedLods china_;
  bool loaded_ = false;
  std::shared_ptr<MapMesh> mesh_;
  std::uint64_t key_ = 0;
  std::uint64_t pan_key_ = 0;
  double build_lon_ = 0.0;
  double build_lat_ = 0.0;
  double build_zoom_ = 0.0;
  double shifted_lon_ = 0.0;
  double shifted_lat_ = 0.0;
  std::uint64_t generation_ = 0;
  std::shared_ptr<RebuildChannel> rx_;
  bool in_flight_ = false;
  Spawner spawner_;
};

}  // namespace tesk_map::fault_lines
