/*
 * Turns TopoJSON text into polygons with holes, in float longitude and latitude. Reading comes
 * first: the read_ functions fill one Topology with delta-coded arcs, the transform and the
 * geometries, whose arc references stay raw JSON. Since a document may list its fields in another
 * order, arcs are decoded only once reading is over, and rings are then stitched from them by
 * index. A malformed document or too many expanded points fails the whole load, while a bad ring
 * costs only its polygon or hole.
 */
#include "tesk_map/topojson.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "tesk_util/nlohmann_json.hpp"

#include "tesk_map/strict_json.hpp"

namespace tesk_map::topojson {
namespace {

using vector_basemap::Pt;
using vector_basemap::Ring;

struct Geometry {
  std::string type;
  // Kept as raw JSON because the nesting depends on the type, which may come later in the object:
  // a Polygon holds a list of rings, a MultiPolygon a list of such lists. Stays empty when the
  // field is absent or null.
  std::optional<nlohmann::json> arcs;
};

struct Topology {
  // Arc a holds deltas[starts[a] .. starts[a + 1]).
  std::vector<std::array<std::int64_t, 2>> deltas;
  // Starts with 0, so there is one entry more than there are arcs, and an arc without positions
  // shows as two equal neighbours.
  std::vector<std::size_t> starts{0};
  std::array<double, 2> scale{};
  std::array<double, 2> translate{};
  std::vector<Geometry> geometries;
};

// The record callbacks choose by position in these arrays, so a reordered array needs its callback
// changed with it.
constexpr std::string_view kTopologyFields[] = {"arcs", "transform", "objects"};
constexpr std::string_view kTransformFields[] = {"scale", "translate"};
constexpr std::string_view kObjectsFields[] = {"region"};
constexpr std::string_view kCollectionFields[] = {"geometries"};
constexpr std::string_view kGeometryFields[] = {"type", "arcs", "properties"};
constexpr std::string_view kPropsFields[] = {"name"};

// Accepts exactly two numbers. The length is checked before the store, so a third element is
// refused before it could be written past the end of the array, and the message says 3 however
// long the input is.
std::array<double, 2> read_pair(json::Reader& r, std::string_view what) {
  std::array<double, 2> out{};
  std::size_t n = 0;
  r.begin_array(what);
  while (r.next_element()) {
    if (n >= 2) r.fail_here("invalid length 3, expected " + std::string(what));
    out[n++] = r.read_double("number");
  }
  if (n != 2) r.fail_here("invalid length " + std::to_string(n) + ", expected " + std::string(what));
  return out;
}

void read_arcs(json::Reader& r, Topology& t) {
  r.begin_array("array of arcs");
  while (r.next_element()) {
    r.begin_array("arc");
    while (r.next_element()) {
      std::array<std::int64_t, 2> d{};
      std::size_t n = 0;
      r.begin_array("arc position");
      while (r.next_element()) {
        if (n >= 2) r.fail_here("invalid length 3, expected arc position with 2 integers");
        d[n++] = r.read_i64("i64");
      }
      if (n != 2) {
        r.fail_here("invalid length " + std::to_string(n) + ", expected arc position with 2 integers");
      }
      t.deltas.push_back(d);
    }
    // Written after the arc's last delta, as the end of this arc and the start of the next.
    t.starts.push_back(t.deltas.size());
  }
}

// The name is checked to be a string or null and then dropped; nothing later uses it.
void read_props(json::Reader& r) {
  static constexpr json::Record rec{"TopoProps", kPropsFields, 0, 0};
  json::read_record(r, rec, [&](std::size_t) {
    if (r.at_null()) {
      r.read_null();
    } else {
      r.read_string("a string");
    }
  });
}

Geometry read_geometry(json::Reader& r) {
  static constexpr json::Record rec{"TopoGeometry", kGeometryFields, 0b001, 2};
  Geometry g;
  json::read_record(r, rec, [&](std::size_t i) {
    switch (i) {
      case 0: g.type = r.read_string("a string"); break;
      case 1:
        if (r.at_null()) {
          r.read_null();
        } else {
          g.arcs = r.read_value();
        }
        break;
      default:
        if (r.at_null()) {
          r.read_null();
        } else {
          read_props(r);
        }
        break;
    }
  });
  return g;
}

void read_collection(json::Reader& r, Topology& t) {
  static constexpr json::Record rec{"GeometryCollection", kCollectionFields, 0b1, 1};
  json::read_record(r, rec, [&](std::size_t) {
    r.begin_array("array of TopoGeometry");
    while (r.next_element()) t.geometries.push_back(read_geometry(r));
  });
}

void read_objects(json::Reader& r, Topology& t) {
  static constexpr json::Record rec{"Objects", kObjectsFields, 0b1, 1};
  json::read_record(r, rec, [&](std::size_t) { read_collection(r, t); });
}

void read_transform(json::Reader& r, Topology& t) {
  static constexpr json::Record rec{"Transform", kTransformFields, 0b11, 2};
  json::read_record(r, rec, [&](std::size_t i) {
    if (i == 0) {
      t.scale = read_pair(r, "an array of two numbers");
    } else {
      t.translate = read_pair(r, "an array of two numbers");
    }
  });
}

Topology read_topology(json::Reader& r) {
  static constexpr json::Record rec{"Topology", kTopologyFields, 0b111, 3};
  Topology t;
  json::read_record(r, rec, [&](std::size_t i) {
    switch (i) {
      case 0: read_arcs(r, t); break;
      case 1: read_transform(r, t); break;
      default: read_objects(r, t); break;
    }
  });
  return t;
}

// Every arc decoded once; an arc whose running sums overflow 64 bits, or whose
// positions leave the float range, is unusable (rings naming it fail).
struct DecodedArcs {
  std::vector<Pt> points;
  std::vector<std::size_t> starts{0};
  std::vector<bool> valid;
};

// Deltas are summed from zero in each arc, then scaled and shifted. With scale 0.5 and translate
// 100, x deltas 10 and 1 give sums 10 and 11, so longitudes 105 and 105.5.
DecodedArcs decode_arcs(const Topology& t) {
  DecodedArcs out;
  const std::size_t arcs = t.starts.size() - 1;
  out.points.reserve(t.deltas.size());
  out.valid.assign(arcs, true);
  for (std::size_t a = 0; a < arcs; ++a) {
    std::int64_t x = 0;
    std::int64_t y = 0;
    for (std::size_t k = t.starts[a]; k < t.starts[a + 1]; ++k) {
      if (__builtin_add_overflow(x, t.deltas[k][0], &x) || __builtin_add_overflow(y, t.deltas[k][1], &y)) {
        // The loop goes on after a bad position, so that points and starts keep one entry per
        // delta and per arc and the later arcs stay in step.
        out.valid[a] = false;
      }
      const double lon = static_cast<double>(x) * t.scale[0] + t.translate[0];
      const double lat = static_cast<double>(y) * t.scale[1] + t.translate[1];
      if (!std::isfinite(lon) || !std::isfinite(lat) || std::fabs(lon) > 3.0e38 || std::fabs(lat) > 3.0e38) {
        out.valid[a] = false;
      }
      out.points.push_back({vector_basemap::narrow(lon), vector_basemap::narrow(lat)});
    }
    out.starts.push_back(out.points.size());
  }
  return out;
}

// Shared by all rings of one document, since a short list of indices can name the same long arc
// again and again. The flag tells this failure from an ordinary bad ring, which also yields no
// value.
struct Budget {
  std::size_t used = 0;
  bool exceeded = false;
};

// Joins the named arcs end to end. Any unusable index fails the whole ring; an empty list gives an
// empty ring, which the caller turns down by its size.
std::optional<Ring> ring_from_arc_indices(const nlohmann::json& indices, const DecodedArcs& arcs,
                                          Budget& budget) {
  if (!indices.is_array()) return std::nullopt;
  Ring ring;
  const std::size_t count = arcs.valid.size();
  for (const auto& v : indices) {
    if (!v.is_number_integer()) return std::nullopt;
    std::size_t arc = 0;
    bool backwards = false;
    if (v.is_number_unsigned()) {
      const std::uint64_t u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(INT64_MAX) || u >= count) return std::nullopt;
      arc = static_cast<std::size_t>(u);
    } else {
      const std::int64_t i = v.get<std::int64_t>();
      // A negative index means the arc is walked from its end: -1 is arc 0 reversed, -3 is arc 2
      // reversed.
      backwards = i < 0;
      // ~i names arc −i−1 without overflowing at the smallest integer.
      const std::uint64_t a = backwards ? static_cast<std::uint64_t>(~i) : static_cast<std::uint64_t>(i);
      if (a >= count) return std::nullopt;
      arc = static_cast<std::size_t>(a);
    }
    if (!arcs.valid[arc]) return std::nullopt;
    const std::size_t first = arcs.starts[arc];
    const std::size_t last = arcs.starts[arc + 1];
    if (first == last) continue;
    std::size_t n = last - first;
    // Consecutive arcs share their joint, so each arc after the first gives up its leading point,
    // without a comparison. Arcs of 3 and 4 points make 3 + 3 = 6.
    const bool drop_first = !ring.empty();
    if (drop_first) --n;
    // Charged before the points are copied, so a ring never grows past the limit.
    budget.used += n;
    if (budget.used > kMaxExpandedPoints) {
      budget.exceeded = true;
      return std::nullopt;
    }
    for (std::size_t k = drop_first ? 1 : 0; k < last - first; ++k) {
      // Reversed, k = 0 is the arc's last point, so skipping k = 0 drops the joint in either
      // direction.
      ring.push_back(backwards ? arcs.points[last - 1 - k] : arcs.points[first + k]);
    }
  }
  if (ring.size() > 1) {
    const Pt& f = ring.front();
    const Pt& l = ring.back();
    // Rings are kept open: a last point that repeats the first, within the tolerance, is removed.
    // A triangle written as four positions ends with three.
    if (std::fabs(l.lon - f.lon) < 1e-6f && std::fabs(l.lat - f.lat) < 1e-6f) ring.pop_back();
  }
  return ring;
}

// Every ring must be an array before any is expanded. A bad outer ring loses the polygon; a bad or
// too small hole is left out and the polygon stays.
std::optional<Polygon> polygon_from_arcs(const nlohmann::json& value, const DecodedArcs& arcs, Budget& budget) {
  if (!value.is_array() || value.empty() || !value[0].is_array()) return std::nullopt;
  for (std::size_t i = 1; i < value.size(); ++i) {
    if (!value[i].is_array()) return std::nullopt;
  }
  std::optional<Ring> outer = ring_from_arc_indices(value[0], arcs, budget);
  if (!outer || outer->size() <= 2) return std::nullopt;
  Polygon p{std::move(*outer), {}};
  for (std::size_t i = 1; i < value.size(); ++i) {
    std::optional<Ring> hole = ring_from_arc_indices(value[i], arcs, budget);
    if (hole && hole->size() > 2) p.holes.push_back(std::move(*hole));
  }
  return p;
}

}  // namespace

tesk_util::Result<std::vector<Polygon>> load_region_polygons(std::string_view text) {
  auto topology = json::read_document<Topology>(text, [](json::Reader& r) { return read_topology(r); });
  if (!topology) return std::unexpected(std::move(topology.error()));
  const DecodedArcs arcs = decode_arcs(*topology);
  Budget budget;
  std::vector<Polygon> out;
  const auto take = [&](const nlohmann::json& value) {
    if (auto p = polygon_from_arcs(value, arcs, budget)) out.push_back(std::move(*p));
  };
  // Geometries without arcs and those of other types are passed over without an error.
  for (const Geometry& g : topology->geometries) {
    if (!g.arcs) continue;
    if (g.type == "Polygon") {
      take(*g.arcs);
    } else if (g.type == "MultiPolygon" && g.arcs->is_array()) {
      for (const auto& member : *g.arcs) take(member);
    }
    // Checked after each geometry, because a hole that broke the limit still leaves its polygon in
    // the output; the error discards everything gathered so far.
    if (budget.exceeded) {
      return tesk_util::fail("TopoJSON region expands to more than " + std::to_string(kMaxExpandedPoints) +
                             " points");
    }
  }
  return out;
}

}  // namespace tesk_map::topojson
