/*
 * Prepares basemap rings before they are drawn: it builds small fixed patches, drops or cuts rings
 * that fall in given longitude and latitude boxes, and merges regional rings into outer outlines.
 * The cutting code walks a ring edge by edge and collects the runs of points left outside the box.
 * The merging code rounds points to a grid, counts how often each edge occurs, keeps the edges
 * used once and walks them vertex by vertex into rings. Calls share no changing state; results
 * come back as new vectors.
 */
#include "tesk_map/basemap_geography.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "basemap_log.hpp"
#include "tesk_util/num.hpp"

namespace tesk_map::vector_basemap {
namespace {

struct Rect {
  float min_lon, max_lon, min_lat, max_lat;
};
constexpr Rect kPatches[] = {
    {123.45f, 123.50f, 25.73f, 25.76f},
    {123.67f, 123.70f, 25.92f, 25.94f},
    {124.55f, 124.57f, 25.91f, 25.93f},
};

// Slab clipping (Liang–Barsky) of a + t (b − a), t in [0, 1], against the box.
bool segment_crosses_box(Pt a, Pt b) {
  // The part of the segment still inside the slabs clipped so far; both axes narrow the same pair.
  float t0 = 0.0f;
  float t1 = 1.0f;
  const auto clip = [&](float p0, float d, float lo, float hi) {
    // A segment parallel to the slab has no crossing to divide for: it lies between the bounds
    // throughout or misses them.
    if (d == 0.0f) return p0 >= lo && p0 <= hi;
    float ta = (lo - p0) / d;
    float tb = (hi - p0) / d;
    // A falling coordinate meets the upper bound first: from 5 with d = -4 against 2 to 3, ta is
    // 0.75 and tb 0.5, so they swap.
    if (ta > tb) std::swap(ta, tb);
    t0 = std::max(t0, ta);
    t1 = std::min(t1, tb);
    return !(t0 > t1);
  };
  if (!clip(a.lon, b.lon - a.lon, kCorridorMinLon, kCorridorMaxLon)) return false;
  if (!clip(a.lat, b.lat - a.lat, kCorridorMinLat, kCorridorMaxLat)) return false;
  // Touching the box at a single point gives t0 == t1 and does not count here; callers test the
  // end points themselves with in_corridor.
  return t0 < t1;
}

// Compares each axis by itself and does not wrap, so 180 and -180 are far apart.
bool near(Pt a, Pt b, float tolerance) {
  return std::fabs(a.lon - b.lon) <= tolerance && std::fabs(a.lat - b.lat) <= tolerance;
}

// ---- dissolve ----

// A point quantised to 1/2000°.
struct QPt {
  std::int32_t lon = 0;
  std::int32_t lat = 0;
  friend bool operator==(const QPt&, const QPt&) = default;
  friend bool operator<(const QPt& a, const QPt& b) {
    return a.lon != b.lon ? a.lon < b.lon : a.lat < b.lat;
  }
};

QPt quantize(Pt p) {
  return {tesk_util::num::saturating_round<std::int32_t>(static_cast<double>(p.lon) * 2000.0),
          tesk_util::num::saturating_round<std::int32_t>(static_cast<double>(p.lat) * 2000.0)};
}

// The latitude goes through 32 unsigned bits first; a negative one would otherwise extend its sign
// over the longitude half.
std::uint64_t pack(QPt q) {
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(q.lon)) << 32) |
         static_cast<std::uint32_t>(q.lat);
}

struct EdgeKey {
  std::uint64_t lo;
  std::uint64_t hi;
  friend bool operator==(const EdgeKey&, const EdgeKey&) = default;
};

struct EdgeHash {
  std::size_t operator()(const EdgeKey& k) const {
    std::uint64_t h = k.lo * 0x9E3779B97F4A7C15ULL;
    h ^= k.hi + 0x632BE59BD9B4E019ULL + (h << 6) + (h >> 2);
    h ^= h >> 31;
    return static_cast<std::size_t>(h * 0xBF58476D1CE4E5B9ULL);
  }
};

