#include "tesk_core/quake_identity.hpp"

#include <algorithm>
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
// forms cannot tell: then what the reports say decides.
enum class NumberMatch : std::uint8_t { Same, Different, Unknown };

// The Sichuan network's number reaches Wolfx to the second
// ("20241204235427.0001") and the own service to the minute
// ("202412042354.0001"): a dated number is compared in the digits both
// forms carry, and by its count. One without a count cannot be told from
// one with it.
NumberMatch match_numbers(const QuakeNumber& known, const QuakeNumber& n) {
  if (known.number == n.number) return NumberMatch::Same;
  if (!is_dated_numbering(known.numbering)) return NumberMatch::Different;
  const auto split = [](std::string_view number) {
    const std::size_t dot = number.find('.');
    return std::pair{number.substr(0, dot),
                     dot == std::string_view::npos ? std::optional<std::string_view>{} : number.substr(dot + 1)};
  };
  const auto [stamp_a, count_a] = split(known.number);
  const auto [stamp_b, count_b] = split(n.number);
  const std::size_t digits = std::min(stamp_a.size(), stamp_b.size());
  if (stamp_a.substr(0, digits) != stamp_b.substr(0, digits)) return NumberMatch::Different;
  if (!count_a || !count_b) return NumberMatch::Unknown;
  return *count_a == *count_b ? NumberMatch::Same : NumberMatch::Different;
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

enum class Identity : std::uint8_t {
  Other,    // another quake
  Named,    // the same by its id or a number of one numbering
  Revised,  // without an id, its own feed's next revision of it
  Close,    // nothing names it; close in time, place and size
};

const QuakeIdentities::FeedCount* feed_of(const QuakeIdentities::Quake& q, std::string_view feed) {
  const auto it = std::find_if(q.feeds.begin(), q.feeds.end(),
                               [&](const QuakeIdentities::FeedCount& f) { return f.feed == feed; });
  return it == q.feeds.end() ? nullptr : &*it;
}

// What the rule reads of a new report besides the report itself.
struct Arriving {
  const EewReport& report;
  std::string_view group;  // agency group key
  std::string feed;        // `feed_key` of its source
  std::optional<QuakeNumber> number;
};

Arriving arriving(const EewReport& n, std::string_view group) {
  return Arriving{n, group, feed_key(n.source), quake_number(n, group)};
}

// Whether the arriving report, without an id, is its own feed's next
// revision of the quake `q`: a higher number than that feed sent of it,
// within what a revision may move from the feed's latest solution.
bool revises(const QuakeIdentities::Quake& q, const Arriving& a) {
  const EewReport& n = a.report;
  if (!is_placeholder_event_id(n.event_id)) return false;
  const auto* seen = feed_of(q, a.feed);
  if (seen == nullptr || n.serial <= seen->top_serial) return false;
  if (seen->top_origin_ms <= 0 || n.origin_ms <= 0) return false;
  if (detail::origins_apart(seen->top_origin_ms, n.origin_ms) > kRevisionMoveOriginMs) return false;
  if (!has_position(seen->top_lat, seen->top_lon) || !has_position(n.lat, n.lon)) return false;
  // Written so that a position that is not a number is no revision.
  return tesk_util::haversine_km(seen->top_lon, seen->top_lat, n.lon, n.lat) <= kRevisionMoveKm;
}

// `k` is the stored report of the quake `q` knows, of group `k_group`.
Identity identify(const EewReport& k, std::string_view k_group, const QuakeIdentities::Quake& q,
                  const Arriving& a) {
  if (k_group != a.group) return Identity::Other;
  const EewReport& n = a.report;
  const std::string& n_feed = a.feed;
  const std::optional<QuakeNumber>& n_number = a.number;
  const std::string_view id_n = tesk_util::text::trim(n.event_id);
  if (!is_placeholder_event_id(id_n)) {
    if (tesk_util::text::trim(k.event_id) == id_n) return Identity::Named;
    const auto* seen = feed_of(q, n_feed);
    if (seen != nullptr && seen->last_id == id_n) return Identity::Named;
  }
  // Within one numbering the numbers decide, whatever the solutions say.
  if (n_number) {
    const auto known = std::find_if(q.numbers.begin(), q.numbers.end(),
                                    [&](const QuakeNumber& x) { return x.numbering == n_number->numbering; });
    if (known != q.numbers.end()) {
      switch (match_numbers(*known, *n_number)) {
        case NumberMatch::Same: return Identity::Named;
        case NumberMatch::Different: return Identity::Other;
        case NumberMatch::Unknown: break;
      }
    }
  }
  if (revises(q, a)) return Identity::Revised;
  if (k.origin_ms <= 0 || n.origin_ms <= 0) return Identity::Other;
  const std::int64_t apart = detail::origins_apart(k.origin_ms, n.origin_ms);
  if (apart > kCloseOriginMs) return Identity::Other;
  // Report numbers are each feed's own count: only n's own feed's numbers
  // can show a count starting again. A higher number is a revision,
  // wherever it moves the origin.
  if (const auto* seen = feed_of(q, n_feed);
      seen != nullptr && n.serial < seen->top_serial && seen->latest_origin_ms > 0 &&
      n.origin_ms - seen->latest_origin_ms >= kReportCountRestartMs) {
    return Identity::Other;
  }
  // Written so that a NaN anywhere makes the reports different.
  const bool close = detail::within(k.magnitude, n.magnitude, kCloseMagnitude) &&
                     detail::within(k.lat, n.lat, kCloseDegrees) && detail::within(k.lon, n.lon, kCloseDegrees);
  return close ? Identity::Close : Identity::Other;
}

void note(QuakeIdentities::Quake& q, const EewReport& n, std::optional<QuakeNumber> number) {
  if (number) {
    const auto known = std::find_if(q.numbers.begin(), q.numbers.end(),
                                    [&](const QuakeNumber& x) { return x.numbering == number->numbering; });
    if (known == q.numbers.end()) {
      // The first number a numbering gave the quake stays: a report under
      // another number of it is never taken as this quake's.
      q.numbers.push_back(std::move(*number));
    } else if (match_numbers(*known, *number) == NumberMatch::Same && number->number.size() > known->number.size()) {
      // The same number to the second where it was known to the minute:
      // a second quake in that minute is then told apart by its second.
      *known = std::move(*number);
    }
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
  if (!is_placeholder_event_id(id)) it->last_id = std::string(id);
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

bool one_quake_reported(const EewReport& a, const EewReport& b) {
  const std::string_view group_a = eew_sidebar_group_key(a.source);
  const std::string_view group_b = eew_sidebar_group_key(b.source);
  if (group_a != group_b) return false;
  return identify(a, group_a, alone(a, group_a), arriving(b, group_b)) != Identity::Other &&
         identify(b, group_b, alone(b, group_b), arriving(a, group_a)) != Identity::Other;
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
  // A stored quake its id or number names wins over one n revises, and
  // that over one that is only close. Of two quakes n could revise, the
  // one whose count it goes on most nearly.
  const EewReport* revised = nullptr;
  std::uint32_t revised_step = 0;
  const EewReport* close = nullptr;
  for (const EewReport& k : stored) {
    const std::string_view k_group = keys.group_key(k.source);
    const Quake* known = quake(k.event_ref);
    // A report the store keeps no memory of knows only itself.
    const Quake own = known == nullptr ? alone(k, k_group) : Quake{};
    const Quake& q = known != nullptr ? *known : own;
    const auto found = identify(k, k_group, q, a);
    if (found == Identity::Named) return &k;
    if (found == Identity::Revised) {
      const std::uint32_t step = n.serial - feed_of(q, a.feed)->top_serial;
      if (revised == nullptr || step < revised_step) {
        revised = &k;
        revised_step = step;
      }
    }
    if (found == Identity::Close && close == nullptr) close = &k;
  }
  return revised != nullptr ? revised : close;
}

void QuakeIdentities::remember(EventRef ref, const EewReport& n) {
  if (ref == kNoEventRef) return;
  auto it = std::find_if(quakes_.begin(), quakes_.end(), [&](const Quake& q) { return q.ref == ref; });
  if (it == quakes_.end()) it = quakes_.insert(quakes_.end(), Quake{.ref = ref});
  note(*it, n, quake_number(n, eew_sidebar_group_key(n.source)));
}

void QuakeIdentities::keep_only(std::span<const EewReport> stored) {
  std::erase_if(quakes_, [&](const Quake& q) {
    return std::none_of(stored.begin(), stored.end(), [&](const EewReport& r) { return r.event_ref == q.ref; });
  });
}

std::span<const QuakeNumber> QuakeIdentities::numbers(EventRef ref) const {
  const Quake* q = quake(ref);
  return q == nullptr ? std::span<const QuakeNumber>{} : std::span<const QuakeNumber>(q->numbers);
}

}  // namespace tesk_core
