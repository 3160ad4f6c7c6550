#include "tesk_core/eew_list.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "list_detail.hpp"
#include "source_keys.hpp"
#include "tesk_core/agency.hpp"
#include "tesk_core/quake_identity.hpp"
#include "tesk_util/geo.hpp"
#include "tesk_util/text.hpp"

namespace tesk_core {

// [SECTION] memo of source keys

namespace detail {

const SourceKeys::Entry& SourceKeys::entry(std::string_view source) {
  for (const auto& e : entries_) {
    if (e.source == source) return e;
  }
  return entries_.emplace_back(Entry{std::string(source), eew_sidebar_group_key(source),
                                     agency::eew_feed_priority(source),
                                     agency::agency_family(source)});
}

bool replaces_current(const EewReport& current, const EewReport& later, SourceKeys& keys) {
  const auto later_origin = effective_origin(later.origin_ms);
  const auto current_origin = effective_origin(current.origin_ms);
  if (later_origin > current_origin) return true;
  // Two different origins of 0 or less are both "unknown": neither is newer,
  // and the one met first stays.
  if (later.origin_ms != current.origin_ms) return false;
  if (later.serial != current.serial) return later.serial > current.serial;
  return keys.priority(later.source) >= keys.priority(current.source);
}

}  // namespace detail

using detail::clock_now;
using detail::effective_origin;
using detail::newer_eew;
using detail::saturating_sub;
using detail::SourceKeys;

namespace {

// Step shared by the sidebar, the header and the prune: the current report
// of every agency group, in the order the groups are first met.
std::vector<const EewReport*> current_per_group(std::span<const EewReport> list,
                                                SourceKeys& keys) {
  struct Slot {
    std::string_view group;
    const EewReport* current;
  };
  std::vector<Slot> slots;
  for (const auto& r : list) {
    if (!is_wave_candidate(r)) continue;
    const std::string_view group = keys.group_key(r.source);
    auto it = std::find_if(slots.begin(), slots.end(),
                           [&](const Slot& s) { return s.group == group; });
    if (it == slots.end()) {
      slots.push_back({group, &r});
    } else if (detail::replaces_current(*it->current, r, keys)) {
      it->current = &r;
    }
  }
  std::vector<const EewReport*> out;
  out.reserve(slots.size());
  for (const auto& s : slots) out.push_back(s.current);
  return out;
}

void sort_refs_newest_first(std::vector<const EewReport*>& refs) {
  std::stable_sort(refs.begin(), refs.end(),
                   [](const EewReport* a, const EewReport* b) { return newer_eew(*a, *b); });
}

// The same stored event by reference alone, or, for reports the store has
// not taken, the same feed and id: finds a report's own rows in the list,
// not the reports of its quake (`same_eew_event`).
bool same_ref_or_feed_id(const EewReport& a, const EewReport& b) {
  if (a.event_ref != kNoEventRef || b.event_ref != kNoEventRef) return a.event_ref == b.event_ref;
  return a.source == b.source && a.event_id == b.event_id;
}

// `same_eew_event`, with the group keys already at hand: reports of two
// groups are never one event.
bool same_eew_event_in_groups(const EewReport& a, std::string_view group_a, const EewReport& b,
                              std::string_view group_b) {
  return group_a == group_b && same_eew_event(a, b);
}

}  // namespace

// [SECTION] identity

bool is_pseudo_report(const EewReport& r) {
  return r.event_id.starts_with(kStationIdPrefix) || r.event_id.starts_with(kRecordIdPrefix);
}

bool origin_is_stale(std::int64_t origin_ms, const tesk_util::Clock& clock) {
  if (origin_ms <= 0) return false;
  return saturating_sub(clock_now(clock), origin_ms) > kStaleAfterMs;
}

bool same_eew_event(const EewReport& a, const EewReport& b) {
  const bool a_stored = a.event_ref != kNoEventRef;
  const bool b_stored = b.event_ref != kNoEventRef;
  // The store decided once, when it took each report.
  if (a_stored && b_stored) return a.event_ref == b.event_ref;
  // What the store knew of a stored quake (its numbers, its feeds' counts)
  // is not in the report: only the store can say whether another report
  // is of it (`AppSnapshot::stored_report_of`).
  if (a_stored || b_stored) return false;
  return same_agency_event(a, b);
}

bool detail::may_be_one_quake(const EewReport& a, const EewReport& b) {
  if (a.origin_ms > 0 && b.origin_ms > 0) {
    // Both positive, so the difference cannot overflow.
    const std::int64_t apart = a.origin_ms > b.origin_ms ? a.origin_ms - b.origin_ms : b.origin_ms - a.origin_ms;
    if (apart > kOneQuakeOriginMs) return false;
  }
  // Written so that a position that is not a number keeps them apart.
  return tesk_util::haversine_km(a.lon, a.lat, b.lon, b.lat) <= kOneQuakeKm;
}

bool later_quake(const EewReport& later, const EewReport& r, bool one_quake) {
  // A report without origin time is no later than any timed one.
  const bool r_timed = r.origin_ms > 0;
  if (later.origin_ms <= 0 || (r_timed && later.origin_ms <= r.origin_ms) || same_eew_event(later, r)) return false;
  return !one_quake;
}

bool is_firm_warning(const EewReport& r) { return r.is_warning && !r.is_assumption; }

bool keeps_focus_from(const EewReport& shown, const EewReport& r, bool one_quake) {
  const bool firm = is_firm_warning(r);
  const bool shown_firm = is_firm_warning(shown);
  if (later_quake(shown, r, one_quake)) return shown_firm || !firm;
  return shown_firm && !firm && later_quake(r, shown, one_quake);
}

std::string cinema_event_key(const EewReport& r) {
  if (r.event_ref != kNoEventRef) {
    return tesk_util::text::pair_key(eew_sidebar_group_key(r.source), std::to_string(r.event_ref));
  }
  return tesk_util::text::pair_key(eew_sidebar_group_key(r.source), r.event_id);
}

bool is_wave_candidate(const EewReport& r) {
  return !r.is_cancel && !is_pseudo_report(r) && has_position(r.lat, r.lon);
}

// [SECTION] lists

void sort_eew_newest_first(std::vector<EewReport>& list) {
  std::stable_sort(list.begin(), list.end(), newer_eew);
}

std::vector<const EewReport*> latest_eew_per_source(std::span<const EewReport> list) {
  SourceKeys keys;
  auto out = current_per_group(list, keys);
  sort_refs_newest_first(out);
  return out;
}

std::vector<EewSidebarEntry> eew_sidebar_entries(std::span<const EewReport> list, const tesk_util::Clock& clock) {
  SourceKeys keys;
  std::vector<const EewReport*> rows = current_per_group(list, keys);
  // An agency's current report is its newest; an earlier quake of the same
  // agency still in its first minutes keeps a row of its own beside it.
  const std::int64_t now = clock_now(clock);
  for (const EewReport& r : list) {
    if (!is_wave_candidate(r) || r.origin_ms <= 0) continue;
    const std::int64_t age = saturating_sub(now, r.origin_ms);
    if (age < -kFutureToleranceMs || age > kStaleAfterMs) continue;
    const std::string_view group = keys.group_key(r.source);
    const bool shown = std::any_of(rows.begin(), rows.end(), [&](const EewReport* k) {
      return same_eew_event_in_groups(*k, keys.group_key(k->source), r, group);
    });
    if (!shown) rows.push_back(&r);
  }
  sort_refs_newest_first(rows);
  std::vector<EewSidebarEntry> out;
  for (const EewReport* r : rows) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (same_ref_or_feed_id(list[i], *r)) {
        out.push_back({i, r});
        break;
      }
    }
  }
  return out;
}