// Ordering the ends gives both directions of an edge one key, so two regions that trace a shared
// border in opposite directions count the same edge.
EdgeKey edge_key(QPt a, QPt b) { return a < b ? EdgeKey{pack(a), pack(b)} : EdgeKey{pack(b), pack(a)}; }

// The ends are kept in QPt order with their unrounded positions, taken from the first ring that
// used the edge.
struct EdgeUse {
  std::uint32_t count = 0;
  QPt small, large;
  Pt small_pos, large_pos;
};

// A border edge seen from one of its ends. It is stored at both ends with the positions swapped,
// so a walk can take it either way.
struct Neighbour {
  QPt other;
  Pt here_pos;
  Pt other_pos;
};

// Bounds a single walk. A walk that reaches it is still turned into a ring from the points
// gathered so far.
constexpr std::uint32_t kMaxWalkSteps = 200'000;

}  // namespace

// The bounds are inclusive, and a NaN coordinate fails the comparisons and counts as outside.
bool in_corridor(Pt p) {
  return p.lon >= kCorridorMinLon && p.lon <= kCorridorMaxLon && p.lat >= kCorridorMinLat &&
         p.lat <= kCorridorMaxLat;
}

std::vector<RingSet> builtin_diaoyu_patches() {
  std::vector<RingSet> out;
  for (const Rect& r : kPatches) {
    const Ring ring{{r.min_lon, r.min_lat}, {r.max_lon, r.min_lat}, {r.max_lon, r.max_lat},
                    {r.min_lon, r.max_lat}, {r.min_lon, r.min_lat}};
    auto sets = ringsets_from_polygon(ring, {});
    if (!sets.empty()) out.push_back(std::move(sets.front()));
  }
  return out;
}

std::vector<RingSet> strip_jp_diaoyu_rings(std::vector<RingSet> rings) {
  std::vector<RingSet> out;
  out.reserve(rings.size());
  std::size_t removed = 0;
  for (RingSet& rs : rings) {
    const float cx = (rs.min_lon + rs.max_lon) * 0.5f;
    const float cy = (rs.min_lat + rs.max_lat) * 0.5f;
    // Judged by the bounding box alone: both spans below 0.5° and the centre in the window. The
    // size test spares a large ring whose centre merely falls there. A box of 123.45 to 123.50 by
    // 25.73 to 25.76 has its centre at 123.475, 25.745 and is dropped.
    const bool strip = rs.max_lon - rs.min_lon < 0.5f && cx >= 123.2f && cx <= 124.8f && cy >= 25.5f &&
                       cy <= 26.1f && rs.max_lat - rs.min_lat < 0.5f;
    if (strip) {
      ++removed;
    } else {
      out.push_back(std::move(rs));
    }
  }
  if (removed > 0) {
    basemap_log::line(spdlog::level::info, "stripped Diaoyu islets from Japan prefecture rings",
                      {{"removed", std::to_string(removed)}});
  }
  return out;
}

bool edge_hits_zangnan(Pt a, Pt b) {
  if (in_corridor(a) || in_corridor(b)) return true;
  // NaN would slip through the clipping without narrowing t0 and t1 and could pass for a crossing,
  // so it is answered first.
  if (std::isnan(a.lon) || std::isnan(a.lat) || std::isnan(b.lon) || std::isnan(b.lat)) return false;
  return segment_crosses_box(a, b);
}

