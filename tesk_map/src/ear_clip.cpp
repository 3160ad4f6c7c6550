#include "tesk_map/ear_clip.hpp"

#include <cmath>

namespace tesk_map::ear_clip {
namespace {

double cross(const P2& a, const P2& b, const P2& c) {
  return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

// Inside or on the edge of the counter-clockwise triangle abc.
bool in_triangle(const P2& p, const P2& a, const P2& b, const P2& c) {
  return cross(a, b, p) >= 0.0 && cross(b, c, p) >= 0.0 && cross(c, a, p) >= 0.0;
}

bool same(const P2& a, const P2& b) { return a.x == b.x && a.y == b.y; }

}  // namespace

std::optional<std::vector<std::array<std::uint32_t, 3>>> triangulate(std::span<const P2> ring) {
  const std::size_t n = ring.size();
  if (n < 3) return std::nullopt;
  double area2 = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const P2& a = ring[i];
    const P2& b = ring[(i + 1) % n];
    if (!std::isfinite(a.x) || !std::isfinite(a.y)) return std::nullopt;
    area2 += a.x * b.y - b.x * a.y;
  }
  if (!(std::fabs(area2) > 0.0)) return std::nullopt;
  // Work counter-clockwise (positive area in these axes).
  std::vector<std::uint32_t> v(n);
  for (std::size_t i = 0; i < n; ++i) {
    v[i] = static_cast<std::uint32_t>(area2 > 0.0 ? i : n - 1 - i);
  }
  std::vector<std::array<std::uint32_t, 3>> out;
  out.reserve(n - 2);
  std::size_t guard = 0;
  std::size_t i = 0;
  while (v.size() > 3) {
    // A full pass without an ear: the ring crosses itself.
    if (guard > v.size()) return std::nullopt;
    const std::size_t m = v.size();
    const std::uint32_t ia = v[(i + m - 1) % m];
    const std::uint32_t ib = v[i % m];
    const std::uint32_t ic = v[(i + 1) % m];
    const P2& a = ring[ia];
    const P2& b = ring[ib];
    const P2& c = ring[ic];
    const double turn = cross(a, b, c);
    bool ear = turn > 0.0;
    if (ear) {
      for (std::size_t k = 0; k < m && ear; ++k) {
        const std::uint32_t ip = v[k];
        if (ip == ia || ip == ib || ip == ic) continue;
        const P2& p = ring[ip];
        // A touching vertex at a corner (self-touching rings) does not block.
        if (same(p, a) || same(p, b) || same(p, c)) continue;
        if (in_triangle(p, a, b, c)) ear = false;
      }
    } else if (turn == 0.0) {
      // A straight or doubled-back corner adds no area: drop the vertex.
      v.erase(v.begin() + static_cast<std::ptrdiff_t>(i % m));
      guard = 0;
      continue;
    }
    if (ear) {
      out.push_back({ia, ib, ic});
      v.erase(v.begin() + static_cast<std::ptrdiff_t>(i % m));
      guard = 0;
      i = (i + m - 1) % (m - 1);
      continue;
    }
    ++guard;
    i = (i + 1) % m;
  }
  if (cross(ring[v[0]], ring[v[1]], ring[v[2]]) != 0.0) out.push_back({v[0], v[1], v[2]});
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace tesk_map::ear_clip
