/*
 * Draws stations in three layers: unfelt ones, then a highlighted unfelt one, then felt ones from
 * weakest to strongest, so the strongest end up on top. Unfelt stations are thinned by a grid and
 * capped according to quality and zoom; the other layers skip both limits. On the flat map the
 * unfelt dots are kept as a mesh in StationCache under a hash of the settings and readings, and a
 * pan only shifts its vertices. The globe keeps no mesh and draws its dots one by one.
 */
#include "tesk_map/station_overlay.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numeric>
#include <unordered_set>

#include "key_hasher.hpp"
#include "screen_rect.hpp"
#include "tesk_core/palette.hpp"
#include "tesk_map/overlay.hpp"
#include "tesk_util/num.hpp"

namespace tesk_map::overlay {

namespace {

using projection::ProjectionMode;
using projection::ViewCtx;
using tesk_core::IntensityKind;
using tesk_core::StationSample;

// Stations centred slightly outside the view are still drawn, so a marker does not vanish while
// part of it should show at the edge.
constexpr float kMargin = 16.0f;
constexpr float kSmallRadius = 2.2f;

ImU32 opaque(tesk_core::Rgb c) { return IM_COL32(c.r, c.g, c.b, 255); }

// A stale reading keeps its colour, faded: what the network last said, plainly
// not live, on the dark and the light map alike.
ImU32 faded_if(ImU32 col, bool stale) {
  if (!stale) return col;
  // The alpha byte is replaced, not multiplied, which suits the opaque colours passed in.
  return (col & ~IM_COL32_A_MASK) | (static_cast<ImU32>(tesk_core::kStaleReadingAlpha) << IM_COL32_A_SHIFT);
}

ImU32 dot_color(const StationSample& s) {
  if (s.intensity_kind == IntensityKind::Jma) {
    // A NaN value fails this test, so it takes its colour from the level, as do values below -3.
    if (s.value >= -3.0) return opaque(tesk_core::palette::instrumental_rgb(s.value));
    return opaque(tesk_core::palette::color_for(IntensityKind::Jma, s.level));
  }
  if (s.level > 0) return opaque(tesk_core::palette::color_for(IntensityKind::Cn, s.level));
  return IM_COL32(102, 102, 102, 255);
}

// Any new input to the choice or colour of the dots has to join this hash, or the old mesh stays
// on screen. The view centre stays out because paint_stations answers a pan by shifting the mesh,
// not by rebuilding it.
std::uint64_t cache_key(std::span<const StationSample> stations, PaintQuality quality,
                        const ViewCtx& view, const Thinning& t,
                        std::optional<std::string_view> highlight,
                        const tesk_core::StationStaleness& staleness) {
  using tesk_util::num::saturating_cast;
  KeyHasher h;
  h.u64(stations.size());
  h.u64(static_cast<std::uint64_t>(quality));
  h.f64(view.zoom);
  h.u64(static_cast<std::uint32_t>(saturating_cast<std::int32_t>(view.rect.GetWidth())));
  h.u64(static_cast<std::uint32_t>(saturating_cast<std::int32_t>(view.rect.GetHeight())));
  h.f64(t.spacing_deg);
  h.u64(t.cap);
  // The flag keeps "no highlight" apart from a highlight with empty text.
  h.u64(highlight ? 1 : 0);
  if (highlight) h.text(*highlight);
  h.u64(static_cast<std::uint64_t>(view.projection));
  h.u64(staleness.bits());
  for (const StationSample& s : stations) {
    h.text(s.code);
    h.f64(s.value);
    h.u64(s.level);
    h.u64(static_cast<std::uint64_t>(s.intensity_kind));
  }
  return h.value();
}

// The grid cell of a station for thinning, as one key.
std::uint64_t cell_key(double lon, double lat, double spacing) {
  using tesk_util::num::saturating_cast;
  // Floor keeps the cells equally wide on both sides of zero. With a spacing of 0.4, longitudes
  // 0.3 and -0.3 fall in cells 0 and -1; truncation would put both in 0. The spacing must be above
  // zero, which the caller checks.
  const auto x = saturating_cast<std::int32_t>(std::floor(lon / spacing));
  const auto y = saturating_cast<std::int32_t>(std::floor(lat / spacing));
  // Going through 32-bit unsigned stops a negative y from spreading its sign bits over the x half.
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(x)) << 32) |
         static_cast<std::uint32_t>(y);
}