std::vector<const EewReport*> dedupe_same_eew_events(std::span<const EewReport* const> list) {
  SourceKeys keys;
  struct Kept {
    const EewReport* report;
    std::string_view group;
  };
  std::vector<Kept> kept;
  for (const EewReport* r : list) {
    if (r == nullptr || !is_wave_candidate(*r)) continue;
    const std::string_view group = keys.group_key(r->source);
    auto it = std::find_if(kept.begin(), kept.end(), [&](const Kept& k) {
      return same_eew_event_in_groups(*k.report, k.group, *r, group);
    });
    if (it == kept.end()) {
      kept.push_back({r, group});
      continue;
    }
    const EewReport& k = *it->report;
    const bool wins = r->serial > k.serial ||
                      (r->serial == k.serial &&
                       keys.priority(r->source) >= keys.priority(k.source));
    if (wins) *it = {r, group};
  }
  std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) {
    const auto oa = effective_origin(a.report->origin_ms);
    const auto ob = effective_origin(b.report->origin_ms);
    if (oa != ob) return oa < ob;
    if (a.group != b.group) return a.group < b.group;
    if (a.report->event_id != b.report->event_id) return a.report->event_id < b.report->event_id;
    return a.report->serial < b.report->serial;
  });
  std::vector<const EewReport*> out;
  out.reserve(kept.size());
  for (const auto& k : kept) out.push_back(k.report);
  return out;
}