std::vector<RingSet> strip_zangnan_corridor_from_world(std::vector<RingSet> rings) {
  std::vector<RingSet> out;
  out.reserve(rings.size());
  std::size_t cut = 0;
  for (RingSet& rs : rings) {
    const Ring& p = rs.outer;
    const std::size_t n = p.size();
    if (n == 0) {
      out.push_back(std::move(rs));
      continue;
    }
    // Finds a repeated last point, so that m counts distinct points: a square stored as five
    // points has m = 4, and edge 4 runs from p[3] to p[0].
    const bool closed_ring = n >= 2 && std::fabs(p.front().lon - p.back().lon) < 1e-5f &&
                             std::fabs(p.front().lat - p.back().lat) < 1e-5f;
    const std::size_t m = closed_ring ? n - 1 : n;
    // Runs of any size are kept until the last one may have been joined to
    // the first; the short ones go afterwards.
    std::vector<Ring> runs;
    Ring current;
    bool touched = false;
    // Edge m is the closing edge, from the last point back to the first.
    bool closing_cut = false;
    const auto end_run = [&] {
      if (!current.empty()) runs.push_back(std::move(current));
      current.clear();
    };
    for (std::size_t k = 1; k <= m; ++k) {
      const Pt a = p[k - 1];
      const Pt b = k == m ? p[0] : p[k];
      if (in_corridor(a)) {
        touched = true;
        closing_cut = closing_cut || k == m;
        end_run();
        continue;
      }
      if (current.empty() || !near(current.back(), a, 1e-7f)) current.push_back(a);
      // The run ends at a, so no line bridges the box; b starts the next run if it lies outside.
      if (in_corridor(b) || segment_crosses_box(a, b)) {
        touched = true;
        closing_cut = closing_cut || k == m;
        end_run();
      }
    }
    if (!closed_ring) {
      const Pt last = p[n - 1];
      if (!in_corridor(last) && (current.empty() || !near(current.back(), last, 1e-7f))) current.push_back(last);
    }
    // The ring's start is no cut: unless the box took the closing edge, the
    // last run goes on through the first point into the first run, so the
    // outline is open only where the box cut it.
    if (touched && !closing_cut && !current.empty() && !runs.empty() && !in_corridor(p[0])) {
      // With eight open points and only p[3] in the box, the first run is p[0] to p[2] and the
      // last p[4] to p[7]; joined they read p[4] to p[7], then p[0] to p[2]. Joining before the
      // size filter also saves short runs that are long enough together.
      Ring& first = runs.front();
      const std::size_t skip = near(current.back(), first.front(), 1e-7f) ? 1 : 0;
      current.insert(current.end(), first.begin() + static_cast<std::ptrdiff_t>(skip), first.end());
      first = std::move(current);
      current.clear();
    }
    end_run();
    std::erase_if(runs, [](const Ring& r) { return r.size() < 3; });
    // An untouched ring already stored open, with no neighbouring duplicates, passes through as it
    // was, holes included.
    if (!touched && runs.size() == 1 && runs.front().size() == n) {
      out.push_back(std::move(rs));
      continue;
    }
    ++cut;
    for (Ring& run : runs) {
      if (auto piece = RingSet::from_parts(std::move(run), {})) {
        // A ring the box never touched is whole again, only without its
        // repeated last point.
        piece->closed = !touched;
        out.push_back(std::move(*piece));
      }
    }
  }
  if (cut > 0) {
    basemap_log::line(spdlog::level::info, "stripped zangnan/McMahon corridor from world basemap",
                      {{"cut_rings", std::to_string(cut)}, {"out", std::to_string(out.size())}});
  }
  return out;
}

