#include "tesk_core/quake_identity.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "list_detail.hpp"
#include "source_keys.hpp"
#include "tesk_core/agency.hpp"
#include "tesk_util/geo.hpp"
#include "tesk_util/text.hpp"

// Index
// [SECTION] id forms
// [SECTION] per-quake numbers
// [SECTION] the rule
// [SECTION] the store's memory

namespace tesk_core {

// [SECTION] id forms

namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The source text as the agency families read it: trimmed, ASCII lower
// case, "-" for "_". One feed whatever the letter case.
std::string feed_key(std::string_view source) {
  std::string out(tesk_util::text::trim(source));
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '_') c = '-';
  }
  return out;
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

// CWA numbers its warnings per quake: the ROC year and a four-digit count
// ("1130584"), in every feed that relays them.
bool is_cwa_number(std::string_view id) { return id.size() == 7 && all_digits(id); }

// The Chinese networks number a quake by the minute or second it struck and
// a count: CENC "202507152247.0001", Sichuan "20241204235427.0001", Fujian
// and Chongqing "20241027182139". A message counter or another form is no
// such number.
bool is_dated_event_number(std::string_view id) {
  const std::size_t dot = id.find('.');
  const std::string_view stamp = id.substr(0, dot);
  if (stamp.size() < 12 || stamp.size() > 14 || !all_digits(stamp)) return false;
  return dot == std::string_view::npos || all_digits(id.substr(dot + 1));
}

// A dated number written one way: the count after the dot without its
// leading zeros (one feed's "0001" is another's "1").
std::string dated_number(std::string_view id) {
  const std::size_t dot = id.find('.');
  if (dot == std::string_view::npos) return std::string(id);
  std::string_view count = id.substr(dot + 1);
  while (count.size() > 1 && count.front() == '0') count.remove_prefix(1);
  std::string out(id.substr(0, dot));
  out += '.';
  out += count;
  return out;
}

// The part of a report-numbered id that names the event: the Wolfx
// provincial feeds write the report number after the event's own number
// (Sichuan "20241204235427.0001_1", Fujian "20241027182139_1", then "_2",
// "_3"). The id itself for another form.
std::string_view without_report_number(std::string_view id) {
  const std::size_t cut = id.rfind('_');
  if (cut == std::string_view::npos || cut == 0) return id;
  const std::string_view number = id.substr(cut + 1);
  if (number.size() > 4 || !all_digits(number)) return id;
  return id.substr(0, cut);
}

QuakeNumber own_number_of_feed(std::string_view source, std::string_view number) {
  return QuakeNumber{"feed:" + feed_key(source), std::string(number)};
}

bool is_dated_numbering(std::string_view numbering) {
  return numbering == "cenc" || numbering.starts_with("cea-pr:");
}

// Whether two numbers of one numbering name one quake. Unknown where the
// forms cannot tell: then what the reports say decides. At the minute only
// where the two agree in all they carry but neither carries the second: two
// quakes of one minute carry one minute, and the own service writes them
// one count too ("…hhmm.0001" for both), so such a match names one quake
// only where the solutions agree.
enum class NumberMatch : std::uint8_t { Same, Different, Unknown, AtTheMinute };

// The digits of a dated number that carry the second.
constexpr std::size_t kStampToTheSecond = 14;

// The Sichuan network's number reaches Wolfx to the second
// ("20241204235427.0001") and the own service to the minute
// ("202412042354.0001"): a dated number is compared in the digits both
// forms carry, and by its count. One without a count cannot be told from
// one with it.
NumberMatch match_numbers(const QuakeNumber& known, const QuakeNumber& n) {
  if (!is_dated_numbering(known.numbering)) return known.number == n.number ? NumberMatch::Same : NumberMatch::Different;
  const auto split = [](std::string_view number) {
    const std::size_t dot = number.find('.');
    return std::pair{number.substr(0, dot),
                     dot == std::string_view::npos ? std::optional<std::string_view>{} : number.substr(dot + 1)};
  };
  const auto [stamp_a, count_a] = split(known.number);
  const auto [stamp_b, count_b] = split(n.number);
  const std::size_t digits = std::min(stamp_a.size(), stamp_b.size());
  if (stamp_a.substr(0, digits) != stamp_b.substr(0, digits)) return NumberMatch::Different;
  if (count_a.has_value() != count_b.has_value()) return NumberMatch::Unknown;
  if (count_a && *count_a != *count_b) return NumberMatch::Different;
  return digits >= kStampToTheSecond ? NumberMatch::Same : NumberMatch::AtTheMinute;
}

}  // namespace