void prune_eew_list(std::vector<EewReport>& list, const tesk_util::Clock& clock) {
  if (list.empty()) return;
  const std::int64_t now = clock_now(clock);

  // Protection is by event: every report of a group's current event is kept
  // with it.
  SourceKeys keys;
  const auto current = current_per_group(list, keys);
  std::vector<char> is_protected(list.size(), 0);
  for (std::size_t i = 0; i < list.size(); ++i) {
    is_protected[i] = std::any_of(current.begin(), current.end(),
                                  [&](const EewReport* c) { return same_ref_or_feed_id(*c, list[i]); });
  }

  std::vector<std::size_t> kept;
  kept.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    const EewReport& r = list[i];
    if (is_pseudo_report(r)) continue;
    bool keep = is_protected[i] || r.origin_ms <= 0;
    if (!keep) {
      const std::int64_t age = saturating_sub(now, r.origin_ms);
      keep = age >= -kFutureToleranceMs && age <= kEewMaxAgeMs;
    }
    if (keep) kept.push_back(i);
  }

  auto by_newest = [&](std::size_t a, std::size_t b) { return newer_eew(list[a], list[b]); };
  if (kept.size() > kMaxEews) {
    std::stable_sort(kept.begin(), kept.end(), by_newest);
    std::vector<std::size_t> capped;
    capped.reserve(kept.size());
    for (std::size_t i : kept) {
      if (capped.size() < kMaxEews || is_protected[i]) capped.push_back(i);
    }
    if (capped.size() > kMaxEews) {
      std::vector<std::size_t> prot;
      std::vector<std::size_t> unprot;
      for (std::size_t i : capped) (is_protected[i] ? prot : unprot).push_back(i);
      std::stable_sort(unprot.begin(), unprot.end(), by_newest);
      const std::size_t room = prot.size() < kMaxEews ? kMaxEews - prot.size() : 0;
      unprot.resize(std::min(room, unprot.size()));
      capped = std::move(prot);
      capped.insert(capped.end(), unprot.begin(), unprot.end());
      std::stable_sort(capped.begin(), capped.end(), by_newest);
    }
    kept = std::move(capped);
  }

  if (kept.size() == list.size()) {
    // Nothing removed; the order may still have changed under the cap.
    bool in_place = true;
    for (std::size_t i = 0; i < kept.size(); ++i) in_place = in_place && kept[i] == i;
    if (in_place) return;
  }
  std::vector<EewReport> out;
  out.reserve(kept.size());
  for (std::size_t i : kept) out.push_back(std::move(list[i]));
  list = std::move(out);
}

