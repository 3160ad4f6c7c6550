#pragma once
// Fixed geographic corrections of the basemap layers, applied on the loader
// thread: three small rectangles added to every layer, small Japanese
// prefecture pieces in a fixed box removed, world outlines cut where they
// touch the corridor box (whose edges the painters skip too), and the national
// outline dissolved from the province and prefecture rings. Pure apart from
// their log lines; any thread.

#include <cstdint>
#include <vector>

#include "tesk_map/basemap_rings.hpp"

namespace tesk_map::vector_basemap {

// The corridor box, bounds inclusive; a NaN coordinate is never inside.
inline constexpr float kCorridorMinLon = 91.4f;
inline constexpr float kCorridorMaxLon = 97.3f;
inline constexpr float kCorridorMinLat = 27.55f;
inline constexpr float kCorridorMaxLat = 29.35f;

bool in_corridor(Pt p);

// The three patch rectangles, each a ring set of five points (closed).
std::vector<RingSet> builtin_diaoyu_patches();

// Without the ring sets narrower and lower than 0.5° whose box centre lies in
// 123.2..124.8 E, 25.5..26.1 N; order kept.
std::vector<RingSet> strip_jp_diaoyu_rings(std::vector<RingSet> rings);

// True when a or b lies in the corridor box or the segment crosses it (a
// segment touching it in a single point does not).
bool edge_hits_zangnan(Pt a, Pt b);

// World rings cut where they touch the corridor box; the runs outside it
// become open ring sets (no closing edge is drawn for them). The ring's own
// start is no cut: the run that reaches the last point goes on into the run
// from the first, unless the box takes the closing edge.
std::vector<RingSet> strip_zangnan_corridor_from_world(std::vector<RingSet> rings);

// The union outline of the regional rings: edges used by exactly one ring
// (quantised to 1/2000°) chained into rings. Ring order and first points
// follow hash-table order and are not stable between runs.
struct DissolveWork {
  std::uint64_t border_edges = 0;  // edges used by exactly one ring
  // Border edges looked at while searching each vertex for one not yet
  // walked: in proportion to the border edges, however many meet at a vertex.
  std::uint64_t edge_checks = 0;
};
std::vector<RingSet> dissolve_national_outlines(const std::vector<RingSet>& regional, DissolveWork* work = nullptr);

}  // namespace tesk_map::vector_basemap