bool is_placeholder_event_id(std::string_view id) {
  id = tesk_util::text::trim(id);
  return id.empty() || id == "\u2014" || id == "wolfx-unknown" || id.starts_with("anon:") ||
         id.starts_with("station:") || id.starts_with("record:");
}

// [SECTION] per-quake numbers

namespace {

std::optional<QuakeNumber> quake_number(const EewReport& r, std::string_view group) {
  const std::string_view agency_id = tesk_util::text::trim(r.agency_event_id);
  const std::string_view id = tesk_util::text::trim(r.event_id);
  const bool id_real = !is_placeholder_event_id(id);
  const bool agency_id_real = !is_placeholder_event_id(agency_id);
  if (group == "jma") {
    for (const std::string_view candidate : {agency_id, id}) {
      if (is_jma_event_number(candidate)) return QuakeNumber{"jma", std::string(candidate)};
    }
  }
  if (group == "cwa") {
    for (const std::string_view candidate : {agency_id, id}) {
      if (is_cwa_number(candidate)) return QuakeNumber{"cwa", std::string(candidate)};
    }
  }
  if (group == "gq") {
    for (const std::string_view candidate : {agency_id, id}) {
      if (is_uuid(candidate)) return QuakeNumber{"gq", tesk_util::text::ascii_lower(candidate)};
    }
  }
  const std::string source_key = feed_key(r.source);
  // A provincial network's number, from Wolfx (the report number after it)
  // or from the own service (its `eventId`, beside the service's own id).
  if (const auto province = agency::cea_pr_province(r.source); province && !province->empty()) {
    const bool wolfx = source_key.starts_with("wolfx-");
    for (const std::string_view candidate : {agency_id, wolfx ? id : std::string_view{}}) {
      const std::string_view base = without_report_number(candidate);
      if (is_dated_event_number(base)) return QuakeNumber{"cea-pr:" + *province, dated_number(base)};
    }
    if (agency_id_real) return own_number_of_feed(r.source, without_report_number(agency_id));
    // Wolfx writes the report number after every id of its provincial feeds.
    if (wolfx && id_real && without_report_number(id).size() != id.size()) {
      return own_number_of_feed(r.source, without_report_number(id));
    }
    return std::nullopt;
  }
  // CENC's number: the Wolfx CENC feed's id, the own service's `eventId`.
  // The national feed writes no report number into its ids.
  if (group == "cea") {
    if (is_dated_event_number(agency_id)) return QuakeNumber{"cenc", dated_number(agency_id)};
    if (source_key == "wolfx-cea" && is_dated_event_number(id)) return QuakeNumber{"cenc", dated_number(id)};
  }
  // An agency's number in a form not known: it names the quake in its feed.
  if (agency_id_real) return own_number_of_feed(r.source, agency_id);
  if (group == "cwa" && all_digits(id)) return own_number_of_feed(r.source, id);
  return std::nullopt;
}

// [SECTION] the rule

// In the order the store prefers them when a report fits several quakes.
enum class Identity : std::uint8_t {
  NamedById,        // its feed gave the quake this id
  Named,            // the same number of one numbering
  CountedAtMinute,  // the same number to the minute, and its count goes on the quake's (`by_count`)
  CloseAtMinute,    // the same number to the minute, its count unknown to the quake, and close
  Counted,          // no number tells; its count goes on the quake's
  Close,            // nothing names it, its count tells nothing; close in time, place and size
  Other,            // another quake
};

// How a report fits a stored quake, and, among quakes it fits alike, how
// far in km it lies from the solution it was measured against (smaller is
// nearer) and, for its feed's next count, how many counts it steps on.
// Quakes that fit only as close are taken in list order, not by distance.
struct Fit {
  Identity identity = Identity::Other;
  double apart_km = 0;
  std::uint32_t step = 0;
};

const QuakeIdentities::FeedCount* feed_of(const QuakeIdentities::Quake& q, std::string_view feed) {
  const auto it = std::find_if(q.feeds.begin(), q.feeds.end(),
                               [&](const QuakeIdentities::FeedCount& f) { return f.feed == feed; });
  return it == q.feeds.end() ? nullptr : &*it;
}

const QuakeIdentities::CountSeen* count_of(const QuakeIdentities::Quake& q, std::uint32_t count) {
  const auto it = std::find_if(q.counts.begin(), q.counts.end(),
                               [&](const QuakeIdentities::CountSeen& c) { return c.count == count; });
  return it == q.counts.end() ? nullptr : &*it;
}

// What the rule reads of a new report besides the report itself.
struct Arriving {
  const EewReport& report;
  std::string_view group;  // agency group key
  std::string feed;        // `feed_key` of its source
  std::optional<QuakeNumber> number;
  // Its feed names its quakes: by an id or by a number. Then the report
  // count alone tells a revision from the next quake; without either,
  // distance bounds what a revision may be.
  bool named = false;
};

Arriving arriving(const EewReport& n, std::string_view group) {
  Arriving a{n, group, feed_key(n.source), quake_number(n, group)};
  a.named = a.number.has_value() || !is_placeholder_event_id(n.event_id);
  return a;
}

// Great-circle km between two solutions; a position that is not a number
// lies infinitely far, so that it never wins a choice by distance.
double km_apart(double lat_a, double lon_a, double lat_b, double lon_b) {
  const double km = tesk_util::haversine_km(lon_a, lat_a, lon_b, lat_b);
  return std::isnan(km) ? std::numeric_limits<double>::infinity() : km;
}

// Whether the arriving report, without an id, moves from its own feed's
// latest solution of the quake `q` as that feed's next revision may: a
// higher number than that feed sent of it, within what a revision may move.
// Its distance from that solution, in km; none when it is no revision.
std::optional<double> revises(const QuakeIdentities::Quake& q, const Arriving& a) {
  const EewReport& n = a.report;
  const auto* seen = feed_of(q, a.feed);
  if (seen == nullptr || n.serial <= seen->top_serial) return std::nullopt;
  if (seen->top_origin_ms <= 0 || n.origin_ms <= 0) return std::nullopt;
  if (detail::origins_apart(seen->top_origin_ms, n.origin_ms) > kRevisionMoveOriginMs) return std::nullopt;
  if (!has_position(seen->top_lat, seen->top_lon) || !has_position(n.lat, n.lon)) return std::nullopt;
  const double km = tesk_util::haversine_km(seen->top_lon, seen->top_lat, n.lon, n.lat);
  // Written so that a position that is not a number is no revision.
  if (!(km <= kRevisionMoveKm)) return std::nullopt;
  const bool near = detail::within(seen->top_lat, n.lat, kCloseDegrees) &&
                    detail::within(seen->top_lon, n.lon, kCloseDegrees);
  if (!near && n.origin_ms - seen->top_origin_ms >= kNextQuakeAfterMs) return std::nullopt;
  return km;
}

// What the report count of a report its feed names says of the quake `q`,
// before any distance: its feed's next count of `q` is `q`'s revision,
// however far it moves where a number ties it to `q` (`counted_alike`),
// and within what a revision may move (`kRevisionMoveOriginMs`,
// `kRevisionMoveKm`) under ids that change with each message; a count `q` has seen is a copy of that report where
// it says what the report said (`kCopyOriginMs`, `kCopyKm`); a count its
// feed has passed on `q` is another quake's (count 1 starts a quake). A
// count `q` has seen that says something else is another quake's report
// where the count can be read against `q`'s (`counted_alike`: the same
// numbering, or the same feed); from another feed under ids that say
// nothing of `q`'s, its count is that feed's own, and closeness decides.
// None where the count says nothing of `q`.
std::optional<Fit> by_count(const QuakeIdentities::Quake& q, const Arriving& a, bool counted_alike) {
  const EewReport& n = a.report;
  const auto* seen = feed_of(q, a.feed);
  if (seen != nullptr && n.serial > seen->top_serial) {
    const double km = km_apart(seen->top_lat, seen->top_lon, n.lat, n.lon);
    // Under ids that change with each message and no number, only what a
    // revision may move ties the count to the quake.
    const bool tied = counted_alike || (seen->top_origin_ms > 0 && n.origin_ms > 0 &&
                                        detail::origins_apart(seen->top_origin_ms, n.origin_ms) <= kRevisionMoveOriginMs &&
                                        km <= kRevisionMoveKm);
    if (tied) return Fit{Identity::Counted, km, n.serial - seen->top_serial};
    return std::nullopt;
  }
  if (const auto* said = count_of(q, n.serial)) {
    const bool copy = said->origin_ms > 0 && n.origin_ms > 0 &&
                      detail::origins_apart(said->origin_ms, n.origin_ms) <= kCopyOriginMs &&
                      km_apart(said->lat, said->lon, n.lat, n.lon) <= kCopyKm;
    if (copy) return Fit{Identity::Counted, km_apart(said->lat, said->lon, n.lat, n.lon)};
    if (counted_alike || seen != nullptr) return Fit{};
    return std::nullopt;
  }
  if (seen != nullptr) return Fit{};
  return std::nullopt;
}

// Whether `n` is close to the stored report `k` of the quake `q` by the rule
// for reports nothing names alike.
bool close_to(const EewReport& k, const QuakeIdentities::Quake& q, const Arriving& a) {
  const EewReport& n = a.report;
  if (k.origin_ms <= 0 || n.origin_ms <= 0) return false;
  if (detail::origins_apart(k.origin_ms, n.origin_ms) > kCloseOriginMs) return false;
  // Report numbers are each feed's own count: only n's own feed's numbers
  // can show a count starting again. A higher number is a revision,
  // wherever it moves the origin.
  if (const auto* seen = feed_of(q, a.feed);
      seen != nullptr && n.serial < seen->top_serial && seen->latest_origin_ms > 0 &&
      n.origin_ms - seen->latest_origin_ms >= kReportCountRestartMs) {
    return false;
  }
  // Written so that a NaN anywhere makes the reports different.
  return detail::within(k.magnitude, n.magnitude, kCloseMagnitude) && detail::within(k.lat, n.lat, kCloseDegrees) &&
         detail::within(k.lon, n.lon, kCloseDegrees);
}

// `k` is the stored report of the quake `q` knows, of group `k_group`.
Fit identify(const EewReport& k, std::string_view k_group, const QuakeIdentities::Quake& q, const Arriving& a) {
  if (k_group != a.group) return {};
  const EewReport& n = a.report;
  const std::optional<QuakeNumber>& n_number = a.number;
  const std::string_view id_n = tesk_util::text::trim(n.event_id);
  if (!is_placeholder_event_id(id_n)) {
    if (tesk_util::text::trim(k.event_id) == id_n) return {Identity::NamedById};
    const auto* seen = feed_of(q, a.feed);
    if (seen != nullptr && std::find(seen->ids.begin(), seen->ids.end(), id_n) != seen->ids.end()) {
      return {Identity::NamedById};
    }
  }
  // Within one numbering the numbers decide where they carry the second;
  // to the minute (two quakes of one minute carry one), the count.
  bool counted_alike = false;
  if (n_number) {
    const auto known = std::find_if(q.numbers.begin(), q.numbers.end(),
                                    [&](const QuakeNumber& x) { return x.numbering == n_number->numbering; });
    if (known != q.numbers.end()) {
      switch (match_numbers(*known, *n_number)) {
        case NumberMatch::Same: return {Identity::Named};
        case NumberMatch::Different: return {};
        case NumberMatch::AtTheMinute: {
          if (const auto fit = by_count(q, a, true)) {
            if (fit->identity == Identity::Other) return {};
            return {Identity::CountedAtMinute, fit->apart_km, fit->step};
          }
          if (close_to(k, q, a)) return {Identity::CloseAtMinute, km_apart(k.lat, k.lon, n.lat, n.lon)};
          return {};
        }
        case NumberMatch::Unknown: counted_alike = true; break;
      }
    }
  }
  if (a.named) {
    if (const auto fit = by_count(q, a, counted_alike)) return *fit;
  } else if (const auto km = revises(q, a)) {
    return {Identity::Counted, *km, n.serial - feed_of(q, a.feed)->top_serial};
  }
  return close_to(k, q, a) ? Fit{Identity::Close} : Fit{};
}

// `finer` allows a number known to the minute to take the seconds `n`
// gives: never where another quake is known by them.
void note(QuakeIdentities::Quake& q, const EewReport& n, std::optional<QuakeNumber> number, bool finer = true) {
  if (number) {
    const auto known = std::find_if(q.numbers.begin(), q.numbers.end(),
                                    [&](const QuakeNumber& x) { return x.numbering == number->numbering; });
    if (known == q.numbers.end()) {
      // The first number a numbering gave the quake stays: a report under
      // another number of it is never taken as this quake's.
      q.numbers.push_back(std::move(*number));
    } else if (finer && match_numbers(*known, *number) == NumberMatch::AtTheMinute &&
               number->number.size() > known->number.size()) {
      // The same number to the second where it was known to the minute:
      // a second quake in that minute is then told apart by its second.
      *known = std::move(*number);
    }
  }
  // The first solution said at each count, whichever feed said it: what a
  // copy of that report says.
  if (count_of(q, n.serial) == nullptr && q.counts.size() < QuakeIdentities::kKeptMost) {
    q.counts.push_back({n.serial, n.origin_ms, n.lat, n.lon});
  }
  std::string feed = feed_key(n.source);
  auto it = std::find_if(q.feeds.begin(), q.feeds.end(), [&](const auto& f) { return f.feed == feed; });
  if (it == q.feeds.end()) {
    it = q.feeds.insert(q.feeds.end(), QuakeIdentities::FeedCount{.feed = std::move(feed)});
    it->top_serial = n.serial;
  }
  if (n.serial >= it->top_serial) {
    it->top_origin_ms = n.origin_ms;
    it->top_lat = n.lat;
    it->top_lon = n.lon;
  }
  it->top_serial = std::max(it->top_serial, n.serial);
  if (n.origin_ms > 0) it->latest_origin_ms = std::max(it->latest_origin_ms, n.origin_ms);
  const std::string_view id = tesk_util::text::trim(n.event_id);
  if (!is_placeholder_event_id(id) && std::find(it->ids.begin(), it->ids.end(), id) == it->ids.end()) {
    if (it->ids.size() >= QuakeIdentities::kKeptMost) it->ids.erase(it->ids.begin());
    it->ids.emplace_back(id);
  }
}

// What a stored quake of the one report `r` would know.
QuakeIdentities::Quake alone(const EewReport& r, std::string_view group) {
  QuakeIdentities::Quake q;
  note(q, r, quake_number(r, group));
  return q;
}

}  // namespace

