#pragma once
// Early-warning identity and list rules: when two reports describe one
// earthquake, which report of an agency group is current, how the list of
// warnings is pruned and capped, and how long and how far a warning's S wave
// is drawn.
//
// Pure functions over reports, called on the user-interface thread by the
// state store and the shell. Those that read the wall clock take a
// tesk_util::Clock (the system clock by default) so that tests can pin "now".
// Lists of references hold non-null pointers into a list the caller owns and
// keeps alive while the result is used.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tesk_core/mag_spread.hpp"
#include "tesk_core/model.hpp"
#include "tesk_travel/engine.hpp"
#include "tesk_util/clock.hpp"

namespace tesk_core {

// A warning older than this no longer sounds, takes the focus or draws waves.
inline constexpr std::int64_t kStaleAfterMs = 600'000;
// Reports are kept at most this long, unless protected or without an origin.
inline constexpr std::int64_t kEewMaxAgeMs = 1'209'600'000;
// Clocks of feeds and of this machine disagree by up to this much.
inline constexpr std::int64_t kFutureToleranceMs = 60'000;
// Cap of the stored warning list (protected reports may exceed it).
inline constexpr std::size_t kMaxEews = 80;
// How far apart the solutions of one quake lie: agencies (and one agency's
// revisions, GlobalQuake's first automatic solutions above all) time it up to
// some twenty seconds apart and place it up to about a hundred kilometres
// apart offshore, while an aftershock or a second quake comes tens of
// seconds later. Two solutions further apart than this in origin time or
// epicentre are of two quakes; of those within them, which are one quake is
// `group_quakes`'s answer.
inline constexpr std::int64_t kOneQuakeOriginMs = 30'000;
inline constexpr double kOneQuakeKm = 150.0;

// Whether `later` is a warning of a later quake than `r`'s: another event
// with a later origin (any origin is later than none), and, from another
// agency group, not a solution of the same quake (`one_quake`: the
// answer of `AppSnapshot::one_quake`).
bool later_quake(const EewReport& later, const EewReport& r, bool one_quake);

// A warning proper: not a forecast, nor a report on an assumed epicentre
// (whose placeholder magnitude keeps it live for most of a minute). It goes
// before a later quake's forecast or placeholder in the focus and the
// camera: it may be the one counted down at home.
bool is_firm_warning(const EewReport& r);

// Whether a live `shown` keeps the focus and the camera from `r`, another
// quake's report, while no quake is counted at home: a later quake keeps
// them from an earlier one's report, unless that report is a warning and the
// later one's is not; and a warning keeps them from a later quake's forecast
// or placeholder. `one_quake`: whether the two are of one quake.
bool keeps_focus_from(const EewReport& shown, const EewReport& r, bool one_quake);

// Reports that a station or an earthquake report puts in the event header.
bool is_pseudo_report(const EewReport& r);

// True when the origin is above 0 and more than ten minutes before now.
bool origin_is_stale(std::int64_t origin_ms,
                     const tesk_util::Clock& clock = tesk_util::SystemClock::instance());

// Whether two reports are of one event: one agency group's reports of one
// quake, never two groups' (whether two agencies' reports are of one quake
// is `AppSnapshot::one_quake`). Two reports the store has taken are one
// event exactly when they carry the same `event_ref`; one it has taken and
// one it has not are never known to be (what the store knows of a quake is
// not in its report: ask `AppSnapshot::stored_report_of`); two it has not
// taken are one event by `same_agency_event` (quake_identity.hpp).
bool same_eew_event(const EewReport& a, const EewReport& b);

// Whether `a` and `b` are reports the store took as one quake: both carry
// its `event_ref`. The answer for every report of the store, and copies of
// them (the focus, a card, a row); a report it has not taken (a pseudo-
// report of a station or a record) is no stored quake's.
inline bool same_stored_event(const EewReport& a, const EewReport& b) {
  return a.event_ref != kNoEventRef && a.event_ref == b.event_ref;
}

// "{group key}|{event_ref}" for a stored report ("{group key}|{event id}"
// for one the store has not taken): names an event in the shell's per-event
// memories.
std::string cinema_event_key(const EewReport& r);

// Not cancelled, not a pseudo-report, has a position.
bool is_wave_candidate(const EewReport& r);

// Newest first: effective origin descending (no origin = oldest), then serial
// descending. Stable.
void sort_eew_newest_first(std::vector<EewReport>& list);

struct EewSidebarEntry {
  std::size_t index = 0;            // first report in the list with the same source and event id
  const EewReport* report = nullptr;  // the group's current report
};

// One current report per agency group, newest first.
std::vector<const EewReport*> latest_eew_per_source(std::span<const EewReport> list);

// The early-warning tab of the sidebar, newest first: the current report of
// every agency group, and every other event whose origin is within the last
// ten minutes (so two quakes one agency reports at once have a row each).
std::vector<EewSidebarEntry> eew_sidebar_entries(
    std::span<const EewReport> list, const tesk_util::Clock& clock = tesk_util::SystemClock::instance());

// One report per event, oldest first.
std::vector<const EewReport*> dedupe_same_eew_events(std::span<const EewReport* const> list);

// Drops pseudo-reports and reports outside the age window, then caps the list
// at 80 without ever dropping the current report of an agency group.
void prune_eew_list(std::vector<EewReport>& list,
                    const tesk_util::Clock& clock = tesk_util::SystemClock::instance());

// Distance in km up to which the S wave of a quake of this magnitude is drawn
// and counted: the first matching row, else the built-in ladder.
double max_s_spread_km(std::span<const MagSpreadPoint> rows, double magnitude);

// True while the report's S wave is still travelling outward at `now_ms`.
// The staleness test reads `clock`, not `now_ms`.
bool eew_wave_active_spread(const EewReport& r, std::int64_t now_ms,
                            std::span<const MagSpreadPoint> rows,
                            const tesk_util::Clock& clock = tesk_util::SystemClock::instance());

// Whether a warning is live: its S wave still spreading at `now_ms`. The one
// answer for the camera, the countdown, the event header and the wave
// circles. Without travel tables (`travel` null) `eew_wave_active_spread`;
// with them: a wave candidate, live without an origin; otherwise not stale
// (by `clock`), its origin no more than `kFutureToleranceMs` ahead, and the
// tables' S front short of the spread limit of its magnitude.
bool eew_is_live(const EewReport& r, std::int64_t now_ms, std::span<const MagSpreadPoint> rows,
                 const tesk_travel::TravelEngine* travel,
                 const tesk_util::Clock& clock = tesk_util::SystemClock::instance());
// The live warnings of `eews` (`eew_is_live`), in list order; pointers into
// `eews`.
std::vector<const EewReport*> live_eews(std::span<const EewReport> eews, std::int64_t now_ms,
                                        std::span<const MagSpreadPoint> rows, const tesk_travel::TravelEngine* travel,
                                        const tesk_util::Clock& clock = tesk_util::SystemClock::instance());

}  // namespace tesk_core
