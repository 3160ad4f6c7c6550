#include "tesk_core/eew_list.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "list_detail.hpp"
#include "source_keys.hpp"
#include "tesk_core/agency.hpp"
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

namespace {

bool is_placeholder_id(std::string_view trimmed) {
  return trimmed.empty() || trimmed == "\u2014" || trimmed == "wolfx-unknown" ||
         trimmed.starts_with("anon:") || trimmed.starts_with("station:") ||
         trimmed.starts_with("record:");
}

// The source texts name one feed: equal once trimmed, with ASCII case and
// "_" against "-" not counted (the agency families read them so too).
bool same_feed(std::string_view a, std::string_view b) {
  a = tesk_util::text::trim(a);
  b = tesk_util::text::trim(b);
  if (a.size() != b.size()) return false;
  const auto fold = [](char c) {
    if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
    return c == '_' ? '-' : c;
  };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// Whether the source text, read as `same_feed` reads it, begins with `prefix`
// (lower case, "-" for "_").
bool feed_starts_with(std::string_view source, std::string_view prefix) {
  source = tesk_util::text::trim(source);
  return source.size() >= prefix.size() && same_feed(source.substr(0, prefix.size()), prefix);
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// JMA numbers its events by the time of first detection, YYYYMMDDhhmmss, and
// every feed that passes that number on names the event alike.
bool is_jma_event_number(std::string_view id) { return id.size() == 14 && all_digits(id); }

// A GlobalQuake event keeps its UUID through all its revisions.
bool is_uuid(std::string_view id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

// The part of a report-numbered id that names the event: the Wolfx
// provincial feeds write the report number after the event's own number
// (Sichuan "20241204235427.0001_1", Fujian "20241027182139_1", then "_2",
// "_3"). None for another form.
std::optional<std::string_view> report_numbered_base(std::string_view id) {
  const std::size_t cut = id.rfind('_');
  if (cut == std::string_view::npos || cut == 0) return std::nullopt;
  const std::string_view number = id.substr(cut + 1);
  if (number.size() > 4 || !all_digits(number)) return std::nullopt;
  return id.substr(0, cut);
}

// How a real id names its event, where the feed's numbering is known to
// keep one id (or one id under its report number) for all reports of a
// quake.
struct EventNumber {
  bool jma = false;        // JMA's own number, the same in every feed
  std::string_view key;    // equal for the reports of one event
};

std::optional<EventNumber> known_event_number(std::string_view source, std::string_view id,
                                              std::string_view group) {
  if (group == "jma" && is_jma_event_number(id)) return EventNumber{.jma = true, .key = id};
  if (feed_starts_with(source, "wolfx-cea")) {
    if (auto base = report_numbered_base(id)) return EventNumber{.key = *base};
    return std::nullopt;
  }
  // CWA numbers its warnings per quake (ROC year and a count); the reports
  // of one quake count up under it.
  if (same_feed(source, "wolfx-cwa-eew") && all_digits(id)) return EventNumber{.key = id};
  if (group == "gq" && is_uuid(id)) return EventNumber{.key = id};
  return std::nullopt;
}

// Ids of one known numbering decide; any other pair of ids says nothing,
// and the reports are compared by time, place and size.
std::optional<bool> ids_decide(const EewReport& a, std::string_view id_a, std::string_view group_a,
                               const EewReport& b, std::string_view id_b, std::string_view group_b) {
  const auto na = known_event_number(a.source, id_a, group_a);
  const auto nb = known_event_number(b.source, id_b, group_b);
  if (!na || !nb) return std::nullopt;
  if (na->jma && nb->jma) return na->key == nb->key;
  if (na->jma != nb->jma || !same_feed(a.source, b.source)) return std::nullopt;
  return na->key == nb->key;
}

}  // namespace

bool same_event_keyed(const EewReport& a, std::string_view group_a, const EewReport& b,
                      std::string_view group_b) {
  if (group_a != group_b) return false;
  const auto id_a = tesk_util::text::trim(a.event_id);
  const auto id_b = tesk_util::text::trim(b.event_id);
  if (!is_placeholder_id(id_a) && !is_placeholder_id(id_b)) {
    if (id_a == id_b) return true;
    if (const auto same = ids_decide(a, id_a, group_a, b, id_b, group_b)) return *same;
  }
  if (a.origin_ms <= 0 || b.origin_ms <= 0) return false;
  // Both origins are positive, so the difference cannot overflow.
  const std::int64_t apart = a.origin_ms > b.origin_ms ? a.origin_ms - b.origin_ms
                                                       : b.origin_ms - a.origin_ms;
  if (apart > 180'000) return false;
  // Written so that a NaN anywhere makes the reports different.
  return within(a.magnitude, b.magnitude, 0.8) && within(a.lat, b.lat, 0.5) &&
         within(a.lon, b.lon, 0.5);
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

bool same_pair(const EewReport& a, const EewReport& b) {
  return a.source == b.source && a.event_id == b.event_id;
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
  return detail::same_event_keyed(a, eew_sidebar_group_key(a.source), b,
                                  eew_sidebar_group_key(b.source));
}

std::string_view eew_event_key(const EewReport& r) {
  const std::string_view id = tesk_util::text::trim(r.event_id);
  if (detail::is_placeholder_id(id)) return r.event_id;
  if (const auto n = detail::known_event_number(r.source, id, eew_sidebar_group_key(r.source))) return n->key;
  return r.event_id;
}

bool later_quake(const EewReport& later, const EewReport& r) {
  // A report without origin time is no later than any timed one.
  const bool r_timed = r.origin_ms > 0;
  if (later.origin_ms <= 0 || (r_timed && later.origin_ms <= r.origin_ms) || same_eew_event(later, r)) return false;
  if (eew_sidebar_group_key(later.source) == eew_sidebar_group_key(r.source)) return true;
  // Both origins are positive, so the difference cannot overflow.
  if (r_timed && later.origin_ms - r.origin_ms > kOneQuakeOriginMs) return true;
  // Written so that a position that is not a number keeps them apart.
  return !(tesk_util::haversine_km(later.lon, later.lat, r.lon, r.lat) <= kOneQuakeKm);
}

bool is_firm_warning(const EewReport& r) { return r.is_warning && !r.is_assumption; }

std::string cinema_event_key(const EewReport& r) {
  return tesk_util::text::pair_key(eew_sidebar_group_key(r.source), eew_event_key(r));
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
      return detail::same_event_keyed(*k, keys.group_key(k->source), r, group);
    });
    if (!shown) rows.push_back(&r);
  }
  sort_refs_newest_first(rows);
  std::vector<EewSidebarEntry> out;
  for (const EewReport* r : rows) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (same_pair(list[i], *r)) {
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
      return detail::same_event_keyed(*k.report, k.group, *r, group);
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

  // Protection is by (source, event id): every report sharing the pair of a
  // group's current report is kept with it.
  SourceKeys keys;
  const auto current = current_per_group(list, keys);
  std::vector<char> is_protected(list.size(), 0);
  for (std::size_t i = 0; i < list.size(); ++i) {
    is_protected[i] = std::any_of(current.begin(), current.end(),
                                  [&](const EewReport* c) { return same_pair(*c, list[i]); });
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

bool eew_wave_active_spread(const EewReport& r, std::int64_t now_ms,
                            std::span<const MagSpreadPoint> rows, const tesk_util::Clock& clock) {
  if (!is_wave_candidate(r)) return false;
  if (r.origin_ms <= 0) return true;
  if (origin_is_stale(r.origin_ms, clock)) return false;
  const std::int64_t since_origin = saturating_sub(now_ms, r.origin_ms);
  if (since_origin < -kFutureToleranceMs) return false;
  const double elapsed_s = std::max(0.0, static_cast<double>(since_origin) / 1000.0);
  // S waves taken at 4.0 km/s; the limit is stretched by 5 % so the ring
  // fades just past the configured distance rather than short of it.
  return max_s_spread_km(rows, r.magnitude) * 1.05 > elapsed_s * 4.0;
}

}  // namespace tesk_core
