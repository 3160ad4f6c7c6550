#include "record_rule.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include "list_detail.hpp"
#include "tesk_core/intensity.hpp"
#include "tesk_core/prefecture.hpp"
#include "tesk_core/tts.hpp"

// Index
// [SECTION] bounds of the rules
// [SECTION] one quake
// [SECTION] a flash and its quake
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
// A flash is felt at 3 or more only within a few hundred kilometres of its
// epicentre: offshore quakes felt on the coast lie up to about 250 km out.
constexpr double kFeltReachKm = 300.0;
// Where the flash shook less, only a prefecture next to the epicentre speaks
// for it: a quake's weaker places lie about its epicentre, another quake's
// may lie a prefecture or two away.
constexpr double kNearbyKm = 100.0;
// A flash lists the areas felt at 3 or more; its quake's final report gives
// those places again, revised by a level or two at most.
constexpr std::uint8_t kFlashLeastLevel = 3;
constexpr std::uint8_t kFinalRevisionLevels = 2;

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

// How well stored record `k` fits as the quake of new record `n` where
// neither or both are flashes: none when it is another quake; lower is a
// better fit. A flash and a located report: `flash_fit`.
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
  // Two flashes in one minute with different intensities, or felt in other
  // places, are two quakes.
  if (k.level != n.level) return std::nullopt;
  if (!k.felt.empty() && !n.felt.empty() && k.felt != n.felt) return std::nullopt;
  return 0;
}

// [SECTION] a flash and its quake
//
// A flash gives no hypocentre, only where the quake was felt: the prefectures
// and their intensities. Two quakes flashed in one minute are told apart by
// those places against each located report's place and epicentre, and, for a
// report that gives its own intensities by place (a final), by the places
// both give. A pair counts only where no other flash or located report of the
// minute fits as well: a flash is never the row of two quakes.

std::uint8_t felt_level(const EqRecord& r, std::uint8_t prefecture) {
  for (const FeltPrefecture& f : r.felt) {
    if (f.prefecture == prefecture) return f.level;
  }
  return 0;
}

std::uint8_t strongest_felt(const EqRecord& r) {
  std::uint8_t top = 0;
  for (const FeltPrefecture& f : r.felt) top = std::max(top, f.level);
  return top;
}

std::uint32_t levels_apart(std::uint8_t a, std::uint8_t b) {
  return static_cast<std::uint32_t>(a > b ? a - b : b - a);
}

// `located` gives intensities by place of its own (a final report), not
// only a flash's that it took in.
bool felt_observed(const EqRecord& located) {
  return !located.felt.empty() && !located.intensity_of_flash && !located.intensity_estimated;
}

// The flash against a final report's places: where the flash shook most,
// the final must have observed about as much; then the sum of the
// differences, place by place (a place the final observed at 3 or more that
// the flash left out counts as a difference too).
std::optional<std::uint32_t> points_fit(const EqRecord& flash, const EqRecord& final_report) {
  const std::uint8_t top = strongest_felt(flash);
  const bool shared = std::any_of(flash.felt.begin(), flash.felt.end(), [&](const FeltPrefecture& f) {
    if (f.level != top) return false;
    const std::uint8_t there = felt_level(final_report, f.prefecture);
    return there >= kFlashLeastLevel && there + kFinalRevisionLevels >= top;
  });
  if (!shared) return std::nullopt;
  std::uint32_t apart = 0;
  for (const FeltPrefecture& f : flash.felt) apart += levels_apart(f.level, felt_level(final_report, f.prefecture));
  for (const FeltPrefecture& f : final_report.felt) {
    if (f.level >= kFlashLeastLevel && felt_level(flash, f.prefecture) == 0) {
      apart += f.level - (kFlashLeastLevel - 1U);
    }
  }
  return apart;
}

enum class PlaceTie : std::uint8_t { Unknown, Apart, Nearby, Tied };

// The flash against a located report without intensities by place: tied
// where the prefecture its place names is where the flash shook most, or,
// for a place that names none (offshore, Hokkaido's regions), where the
// epicentre lies within reach of such a prefecture; nearby where it is one
// the flash was felt in less, or lies next to one.
PlaceTie place_tie(const EqRecord& flash, const EqRecord& located) {
  const std::uint8_t top = strongest_felt(flash);
  const std::uint8_t named = prefecture::named_in_place(located.place);
  if (named != prefecture::kNone) {
    const std::uint8_t there = felt_level(flash, named);
    if (there == top) return PlaceTie::Tied;
    if (there > 0) return PlaceTie::Nearby;
  }
  if (!has_position(located.lat, located.lon)) return named != prefecture::kNone ? PlaceTie::Apart : PlaceTie::Unknown;
  PlaceTie tie = PlaceTie::Apart;
  for (const FeltPrefecture& f : flash.felt) {
    const auto km = prefecture::distance_km(f.prefecture, located.lat, located.lon);
    if (!km) continue;
    if (named == prefecture::kNone && f.level == top && *km <= kFeltReachKm) return PlaceTie::Tied;
    if (*km <= kNearbyKm) tie = PlaceTie::Nearby;
  }
  return tie;
}

