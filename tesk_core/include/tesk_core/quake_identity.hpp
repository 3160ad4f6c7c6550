#pragma once
// Which quake an early-warning report is of. The one place that reads the
// feeds' ids, the agencies' per-quake numbers and the feeds' report counts:
// the state store asks it once per report, and what the two reports say
// themselves decides for reports outside the store.
//
// Pure values, user-interface thread (inside the store); no clock.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tesk_core/model.hpp"

namespace tesk_core {

// One feed counts a quake's reports upwards while its origin moves by
// seconds: a lower number from that feed with an origin this much later
// than any it sent of the quake starts a second quake's count.
inline constexpr std::int64_t kReportCountRestartMs = 10'000;

// Reports of one agency group that nothing names alike are one quake when
// their solutions are this close: one agency's first solutions of a quake,
// and two feeds' relays of them, differ by seconds in origin, by some
// tenths in magnitude and by tens of kilometres in epicentre, while an
// aftershock or the next quake comes tens of seconds later.
inline constexpr std::int64_t kCloseOriginMs = 30'000;
inline constexpr double kCloseMagnitude = 0.8;
inline constexpr double kCloseDegrees = 0.5;  // in latitude, and in longitude

// What a feed that names its quakes by neither id nor number may move in
// its next revision of a quake (a feed that names them revises by its count
// alone, however far it moves): GlobalQuake's automatic solutions, which
// may come without an id, move the origin by up to some twenty seconds and
// the epicentre by up to about a hundred kilometres offshore as stations
// report, further than two feeds' solutions of one quake lie apart. A
// higher number from that feed within these bounds of its latest is the
// quake it revises.
inline constexpr std::int64_t kRevisionMoveOriginMs = 30'000;
inline constexpr double kRevisionMoveKm = 150.0;

// A quake that strikes while a feed still revises an earlier one comes
// after it: a solution without an id this much later than the feed's latest
// of a quake, and beyond `kCloseDegrees` of it, is the next quake's, however
// its number goes on the feed's count (a magnitude floor may have hidden
// the next quake's first reports).
inline constexpr std::int64_t kNextQuakeAfterMs = 10'000;

// Two feeds' copies of one report of an agency carry the solution the
// agency gave at that count, written to the second and to hundredths of a
// degree: a report at a count a quake has seen is that report's copy within
// these bounds of what the count first said, and another quake's report
// beyond them (the next quake of one minute comes tens of seconds later).
inline constexpr std::int64_t kCopyOriginMs = 5'000;
inline constexpr double kCopyKm = 30.0;

// A per-quake number and the numbering it belongs to, as the feeds pass it
// on: the issuing agency's, one numbering in every feed that carries it
// ("jma", "cenc", "cea-pr:{province}", "cwa", "gq"), or, for an id of a
// form no agency is known to use, the feed's own ("feed:{feed}"). The
// Chinese networks' dated numbers come to the minute from one feed and to
// the second from another: two of them are two quakes where the digits both
// carry or the counts differ. Alike to the second they are one quake's; to
// the minute only, they cannot tell two quakes of that minute apart.
struct QuakeNumber {
  std::string numbering;
  std::string number;
  friend bool operator==(const QuakeNumber&, const QuakeNumber&) = default;
};

// The report's per-quake number, written one way whatever feed brought it
// (white space, a provincial report number "_1", leading zeros of the count
// after the dot and the letter case of a UUID left off); none where its id
// names no quake.
std::optional<QuakeNumber> quake_number(const EewReport& r);

// Whether an event id names nothing: empty, "—", "wolfx-unknown", or
// beginning "anon:", "station:" or "record:" (after trimming).
bool is_placeholder_event_id(std::string_view id);

// What the store knows of each stored quake: every per-quake number a feed
// gave it, the solution first said at each report count, and per feed the
// ids it used, the highest report count it sent and the latest origin it
// gave. Reports the merge refused count too: they were taken as the
// quake's. Keyed by the store's `event_ref`.
//
// Which quake a report is of, in this order: the id its feed gave a quake;
// a number to the second (or of a numbering without dates); then the
// report count, before any distance. Count 1 starts a quake; its feed's
// higher count is a revision of the quake it counts lower, however far it
// moves (where two quakes of one number to the minute qualify, the nearer);
// a count the quake has seen is a copy of that report when it says what the
// report said (`kCopyOriginMs`, `kCopyKm`). Closeness (`kCloseOriginMs`,
// `kCloseMagnitude`, `kCloseDegrees`) decides only what the count cannot: a
// report whose feed has sent nothing of any stored quake at a count no feed
// has sent, and reports of feeds that name their quakes by neither id nor
// number, whose revisions stay within `kRevisionMoveOriginMs` and
// `kRevisionMoveKm` of their latest and are not `kNextQuakeAfterMs` later
// and far.
class QuakeIdentities {
 public:
  // A feed's ids and a quake's counts are kept while the quake is stored,
  // at most this many each: more than six a second over the ten minutes a
  // warning is live.
  static constexpr std::size_t kKeptMost = 4096;
  // A feed's ids kept of a quake whose wave no longer spreads.
  static constexpr std::size_t kIdsKeptOnceOver = 64;

  // The stored quake `n` is a report of, by the rule above; null for a
  // quake not stored. `stored` are the store's reports, one per quake; the
  // result points into it.
  const EewReport* find(std::span<const EewReport> stored, const EewReport& n) const;

  // `n` was taken as a report of the stored quake `ref`.
  void remember(EventRef ref, const EewReport& n);

  // Forgets the quakes none of `stored` carries, and the older ids of those
  // `live` does not name.
  void keep_only(std::span<const EewReport> stored, std::span<const EventRef> live);

  // The numbers the feeds gave the stored quake `ref`, one of each
  // numbering, in the finest form a feed wrote it (a report under another
  // number of it is another quake).
  std::span<const QuakeNumber> numbers(EventRef ref) const;

  // What one feed has sent of a quake.
  struct FeedCount {
    std::string feed;
    std::vector<std::string> ids;  // the real ids it sent, the latest last
    std::uint32_t top_serial = 0;  // the highest report number
    std::int64_t latest_origin_ms = 0;  // the latest origin above 0, 0 while none
    // The solution of its highest-numbered report (the later one of equal
    // numbers): what the feed said of the quake last.
    std::int64_t top_origin_ms = 0;
    double top_lat = 0;
    double top_lon = 0;
  };
  // The solution first said of a quake at one report count, by any feed.
  struct CountSeen {
    std::uint32_t count = 0;
    std::int64_t origin_ms = 0;
    double lat = 0;
    double lon = 0;
  };
  struct Quake {
    EventRef ref = kNoEventRef;
    std::vector<QuakeNumber> numbers;
    std::vector<CountSeen> counts;
    std::vector<FeedCount> feeds;
  };

 private:
  const Quake* quake(EventRef ref) const;
  std::vector<Quake> quakes_;
};

// Whether two reports the store has not taken are one event of one agency
// group (`same_eew_event` asks it for such reports; reports of two groups
// are never one event here, whatever their quakes: for one quake across
// agencies ask `AppSnapshot::one_quake`). The lower report count is read as
// if the store held it alone and the higher came next (at one count, each
// as if the store held only the other, and neither may set the other
// apart). Without knowing which came first, a feed's lower number with an
// origin 10 s or more after its higher one may be a count starting again:
// two quakes. The store, which knows the order, takes a revision that moves
// its origin earlier as the same quake.
bool same_agency_event(const EewReport& a, const EewReport& b);

}  // namespace tesk_core