std::optional<QuakeNumber> quake_number(const EewReport& r) {
  return quake_number(r, eew_sidebar_group_key(r.source));
}

bool same_agency_event(const EewReport& a, const EewReport& b) {
  const std::string_view group = eew_sidebar_group_key(a.source);
  if (group != eew_sidebar_group_key(b.source)) return false;
  const auto taken_after = [&](const EewReport& first, const EewReport& then) {
    return identify(first, group, alone(first, group), arriving(then, group)).identity != Identity::Other;
  };
  if (a.serial == b.serial) return taken_after(a, b) && taken_after(b, a);
  // Read as a store takes one feed's reports: the lower count first. A
  // feed's lower count whose origin lies 10 s or more after its higher
  // one's is a count starting again: another quake.
  const EewReport& lower = a.serial < b.serial ? a : b;
  const EewReport& higher = a.serial < b.serial ? b : a;
  if (feed_key(lower.source) == feed_key(higher.source) && lower.origin_ms > 0 && higher.origin_ms > 0 &&
      lower.origin_ms - higher.origin_ms >= kReportCountRestartMs) {
    return false;
  }
  return taken_after(lower, higher);
}

// [SECTION] the store's memory

const QuakeIdentities::Quake* QuakeIdentities::quake(EventRef ref) const {
  if (ref == kNoEventRef) return nullptr;
  const auto it = std::find_if(quakes_.begin(), quakes_.end(), [&](const Quake& q) { return q.ref == ref; });
  return it == quakes_.end() ? nullptr : &*it;
}

