// Painting of the vector basemap: level of detail per layer and zoom, one
// tessellated mesh per view, reused while nothing changes and moved while the
// flat map only pans.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "tesk_map/basemap_outlines.hpp"
#include "tesk_map/geo.hpp"
#include "tesk_map/vector_basemap.hpp"
#include "tesk_util/num.hpp"

namespace tesk_map::vector_basemap {
namespace {

// ImGui reserves all vertices of one polyline at once and indexes them with
// 16 bits; strokes of this many points stay well below 65,536 vertices.
constexpr std::size_t kMaxPolylinePoints = 8000;

// Folds the fields of a view into 64 bits, in the order they are added. The mesh cache compares
// the result and not the fields, so whatever changes the picture has to be added.
class KeyHash {
 public:
  void add_u64(std::uint64_t v) {
    h_ ^= v + 0x9E3779B97F4A7C15ULL + (h_ << 6) + (h_ >> 2);
    h_ = mix(h_);
  }
  void add_f64(double v) { add_u64(std::bit_cast<std::uint64_t>(v)); }
  // Through 32 unsigned bits, so -1 becomes 0xFFFFFFFF and leaves the upper half zero.
  void add_i32(std::int32_t v) { add_u64(static_cast<std::uint32_t>(v)); }
  void add_rgba(Rgba c) {
    add_u64((std::uint64_t{c.r} << 24) | (std::uint64_t{c.g} << 16) | (std::uint64_t{c.b} << 8) | c.a);
  }
  std::uint64_t value() const { return h_; }

