#include "tesk_core/record_rule.hpp"

#include <algorithm>
#include <compare>
#include <iterator>
#include <limits>
#include <numeric>
#include <optional>
#include <utility>

#include "list_detail.hpp"
#include "tesk_core/intensity.hpp"
#include "tesk_core/prefecture.hpp"
#include "tesk_core/tts.hpp"

// Index
// [SECTION] bounds of the rules
// [SECTION] one quake's located reports
// [SECTION] a flash and its quake
// [SECTION] which report leads a row
// [SECTION] deciding a minute
// [SECTION] what is said
// [SECTION] taking a report

namespace tesk_core {
namespace {

using detail::SourceKeys;
using detail::within;

// [SECTION] bounds of the rules

// One quake: one agency's determinations of it differ by seconds; quakes of
// an aftershock sequence follow each other by a minute or two.
constexpr std::int64_t kSameOriginMs = 30'000;
constexpr std::int64_t kMinuteMs = 60'000;
// One quake: how far two located earthquake reports' epicentres and
// magnitudes may lie apart (the early-warning identity rule has its own,
// wider bounds for solutions made seconds after the origin).
constexpr double kRecordQuakeDegrees = 0.35;
constexpr double kRecordQuakeMagnitude = 0.6;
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
// The fit of a flash: where it was felt first, the intensity only between
// equal places (its largest term, 9 levels squared, stays below one step).
constexpr std::uint32_t kPlaceWeight = 100;
// A minute holds a handful of quakes; past these counts the flashes are
// assigned one by one, the best fit first.
constexpr std::size_t kMostFlashesWeighed = 7;
constexpr std::size_t kMostAssignmentsWeighed = 200'000;
// The reports kept: a few per quake of the list (flash, hypocentre, final,
// and each feed's copies). Past this, the oldest quakes' reports go first.
constexpr std::size_t kReportsPerRow = 8;

std::int64_t minute_of(std::int64_t origin_ms) {
  return origin_ms / kMinuteMs - (origin_ms % kMinuteMs < 0 ? 1 : 0);
}

bool same_minute(const EqRecord& a, const EqRecord& b) {
  return a.origin_ms >= 1 && b.origin_ms >= 1 && minute_of(a.origin_ms) == minute_of(b.origin_ms);
}

bool seconds_known(const EqRecord& r) { return r.origin_ms >= 1 && !r.origin_to_minute; }

std::int64_t seconds_apart(const EqRecord& a, const EqRecord& b) {
  return detail::origins_apart(a.origin_ms, b.origin_ms);
}

bool times_match(const EqRecord& k, const EqRecord& n) {
  if (k.origin_ms >= 1 && n.origin_ms >= 1) {
    // A time known to the minute says only that the quake was in it.
    if (k.origin_to_minute || n.origin_to_minute) return same_minute(k, n);
    return seconds_apart(k, n) <= kSameOriginMs;
  }
  return k.time_text == n.time_text;
}

bool numbered_alike(const EqRecord& a, const EqRecord& b) {
  return !a.quake_number.empty() && a.quake_number == b.quake_number;
}

bool numbered_otherwise(const EqRecord& a, const EqRecord& b) {
  return !a.quake_number.empty() && !b.quake_number.empty() && a.quake_number != b.quake_number;
}

bool record_newer(const EqRecord& a, const EqRecord& b) {
  return detail::effective_origin(a.origin_ms) > detail::effective_origin(b.origin_ms);
}

std::uint32_t levels_apart(std::uint8_t a, std::uint8_t b) {
  return static_cast<std::uint32_t>(a > b ? a - b : b - a);
}

// [SECTION] one quake's located reports

// How far apart two located reports lie as one quake (0 for one number);
// none where they cannot be one.
std::optional<double> located_apart(const EqRecord& a, const EqRecord& b) {
  if (numbered_alike(a, b)) return 0.0;
  if (numbered_otherwise(a, b) || !times_match(a, b)) return std::nullopt;
  double apart = 0.0;
  if (!a.magnitude_unknown && !b.magnitude_unknown) {
    if (!within(a.magnitude, b.magnitude, kRecordQuakeMagnitude)) return std::nullopt;
    apart += std::fabs(a.magnitude - b.magnitude) / kRecordQuakeMagnitude;
  }
  if (!within(a.lat, b.lat, kRecordQuakeDegrees) || !within(a.lon, b.lon, kRecordQuakeDegrees)) return std::nullopt;
  apart += (std::fabs(a.lat - b.lat) + std::fabs(a.lon - b.lon)) / kRecordQuakeDegrees;
  if (seconds_known(a) && seconds_known(b)) {
    apart += static_cast<double>(seconds_apart(a, b)) / static_cast<double>(kSameOriginMs);
  }
  return apart;
}

// Two reports that no row may hold together, whatever joins them.
bool never_one_quake(const EqRecord& a, const EqRecord& b) {
  if (numbered_alike(a, b)) return false;
  if (numbered_otherwise(a, b)) return true;
  if (seconds_known(a) && seconds_known(b) && seconds_apart(a, b) > kSameOriginMs) return true;
  // One feed's two observed maximum intensities of a minute it gives no
  // seconds of: two quakes (a feed that gives the seconds tells its
  // revision by them).
  return a.source == b.source && a.origin_to_minute && b.origin_to_minute && !a.intensity_estimated &&
         !b.intensity_estimated && a.level != b.level;
}

// [SECTION] a flash and its quake
//
// A flash gives no hypocentre, only where the quake was felt: the prefectures
// and their intensities. Two quakes flashed in one minute are told apart by
// those places against each located quake's place and epicentre, and, for a
// quake whose final gives its own intensities by place, by the places both
// give.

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

// The flash against a final report's places: where the flash shook most,
// the final must have observed about as much (a level or two either way);
// then the sum of the differences, place by place (a place the final
// observed at 3 or more that the flash left out counts as a difference too).
std::optional<std::uint32_t> points_fit(const EqRecord& flash, const EqRecord& final_report) {
  const std::uint8_t top = strongest_felt(flash);
  const bool shared = std::any_of(flash.felt.begin(), flash.felt.end(), [&](const FeltPrefecture& f) {
    if (f.level != top) return false;
    const std::uint8_t there = felt_level(final_report, f.prefecture);
    return there >= kFlashLeastLevel && levels_apart(there, top) <= kFinalRevisionLevels;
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

// What a minute's located quake offers a flash to be weighed against.
struct LocatedQuake {
  std::vector<const EqRecord*> reports;     // the leading report first
  const EqRecord* lead = nullptr;
  const EqRecord* observed = nullptr;       // the best report that observed the intensity
  const EqRecord* observed_felt = nullptr;  // the best that gives its own intensities by place
};

// How well `flash` fits as `quake`'s flash, lower the better; none where it
// is another quake's.
std::optional<std::uint32_t> flash_fit(const EqRecord& flash, const LocatedQuake& quake) {
  const EqRecord& lead = *quake.lead;
  if (flash.intensity_kind != lead.intensity_kind) return std::nullopt;
  if (std::none_of(quake.reports.begin(), quake.reports.end(),
                   [&](const EqRecord* r) { return times_match(flash, *r); })) {
    return std::nullopt;
  }
  const EqRecord* observed = quake.observed;
  // The intensity the quake is known to have shaken with: observed, else
  // estimated from its hypocentre.
  const std::uint8_t level = observed != nullptr ? observed->level : lead.level;
  // An estimate says little (M5.5 in Noto shook 5強 where it reads 4), but
  // between two flashes the nearer intensity is the likelier.
  const std::uint32_t off = levels_apart(flash.level, level);
  std::uint32_t by_place = 0;
  if (!flash.felt.empty() && quake.observed_felt != nullptr) {
    const auto fit = points_fit(flash, *quake.observed_felt);
    if (!fit) return std::nullopt;
    by_place = *fit;
  } else {
    PlaceTie tie = PlaceTie::Unknown;
    if (!flash.felt.empty()) tie = place_tie(flash, lead);
    switch (tie) {
      case PlaceTie::Tied:
        by_place = 1;
        break;
      case PlaceTie::Nearby:
        by_place = 2;
        break;
      case PlaceTie::Apart:
        return std::nullopt;
      case PlaceTie::Unknown:
        // Nothing tells where the flash was felt: by the intensities alone.
        // A quake that observed its intensity takes only a flash that shook
        // no more strongly (a mainshock's flash is never a foreshock's
        // copy); an estimate says only about how strongly it shook.
        if (observed != nullptr && flash.level > observed->level) return std::nullopt;
        by_place = 1;
        break;
    }
  }
  return by_place * kPlaceWeight + off * off;
}

// Two flashes of two feeds that tell of one quake: the same intensity, and
// the same places where both give them.
bool flash_copies(const EqRecord& a, const EqRecord& b) {
  return a.source != b.source && a.intensity_kind == b.intensity_kind && a.level == b.level &&
         (a.felt.empty() || b.felt.empty() || a.felt == b.felt) && times_match(a, b);
}

// [SECTION] which report leads a row

// Nothing new: a report sent again, or relayed by another feed, differs from
// the one it repeats by no more than how feeds round and write the same
// values.
constexpr double kRepeatMagnitude = 0.05;
constexpr double kRepeatDepthKm = 0.5;
constexpr double kRepeatDegrees = 0.02;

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

// Whether the row reads `n` rather than `k`, of one quake, `n` taken after
// `k`.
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
    if (numbered_alike(k, n)) return true;
    // Without them, an earlier quake's report never takes a later one's
    // row.
    return !(seconds_known(k) && seconds_known(n) && detail::saturating_sub(k.origin_ms, n.origin_ms) > kRevisionShiftMs);
  }
  const auto pk = keys.priority(k.source);
  const auto pn = keys.priority(n.source);
  if (pk != pn) return pn > pk;
  return n.origin_ms > k.origin_ms;
}

struct Member {
  const EqRecord* record;
  std::uint64_t seq;
};

// The report a quake's row reads: its reports weighed as they came, each
// against the one leading so far; one that only repeats it changes nothing.
const Member* leading(std::vector<const Member*> reports, SourceKeys& keys) {
  std::sort(reports.begin(), reports.end(), [](const Member* a, const Member* b) { return a->seq < b->seq; });
  const Member* lead = reports.front();
  for (const Member* m : reports) {
    if (m == lead || record_repeats(*lead->record, *m->record)) continue;
    if (new_report_leads(*lead->record, *m->record, keys)) lead = m;
  }
  return lead;
}

// The others by how much they know: reviewed, located, with magnitude and
// depth, of the higher-priority feed, the later issued.
struct BetterFirst {
  SourceKeys* keys;
  bool operator()(const Member* a, const Member* b) const {
    const auto rank = [this](const Member* m) {
      const EqRecord& r = *m->record;
      return std::make_tuple(!r.is_automatic, !r.hypocenter_unknown, !r.magnitude_unknown, !r.depth_unknown,
                             keys->priority(r.source), r.issued_ms, m->seq);
    };
    return rank(a) > rank(b);
  }
};

// A total order of reports by their content alone: a minute is decided the
// same way whatever order its reports came in.
std::strong_ordering by_content(const EqRecord& a, const EqRecord& b) {
  if (auto c = a.source <=> b.source; c != 0) return c;
  if (auto c = a.quake_number <=> b.quake_number; c != 0) return c;
  if (auto c = a.issued_ms <=> b.issued_ms; c != 0) return c;
  if (auto c = a.origin_ms <=> b.origin_ms; c != 0) return c;
  if (auto c = a.hypocenter_unknown <=> b.hypocenter_unknown; c != 0) return c;
  if (auto c = std::strong_order(a.magnitude, b.magnitude); c != 0) return c;
  if (auto c = std::strong_order(a.lat, b.lat); c != 0) return c;
  if (auto c = std::strong_order(a.lon, b.lon); c != 0) return c;
  if (auto c = std::strong_order(a.depth_km, b.depth_km); c != 0) return c;
  if (auto c = a.level <=> b.level; c != 0) return c;
  if (auto c = a.intensity_text <=> b.intensity_text; c != 0) return c;
  if (auto c = a.place <=> b.place; c != 0) return c;
  if (auto c = a.time_text <=> b.time_text; c != 0) return c;
  if (auto c = a.intensity_estimated <=> b.intensity_estimated; c != 0) return c;
  if (auto c = a.is_automatic <=> b.is_automatic; c != 0) return c;
  if (auto c = a.origin_to_minute <=> b.origin_to_minute; c != 0) return c;
  if (auto c = a.felt.size() <=> b.felt.size(); c != 0) return c;
  for (std::size_t i = 0; i < a.felt.size(); ++i) {
    if (auto c = a.felt[i].prefecture <=> b.felt[i].prefecture; c != 0) return c;
    if (auto c = a.felt[i].level <=> b.felt[i].level; c != 0) return c;
  }
  return std::strong_ordering::equal;
}

// [SECTION] deciding a minute

struct DecidedQuake {
  std::vector<std::uint64_t> reports;
  std::uint64_t lead = 0;
  EqRecord row;
};

struct UnionFind {
  std::vector<std::size_t> parent;
  explicit UnionFind(std::size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), std::size_t{0}); }
  std::size_t find(std::size_t i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
  }
};

// The located reports grouped into quakes: the closest pairs first, never
// two reports that cannot be one quake.
std::vector<std::vector<std::size_t>> group_located(const std::vector<Member>& located) {
  struct ReportPair {
    double apart;
    std::size_t a;
    std::size_t b;
  };
  std::vector<ReportPair> pairs;
  for (std::size_t a = 0; a < located.size(); ++a) {
    for (std::size_t b = a + 1; b < located.size(); ++b) {
      if (auto apart = located_apart(*located[a].record, *located[b].record)) pairs.push_back({*apart, a, b});
    }
  }
  std::stable_sort(pairs.begin(), pairs.end(), [](const ReportPair& x, const ReportPair& y) { return x.apart < y.apart; });
  UnionFind groups(located.size());
  std::vector<std::vector<std::size_t>> members(located.size());
  for (std::size_t i = 0; i < located.size(); ++i) members[i] = {i};
  for (const ReportPair& p : pairs) {
    const std::size_t ga = groups.find(p.a);
    const std::size_t gb = groups.find(p.b);
    if (ga == gb) continue;
    const bool apart = std::any_of(members[ga].begin(), members[ga].end(), [&](std::size_t x) {
      return std::any_of(members[gb].begin(), members[gb].end(),
                         [&](std::size_t y) { return never_one_quake(*located[x].record, *located[y].record); });
    });
    if (apart) continue;
    groups.parent[gb] = ga;
    members[ga].insert(members[ga].end(), members[gb].begin(), members[gb].end());
    members[gb].clear();
  }
  std::vector<std::vector<std::size_t>> out;
  for (std::size_t i = 0; i < located.size(); ++i) {
    if (groups.find(i) == i) {
      std::sort(members[i].begin(), members[i].end());
      out.push_back(std::move(members[i]));
    }
  }
  return out;
}

// The flashes grouped into quakes: each feed's flash is a quake of its own,
// joined by at most one other feed's copy of it.
std::vector<std::vector<std::size_t>> group_flashes(const std::vector<Member>& flashes) {
  std::vector<std::vector<std::size_t>> out;
  std::vector<bool> taken(flashes.size(), false);
  for (std::size_t a = 0; a < flashes.size(); ++a) {
    if (taken[a]) continue;
    std::vector<std::size_t> quake{a};
    taken[a] = true;
    for (std::size_t b = a + 1; b < flashes.size(); ++b) {
      if (taken[b]) continue;
      const bool copy = std::all_of(quake.begin(), quake.end(), [&](std::size_t x) {
        return flash_copies(*flashes[x].record, *flashes[b].record);
      });
      if (copy) {
        quake.push_back(b);
        taken[b] = true;
      }
    }
    out.push_back(std::move(quake));
  }
  return out;
}

// Which located quake each flash quake is, one to one: the most flashes
// placed, then the best total fit. Where the best assignments differ in what
// a located quake would show, that quake takes no flash.
std::vector<std::optional<std::size_t>> assign_flashes(
    const std::vector<std::vector<std::optional<std::uint32_t>>>& fit,
    const std::vector<std::uint32_t>& flash_kind, std::size_t quakes) {
  const std::size_t flashes = fit.size();
  std::vector<std::optional<std::size_t>> out(flashes);
  if (flashes == 0 || quakes == 0) return out;

  std::size_t assignments = 1;
  for (std::size_t f = 0; f < flashes && assignments <= kMostAssignmentsWeighed; ++f) assignments *= quakes + 1;
  if (flashes > kMostFlashesWeighed || assignments > kMostAssignmentsWeighed) {
    // Too many to weigh together: the best fit first, one by one.
    struct FlashPair {
      std::uint32_t fit;
      std::size_t flash;
      std::size_t quake;
    };
    std::vector<FlashPair> pairs;
    for (std::size_t f = 0; f < flashes; ++f) {
      for (std::size_t q = 0; q < quakes; ++q) {
        if (fit[f][q]) pairs.push_back({*fit[f][q], f, q});
      }
    }
    std::stable_sort(pairs.begin(), pairs.end(), [](const FlashPair& a, const FlashPair& b) { return a.fit < b.fit; });
    std::vector<bool> quake_taken(quakes, false);
    for (const FlashPair& p : pairs) {
      if (out[p.flash] || quake_taken[p.quake]) continue;
      out[p.flash] = p.quake;
      quake_taken[p.quake] = true;
    }
    return out;
  }

  // Every assignment, the best ones by place kept: the intensity only
  // breaks ties between them, and only where every flash that fits a quake
  // has one (with fewer quakes than flashes, the intensity of one estimate
  // cannot tell which flash is its).
  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> current(flashes, kNone);
  std::vector<bool> used(quakes, false);
  std::size_t best_placed = 0;
  std::uint64_t best_total = std::numeric_limits<std::uint64_t>::max();
  std::vector<std::pair<std::vector<std::size_t>, std::uint64_t>> best;
  const auto walk = [&](auto&& self, std::size_t f, std::size_t placed, std::uint64_t total,
                        std::uint64_t by_intensity) -> void {
    if (f == flashes) {
      if (placed > best_placed || (placed == best_placed && total < best_total)) {
        best_placed = placed;
        best_total = total;
        best.clear();
      }
      if (placed == best_placed && total == best_total) best.push_back({current, by_intensity});
      return;
    }
    current[f] = kNone;
    self(self, f + 1, placed, total, by_intensity);
    for (std::size_t q = 0; q < quakes; ++q) {
      if (used[q] || !fit[f][q]) continue;
      used[q] = true;
      current[f] = q;
      self(self, f + 1, placed + 1, total + *fit[f][q] / kPlaceWeight, by_intensity + *fit[f][q] % kPlaceWeight);
      used[q] = false;
      current[f] = kNone;
    }
  };
  walk(walk, 0, 0, 0, 0);
  if (best_placed == 0) return out;
  const auto placeable = static_cast<std::size_t>(std::count_if(fit.begin(), fit.end(), [](const auto& row) {
    return std::any_of(row.begin(), row.end(), [](const auto& f) { return f.has_value(); });
  }));
  if (best_placed == placeable) {
    std::uint64_t least = std::numeric_limits<std::uint64_t>::max();
    for (const auto& b : best) least = std::min(least, b.second);
    std::erase_if(best, [&](const auto& b) { return b.second != least; });
  }

  // What each located quake shows in each best assignment: the kind of
  // flash it takes (two flashes alike show the same), or none.
  constexpr std::uint32_t kNoFlash = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> shown(quakes, kNoFlash);
  std::vector<bool> agreed(quakes, true);
  for (std::size_t i = 0; i < best.size(); ++i) {
    std::vector<std::uint32_t> here(quakes, kNoFlash);
    for (std::size_t f = 0; f < flashes; ++f) {
      if (best[i].first[f] != kNone) here[best[i].first[f]] = flash_kind[f];
    }
    for (std::size_t q = 0; q < quakes; ++q) {
      if (i == 0) {
        shown[q] = here[q];
      } else if (shown[q] != here[q]) {
        agreed[q] = false;
      }
    }
  }
  std::vector<bool> flash_taken(flashes, false);
  for (std::size_t q = 0; q < quakes; ++q) {
    if (!agreed[q] || shown[q] == kNoFlash) continue;
    for (std::size_t f = 0; f < flashes; ++f) {
      if (flash_taken[f] || flash_kind[f] != shown[q] || !fit[f][q]) continue;
      flash_taken[f] = true;
      out[f] = q;
      break;
    }
  }
  return out;
}

// Where `row` knows its origin only to the minute and `fine` gives the
// seconds within that minute, `row` takes `fine`'s time.
void take_finer_time(EqRecord& row, const EqRecord& fine) {
  if (!row.origin_to_minute || !seconds_known(fine) || !same_minute(row, fine)) return;
  row.origin_ms = fine.origin_ms;
  row.origin_to_minute = false;
  row.time_text = fine.time_text;
}

// Decides the rows of a minute's reports (of one agency family).
std::vector<DecidedQuake> decide_minute(std::vector<Member> members, SourceKeys& keys) {
  std::sort(members.begin(), members.end(), [](const Member& a, const Member& b) {
    const auto c = by_content(*a.record, *b.record);
    return c != 0 ? c < 0 : a.seq < b.seq;
  });
  // The leading report first, then the others, those that know most first.
  const auto lead_first = [&](std::vector<const Member*>& list) {
    const Member* lead = leading(list, keys);
    std::sort(list.begin(), list.end(), BetterFirst{&keys});
    std::rotate(list.begin(), std::find(list.begin(), list.end(), lead), std::find(list.begin(), list.end(), lead) + 1);
  };

  std::vector<Member> located;
  std::vector<Member> flashes;
  for (const Member& m : members) (m.record->hypocenter_unknown ? flashes : located).push_back(m);

  // Located quakes, each with its reports best first.
  std::vector<std::vector<const Member*>> located_quakes;
  for (const auto& group : group_located(located)) {
    std::vector<const Member*> list;
    for (std::size_t i : group) list.push_back(&located[i]);
    lead_first(list);
    located_quakes.push_back(std::move(list));
  }
  std::vector<LocatedQuake> weighed;
  for (const auto& list : located_quakes) {
    LocatedQuake q;
    for (const Member* m : list) {
      const EqRecord& r = *m->record;
      q.reports.push_back(&r);
      const bool observed = !r.intensity_estimated && r.level > 0;
      if (observed && q.observed == nullptr) q.observed = &r;
      if (observed && !r.felt.empty() && q.observed_felt == nullptr) q.observed_felt = &r;
    }
    q.lead = q.reports.front();
    weighed.push_back(std::move(q));
  }

  // Flash quakes and the located quake each is.
  std::vector<std::vector<const Member*>> flash_quakes;
  for (const auto& group : group_flashes(flashes)) {
    std::vector<const Member*> list;
    for (std::size_t i : group) list.push_back(&flashes[i]);
    lead_first(list);
    flash_quakes.push_back(std::move(list));
  }
  std::vector<std::vector<std::optional<std::uint32_t>>> fit(flash_quakes.size(),
                                                             std::vector<std::optional<std::uint32_t>>(weighed.size()));
  std::vector<std::uint32_t> flash_kind(flash_quakes.size());
  for (std::size_t f = 0; f < flash_quakes.size(); ++f) {
    for (std::size_t q = 0; q < weighed.size(); ++q) {
      for (const Member* m : flash_quakes[f]) {
        const auto one = flash_fit(*m->record, weighed[q]);
        if (one && (!fit[f][q] || *one < *fit[f][q])) fit[f][q] = one;
      }
    }
    // Flashes alike (the same intensity and places) show the same.
    const EqRecord& lead = *flash_quakes[f].front()->record;
    flash_kind[f] = static_cast<std::uint32_t>(f);
    for (std::size_t g = 0; g < f; ++g) {
      const EqRecord& other = *flash_quakes[g].front()->record;
      if (other.level == lead.level && other.felt == lead.felt && other.intensity_text == lead.intensity_text) {
        flash_kind[f] = flash_kind[g];
        break;
      }
    }
  }
  const auto assigned = assign_flashes(fit, flash_kind, weighed.size());

  std::vector<DecidedQuake> out;
  for (std::size_t q = 0; q < located_quakes.size(); ++q) {
    const auto& list = located_quakes[q];
    DecidedQuake d;
    for (const Member* m : list) d.reports.push_back(m->seq);
    const std::vector<const Member*>* flash = nullptr;
    for (std::size_t f = 0; f < flash_quakes.size(); ++f) {
      if (assigned[f] == q) flash = &flash_quakes[f];
    }
    // The flash leads only where it improves on every located report (a
    // reviewed flash beside an automatic determination).
    const Member* lead = list.front();
    if (flash != nullptr) {
      for (const Member* m : *flash) d.reports.push_back(m->seq);
      std::vector<const Member*> all = list;
      all.insert(all.end(), flash->begin(), flash->end());
      lead = leading(all, keys);
    }
    d.lead = lead->seq;
    d.row = *lead->record;
    // An intensity observed is never replaced by one estimated from the
    // hypocentre: the hypocentre report that follows an intensity flash
    // gives no intensities, and an estimate from its magnitude is often lower.
    if (d.row.intensity_estimated) {
      const EqRecord* observed = weighed[q].observed;
      const bool from_flash = observed == nullptr && flash != nullptr;
      if (from_flash) observed = flash->front()->record;
      if (observed != nullptr && observed->intensity_kind == d.row.intensity_kind) {
        d.row.intensity_text = observed->intensity_text;
        d.row.level = observed->level;
        d.row.intensity_estimated = false;
        d.row.felt = observed->felt;
        d.row.intensity_of_flash = from_flash;
        if (from_flash && d.row.felt.empty()) {
          for (const Member* m : *flash) {
            if (!m->record->felt.empty()) {
              d.row.felt = m->record->felt;
              break;
            }
          }
        }
      }
    }
    for (const Member* m : list) {
      if (d.row.felt.empty() && !m->record->intensity_estimated) d.row.felt = m->record->felt;
      take_finer_time(d.row, *m->record);
    }
    out.push_back(std::move(d));
  }
  for (std::size_t f = 0; f < flash_quakes.size(); ++f) {
    if (assigned[f]) continue;
    const auto& list = flash_quakes[f];
    DecidedQuake d;
    for (const Member* m : list) d.reports.push_back(m->seq);
    d.lead = list.front()->seq;
    d.row = *list.front()->record;
    for (const Member* m : list) {
      if (d.row.felt.empty()) d.row.felt = m->record->felt;
      take_finer_time(d.row, *m->record);
    }
    out.push_back(std::move(d));
  }
  // Rows of one minute whose seconds are not known keep one order: by their
  // content, not by when their reports came.
  std::stable_sort(out.begin(), out.end(), [](const DecidedQuake& a, const DecidedQuake& b) {
    if (record_newer(a.row, b.row) || record_newer(b.row, a.row)) return record_newer(a.row, b.row);
    return by_content(a.row, b.row) < 0;
  });
  return out;
}

// [SECTION] what is said

// What a row says, without the seconds: a time known to the minute gaining
// its seconds is no news to say again.
std::string said_of(const EqRecord& row) {
  EqRecord minute = row;
  if (minute.origin_ms >= 1 && !minute.origin_to_minute) {
    minute.origin_ms = minute_of(minute.origin_ms) * kMinuteMs;
    minute.origin_to_minute = true;
  }
  return tts::build_record_tts_script(minute);
}

// One report, as the feed sent it: a feed's item again, or the JMA list's
// item under its `EventID` (its next version replaces it).
bool same_report(const EqRecord& a, const EqRecord& b) {
  if (a.source != b.source) return false;
  if (!a.quake_number.empty() || !b.quake_number.empty()) return a.quake_number == b.quake_number;
  return a == b;
}

}  // namespace