// A dot is a fan of eight triangles: vertex 0 is the centre and 1 to 8 lie on the rim.
void add_dot(MeshBuilder& mesh, ImVec2 c, ImU32 col) {
  ImDrawVert v[9];
  const ImVec2 uv(0.0f, 0.0f);
  v[0] = {c, uv, col};
  for (int k = 0; k < 8; ++k) {
    const double a = k * (kPi / 4.0);
    v[k + 1] = {ImVec2(c.x + kSmallRadius * static_cast<float>(std::cos(a)),
                       c.y + kSmallRadius * static_cast<float>(std::sin(a))),
                uv, col};
  }
  std::uint32_t idx[24];
  for (std::uint32_t k = 0; k < 8; ++k) {
    idx[k * 3] = 0;
    idx[k * 3 + 1] = k + 1;
    // The last triangle closes the ring by going back to vertex 1.
    idx[k * 3 + 2] = k == 7 ? 1 : k + 2;
  }
  mesh.add_group(v, idx);
}

const marker_icons::Texture* find_tex(const std::unordered_map<std::uint8_t, marker_icons::Texture>& m,
                                      std::uint8_t level) {
  const auto it = m.find(level);
  return it == m.end() ? nullptr : &it->second;
}

// The colour's opacity scaled by alpha / 255 (so an opaque colour gets
// exactly `alpha`).
ImU32 scaled_alpha(ImU32 col, std::uint8_t alpha) {
  // Adding 127 rounds to the nearest step: opacity 128 scaled by 100 gives 12927 / 255, which is
  // 50.
  const ImU32 a = (((col >> IM_COL32_A_SHIFT) & 0xFF) * alpha + 127) / 255;
  return (col & ~IM_COL32_A_MASK) | (a << IM_COL32_A_SHIFT);
}

void label(ImDrawList& painter, ImVec2 left_bottom, std::string_view a, std::string_view b, const LabelInk& ink,
           bool stale) {
  std::string text(a);
  text += ' ';
  text += b;
  constexpr float kSize = 12.0f;
  LabelInk faded = ink;
  // Scaling each ink's own opacity keeps the balance between text and halo, where a fixed alpha
  // would make them equal.
  if (stale) {
    faded.text = scaled_alpha(ink.text, kStaleLabelAlpha);
    faded.halo = scaled_alpha(ink.halo, kStaleLabelAlpha);
  }
  paint_label_text(painter, kSize, ImVec2(left_bottom.x, left_bottom.y - kSize), faded, text);
}

}  // namespace

// Gives the grid spacing in degrees and the greatest number of unfelt stations to draw. The
// spacing shrinks as the map zooms in, and 0 turns the grid off: Balanced at zoom 4.5 keeps one
// station per 0.4 degree cell, up to 1200.
Thinning station_thinning(PaintQuality quality, double z) {
  switch (quality) {
    case PaintQuality::Eco: {
      double s = 0.0;
      if (z < 4.5) s = 0.85;
      else if (z < 5.5) s = 0.55;
      else if (z < 6.5) s = 0.32;
      return {std::isnan(z) ? 0.0 : s, 450};
    }
    case PaintQuality::Balanced: {
      double s = 0.0;
      if (z < 4.0) s = 0.65;
      else if (z < 5.0) s = 0.4;
      else if (z < 6.0) s = 0.22;
      return {std::isnan(z) ? 0.0 : s, 1200};
    }
    case PaintQuality::Extreme: return {0.0, 2500};
  }
  // Reached only by a value outside the enum.
  return {0.0, 1200};
}