const EewReport* QuakeIdentities::find(std::span<const EewReport> stored, const EewReport& n) const {
  detail::SourceKeys keys;
  const Arriving a = arriving(n, keys.group_key(n.source));
  // A stored quake its feed gave n's id wins over one its number names,
  // that over one whose count n goes on under its number to the minute,
  // that over one only close under that number, that over one whose count
  // n goes on without a number, and that over one that is only close. Of
  // two quakes that fit alike but for closeness alone, the nearer; of two
  // equally near, the one whose count n goes on most nearly; of two only
  // close, the first.
  const EewReport* best = nullptr;
  Fit best_fit;
  for (const EewReport& k : stored) {
    const std::string_view k_group = keys.group_key(k.source);
    const Quake* known = quake(k.event_ref);
    // A report the store keeps no memory of knows only itself.
    const Quake own = known == nullptr ? alone(k, k_group) : Quake{};
    const Quake& q = known != nullptr ? *known : own;
    const Fit fit = identify(k, k_group, q, a);
    if (fit.identity == Identity::Other) continue;
    if (fit.identity == Identity::NamedById) return &k;
    const bool better =
        best == nullptr || fit.identity < best_fit.identity ||
        (fit.identity == best_fit.identity && fit.identity != Identity::Close &&
         (fit.apart_km < best_fit.apart_km || (fit.apart_km == best_fit.apart_km && fit.step < best_fit.step)));
    if (better) {
      best = &k;
      best_fit = fit;
    }
  }
  return best;
}