// Borders between regions vanish because both sides use them. Two squares sharing a side have
// seven distinct edges; the shared one counts two, and the other six form a single outline. Only
// outer rings are read, not holes.
std::vector<RingSet> dissolve_national_outlines(const std::vector<RingSet>& regional, DissolveWork* work) {
  // Returns before `work` is written, so the caller's values stay as they were.
  if (regional.empty()) return {};
  std::unordered_map<EdgeKey, EdgeUse, EdgeHash> edges;
  for (const RingSet& rs : regional) {
    const Ring& o = rs.outer;
    const std::size_t n = o.size();
    if (n <= 2) continue;
    for (std::size_t i = 0; i < n; ++i) {
      const Pt pa = o[i];
      // The modulo adds the closing edge of an open ring; where the first point is repeated at the
      // end, that edge has no length and is skipped below.
      const Pt pb = o[(i + 1) % n];
      const QPt qa = quantize(pa);
      const QPt qb = quantize(pb);
      if (qa == qb) continue;
      EdgeUse& use = edges[edge_key(qa, qb)];
      if (use.count++ == 0) {
        const bool a_small = qa < qb;
        use.small = a_small ? qa : qb;
        use.large = a_small ? qb : qa;
        use.small_pos = a_small ? pa : pb;
        use.large_pos = a_small ? pb : pa;
      }
    }
  }

  // Per vertex its border edges, and how many of them at the front are known
  // to be walked: edges only ever become walked, so that prefix only grows
  // and a vertex shared by many edges is not rescanned on every visit.
  struct Vertex {
    QPt at;
    std::vector<Neighbour> edges;
    std::size_t walked_prefix = 0;
  };
  std::unordered_map<std::uint64_t, Vertex> vertices;
  const auto vertex = [&](QPt q) -> Vertex& {
    Vertex& v = vertices[pack(q)];
    v.at = q;
    return v;
  };
  std::uint64_t border_edges = 0;
  std::uint64_t edge_checks = 0;
  for (const auto& [key, use] : edges) {
    if (use.count != 1) continue;
    ++border_edges;
    vertex(use.small).edges.push_back({use.large, use.small_pos, use.large_pos});
    vertex(use.large).edges.push_back({use.small, use.large_pos, use.small_pos});
  }

  std::vector<QPt> starts;
  starts.reserve(vertices.size());
  for (const auto& [packed, v] : vertices) starts.push_back(v.at);

  std::unordered_set<EdgeKey, EdgeHash> walked;
  // Also passes over edges that were walked from their other end. The returned pointer stays valid
  // because no vertex or edge is added once walking starts.
  const auto first_unwalked = [&](QPt from) -> const Neighbour* {
    Vertex& v = vertices.at(pack(from));
    while (v.walked_prefix < v.edges.size() &&
           (++edge_checks, walked.contains(edge_key(from, v.edges[v.walked_prefix].other)))) {
      ++v.walked_prefix;
    }
    return v.walked_prefix < v.edges.size() ? &v.edges[v.walked_prefix] : nullptr;
  };

  std::vector<RingSet> out;
  for (const QPt s : starts) {
    // Each step's entry is the one edge between `prev` and its next vertex.
    const Neighbour* step = first_unwalked(s);
    if (step == nullptr) continue;
    Ring ring;
    QPt prev = s;
    std::uint32_t steps = 1;
    while (true) {
      const QPt cur = step->other;
      walked.insert(edge_key(prev, cur));
      // Two edges meeting at one grid point may come from different rings with slightly different
      // positions; both are kept then, and an exact repeat is dropped.
      if (ring.empty() || !(ring.back() == step->here_pos)) ring.push_back(step->here_pos);
      ring.push_back(step->other_pos);
      // Back at the start the outline is complete, even if more unwalked edges meet there.
      if (cur == s) break;
      step = first_unwalked(cur);
      if (step == nullptr) break;
      prev = cur;
      if (++steps > kMaxWalkSteps) break;
    }
    if (ring.size() <= 2) continue;
    if (std::fabs(ring.front().lon - ring.back().lon) < 1e-5f &&
        std::fabs(ring.front().lat - ring.back().lat) < 1e-5f) {
      ring.pop_back();
    }
    for (RingSet& rs : ringsets_from_polygon(ring, {})) out.push_back(std::move(rs));
  }
  basemap_log::line(spdlog::level::info, "dissolved national outlines from regional",
                    {{"rings", std::to_string(out.size())}});
  if (work != nullptr) *work = {.border_edges = border_edges, .edge_checks = edge_checks};
  return out;
}

}  // namespace tesk_map::vector_basemap