// Decides which layer a station belongs to. The 0.5 limit has to match display_level, so that a
// felt JMA station has a display level of at least 1 and can find an icon.
bool is_felt(const StationSample& s) {
  if (s.intensity_kind == IntensityKind::Jma) return s.level > 0 || s.value >= 0.5;
  return s.level > 0;
}

// A reported level wins over the value. Without one, a JMA value is sorted into steps 0 to 9,
// where 5 to 8 are the weak and strong halves of 5 and 6: a value of 5.2 gives 6, which
// jma_level_text shows as "5强".
std::uint8_t display_level(const StationSample& s) {
  if (s.intensity_kind == IntensityKind::Cn) return std::min<std::uint8_t>(s.level, 12);
  if (s.level > 0) return std::min<std::uint8_t>(s.level, 9);
  const double v = s.value;
  // The negated test also sends NaN to level 0.
  if (!(v >= 0.5)) return 0;
  if (v < 1.5) return 1;
  if (v < 2.5) return 2;
  if (v < 3.5) return 3;
  if (v < 4.5) return 4;
  if (v < 5.0) return 5;
  if (v < 5.5) return 6;
  if (v < 6.0) return 7;
  if (v < 6.5) return 8;
  return 9;
}

std::string_view jma_level_text(std::uint8_t level) {
  static constexpr std::string_view kTexts[] = {"0", "1", "2", "3", "4", "5弱", "5强", "6弱", "6强", "7"};
  return level <= 9 ? kTexts[level] : std::string_view{};
}

// Orders from weakest to strongest because what is painted later covers what came before.
void sort_felt(std::vector<std::size_t>& indices, std::span<const StationSample> stations) {
  // "Not a number is equal to everything" is no order a sort may use: within
  // a level, stations without a value go first (they are the least
  // informative), the others by value; the sort is stable for equal keys.
  std::stable_sort(indices.begin(), indices.end(), [&](std::size_t a, std::size_t b) {
    const std::uint8_t la = display_level(stations[a]);
    const std::uint8_t lb = display_level(stations[b]);
    if (la != lb) return la < lb;
    const double va = stations[a].value;
    const double vb = stations[b].value;
    const bool na = std::isnan(va);
    const bool nb = std::isnan(vb);
    if (na || nb) return na && !nb;
    return va < vb;
  });
}

// Tries an icon first and falls back to a plain circle when there are no icons, no texture for the
// level, or no level to show. The small flag matters only for a circle that is not highlighted.
void paint_station_dot(ImDrawList& painter, const ViewCtx& view,
                       const marker_icons::MarkerIcons* icons, const StationSample& s,
                       bool highlighted, bool small, float x, float y, const LabelInk& ink, bool stale) {
  const bool jma = s.intensity_kind == IntensityKind::Jma;
  const ImU32 tint = faded_if(IM_COL32_WHITE, stale);
  if (icons != nullptr) {
    const marker_icons::Texture* tex = nullptr;
    float side = 0.0f;
    const std::uint8_t level = display_level(s);
    if (jma && level >= 1) {
      tex = find_tex(icons->shindo_inst, level);
      side = level == 1 ? 12.0f : level == 2 ? 14.0f : level <= 4 ? 16.0f : level <= 6 ? 18.0f : 20.0f;
    } else if (!jma && s.level > 0 && !s.code.starts_with("kma:")) {
      // Codes starting with "kma:" do not get here and end as plain circles.
      const std::uint8_t l = std::min<std::uint8_t>(s.level, 12);
      tex = find_tex(icons->csis_inst, l);
      side = l <= 3 ? 12.0f : l <= 6 ? 15.0f : l <= 9 ? 18.0f : 20.0f;
    }
    if (tex != nullptr) {
      if (!highlighted) {
        paint_tex(painter, view, tex->id(), tint, s.lon, s.lat, x, y, side);
      } else {
        const float big = side + 4.0f;
        paint_tex(painter, view, tex->id(), tint, s.lon, s.lat, x, y, big);
        // The label's offset follows the enlarged icon: a 20 pixel icon grows to 24, which puts
        // the label 13.2 to the right and 10.8 up.
        label(painter, ImVec2(x + 0.55f * big, y - 0.45f * big), s.name,
              jma ? jma_level_text(level) : std::string_view(s.intensity_text), ink, stale);
      }
      return;
    }
  }
  const ImU32 col = faded_if(dot_color(s), stale);
  const ImVec2 c(x, y);
  if (highlighted) {
    painter.AddCircleFilled(c, 5.5f, col);
    painter.AddCircle(c, 5.5f, tint, 0, 1.5f);
    label(painter, ImVec2(x + 8.0f, y - 12.0f), s.name, s.intensity_text, ink, stale);
    return;
  }
  float r = kSmallRadius;
  if (!small) {
    if (jma) {
      r = 3.2f;
    } else {
      r = s.level <= 3 ? 3.6f : s.level <= 6 ? 4.4f : 5.2f;
    }
  }
  painter.AddCircleFilled(c, r, col);
}