void QuakeIdentities::remember(EventRef ref, const EewReport& n) {
  if (ref == kNoEventRef) return;
  auto it = std::find_if(quakes_.begin(), quakes_.end(), [&](const Quake& q) { return q.ref == ref; });
  if (it == quakes_.end()) it = quakes_.insert(quakes_.end(), Quake{.ref = ref});
  std::optional<QuakeNumber> number = quake_number(n, eew_sidebar_group_key(n.source));
  const bool anothers = number && std::any_of(quakes_.begin(), quakes_.end(), [&](const Quake& q) {
    return q.ref != ref && std::find(q.numbers.begin(), q.numbers.end(), *number) != q.numbers.end();
  });
  note(*it, n, std::move(number), !anothers);
}

void QuakeIdentities::keep_only(std::span<const EewReport> stored, std::span<const EventRef> live) {
  std::erase_if(quakes_, [&](const Quake& q) {
    return std::none_of(stored.begin(), stored.end(), [&](const EewReport& r) { return r.event_ref == q.ref; });
  });
  // Once its wave no longer spreads a quake gets no new ids; only a feed's
  // latest are sent again.
  for (Quake& q : quakes_) {
    if (std::find(live.begin(), live.end(), q.ref) != live.end()) continue;
    for (FeedCount& f : q.feeds) {
      if (f.ids.size() > kIdsKeptOnceOver) {
        f.ids.erase(f.ids.begin(), f.ids.end() - static_cast<std::ptrdiff_t>(kIdsKeptOnceOver));
      }
    }
  }
}

std::span<const QuakeNumber> QuakeIdentities::numbers(EventRef ref) const {
  const Quake* q = quake(ref);
  return q == nullptr ? std::span<const QuakeNumber>{} : std::span<const QuakeNumber>(q->numbers);
}

}  // namespace tesk_core
