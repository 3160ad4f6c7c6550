#include "tesk_core/one_quake.hpp"

#include "tesk_core/agency.hpp"
#include "tesk_core/eew_list.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace tesk_core {

namespace {

// Whether `a`'s agency is preferred to `b`'s.
bool outranks(const EewReport& a, const EewReport& b) {
  const auto ra = header_source_rank(a.source);
  const auto rb = header_source_rank(b.source);
  if (ra != rb) return ra < rb;
  return eew_sidebar_group_key(a.source) < eew_sidebar_group_key(b.source);
}

}  // namespace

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

bool reports_quake(std::span<const EewReport> quake, const EewReport& r) {
  if (std::ranges::any_of(quake, [&](const EewReport& q) { return same_eew_event(q, r); })) return true;
  const std::string_view group = eew_sidebar_group_key(r.source);
  if (std::ranges::any_of(quake, [&](const EewReport& q) { return eew_sidebar_group_key(q.source) == group; })) {
    return false;
  }
  // Where the agencies place and time the quake, not where their solutions
  // put its arrival: offshore, a solution 70 km further out along the line to
  // home arrives 15 s and more later, and is the same quake.
  return std::ranges::any_of(quake, [&](const EewReport& q) { return one_quake_solutions(q, r); });
}

bool reports_quake(const EewReport& quake, const EewReport& r) { return reports_quake(std::span(&quake, 1), r); }

const EewReport& counted_solution(std::span<const EewReport* const> live, const EewReport& r) {
  const EewReport* best = &r;
  for (const EewReport* other : live) {
    if (other->is_assumption || !is_wave_candidate(*other) || !outranks(*other, *best)) continue;
    // Another agency's solution of r's quake; of r's own agency only r counts.
    if (eew_sidebar_group_key(other->source) == eew_sidebar_group_key(r.source)) continue;
    if (one_quake_solutions(*other, r)) best = other;
  }
  return *best;
}

}  // namespace tesk_core