void paint_stations(ImDrawList& painter, const ViewCtx& view,
                    std::span<const StationSample> stations,
                    std::optional<std::string_view> highlight_code,
                    const marker_icons::MarkerIcons* icons, PaintQuality quality,
                    StationCache& cache, const LabelInk& ink,
                    const tesk_core::StationStaleness& staleness) {
  if (stations.empty()) {
    cache.mesh.reset();
    return;
  }
  // No return may come between here and PopClipRect, or the clip stack is left unbalanced. The
  // empty-list exit above comes before the push for that reason.
  painter.PushClipRect(view.rect.Min, view.rect.Max, true);
  const Thinning thin = station_thinning(quality, view.zoom);
  const std::uint64_t key = cache_key(stations, quality, view, thin, highlight_code, staleness);
  const bool flat = view.projection == ProjectionMode::Flat;
  // A globe view is never usable, since panning a globe does not move all its dots by the same
  // amount.
  const bool usable = flat && cache.mesh && cache.key == key && std::fabs(cache.zoom - view.zoom) < 1e-9;
  const auto is_highlighted = [&](const StationSample& s) {
    return highlight_code && s.code == *highlight_code;
  };

  // Indices into stations. Unfelt stations without a highlight are left to select_unfelt, so a
  // station is drawn in one layer only.
  std::vector<std::size_t> felt;
  std::vector<std::size_t> highlighted_unfelt;
  for (std::size_t i = 0; i < stations.size(); ++i) {
    if (is_felt(stations[i])) {
      felt.push_back(i);
    } else if (is_highlighted(stations[i])) {
      highlighted_unfelt.push_back(i);
    }
  }

  // Unfelt stations, thinned and capped, in list order.
  const auto select_unfelt = [&](auto&& emit) {
    std::unordered_set<std::uint64_t> taken;
    std::size_t n = 0;
    const projection::FlatProjector flat_projector(view);
    for (const StationSample& s : stations) {
      if (n >= thin.cap) break;
      if (is_felt(s) || is_highlighted(s)) continue;
      const auto p = flat ? flat_projector.project(s.lon, s.lat) : view.project(s.lon, s.lat);
      // Must come before the grid test: a station out of view would otherwise claim a cell and
      // hide a visible one. Only drawn stations count towards the cap.
      if (!p || !inside_grown(view.rect, *p, kMargin)) continue;
      // The insert fails when the cell is already taken, so the first visible station in list
      // order keeps it.
      if (thin.spacing_deg > 0.0 && !taken.insert(cell_key(s.lon, s.lat, thin.spacing_deg)).second) {
        continue;
      }
      emit(s, *p);
      ++n;
    }
  };

  bool drawn = false;
  if (usable) {
    const double world = projection::world_size(view.zoom);
    // Moves the cached centre to the copy nearest the new one, so a pan over the date line gives a
    // small shift and not a whole world. At zoom 3, moving the centre 1 degree east gives dx =
    // -2048 / 360, about -5.7 pixels.
    const double near_lon = view.center_lon + wrap_lon(cache.center_lon - view.center_lon);
    const auto dx = static_cast<float>(projection::mercator_x(near_lon, world) -
                                       projection::mercator_x(view.center_lon, world));
    const auto dy = static_cast<float>(projection::mercator_y(cache.center_lat, world) -
                                       projection::mercator_y(view.center_lat, world));
    // Dots were placed on the copy nearest the old centre. As a shift nears half a world that copy
    // may no longer be the nearest, so the mesh is rebuilt instead.
    const auto limit = static_cast<float>(0.45 * world);
    if (std::isfinite(dx) && std::isfinite(dy) && std::fabs(dx) <= limit && std::fabs(dy) <= limit) {
      // Smaller shifts are not applied and the cached centre is left as it was, so slow pans add
      // up until they pass the limit and are not lost.
      if (std::fabs(dx) > 0.05f || std::fabs(dy) > 0.05f) {
        // Another holder of this mesh must not see its vertices move, so a shared one is copied
        // before the change.
        if (cache.mesh.use_count() > 1) cache.mesh = std::make_shared<MapMesh>(*cache.mesh);
        for (MeshChunk& chunk : cache.mesh->chunks) {
          for (ImDrawVert& v : chunk.vertices) {
            v.pos.x += dx;
            v.pos.y += dy;
          }
        }
        cache.center_lon = view.center_lon;
        cache.center_lat = view.center_lat;
      }
      add_mesh(painter, *cache.mesh);
      drawn = true;
    } else {
      cache.mesh.reset();
    }
  }
  if (!drawn && flat) {
    MeshBuilder mesh;
    select_unfelt([&](const StationSample& s, ImVec2 p) {
      add_dot(mesh, p, faded_if(dot_color(s), staleness.stale(s)));
    });
    SharedMesh built = mesh.finish();
    // With no dots finish may give null; an empty mesh is stored in its place so that the next
    // frame still counts as a cache hit. Otherwise the cache takes its own copy, which later pans
    // can shift.
    cache.mesh = built ? std::make_shared<MapMesh>(*built) : std::make_shared<MapMesh>();
    // Key, centre and zoom describe the mesh just stored and must change together with it.
    cache.key = key;
    cache.center_lon = view.center_lon;
    cache.center_lat = view.center_lat;
    cache.zoom = view.zoom;
    add_mesh(painter, *cache.mesh);
  } else if (!flat) {
    // Returning to the flat map then starts from a fresh mesh.
    cache.mesh.reset();
    select_unfelt([&](const StationSample& s, ImVec2 p) {
      paint_station_dot(painter, view, icons, s, false, true, p.x, p.y, ink, staleness.stale(s));
    });
  }

  for (std::size_t i : highlighted_unfelt) {
    const StationSample& s = stations[i];
    const auto p = view.project(s.lon, s.lat);
    if (!p || !inside_grown(view.rect, *p, kMargin)) continue;
    paint_station_dot(painter, view, icons, s, true, true, p->x, p->y, ink, staleness.stale(s));
  }

  // The sort must come before the loop, as list order is paint order.
  sort_felt(felt, stations);
  for (std::size_t i : felt) {
    const StationSample& s = stations[i];
    const auto p = view.project(s.lon, s.lat);
    if (!p || !inside_grown(view.rect, *p, kMargin)) continue;
    paint_station_dot(painter, view, icons, s, is_highlighted(s), false, p->x, p->y, ink, staleness.stale(s));
  }
  painter.PopClipRect();
}

}  // namespace tesk_map::overlay