// [SECTION] wave spread

namespace {

struct LadderStep {
  double magnitude_up_to;
  double km;
};

// How far the S wave of a quake of each size is worth drawing.
constexpr LadderStep kSpreadLadder[] = {
    {2.0, 200},  {2.5, 350},  {3.0, 500},  {3.5, 700},  {4.0, 900},  {4.5, 1200}, {5.0, 1600},
    {5.5, 2100}, {6.0, 2600}, {6.5, 3400}, {7.0, 4200}, {7.5, 5200}, {8.0, 6200},
};
constexpr double kSpreadBeyondLadderKm = 7500;

}  // namespace

double max_s_spread_km(std::span<const MagSpreadPoint> rows, double magnitude) {
  for (const auto& row : rows) {
    double a = row.min_magnitude;
    double b = row.max_magnitude;
    if (std::isnan(a)) a = b;
    if (std::isnan(b)) b = a;
    const double lo = std::min(a, b);
    const double hi = std::max(a, b);
    if (magnitude + 1e-9 >= lo && magnitude <= hi + 1e-9) return row.max_km;
  }
  for (const auto& step : kSpreadLadder) {
    if (magnitude <= step.magnitude_up_to) return step.km;
  }
  return kSpreadBeyondLadderKm;
}

namespace {

// The part of the live test that the report's time decides: a report that
// cannot spread is not live, one without an origin is, one that is history
// or too far ahead of this machine's clock is not. Otherwise the seconds
// since its origin, for the spread test.
struct LiveWindow {
  bool decided = false;
  bool live = false;
  double elapsed_s = 0;
};

LiveWindow live_window(const EewReport& r, std::int64_t now_ms, const tesk_util::Clock& clock) {
  if (!is_wave_candidate(r)) return {.decided = true, .live = false};
  if (r.origin_ms <= 0) return {.decided = true, .live = true};
  // However far the tables still carry a great quake's wave, a warning this
  // old is history: no card, no circles, no camera, no countdown.
  if (origin_is_stale(r.origin_ms, clock)) return {.decided = true, .live = false};
  const std::int64_t since_origin = saturating_sub(now_ms, r.origin_ms);
  if (since_origin < -kFutureToleranceMs) return {.decided = true, .live = false};
  return {.elapsed_s = std::max(0.0, static_cast<double>(since_origin) / 1000.0)};
}

}  // namespace

bool eew_wave_active_spread(const EewReport& r, std::int64_t now_ms,
                            std::span<const MagSpreadPoint> rows, const tesk_util::Clock& clock) {
  const LiveWindow w = live_window(r, now_ms, clock);
  if (w.decided) return w.live;
  // S waves taken at 4.0 km/s; the limit is stretched by 5 % so the ring
  // fades just past the configured distance rather than short of it.
  return max_s_spread_km(rows, r.magnitude) * 1.05 > w.elapsed_s * 4.0;
}

bool eew_is_live(const EewReport& r, std::int64_t now_ms, std::span<const MagSpreadPoint> rows,
                 const tesk_travel::TravelEngine* travel, const tesk_util::Clock& clock) {
  if (travel == nullptr) return eew_wave_active_spread(r, now_ms, rows, clock);
  const LiveWindow w = live_window(r, now_ms, clock);
  if (w.decided) return w.live;
  return tesk_travel::s_wave_still_spreading_to(*travel, r.depth_km, w.elapsed_s, max_s_spread_km(rows, r.magnitude));
}

std::vector<const EewReport*> live_eews(std::span<const EewReport> eews, std::int64_t now_ms,
                                        std::span<const MagSpreadPoint> rows, const tesk_travel::TravelEngine* travel,
                                        const tesk_util::Clock& clock) {
  std::vector<const EewReport*> out;
  for (const EewReport& r : eews) {
    if (eew_is_live(r, now_ms, rows, travel, clock)) out.push_back(&r);
  }
  return out;
}

}  // namespace tesk_core
