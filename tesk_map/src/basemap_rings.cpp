/*
 * Reads a polygon's JSON coordinate arrays and turns them into ring sets cut at the ±180°
 * meridian. polygon_ringsets parses the rings, ringsets_from_polygon has them cut by
 * split_closed_ring, and RingSet::from_parts adds bounds and projected points to each piece. The
 * cutting uses a longitude in two forms: normalised to one turn, to find the edges that jump
 * across the seam, and unwrapped along the ring, to measure its true width. Rings close on
 * themselves: the edge from the last point back to the first is implied.
 */
#include "tesk_map/basemap_rings.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "tesk_util/nlohmann_json.hpp"

#include "tesk_map/globe.hpp"
#include "tesk_map/projection.hpp"

namespace tesk_map::vector_basemap {
namespace {

constexpr float kNearMeridian = 179.999f;
constexpr double kJump = 180.0;
constexpr float kWidthLimit = 180.001f;
constexpr float kClosingTolerance = 1e-6f;
constexpr float kDegenerateEdge = 1e-9f;

// Moves `c` by whole turns until it lies within 180° of `prev`. The number of
// turns is computed, not counted out, so a ring that spirals round the world
// many times costs no more than any other.
float near_previous_lon(float c, float prev) {
  if (!std::isfinite(c) || !std::isfinite(prev)) return c;
  const double diff = static_cast<double>(c) - static_cast<double>(prev);
  if (diff > kJump || -diff > kJump) {
    // For c = -170 and prev = 530 the difference is -700, which rounds to -2 turns, so c becomes
    // 550. The loops below only mend what rounding to float may leave over.
    const double turns = std::round(diff / 360.0);
    c = static_cast<float>(static_cast<double>(c) - turns * 360.0);
  }
  while (static_cast<double>(c) - static_cast<double>(prev) > kJump) c -= 360.0f;
  while (static_cast<double>(prev) - static_cast<double>(c) > kJump) c += 360.0f;
  return c;
}

Ring normalized(const Ring& ring) {
  Ring out;
  out.reserve(ring.size());
  for (const Pt& p : ring) out.push_back({normalize_lon(p.lon), p.lat});
  return out;
}

// A piece can be filled when it has three points, is no wider than half a turn and has no edge
// that jumps the seam.
bool keeps_piece(const Ring& piece) {
  return piece.size() > 2 && unwrapped_span(piece) <= kWidthLimit && !has_antimeridian_edge(piece);
}

}  // namespace

// Converting a double beyond the range of float is undefined, so such values are held at the
// largest float of their sign. NaN fails both tests and stays NaN.
float narrow(double v) {
  constexpr double kMax = std::numeric_limits<float>::max();
  if (v > kMax) return std::numeric_limits<float>::max();
  if (v < -kMax) return std::numeric_limits<float>::lowest();
  return static_cast<float>(v);
}

// Result lies in (-180, 180], so the seam has one spelling: -180 becomes 180. 190 gives fmod 10
// and so -170; -190 gives fmod -10, raised to 350, and so 170.
float normalize_lon(float lon) {
  double r = std::fmod(static_cast<double>(lon) + 180.0, 360.0);
  if (r < 0.0) r += 360.0;
  r -= 180.0;
  if (r <= -180.0) r = 180.0;
  return static_cast<float>(r);
}

// Follows the ring from its first point and puts each longitude on the turn nearest the one
// before, so results may leave ±180: 170, -170 becomes 170, 190.
Ring unwrap_ring(const Ring& ring) {
  Ring out;
  if (ring.empty()) return out;
  out.reserve(ring.size());
  float prev = normalize_lon(ring.front().lon);
  out.push_back({prev, ring.front().lat});
  for (std::size_t i = 1; i < ring.size(); ++i) {
    float c = near_previous_lon(normalize_lon(ring[i].lon), prev);
    out.push_back({c, ring[i].lat});
    // A NaN longitude leaves the last number as the reference.
    if (!std::isnan(c)) prev = c;
  }
  return out;
}

float unwrapped_span(const Ring& ring) {
  float lo = std::numeric_limits<float>::infinity();
  float hi = -std::numeric_limits<float>::infinity();
  for (const Pt& p : unwrap_ring(ring)) {
    if (std::isnan(p.lon)) continue;
    lo = std::min(lo, p.lon);
    hi = std::max(hi, p.lon);
  }
  // With no points, or only NaN longitudes, the limits are still crossed and the width is 0.
  if (lo > hi) return 0.0f;
  return hi - lo;
}

bool has_antimeridian_edge(const Ring& ring) {
  const std::size_t n = ring.size();
  if (n < 2) return false;
  for (std::size_t i = 0; i < n; ++i) {
    const float a = ring[i].lon;
    const float b = ring[(i + 1) % n].lon;
    // Two ends that both lie on the seam, such as 180 and -180, make an edge that runs along it,
    // not one that goes round the world.
    if (std::fabs(a) >= kNearMeridian && std::fabs(b) >= kNearMeridian) continue;
    if (std::fabs(static_cast<double>(a) - static_cast<double>(b)) > kJump) return true;
  }
  return false;
}

// Walks the edges and, at each crossing, ends the current run at the seam and starts the next on
// the other side. A box with corners at 170 and -170 gives two pieces of four points, one from 170
// to 180 and one from -180 to -170.
std::vector<Ring> split_closed_ring(const Ring& ring) {
  const std::size_t n = ring.size();
  if (n < 3) return {};
  if (!has_antimeridian_edge(ring)) return {normalized(ring)};
  // A ring round a pole cannot be cut into pieces on either side.
  if (unwrapped_span(ring) > kWidthLimit) return {normalized(ring)};

  std::vector<Ring> pieces;
  Ring current;
  // The run before the first crossing is kept whatever its size: it belongs
  // to the run after the last crossing, and only together are they a piece.
  std::optional<Ring> leading;
  // The last step, k = n, is the edge back to the first point. That point already opens the first
  // run, so the k != n tests below keep it from being added twice.
  for (std::size_t k = 1; k <= n; ++k) {
    const Pt& a = ring[k - 1];
    const Pt& b = ring[k % n];
    const float na = normalize_lon(a.lon);
    const float nb = normalize_lon(b.lon);
    if (current.empty()) current.push_back({na, a.lat});
    if (std::fabs(static_cast<double>(nb) - static_cast<double>(na)) > kJump) {
      double na2 = na;
      double nb2 = nb;
      if (na2 - nb2 > kJump) {
        nb2 += 360.0;
      } else {
        na2 += 360.0;
      }
      double f = 0.5;
      if (std::fabs(nb2 - na2) >= kDegenerateEdge) {
        // Share of the edge that lies before the seam. From 170 to -170 the end becomes 190, the
        // seam is at 180, and f = 10 / 20 = 0.5, so the cut takes the latitude halfway.
        f = (360.0 * std::ceil(std::min(na2, nb2) / 360.0) - 180.0 - na2) / (nb2 - na2);
        f = std::clamp(f, 0.0, 1.0);
      }
      const float y = static_cast<float>((static_cast<double>(b.lat) - a.lat) * f + a.lat);
      const Pt exit_pt{na > 0.0f ? 180.0f : -180.0f, y};
      const Pt entry_pt{na > 0.0f ? -180.0f : 180.0f, y};
      if (!leading) {
        current.push_back(exit_pt);
        leading = std::move(current);
      } else if (current.size() >= 2) {
        current.push_back(exit_pt);
        pieces.push_back(std::move(current));
      }
      current.clear();
      current.push_back(entry_pt);
      if (k != n) current.push_back({nb, b.lat});
    } else if (k != n) {
      current.push_back({nb, b.lat});
    }
  }

  if (!leading) {
    // Only crossings that vanish once normalised: one run, the whole ring.
    pieces.push_back(std::move(current));
  } else {
    // Copied, not moved: if the joined run is refused, the last run is still needed by itself
    // below.
    Ring joined = current;
    // A ring stored closed repeats its first point at the end of the last run.
    std::size_t skip = (!joined.empty() && !leading->empty() && joined.back() == leading->front()) ? 1 : 0;
    joined.insert(joined.end(), leading->begin() + static_cast<std::ptrdiff_t>(skip), leading->end());
    if (keeps_piece(joined)) {
      pieces.insert(pieces.begin(), std::move(joined));
    } else {
      pieces.insert(pieces.begin(), std::move(*leading));
      pieces.push_back(std::move(current));
    }
  }

  std::vector<Ring> out;
  for (Ring& p : pieces) {
    if (keeps_piece(p)) out.push_back(std::move(p));
  }
  return out;
}

// Needs an outer ring of three points or more. unit_y and surface hold one entry per outer point
// in the same order, and are filled before outer is moved away. NaN coordinates are left out of
// the bounds but keep their entries.
std::optional<RingSet> RingSet::from_parts(Ring outer, std::vector<Ring> holes) {
  if (outer.size() <= 2) return std::nullopt;
  RingSet rs;
  rs.min_lon = rs.min_lat = std::numeric_limits<float>::infinity();
  rs.max_lon = rs.max_lat = -std::numeric_limits<float>::infinity();
  for (const Pt& p : outer) {
    if (!std::isnan(p.lon)) {
      rs.min_lon = std::min(rs.min_lon, p.lon);
      rs.max_lon = std::max(rs.max_lon, p.lon);
    }
    if (!std::isnan(p.lat)) {
      rs.min_lat = std::min(rs.min_lat, p.lat);
      rs.max_lat = std::max(rs.max_lat, p.lat);
    }
  }
  rs.lon_span = unwrapped_span(outer);
  rs.unit_y.reserve(outer.size());
  for (const Pt& p : outer) rs.unit_y.push_back(static_cast<float>(projection::mercator_y(p.lat, 1.0)));
  rs.surface.reserve(outer.size());
  for (const Pt& p : outer) rs.surface.push_back(globe::surface_point(p.lon, p.lat));
  rs.outer = std::move(outer);
  rs.holes = std::move(holes);
  return rs;
}

// Holes go only with an outer ring that stays whole; an outer ring in several pieces gives one set
// for each, without holes.
std::vector<RingSet> ringsets_from_polygon(const Ring& outer, const std::vector<Ring>& holes) {
  std::vector<Ring> pieces = split_closed_ring(outer);
  if (pieces.empty()) return {};
  std::vector<RingSet> out;
  if (pieces.size() == 1) {
    std::vector<Ring> hole_pieces;
    for (const Ring& h : holes) {
      for (Ring& piece : split_closed_ring(h)) {
        // split_closed_ring returns a ring round a pole uncut and unchecked, so the width is
        // tested here as well.
        if (piece.size() > 2 && unwrapped_span(piece) <= kWidthLimit) hole_pieces.push_back(std::move(piece));
      }
    }
    if (auto rs = RingSet::from_parts(std::move(pieces.front()), std::move(hole_pieces))) {
      out.push_back(std::move(*rs));
    }
    return out;
  }
  for (Ring& piece : pieces) {
    if (auto rs = RingSet::from_parts(std::move(piece), {})) out.push_back(std::move(*rs));
  }
  return out;
}

// A value of the wrong type refuses the whole ring, while a position with fewer than two entries
// is skipped. The result may have fewer than three points; callers check.
std::optional<Ring> parse_ring(const nlohmann::json& value) {
  if (!value.is_array()) return std::nullopt;
  Ring ring;
  ring.reserve(value.size());
  for (const auto& pos : value) {
    if (!pos.is_array()) return std::nullopt;
    if (pos.size() < 2) continue;
    const auto& x = pos[0];
    const auto& y = pos[1];
    if (!x.is_number() || !y.is_number()) return std::nullopt;
    ring.push_back({narrow(x.get<double>()), narrow(y.get<double>())});
  }
  // GeoJSON repeats the first point at the end. It is dropped, since the code above closes the
  // ring by index.
  if (ring.size() >= 2) {
    const Pt& f = ring.front();
    const Pt& l = ring.back();
    if (std::fabs(l.lon - f.lon) < kClosingTolerance && std::fabs(l.lat - f.lat) < kClosingTolerance) {
      ring.pop_back();
    }
  }
  return ring;
}

// The first array is the outer ring and the rest are holes. A bad outer ring gives nothing; a bad
// hole is left out by itself.
std::vector<RingSet> polygon_ringsets(const nlohmann::json& value) {
  if (!value.is_array() || value.empty()) return {};
  std::optional<Ring> outer = parse_ring(value[0]);
  if (!outer || outer->size() <= 2) return {};
  std::vector<Ring> holes;
  for (std::size_t i = 1; i < value.size(); ++i) {
    std::optional<Ring> h = parse_ring(value[i]);
    if (h && h->size() > 2) holes.push_back(std::move(*h));
  }
  return ringsets_from_polygon(*outer, holes);
}

}  // namespace tesk_map::vector_basemap