// How well `flash` fits as the flash of `located`'s quake, before asking
// whether another flash or report fits as well: none when it is another
// quake's; lower is a better fit.
std::optional<std::uint32_t> flash_fit(const EqRecord& flash, const EqRecord& located) {
  if (!flash.hypocenter_unknown || located.hypocenter_unknown) return std::nullopt;
  if (flash.intensity_kind != located.intensity_kind || !times_match(flash, located)) return std::nullopt;
  if (located.intensity_of_flash) {
    // The row holds a flash already: only that flash (or a copy without
    // places of the same intensity) is its.
    if (flash.level != located.level) return std::nullopt;
    if (!flash.felt.empty() && flash.felt != located.felt) return std::nullopt;
    return 0;
  }
  if (!flash.felt.empty()) {
    if (felt_observed(located)) return points_fit(flash, located);
    switch (place_tie(flash, located)) {
      case PlaceTie::Tied:
        return 1;
      case PlaceTie::Nearby:
        return 2;
      case PlaceTie::Apart:
        return std::nullopt;
      case PlaceTie::Unknown:
        break;
    }
  }
  // Nothing tells where the flash was felt: by the intensities alone. An
  // estimate says nothing of how strongly the quake shook; else the flash is
  // the quake's only where the quake shook at least as strongly (a
  // mainshock's flash is never a foreshock's copy), the nearer intensity
  // the better.
  if (located.intensity_estimated) return 1;
  if (flash.level > located.level) return std::nullopt;
  return 1U + levels_apart(flash.level, located.level);
}

// Whether `flash` is the flash of `located`'s quake among `records` (of one
// agency family; either may be a row of it or a new report): it fits, and
// no other flash fits `located`, nor `flash` another located report, as
// well.
bool flash_ties(const EqRecord& flash, const EqRecord& located, const std::vector<EqRecord>& records,
                AgencyFamily family, SourceKeys& keys) {
  const auto fit = flash_fit(flash, located);
  if (!fit) return false;
  for (const EqRecord& other : records) {
    if (&other == &flash || &other == &located || keys.family(other.source) != family) continue;
    if (other.hypocenter_unknown) {
      // The same flash again (another feed's copy) is no rival.
      if (record_quake_fit(other, flash)) continue;
      const auto rival = flash_fit(other, located);
      if (rival && *rival <= *fit) return false;
    } else {
      const auto rival = flash_fit(flash, other);
      if (rival && *rival <= *fit) return false;
    }
  }
  return true;
}

// The stored record of `n`'s quake: among those of `n`'s agency family, the
// best fit, the first in list order among equals; `records.end()` when none.
// A report of the quake itself fits before a flash.
std::vector<EqRecord>::iterator find_record_quake(std::vector<EqRecord>& records, const EqRecord& n,
                                                  SourceKeys& keys) {
  const auto family = keys.family(n.source);
  auto best = records.end();
  std::uint32_t best_fit = std::numeric_limits<std::uint32_t>::max();
  for (auto it = records.begin(); it != records.end(); ++it) {
    if (keys.family(it->source) != family) continue;
    std::optional<std::uint32_t> fit;
    if (it->hypocenter_unknown == n.hypocenter_unknown) {
      fit = record_quake_fit(*it, n);
    } else {
      const EqRecord& flash = n.hypocenter_unknown ? n : *it;
      const EqRecord& located = n.hypocenter_unknown ? *it : n;
      if (flash_ties(flash, located, records, family, keys)) fit = 1U + *flash_fit(flash, located);
    }
    if (fit && *fit < best_fit) {
      best = it;
      best_fit = *fit;
    }
  }
  return best;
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
    // Its number of the quake makes a report that quake's revision however
    // far it moves the origin.
    if (!k.quake_number.empty() && k.quake_number == n.quake_number) return true;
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
  row.felt = other.felt;
  row.intensity_of_flash = other.hypocenter_unknown || other.intensity_of_flash;
}

// The row of `k`'s quake once `n` is taken in.
EqRecord merged_row(const EqRecord& k, const EqRecord& n, SourceKeys& keys) {
  EqRecord row = k;
  const EqRecord* other = &n;
  if (record_repeats(k, n)) {
    // The same report again: only the seconds it gives are new.
    take_finer_time(row, n);
  } else {
    const bool n_leads = new_report_leads(k, n, keys);
    row = n_leads ? n : k;
    other = n_leads ? &k : &n;
    keep_observed_intensity(row, *other);
    // A better report known only to the minute keeps the seconds already known.
    take_finer_time(row, *other);
  }
  // Where the quake was felt stays known when the row's report gives no
  // places: a later flash of the minute is weighed against them.
  if (row.felt.empty() && !other->felt.empty() && !other->hypocenter_unknown) row.felt = other->felt;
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

// The flashes of the minute that the stored report's quake now stands for
// leave the list; a row that gave no intensities takes the flash's. A flash
// that fits another quake of its minute as well stays beside both.
void take_flashes(std::vector<EqRecord>& records, RecordMerge& out, SourceKeys& keys) {
  if (out.stored.hypocenter_unknown) return;
  const auto at = std::find(records.begin(), records.end(), out.stored);
  if (at == records.end()) return;
  auto row = static_cast<std::size_t>(at - records.begin());
  const auto family = keys.family(out.stored.source);
  const EqRecord before = out.stored;
  for (std::size_t i = 0; i < records.size();) {
    const EqRecord& flash = records[i];
    if (!flash.hypocenter_unknown || keys.family(flash.source) != family ||
        !flash_ties(flash, records[row], records, family, keys)) {
      ++i;
      continue;
    }
    keep_observed_intensity(records[row], flash);
    out.merged_away.push_back(std::move(records[i]));
    records.erase(records.begin() + static_cast<std::ptrdiff_t>(i));
    if (i < row) --row;
  }
  if (records[row] == before) return;
  out.stored = records[row];
  if (out.outcome == RecordOutcome::Replaced) out.said_anew = !says_the_same(out.merged_away.front(), out.stored);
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
  take_flashes(records, out, keys);
  return out;
}

}  // namespace tesk_core::detail