// [SECTION] taking a report

void RecordReports::link_changed(std::string_view link, LinkState state) {
  if (link != "p2p" && link != "p2pquake") return;
  // The poll says it is connecting only before its first request.
  if (state == LinkState::Connecting) p2p_answer_ = Answer::Awaited;
  if (state == LinkState::Connected) p2p_answer_ = Answer::Taken;
}

bool RecordReports::first_answer(const EqRecord& report) const {
  return p2p_answer_ == Answer::Awaited && report.source == "p2pquake";
}

RecordsDecided RecordReports::take(std::vector<EqRecord>& rows, std::vector<EqRecord>& to_say, const EqRecord& n,
                                   std::size_t max_rows, const std::function<bool(const EqRecord&)>& may_say) {
  RecordsDecided out;
  SourceKeys keys;
  // A row that left the list by other hands (the list cleared) takes its
  // quake's reports with it: they are news again when they come again.
  {
    std::vector<bool> claimed(rows.size(), false);
    std::vector<std::uint64_t> gone;
    std::erase_if(quakes_, [&](const Quake& q) {
      for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!claimed[i] && rows[i] == q.row) {
          claimed[i] = true;
          return false;
        }
      }
      gone.insert(gone.end(), q.reports.begin(), q.reports.end());
      return true;
    });
    std::erase_if(reports_, [&](const Report& r) { return std::find(gone.begin(), gone.end(), r.seq) != gone.end(); });
  }
  const auto seq_of = [&](const EqRecord& r) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < reports_.size(); ++i) {
      if (same_report(reports_[i].record, r)) return i;
    }
    return std::nullopt;
  };
  std::uint64_t taken_seq = next_seq_++;
  if (const auto kept = seq_of(n)) {
    Report& report = reports_[*kept];
    if (report.record == n) return out;
    // The list's next version of its item: the same report slot, its quake's
    // memory kept.
    report.record = n;
    for (Report& other : reports_) {
      for (Report::Said& said : other.said) std::replace(said.flashes.begin(), said.flashes.end(), report.seq, taken_seq);
    }
    for (Quake& q : quakes_) {
      for (std::uint64_t& s : q.reports) {
        if (s == report.seq) s = taken_seq;
      }
      if (q.lead == report.seq) q.lead = taken_seq;
    }
    report.seq = taken_seq;
  } else {
    reports_.push_back({n, taken_seq, {}});
  }
  out.news = true;

  // The minute: every report of the family that a report of it may be one
  // quake with, and every report of a quake of it.
  const auto family = keys.family(n.source);
  std::vector<bool> in_minute(reports_.size(), false);
  std::vector<std::size_t> open;
  for (std::size_t i = 0; i < reports_.size(); ++i) {
    if (reports_[i].seq == taken_seq) {
      in_minute[i] = true;
      open.push_back(i);
    }
  }
  const auto index_of_seq = [&](std::uint64_t seq) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < reports_.size(); ++i) {
      if (reports_[i].seq == seq) return i;
    }
    return std::nullopt;
  };
  std::vector<bool> quake_in_minute(quakes_.size(), false);
  while (!open.empty()) {
    const std::size_t at = open.back();
    open.pop_back();
    const EqRecord& r = reports_[at].record;
    for (std::size_t i = 0; i < reports_.size(); ++i) {
      if (in_minute[i] || keys.family(reports_[i].record.source) != family) continue;
      const EqRecord& other = reports_[i].record;
      if (times_match(r, other) || numbered_alike(r, other)) {
        in_minute[i] = true;
        open.push_back(i);
      }
    }
    for (std::size_t q = 0; q < quakes_.size(); ++q) {
      if (quake_in_minute[q]) continue;
      const auto& members = quakes_[q].reports;
      if (std::find(members.begin(), members.end(), reports_[at].seq) == members.end()) continue;
      quake_in_minute[q] = true;
      for (std::uint64_t seq : members) {
        const auto i = index_of_seq(seq);
        if (i && !in_minute[*i]) {
          in_minute[*i] = true;
          open.push_back(*i);
        }
      }
    }
  }

  // The minute's rows as they were leave the list.
  std::vector<Quake> before;
  for (std::size_t q = quakes_.size(); q-- > 0;) {
    if (!quake_in_minute[q]) continue;
    const auto row = std::find(rows.begin(), rows.end(), quakes_[q].row);
    if (row != rows.end()) rows.erase(row);
    before.push_back(std::move(quakes_[q]));
    quakes_.erase(quakes_.begin() + static_cast<std::ptrdiff_t>(q));
  }

  // Decided again, from every report of the minute.
  std::vector<Member> members;
  for (std::size_t i = 0; i < reports_.size(); ++i) {
    if (in_minute[i]) members.push_back({&reports_[i].record, reports_[i].seq});
  }
  std::vector<DecidedQuake> decided = decide_minute(std::move(members), keys);
  const std::size_t first_new = quakes_.size();
  for (DecidedQuake& d : decided) {
    rows.push_back(d.row);
    quakes_.push_back({std::move(d.reports), d.lead, std::move(d.row)});
  }
  std::stable_sort(rows.begin(), rows.end(), record_newer);

  // The list keeps its newest rows; the reports of a quake whose row fell
  // off go with it.
  if (rows.size() > max_rows) rows.resize(max_rows);
  std::vector<bool> claimed(rows.size(), false);
  std::vector<bool> listed(quakes_.size(), false);
  for (std::size_t q = 0; q < quakes_.size(); ++q) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (!claimed[i] && rows[i] == quakes_[q].row) {
        claimed[i] = true;
        listed[q] = true;
        break;
      }
    }
  }

  // A row of the minute still waiting to be said is withdrawn: its quake
  // is said as its row reads now, and the text withdrawn was never said.
  for (const Quake& was : before) {
    if (std::erase(to_say, was.row) == 0) continue;
    const std::string text = said_of(was.row);
    for (std::uint64_t seq : was.reports) {
      const auto i = index_of_seq(seq);
      if (!i) continue;
      // Only its newest turn: the same text said before stays said.
      auto& said = reports_[*i].said;
      const auto newest =
          std::find_if(said.rbegin(), said.rend(), [&](const Report::Said& s) { return s.text == text; });
      if (newest != said.rend()) said.erase(std::next(newest).base());
    }
  }
  // What is said: a row whose text no text said of its quake matches, or
  // one whose text is not the last said where that last one was wrong or
  // less: said with a flash that is another quake's now, or an estimate
  // where the row observed.
  for (std::size_t q = first_new; q < quakes_.size(); ++q) {
    if (!listed[q]) continue;
    const auto& of_quake = quakes_[q].reports;
    const std::string text = said_of(quakes_[q].row);
    bool said_before = false;
    const Report::Said* last = nullptr;
    for (std::uint64_t seq : of_quake) {
      const auto i = index_of_seq(seq);
      if (!i) continue;
      for (const Report::Said& s : reports_[*i].said) {
        if (s.text == text) said_before = true;
        if (last == nullptr || s.turn > last->turn) last = &s;
      }
    }
    const bool flash_gone =
        last != nullptr && std::any_of(last->flashes.begin(), last->flashes.end(), [&](std::uint64_t seq) {
          return std::find(of_quake.begin(), of_quake.end(), seq) == of_quake.end();
        });
    const EqRecord& row = quakes_[q].row;
    const bool estimated = row.intensity_estimated && !row.hypocenter_unknown;
    const bool observed_after_estimate = last != nullptr && last->estimated && !estimated;
    if (last != nullptr && last->text == text) continue;
    if (said_before && !flash_gone && !observed_after_estimate) continue;
    // Shown, not said: the text counts as said all the same.
    Report::Said entry{next_said_++, text, {}, estimated};
    for (std::uint64_t seq : of_quake) {
      const auto i = index_of_seq(seq);
      if (i && reports_[*i].record.hypocenter_unknown) entry.flashes.push_back(seq);
    }
    for (std::uint64_t seq : of_quake) {
      if (const auto i = index_of_seq(seq)) reports_[*i].said.push_back(entry);
    }
    if (!may_say(quakes_[q].row)) continue;
    to_say.push_back(quakes_[q].row);
    out.said.push_back(quakes_[q].row);
  }
  std::stable_sort(out.said.begin(), out.said.end(), record_newer);

  // Each row as it was, and where its quake reads now: the quake of the
  // report that led it.
  for (Quake& was : before) {
    std::optional<EqRecord> now;
    for (std::size_t q = first_new; q < quakes_.size(); ++q) {
      const auto& of_quake = quakes_[q].reports;
      if (listed[q] && std::find(of_quake.begin(), of_quake.end(), was.lead) != of_quake.end()) now = quakes_[q].row;
    }
    if (now && *now == was.row) continue;
    out.moved.push_back({std::move(was.row), std::move(now)});
  }

  // The quakes no longer listed, and their reports.
  std::vector<std::uint64_t> dropped;
  for (std::size_t q = quakes_.size(); q-- > 0;) {
    if (listed[q]) continue;
    dropped.insert(dropped.end(), quakes_[q].reports.begin(), quakes_[q].reports.end());
    quakes_.erase(quakes_.begin() + static_cast<std::ptrdiff_t>(q));
  }
  std::erase_if(reports_, [&](const Report& r) {
    return std::find(dropped.begin(), dropped.end(), r.seq) != dropped.end();
  });
  // A bound of its own besides the list's: the oldest quakes' reports first.
  const std::size_t most = max_rows * kReportsPerRow;
  while (reports_.size() > most && !quakes_.empty()) {
    const auto oldest = std::min_element(quakes_.begin(), quakes_.end(), [](const Quake& a, const Quake& b) {
      return record_newer(b.row, a.row);
    });
    const std::vector<std::uint64_t> gone = oldest->reports;
    quakes_.erase(oldest);
    std::erase_if(reports_, [&](const Report& r) { return std::find(gone.begin(), gone.end(), r.seq) != gone.end(); });
  }
  return out;
}

}  // namespace tesk_core
