#include "tesk_core/one_quake.hpp"

#include "list_detail.hpp"
#include "tesk_core/agency.hpp"
#include "tesk_core/eew_list.hpp"
#include "tesk_util/geo.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <string>
#include <utility>

namespace tesk_core {

std::uint8_t header_source_rank(std::string_view source) {
  static constexpr std::array<std::pair<std::string_view, std::uint8_t>, 8> kRanks{{
      {"jma", 0}, {"cea", 1}, {"cea-pr", 2}, {"cwa", 3}, {"kma", 4}, {"sa", 5}, {"early_est", 6}, {"gq", 7},
  }};
  const std::string_view key = eew_sidebar_group_key(source);
  for (const auto& [k, rank] : kRanks) {
    if (k == key) return rank;
  }
  return 20;
}

bool issues_early_warnings(std::string_view source) { return eew_sidebar_group_key(source) != "gq"; }

namespace {

// A pair of solutions from two agency groups that may be of one quake, and
// how far apart they lie.
struct Pair {
  std::size_t a = 0;
  std::size_t b = 0;
  std::int64_t apart_ms = 0;
  double km = 0;
};

}  // namespace

std::vector<std::vector<std::size_t>> group_quakes(std::span<const EewReport* const> events) {
  const std::size_t n = events.size();
  std::vector<std::string_view> groups(n);
  for (std::size_t i = 0; i < n; ++i) groups[i] = eew_sidebar_group_key(events[i]->source);

  std::vector<Pair> pairs;
  for (std::size_t a = 0; a < n; ++a) {
    for (std::size_t b = a + 1; b < n; ++b) {
      const EewReport& x = *events[a];
      const EewReport& y = *events[b];
      if (groups[a] == groups[b] || !detail::may_be_one_quake(x, y)) continue;
      // Without both origins only the places tell: such a pair is as far
      // apart in time as one quake's solutions may be.
      const std::int64_t apart =
          x.origin_ms > 0 && y.origin_ms > 0 ? detail::origins_apart(x.origin_ms, y.origin_ms) : kOneQuakeOriginMs;
      // `may_be_one_quake` held, so the distance is a number.
      pairs.push_back({a, b, apart, tesk_util::haversine_km(x.lon, x.lat, y.lon, y.lat)});
    }
  }
  std::ranges::stable_sort(pairs, [](const Pair& p, const Pair& q) {
    if (p.apart_ms != q.apart_ms) return p.apart_ms < q.apart_ms;
    return p.km < q.km;
  });

  // Union-find over the events, each root holding its quake's groups.
  std::vector<std::size_t> parent(n);
  std::iota(parent.begin(), parent.end(), std::size_t{0});
  std::vector<std::vector<std::string_view>> held(n);
  for (std::size_t i = 0; i < n; ++i) held[i] = {groups[i]};
  const auto root = [&](std::size_t i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
  };
  for (const Pair& p : pairs) {
    const std::size_t ra = root(p.a);
    const std::size_t rb = root(p.b);
    if (ra == rb) continue;
    const bool shared = std::ranges::any_of(held[rb], [&](std::string_view g) {
      return std::ranges::find(held[ra], g) != held[ra].end();
    });
    if (shared) continue;
    // The earlier root stays, so that quakes keep the order of their first event.
    const auto [keep, gone] = std::minmax(ra, rb);
    parent[gone] = keep;
    held[keep].insert(held[keep].end(), held[gone].begin(), held[gone].end());
  }

  std::vector<std::vector<std::size_t>> quakes;
  std::vector<std::size_t> quake_of_root(n, n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t r = root(i);
    if (quake_of_root[r] == n) {
      quake_of_root[r] = quakes.size();
      quakes.emplace_back();
    }
    quakes[quake_of_root[r]].push_back(i);
  }
  return quakes;
}

}  // namespace tesk_core
