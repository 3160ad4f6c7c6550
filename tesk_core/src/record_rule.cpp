#include "record_rule.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include "list_detail.hpp"
#include "tesk_core/intensity.hpp"
#include "tesk_core/tts.hpp"

// Index
// [SECTION] bounds of the rules
// [SECTION] one quake
// [SECTION] which report the row keeps
// [SECTION] what is said
// [SECTION] the merge

namespace tesk_core::detail {
namespace {

// [SECTION] bounds of the rules

// One quake: one agency's determinations of it differ by seconds; quakes of
// an aftershock sequence follow each other by a minute or two.
constexpr std::int64_t kSameOriginMs = 30'000;
constexpr std::int64_t kMinuteMs = 60'000;
// One quake: how far two located reports' epicentres and magnitudes may lie
// apart.
constexpr double kCloseDegrees = 0.35;
constexpr double kCloseMagnitude = 0.6;
// Nothing new: a report sent again, or relayed by another feed, differs from
// the stored one by no more than how feeds round and write the same values.
constexpr double kRepeatMagnitude = 0.05;
constexpr double kRepeatDepthKm = 0.5;
constexpr double kRepeatDegrees = 0.02;
// A revision: a feed's revision of a quake moves its origin by a few seconds
// at most; two quakes of one list, close in time and place, lie further apart.
constexpr std::int64_t kRevisionShiftMs = 5'000;

// [SECTION] one quake

std::int64_t minute_of(std::int64_t origin_ms) {
  return origin_ms / kMinuteMs - (origin_ms % kMinuteMs < 0 ? 1 : 0);
}

bool same_minute(const EqRecord& a, const EqRecord& b) {
  return a.origin_ms >= 1 && b.origin_ms >= 1 && minute_of(a.origin_ms) == minute_of(b.origin_ms);
}

bool times_match(const EqRecord& k, const EqRecord& n) {
  if (k.origin_ms >= 1 && n.origin_ms >= 1) {
    // A time known to the minute says only that the quake was in it.
    if (k.origin_to_minute || n.origin_to_minute) return same_minute(k, n);
    return within(static_cast<double>(saturating_sub(k.origin_ms, n.origin_ms)), 0.0,
                  static_cast<double>(kSameOriginMs));
  }
  return k.time_text == n.time_text;
}

bool magnitudes_close(const EqRecord& a, const EqRecord& b) {
  if (a.magnitude_unknown || b.magnitude_unknown) return true;
  return within(a.magnitude, b.magnitude, kCloseMagnitude);
}

bool record_newer(const EqRecord& a, const EqRecord& b) {
  return effective_origin(a.origin_ms) > effective_origin(b.origin_ms);
}

void sort_records(std::vector<EqRecord>& records) {
  std::stable_sort(records.begin(), records.end(), record_newer);
}

// How well stored record `k` fits as the quake of new record `n`: none when it
// is another quake; lower is a better fit.
std::optional<std::uint32_t> record_quake_fit(const EqRecord& k, const EqRecord& n) {
  if (!k.quake_number.empty() && !n.quake_number.empty()) {
    if (k.quake_number == n.quake_number) return 0;
    return std::nullopt;
  }
  if (!times_match(k, n) || !magnitudes_close(k, n)) return std::nullopt;
  if (!k.hypocenter_unknown && !n.hypocenter_unknown) {
    if (within(k.lat, n.lat, kCloseDegrees) && within(k.lon, n.lon, kCloseDegrees)) return 0;
    return std::nullopt;
  }
  // Intensities on different scales cannot be weighed against each other.
  if (k.intensity_kind != n.intensity_kind) return std::nullopt;
  if (k.hypocenter_unknown && n.hypocenter_unknown) {
    // Two flashes in one minute with different intensities are two quakes.
    if (k.level == n.level) return 0;
    return std::nullopt;
  }
  const EqRecord& flash = k.hypocenter_unknown ? k : n;
  const EqRecord& located = k.hypocenter_unknown ? n : k;
  const auto apart = static_cast<std::uint32_t>(flash.level > located.level ? flash.level - located.level
                                                                            : located.level - flash.level);
  // A located report without intensities is its minute's flash's quake: the
  // estimate it carries says nothing of how strongly the quake shook. Of
  // several flashes, the one nearest the estimate.
  if (located.intensity_estimated) return 1U + apart;
  // A flash and a located report: the flash is that quake's only when the
  // quake shook at least as strongly as the flash says; a mainshock's flash
  // is never a foreshock's copy. Of several such quakes, the one whose
  // intensity the flash names.
  if (flash.level > located.level) return std::nullopt;
  return 1U + apart;
}

// The stored record of `n`'s quake: among those of `n`'s agency family, the
// best fit, the first in list order among equals; `records.end()` when none.
std::vector<EqRecord>::iterator find_record_quake(std::vector<EqRecord>& records, const EqRecord& n,
                                                  SourceKeys& keys) {
  const auto family = keys.family(n.source);
  auto best = records.end();
  std::uint32_t best_fit = std::numeric_limits<std::uint32_t>::max();
  for (auto it = records.begin(); it != records.end(); ++it) {
    if (keys.family(it->source) != family) continue;
    const auto fit = record_quake_fit(*it, n);
    if (fit && *fit < best_fit) {
      best = it;
      best_fit = *fit;
    }
  }
  return best;
}

// Whether `flash` (no hypocentre) is the flash of the quake `located`
// reports: its minute, its intensity.
bool is_flash_of(const EqRecord& flash, const EqRecord& located) {
  if (!flash.hypocenter_unknown || located.hypocenter_unknown || located.intensity_estimated) return false;
  const auto fit = record_quake_fit(flash, located);
  return fit && *fit == 1 && flash.level == located.level;
}

// Where `coarse` knows its origin only to the minute and `fine` gives the
// seconds within that minute, `coarse` takes `fine`'s time.
void take_finer_time(EqRecord& coarse, const EqRecord& fine) {
  if (!coarse.origin_to_minute || fine.origin_to_minute || !same_minute(coarse, fine)) return;
  coarse.origin_ms = fine.origin_ms;
  coarse.origin_to_minute = false;
  coarse.time_text = fine.time_text;
}

// [SECTION] which report the row keeps

bool record_repeats(const EqRecord& k, const EqRecord& n) {
  if (n.is_automatic != k.is_automatic || n.magnitude_unknown != k.magnitude_unknown ||
      n.hypocenter_unknown != k.hypocenter_unknown || n.depth_unknown != k.depth_unknown ||
      n.intensity_estimated != k.intensity_estimated) {
    return false;
  }
  if (!n.magnitude_unknown && !within(n.magnitude, k.magnitude, kRepeatMagnitude)) return false;
  // Feeds write one intensity differently (P2PQuake "5强", the JMA list "5強"
  // as sent): the same reading is no news.
  if (n.level != k.level || n.place != k.place ||
      intensity::comparable_intensity_text(n.intensity_kind, n.intensity_text) !=
          intensity::comparable_intensity_text(k.intensity_kind, k.intensity_text)) {
    return false;
  }
  if (n.hypocenter_unknown) return true;
  return within(n.depth_km, k.depth_km, kRepeatDepthKm) && within(n.lat, k.lat, kRepeatDegrees) &&
         within(n.lon, k.lon, kRepeatDegrees);
}

bool record_improves(const EqRecord& k, const EqRecord& n) {
  return (!n.is_automatic && k.is_automatic) || (!n.hypocenter_unknown && k.hypocenter_unknown) ||
         (k.magnitude_unknown && !n.magnitude_unknown) ||
         (k.depth_unknown && !n.depth_unknown && !n.hypocenter_unknown);
}

bool record_worse(const EqRecord& k, const EqRecord& n) {
  return (n.is_automatic && !k.is_automatic) || (n.hypocenter_unknown && !k.hypocenter_unknown) ||
         (n.depth_unknown && !k.depth_unknown && !k.hypocenter_unknown);
}

// Whether the row reads `n` rather than `k` (before what the other report
// adds to it).
bool new_report_leads(const EqRecord& k, const EqRecord& n, SourceKeys& keys) {
  if (record_improves(k, n)) return true;
  if (record_worse(k, n)) return false;
  if (k.source == n.source) {
    // A feed's later report of a quake is its revision. Its own issue times
    // say which is later, also when a list sent again brings older reports
    // after newer ones; a feed that gives none sends its revisions in order.
    if (k.issued_ms > 0 && n.issued_ms > 0) return n.issued_ms > k.issued_ms;
    // Without them, an earlier quake's report never takes a later one's
    // row: each list sent again brings both, and the row would change hands
    // at every list.
    const bool seconds_known = k.origin_ms >= 1 && n.origin_ms >= 1 && !k.origin_to_minute && !n.origin_to_minute;
    return !(seconds_known && saturating_sub(k.origin_ms, n.origin_ms) > kRevisionShiftMs);
  }
  const auto pk = keys.priority(k.source);
  const auto pn = keys.priority(n.source);
  if (pk != pn) return pn > pk;
  return n.origin_ms > k.origin_ms;
}

// An intensity observed is never replaced by one estimated from the
// hypocentre: the hypocentre report that follows an intensity flash gives
// no intensities, and an estimate from its magnitude is often lower.
void keep_observed_intensity(EqRecord& row, const EqRecord& other) {
  if (!row.intensity_estimated || other.intensity_estimated || other.level == 0 ||
      other.intensity_kind != row.intensity_kind) {
    return;
  }
  row.intensity_text = other.intensity_text;
  row.level = other.level;
  row.intensity_estimated = false;
}

// The row of `k`'s quake once `n` is taken in.
EqRecord merged_row(const EqRecord& k, const EqRecord& n, SourceKeys& keys) {
  EqRecord row = k;
  if (record_repeats(k, n)) {
    // The same report again: only the seconds it gives are new.
    take_finer_time(row, n);
  } else {
    const bool n_leads = new_report_leads(k, n, keys);
    row = n_leads ? n : k;
    const EqRecord& other = n_leads ? k : n;
    keep_observed_intensity(row, other);
    // A better report known only to the minute keeps the seconds already known.
    take_finer_time(row, other);
  }
  if (k.source == n.source) row.issued_ms = std::max(k.issued_ms, n.issued_ms);
  return row;
}

// [SECTION] what is said

// Whether a record of the quake says what `before` said: the seconds of a
// time known to the minute are no news to say again.
bool says_the_same(const EqRecord& before, EqRecord after) {
  if (before.origin_to_minute != after.origin_to_minute && same_minute(before, after)) {
    after.origin_ms = before.origin_ms;
    after.origin_to_minute = before.origin_to_minute;
  }
  return tts::build_record_tts_script(before) == tts::build_record_tts_script(after);
}

}  // namespace

// [SECTION] the merge

RecordMerge merge_record(std::vector<EqRecord>& records, const EqRecord& n, std::size_t max_rows) {
  SourceKeys keys;
  RecordMerge out;
  const auto k = find_record_quake(records, n, keys);
  if (k == records.end()) {
    out.outcome = RecordOutcome::Added;
    out.stored = n;
    out.said_anew = true;
    records.push_back(n);
    sort_records(records);
    if (records.size() > max_rows) records.resize(max_rows);
  } else {
    EqRecord row = merged_row(*k, n, keys);
    if (row == *k) return out;
    out.outcome = RecordOutcome::Replaced;
    out.said_anew = !says_the_same(*k, row);
    out.merged_away.push_back(std::exchange(*k, row));
    out.stored = std::move(row);
    sort_records(records);
  }
  // A flash stays beside a located report of its minute that shook less (a
  // foreshock); once its quake's report gives the flash's intensity, the
  // flash has nothing more to say.
  const auto family = keys.family(out.stored.source);
  for (auto it = records.begin(); it != records.end();) {
    if (keys.family(it->source) == family && is_flash_of(*it, out.stored)) {
      out.merged_away.push_back(std::move(*it));
      it = records.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

}  // namespace tesk_core::detail