 private:
  static std::uint64_t mix(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  std::uint64_t h_ = 0x243F6A8885A308D3ULL;
};

// `q` scales the smallest spacing between drawn points in pixels. t1 and t2 are zooms at which the
// flat world layer changes level, and t3 is the zoom from which the flat map shows regional
// borders.
struct Thresholds {
  float q;
  double t1, t2, t3;
};

Thresholds thresholds(PaintQuality quality) {
  switch (quality) {
    case PaintQuality::Eco: return {1.6f, 3.2, 5.2, 8.1};
    case PaintQuality::Extreme: return {0.85f, 4.0, 6.0, 7.5};
    // Leaves the switch for the shared return below, which also covers a value outside the enum.
    // Extreme has the same zoom steps as Balanced and differs only in its closer point spacing.
    case PaintQuality::Balanced: break;
  }
  return {1.0f, 4.0, 6.0, 7.5};
}

// The order of the list is the order of preference; null means that none of the levels has rings.
const std::vector<RingSet>* first_non_empty(std::initializer_list<const std::vector<RingSet>*> levels) {
  for (const auto* l : levels) {
    if (!l->empty()) return l;
  }
  return nullptr;
}

// National layer on both projections, world layer on the globe.
const std::vector<RingSet>* coarse_level(const LayerLods& layer, double zoom) {
  const auto& l = layer.levels;
  // May return an empty level; the painters then simply find no rings in it.
  if (zoom < 4.0) return &l[0];
  if (zoom < 6.0) return first_non_empty({&l[1], &l[0]});
  return first_non_empty({&l[2], &l[1], &l[0]});
}

const std::vector<RingSet>* regional_level(const LayerLods& layer, double zoom) {
  const auto& l = layer.levels;
  // The steps at 8.2 and 9.0 are repeated in plan_flat, where point spacing, line width and holes
  // depend on them. Change them together.
  if (zoom < 8.2) return &l[0];
  if (zoom < 9.0) return first_non_empty({&l[1], &l[0]});
  return first_non_empty({&l[2], &l[1], &l[0]});
}

const std::vector<RingSet>* flat_world_level(const LayerLods& layer, double zoom, const Thresholds& th) {
  const auto& l = layer.levels;
  // Level 0, when it has rings, serves every zoom. The thresholds matter only without it: nothing
  // is drawn below t1, then level 1, then level 2 with level 1 as fallback.
  if (!l[0].empty()) return &l[0];
  if (zoom < th.t1) return nullptr;
  if (zoom < th.t2) return &l[1];
  return first_non_empty({&l[2], &l[1]});
}

std::span<const RingSet> rings_of(const std::vector<RingSet>* level) {
  if (level == nullptr) return {};
  return *level;
}

// Inverse Mercator from a fraction of the world's height, counted from the top: 0.5 gives the
// equator and 0 about 85.05° north.
double mercator_lat_deg(double v) { return std::atan(std::sinh(kPi - 2.0 * kPi * v)) * kRadToDeg; }

// The longitude and latitude box the flat rebuild draws, and the screen area
// (in the coordinates of the build) that the mesh then covers.
struct FlatBox {
  LonLatBox box;
  ImRect covered;
};

FlatBox flat_box(const projection::ViewCtx& view, int copies) {
  const double w = projection::world_size(view.zoom);
  const ImRect& r = view.rect;
  FlatBox out;
  if (r.GetWidth() >= 0.92 * w) {
    // The whole world, copied across the view and half a world beyond on
    // either side; vertically everything.
    (void)copies;
    // With half a world to spare on either side, pans adding up to less than that stay within the
    // mesh; the huge vertical bounds do not call for a rebuild.
    const float margin = static_cast<float>(0.5 * w);
    out.covered = ImRect(r.Min.x - margin, -1e30f, r.Max.x + margin, 1e30f);
    return out;
  }
  const double cx = projection::mercator_x(view.center_lon, w);
  const double cy = projection::mercator_y(view.center_lat, w);
  const ImVec2 mid = r.GetCenter();
  double lon0 = 1e300, lon1 = -1e300, lat0 = 1e300, lat1 = -1e300;
  for (const ImVec2 corner : {r.Min, ImVec2(r.Max.x, r.Min.y), r.Max, ImVec2(r.Min.x, r.Max.y)}) {
    const double u = (cx + corner.x - mid.x) / w;
    const double v = (cy + corner.y - mid.y) / w;
    // Not wrapped: a view across the 180° meridian gets longitudes beyond 180. With w = 1024 and
    // the centre at 170°, a corner 100 pixels to the right lies at about 205.2°. paint_rings tries
    // each ring shifted by a turn to match.
    const double lon = u * 360.0 - 180.0;
    const double lat = mercator_lat_deg(v);
    lon0 = std::min(lon0, lon);
    lon1 = std::max(lon1, lon);
    lat0 = std::min(lat0, lat);
    lat1 = std::max(lat1, lat);
  }
  // Five percent more on each side, so a short pan can move the mesh instead of rebuilding it.
  const double wl = (lon1 - lon0) * 0.05;
  const double hl = (lat1 - lat0) * 0.05;
  out.box = {lon0 - wl, lat0 - hl, lon1 + wl, lat1 + hl};
  // The widening, in pixels: exact across, and at least this much up and
  // down (Mercator stretches towards the poles).
  const float mx = r.GetWidth() * 0.05f;
  const float my = r.GetHeight() * 0.04f;
  out.covered = ImRect(r.Min.x - mx, r.Min.y - my, r.Max.x + mx, r.Max.y + my);
  return out;
}

int world_copies(const projection::ViewCtx& view) {
  const double w = projection::world_size(view.zoom);
  // Copies on each side of the middle one. A view 1920 pixels wide over a world of 512 gives
  // 1.875, rounded up to 2, plus 1 is 3, so plan_flat tries seven positions.
  const double n = std::ceil(view.rect.GetWidth() * 0.5 / std::max(w, 1.0)) + 1.0;
  // A view that is not a number yet gets one copy rather than a cast of NaN.
  return tesk_util::num::saturating_cast<int>(tesk_util::num::clamp_nan(n, 1.0, 6.0, 1.0));
}

void plan_flat(std::vector<OutlineShape>& shapes, const VectorBasemap& b, const projection::ViewCtx& view,
               const VectorStyle& style, PaintQuality quality, const LonLatBox& box, int copies,
               const ImRect& covered) {
  const Thresholds th = thresholds(quality);
  const double zoom = view.zoom;
  // Two ninths of the world, or 80° of longitude. project_segments starts a new polyline at a
  // longer jump, which keeps stray lines from crossing the map.
  const float jump = static_cast<float>(projection::world_size(zoom) * 0.22222222);
  const bool world_any = b.world().has_rings();
  const bool national_any = b.national().has_rings();
  const bool regional_any = b.regional().has_rings() && zoom >= th.t3;
  const auto* world_level = world_any ? flat_world_level(b.world(), zoom, th) : nullptr;
  const auto* national_level = national_any ? coarse_level(b.national(), zoom) : nullptr;
  const auto* regional_lvl = regional_any ? regional_level(b.regional(), zoom) : nullptr;
  const float world_spacing = th.q * (zoom < th.t1 ? 1.2f : 0.8f);
  const float national_spacing = th.q * 1.4f;
  const float regional_spacing = zoom < 8.2 ? th.q * 2.0f : (zoom < 9.0 ? th.q * 1.4f : th.q);
  const float regional_width = zoom < 8.2 ? 0.7f : 0.95f;
  const bool regional_holes = quality != PaintQuality::Eco && zoom >= 9.0;

  // The outlines of one copy are the same screen polylines moved by a world
  // width, so each ring is projected once and the copies are shifted.
  std::vector<OutlineShape> base;
  // Only the world layer is painted with the corridor cut. The longitude offset stays 0 because
  // the copies are moved in pixels further down.
  FlatOutlineOptions world_opts{world_spacing, jump, 0.0, false, true};
  paint_rings(base, rings_of(world_level), view, {0.9f, style.outline}, box, world_opts);
  const std::size_t world_end = base.size();
  FlatOutlineOptions national_opts{national_spacing, jump, 0.0, false, false};
  paint_rings(base, rings_of(national_level), view, {0.9f, style.outline}, box, national_opts);
  const std::size_t national_end = base.size();
  FlatOutlineOptions regional_opts{regional_spacing, jump, 0.0, regional_holes, false};
  paint_rings(base, rings_of(regional_lvl), view, {regional_width, style.border}, box, regional_opts);

  const float w = static_cast<float>(projection::world_size(zoom));
  std::vector<std::pair<float, float>> spans;
  spans.reserve(base.size());
  for (const OutlineShape& s : base) {
    // There is a first point to read, since project_segments drops polylines of fewer than two
    // points.
    float lo = s.points.front().x;
    float hi = lo;
    for (const ImVec2& p : s.points) {
      lo = std::min(lo, p.x);
      hi = std::max(hi, p.x);
    }
    spans.emplace_back(lo, hi);
  }
  // Copies wholly outside what the mesh covers would never be seen: the
  // mesh is rebuilt before a pan brings them in.
  const float left = covered.Min.x;
  const float right = covered.Max.x;
  for (int k = -copies; k <= copies; ++k) {
    const float dx = static_cast<float>(k) * w;
    const auto emit = [&](std::size_t from, std::size_t to) {
      for (std::size_t i = from; i < to; ++i) {
        // With a world of 1024 pixels and a covered range of 0 to 800, a polyline from 1100 to
        // 1200 is skipped at k = 0 but kept at k = -1, where it spans 76 to 176.
        if (spans[i].second + dx < left || spans[i].first + dx > right) continue;
        // Copies the points rather than moving them, as the next k needs the same base shape.
        OutlineShape s{base[i].points, base[i].width, base[i].color};
        if (dx != 0.0f) {
          for (ImVec2& p : s.points) p.x += dx;
        }
        shapes.push_back(std::move(s));
      }
    };
    emit(0, world_end);
    emit(world_end, national_end);
    emit(national_end, base.size());
  }
}

void plan_globe(std::vector<OutlineShape>& shapes, const VectorBasemap& b, const projection::ViewCtx& view,
                const VectorStyle& style) {
  const double zoom = view.zoom;
  if (b.world().has_rings()) {
    paint_rings_globe(shapes, rings_of(coarse_level(b.world(), zoom)), view, {0.9f, style.outline}, 1, true);
  }
  if (b.national().has_rings()) {
    paint_rings_globe(shapes, rings_of(coarse_level(b.national(), zoom)), view, {0.9f, style.outline}, 1, false);
  }
  // The globe uses a fixed zoom here, whatever the paint quality.
  if (b.regional().has_rings() && zoom >= 7.5) {
    paint_rings_globe(shapes, rings_of(regional_level(b.regional(), zoom)), view, {0.85f, style.border}, 1, false);
  }
}

// Tessellated by the toolkit itself, so the strokes look like every other
// line it draws; untextured, as the layer meshes are replayed untextured.
// `dl` is a scratch list and `reuse` a mesh no one else holds: both keep their
// buffers from the last rebuild.
std::shared_ptr<MapMesh> bake(ImDrawList& dl, std::shared_ptr<MapMesh> reuse, const std::vector<OutlineShape>& shapes,
                              bool feathering, float pixels_per_point) {
  dl._Data = ImGui::GetDrawListSharedData();
  dl._ResetForNewFrame();
  // Set after the reset, which restores the list's own defaults. The flag lets a large list go on
  // under a new vertex offset instead of overflowing 16-bit indices, and the loop over the
  // commands relies on those offsets.
  dl.Flags = ImDrawListFlags_AllowVtxOffset;
  if (feathering && ImGui::GetStyle().AntiAliasedLines) dl.Flags |= ImDrawListFlags_AntiAliasedLines;
  // Makes the soft edge one framebuffer pixel wide: at 2 pixels per point the scale is 0.5.
  dl._FringeScale = pixels_per_point > 0.0f ? 1.0f / pixels_per_point : 1.0f;
  // Practically unbounded, because the mesh reaches beyond the view and may be moved later; the
  // real clip is applied when it is drawn.
  dl.PushClipRect(ImVec2(-1e9f, -1e9f), ImVec2(1e9f, 1e9f));
  dl.PushTextureID(ImGui::GetIO().Fonts->TexID);
  for (const OutlineShape& s : shapes) {
    const std::size_t n = s.points.size();
    // Neighbouring pieces share a point, so the stroke has no gap. 10,000 points become 0 to 7999
    // and 7999 to 9999; the loop ends when a single point is left.
    for (std::size_t start = 0; start + 1 < n; start += kMaxPolylinePoints - 1) {
      const std::size_t count = std::min(kMaxPolylinePoints, n - start);
      dl.AddPolyline(s.points.data() + start, static_cast<int>(count), s.color, ImDrawFlags_None, s.width);
    }
  }
  // Commands that share a vertex offset index one block of vertices.
  std::shared_ptr<MapMesh> mesh = reuse ? std::move(reuse) : std::make_shared<MapMesh>();
  std::size_t used = 0;
  for (int i = 0; i < dl.CmdBuffer.Size; ++i) {
    const ImDrawCmd& cmd = dl.CmdBuffer[i];
    if (cmd.ElemCount == 0) continue;
    // A changed vertex offset starts a new chunk. Testing `used` first keeps the look at the
    // previous command from running before the start of the buffer.
    if (used == 0 || dl.CmdBuffer[i - 1].VtxOffset != cmd.VtxOffset) {
      unsigned int end = static_cast<unsigned int>(dl.VtxBuffer.Size);
      for (int j = i + 1; j < dl.CmdBuffer.Size; ++j) {
        if (dl.CmdBuffer[j].VtxOffset != cmd.VtxOffset) {
          end = dl.CmdBuffer[j].VtxOffset;
          break;
        }
      }
      if (used == mesh->chunks.size()) mesh->chunks.emplace_back();
      MeshChunk& chunk = mesh->chunks[used++];
      // The vertices are cut out from the command's offset onwards, and the indices already count
      // from there, so they are copied unchanged.
      chunk.vertices.assign(dl.VtxBuffer.Data + cmd.VtxOffset, dl.VtxBuffer.Data + end);
      chunk.indices.clear();
    }
    auto& idx = mesh->chunks[used - 1].indices;
    idx.insert(idx.end(), dl.IdxBuffer.Data + cmd.IdxOffset, dl.IdxBuffer.Data + cmd.IdxOffset + cmd.ElemCount);
  }
  // Drops chunks left from a larger earlier mesh; until then they stay so that their buffers can
  // be refilled.
  mesh->chunks.resize(used);
  return mesh;
}

void draw(ImDrawList& dl, const MapMesh& mesh, const ImRect& clip) {
  if (mesh.empty()) return;
  // Intersected with the clip already in force, so the spare margin of the mesh does not spill
  // over its surroundings.
  dl.PushClipRect(clip.Min, clip.Max, true);
  add_mesh(dl, mesh);
  dl.PopClipRect();
}

}  // namespace

std::vector<OutlineShape> plan_shapes(const VectorBasemap& basemap, const projection::ViewCtx& view,
                                      const VectorStyle& style, PaintQuality quality, ImRect* covered) {
  std::vector<OutlineShape> shapes;
  shapes.reserve(512);
  if (view.projection == projection::ProjectionMode::Flat) {
    const int copies = world_copies(view);
    const FlatBox fb = flat_box(view, copies);
    // Written for the flat map alone; on the globe the caller's rectangle keeps its value, and
    // paint_at does not read it there.
    if (covered != nullptr) *covered = fb.covered;
    plan_flat(shapes, basemap, view, style, quality, fb.box, copies, fb.covered);
  } else {
    plan_globe(shapes, basemap, view, style);
  }
  return shapes;
}

void VectorBasemap::paint(ImDrawList& dl, const projection::ViewCtx& view, const VectorStyle& style,
                          PaintQuality quality) {
  const float ppp = ImGui::GetIO().DisplayFramebufferScale.x;
  paint_at(dl, ppp > 0.0f ? ppp : 1.0f, view, style, quality);
}

// Whoever holds the returned pointer raises its use count, which makes paint_at copy the mesh or
// bake into another one instead of changing it.
SharedMesh VectorBasemap::cached_mesh() const {
  if (!mesh_cache_) return nullptr;
  return mesh_cache_->mesh;
}

// Tries the cheapest way first: an unchanged view redraws the cached mesh, a flat pan moves its
// vertices, and anything else plans and bakes anew.
void VectorBasemap::paint_at(ImDrawList& dl, float pixels_per_point, const projection::ViewCtx& view,
                             const VectorStyle& style, PaintQuality quality) {
  if (!world_ready_ && !regional_ready_) return;
  const bool flat = view.projection == projection::ProjectionMode::Flat;

  // With the centre the key names the exact view; without it, views that differ only by a pan
  // share a key.
  const auto key_for = [&](bool with_centre) {
    KeyHash h;
    h.add_u64(generation_);
    if (with_centre) {
      h.add_f64(view.center_lon);
      h.add_f64(view.center_lat);
    }
    h.add_f64(view.zoom);
    using tesk_util::num::saturating_cast;
    h.add_i32(saturating_cast<std::int32_t>(view.rect.GetWidth()));
    h.add_i32(saturating_cast<std::int32_t>(view.rect.GetHeight()));
    h.add_i32(saturating_cast<std::int32_t>(view.rect.Min.x));
    h.add_i32(saturating_cast<std::int32_t>(view.rect.Min.y));
    h.add_rgba(style.fill);
    h.add_rgba(style.outline);
    h.add_rgba(style.border);
    h.add_u64(static_cast<std::uint64_t>(view.projection));
    h.add_u64(static_cast<std::uint64_t>(quality));
    // The soft edge is baked into the vertices, so a new scale needs a new mesh. Hundredths are
    // enough: 1.25 gives 125.
    h.add_i32(tesk_util::num::saturating_round<std::int32_t>(100.0 * pixels_per_point));
    return h.value();
  };
  const std::uint64_t key = key_for(true);
  const std::uint64_t pan_key = key_for(false);

  if (mesh_cache_ && mesh_cache_->key == key) {
    draw(dl, *mesh_cache_->mesh, view.rect);
    return;
  }

  if (mesh_cache_ && flat && mesh_cache_->pan_key == pan_key && std::fabs(mesh_cache_->zoom - view.zoom) < 1e-9) {
    BasemapMeshCache& cache = *mesh_cache_;
    const double w = projection::world_size(view.zoom);
    // Takes the old centre's copy nearest the new one. From 179 to -179 it becomes -181, so the
    // mesh moves 2° to the left and not almost a whole world.
    const double cached_lon = view.center_lon + wrap_lon(cache.lon - view.center_lon);
    const float dx = static_cast<float>(projection::mercator_x(cached_lon, w) - projection::mercator_x(view.center_lon, w));
    const float dy = static_cast<float>(projection::mercator_y(cache.lat, w) - projection::mercator_y(view.center_lat, w));
    const float limit = static_cast<float>(0.45 * w);
    if (std::isfinite(dx) && std::isfinite(dy) && std::fabs(dx) <= limit && std::fabs(dy) <= limit) {
      // A smaller move is not applied, and the stored centre stays as it was, so slow pans add up
      // until they pass 0.05 pixels.
      if (std::fabs(dx) > 0.05f || std::fabs(dy) > 0.05f) {
        // A mesh still held elsewhere (the viewport's still-frame cache) is
        // copied before its vertices move.
        if (cache.mesh.use_count() > 1) cache.mesh = std::make_shared<MapMesh>(*cache.mesh);
        for (auto& chunk : cache.mesh->chunks) {
          for (auto& v : chunk.vertices) {
            v.pos.x += dx;
            v.pos.y += dy;
          }
        }
        // Sums the moves since the bake, because `covered` stays in the coordinates of that bake.
        cache.shifted.x += dx;
        cache.shifted.y += dy;
        cache.lon = view.center_lon;
        cache.lat = view.center_lat;
      }
      cache.key = key;
      // Land the pan has revealed beyond what the mesh was built for is
      // drawn by a rebuild, not left empty until the next zoom.
      const ImRect seen(view.rect.Min.x - cache.shifted.x, view.rect.Min.y - cache.shifted.y,
                        view.rect.Max.x - cache.shifted.x, view.rect.Max.y - cache.shifted.y);
      // With a view of 0 to 1000 and a mesh covering -50 to 1050, a total shift of -40 asks for 40
      // to 1040 and is drawn; at -60 it asks for 60 to 1060 and falls through to the rebuild.
      if (cache.covered.Contains(seen)) {
        draw(dl, *cache.mesh, view.rect);
        return;
      }
    }
  }

  ImRect covered;
  const std::vector<OutlineShape> shapes = plan_shapes(*this, view, style, quality, &covered);
  std::shared_ptr<MapMesh> reuse;
  // Taken over only when the cache is the sole holder. The cache's pointer is then null until the
  // new entry replaces it below.
  if (mesh_cache_ && mesh_cache_->mesh.use_count() == 1) reuse = std::move(mesh_cache_->mesh);
  if (!scratch_) scratch_ = std::make_unique<ImDrawList>(ImGui::GetDrawListSharedData());
  BasemapMeshCache cache;
  // `flat` is passed as the feathering switch, so lines on the globe are baked without soft edges.
  cache.mesh = bake(*scratch_, std::move(reuse), shapes, flat, pixels_per_point);
  cache.key = key;
  cache.pan_key = pan_key;
  cache.zoom = view.zoom;
  cache.lon = view.center_lon;
  cache.lat = view.center_lat;
  cache.covered = covered;
  mesh_cache_ = std::move(cache);
  draw(dl, *mesh_cache_->mesh, view.rect);
}

}  // namespace tesk_map::vector_basemap
