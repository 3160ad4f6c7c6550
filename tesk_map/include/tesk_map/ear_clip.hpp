#pragma once
// Triangulation of one simple polygon (no holes) by ear clipping, for filled
// areas whose outline may be concave (typhoon wind areas). Pure function, any
// thread.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tesk_map::ear_clip {

struct P2 {
  double x = 0.0;
  double y = 0.0;
};

// Triangles as index triples into `ring` (either winding; the closing edge is
// implicit). None when the ring has fewer than three points, a non-finite
// coordinate, no area, or no ear can be found (a self-crossing ring).
std::optional<std::vector<std::array<std::uint32_t, 3>>> triangulate(std::span<const P2> ring);

}  // namespace tesk_map::ear_clip
