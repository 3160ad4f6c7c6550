#include "tesk_app/follow.hpp"

#include "tesk_core/eew_list.hpp"
#include "tesk_core/one_quake.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel {

namespace {

using tesk_core::EewReport;

constexpr double kEewZoom = 11.0;
constexpr double kEewFlightS = 0.9;
// The first focus finds no warning with a position: a closer look than a record's.
constexpr double kFirstFocusNoReportZoom = 8.5;
constexpr double kRecordFlightS = 1.0;

constexpr std::string_view kStationPrefix = "station:";

// The header shows `e`. Only an event that was not live before takes the tab
// the user chose by hand; rotating among the same events and their updates
// leave the user's tab.
void focus(tesk_core::AppSnapshot& snapshot, const EewReport& e, bool new_event) {
  snapshot.request_focus(
      {.by = tesk_core::FocusBy::Follow, .report = e, .tab = tesk_core::ListKind::Eew, .new_event = new_event});
}

// The header kept in step with `e`, the warning the camera shows; the store
// decides whether a pick the user holds with the map waits it out. Says
// whether the header shows it.
bool keep_focus(tesk_core::AppSnapshot& snapshot, const MapCamera& camera, const EewReport& e) {
  return snapshot.request_focus({.by = tesk_core::FocusBy::Keep,
                                 .report = e,
                                 .tab = tesk_core::ListKind::Eew,
                                 .map_in_hand = camera.manual_camera()});
}

// The flight to the warning `e`, landing at (lon, lat).
void fly_to_warning(MapCamera& camera, const CameraFollow::WarningFlightOf& warning_flight, const EewReport& e,
                    double lon, double lat) {
  const tesk_ui::WarningFlight to = warning_flight ? warning_flight(e) : tesk_ui::WarningFlight{.zoom = kEewZoom};
  // Into the part of the map the cards leave free, not under them.
  camera.fly_to_focus(lon, lat, to.zoom, kEewFlightS, to.centred);
}

bool near_null_island(double lon, double lat) { return std::fabs(lon) <= 0.01 && std::fabs(lat) <= 0.01; }

// The live events in follow order, by the store's reference: a revision that
// moves a quake's epicentre or changes its id is the same event.
std::vector<tesk_core::EventRef> signature_of(std::span<const EewReport* const> d) {
  std::vector<tesk_core::EventRef> s;
  s.reserve(d.size());
  for (const EewReport* r : d) s.push_back(r->event_ref);
  return s;
}

bool in_signature(std::span<const tesk_core::EventRef> signature, const EewReport& r) {
  return std::ranges::find(signature, r.event_ref) != signature.end();
}

// A quake whose S wave passed home more than ten seconds ago by every live
// solution: it is over there, final or not.
bool over_at_home(const tesk_core::AppSnapshot& snapshot, const EewReport& r) {
  return std::ranges::find(snapshot.over_at_home(), r.event_ref) != snapshot.over_at_home().end();
}

// The report the camera shows of the quake of `d[i]`: a warning agency's
// solution before GlobalQuake's, else the first in list order.
std::size_t shown_of_quake(const tesk_core::AppSnapshot& snapshot, std::span<const EewReport* const> d, std::size_t i) {
  if (tesk_core::issues_early_warnings(d[i]->source)) return i;
  for (std::size_t k = 0; k < d.size(); ++k) {
    if (tesk_core::issues_early_warnings(d[k]->source) && snapshot.one_quake(*d[k], *d[i])) return k;
  }
  return i;
}

// Where the camera turns from the quake of `d[shown]`: to the next other
// quake, in list order after `shown`, that is not over at home; none when
// there is no such quake. The turns go among quakes: a quake's several
// solutions (agencies, GlobalQuake) are one stop.
std::optional<std::size_t> turn_from(const tesk_core::AppSnapshot& snapshot, std::span<const EewReport* const> d,
                                     std::size_t shown) {
  for (std::size_t k = 1; k <= d.size(); ++k) {
    const std::size_t i = (shown + k) % d.size();
    if (snapshot.one_quake(*d[i], *d[shown]) || over_at_home(snapshot, *d[i])) continue;
    return shown_of_quake(snapshot, d, i);
  }
  return std::nullopt;
}

}  // namespace

CameraFollow::CameraFollow(Clock::time_point start_instant, Clock::time_point created, bool first_focus_pending)
    : start_instant_(start_instant), next_rotation_at_(created), first_focus_pending_(first_focus_pending) {}

void CameraFollow::follow_report(const EewReport& e) {
  followed_ = Followed{e.serial, e.event_ref};
}

// Feeds write report numbers into ids, several feeds name one quake, and an
// id may move with the epicentre: the event is followed by the store's
// reference.
bool CameraFollow::follows_event(const EewReport& e) const {
  return followed_ && followed_->event_ref == e.event_ref;
}

bool CameraFollow::is_followed(const EewReport& e) const {
  return follows_event(e) && followed_->serial == e.serial;
}

const EewReport* CameraFollow::followed_live(std::span<const EewReport* const> live) const {
  const std::vector<const EewReport*> d = tesk_core::dedupe_same_eew_events(live);
  if (d.empty()) return nullptr;
  if (followed_) {
    const auto it = std::ranges::find_if(d, [&](const EewReport* r) { return follows_event(*r); });
    if (it != d.end()) return *it;
  }
  return d[std::min(rotation_index_, d.size() - 1)];
}

void CameraFollow::focus_and_follow(tesk_core::AppSnapshot& snapshot, MapCamera& camera,
                                    std::span<const EewReport* const> live, bool auto_follow, Clock::time_point now,
                                    const WarningFlightOf& warning_flight) {
  if (first_focus_pending_) {
    first_focus(snapshot, camera, now, warning_flight);
    return;
  }
  if (auto_follow) follow(snapshot, camera, live, now, warning_flight);
}

void CameraFollow::first_focus(tesk_core::AppSnapshot& snapshot, MapCamera& camera, Clock::time_point now,
                               const WarningFlightOf& warning_flight) {
  const auto since_start = now - start_instant_;
  if (since_start < kFirstFocusAfter) return;
  if (const auto target = snapshot.focus_latest_event()) {
    if (snapshot.focused()) {
      fly_to_warning(camera, warning_flight, *snapshot.focused(), target->lon, target->lat);
    } else {
      camera.fly_to(target->lon, target->lat, kFirstFocusNoReportZoom, kEewFlightS);
    }
    first_focus_pending_ = false;
    if (snapshot.focused()) follow_report(*snapshot.focused());
    return;
  }
  if (auto record = snapshot.focus_latest_record()) {
    camera.fly_to_centered(record->camera.lon, record->camera.lat, record->camera.zoom, kRecordFlightS);
    last_record_key_ = std::move(record->key);
    first_focus_pending_ = false;
    return;
  }
  if (since_start >= kFirstFocusGiveUp) first_focus_pending_ = false;
}

void CameraFollow::follow(tesk_core::AppSnapshot& snapshot, MapCamera& camera, std::span<const EewReport* const> live,
                          Clock::time_point now, const WarningFlightOf& warning_flight) {
  // The focus as this step found it: the steps below compare with it.
  const std::optional<EewReport> f = snapshot.focused();
  const bool station = f && f->event_id.starts_with(kStationPrefix);

  const std::vector<const EewReport*> d = tesk_core::dedupe_same_eew_events(live);
  // A station the user picked stays in view while nothing else moves.
  if (station && d.empty()) return;
  if (d.empty()) {
    follow_signature_.clear();
    return;
  }
  std::vector<tesk_core::EventRef> signature = signature_of(d);

  if (snapshot.home_quake()) {
    // The quake counted at home has the map from the frame its count starts
    // until ten seconds after its 0, unless the user picked another focus
    // since; every other quake waits, and the turns go on after it.
    const bool started = snapshot.home_quake()->start != counted_start_;
    counted_start_ = snapshot.home_quake()->start;
    follow_signature_ = std::move(signature);
    next_rotation_at_ = now;
    const auto counted = snapshot.home_quake()->index_in(d);
    if (snapshot.hand_focus() || !counted) return;
    const EewReport& e = *d[*counted];
    // A count that starts takes the map also from the user's hand; later the
    // map turns back to it only where the user has not taken it.
    // The quake, not its place in the list: another card coming or going
    // moves it there without moving it on the map.
    const bool away = !follows_event(e);
    if (started ? away || camera.manual_camera() : away && !camera.manual_camera()) {
      fly_to_warning(camera, warning_flight, e, e.lon, e.lat);
      if (started) camera.set_manual_camera(false);
    }
    follow_report(e);
    rotation_index_ = *counted;
    return;
  }

  if (d.size() == 1) {
    const EewReport& e = *d.front();
    if (!follows_event(e)) {
      const bool new_event = !in_signature(follow_signature_, e);
      fly_to_warning(camera, warning_flight, e, e.lon, e.lat);
      camera.set_manual_camera(false);
      follow_report(e);
      rotation_index_ = 0;
      follow_signature_ = std::move(signature);
      focus(snapshot, e, new_event);
      return;
    }
    if (followed_->serial == e.serial) {
      // Refocus whenever the header does not show it: another report, a
      // record or station, or nothing at all (a volcano picked without a flight).
      if (!f || tesk_core::is_pseudo_report(*f) || f->event_ref != e.event_ref) keep_focus(snapshot, camera, e);
    } else if (keep_focus(snapshot, camera, e)) {
      follow_report(e);
    }
    return;
  }

  std::optional<std::size_t> target;
  // The focus is on a solution, new this frame, of a quake already shown:
  // neither the turns nor the header follow it.
  bool joined_shown = false;
  bool take_control = false;  // a new or lost event overrides the user's hand
  bool fresh_event = false;   // only a new one takes the user's tab as well
  if (signature != follow_signature_) {
    // A solution of a quake already shown is that quake, not news. Worked
    // out once: the list holds up to a store's worth of warnings.
    std::vector<bool> seen(d.size());
    for (std::size_t i = 0; i < d.size(); ++i) seen[i] = in_signature(follow_signature_, *d[i]);
    std::vector<bool> seen_quake = seen;
    for (std::size_t i = 0; i < d.size(); ++i) {
      for (std::size_t j = 0; j < d.size() && !seen_quake[i]; ++j) {
        seen_quake[i] = seen[j] && snapshot.one_quake(*d[j], *d[i]);
      }
    }
    const auto is_seen = [&](const EewReport* r) {
      return seen_quake[static_cast<std::size_t>(std::ranges::find(d, r) - d.begin())];
    };
    // The store gives the header to the report of an event it has just
    // taken, as news, before any frame has grouped it with the other
    // agencies' solutions. This frame's grouping has: one of a quake already
    // shown gives the header back to what the camera shows.
    if (f) {
      const auto it = std::ranges::find_if(d, [&](const EewReport* r) { return tesk_core::same_stored_event(*f, *r); });
      joined_shown = it != d.end() && !in_signature(follow_signature_, **it) && is_seen(*it);
    }
    // The newest of the events not seen before. It is left to the rotation
    // where a quake already live keeps the camera from it, as the store
    // keeps the focus: a report of an earlier quake (a start-up list, a slow
    // feed) never takes the camera from a later one, nor a later quake's
    // forecast or placeholder from a warning; and a quake over at home never
    // takes it from one that is not.
    std::optional<std::size_t> fresh;
    for (std::size_t i = 0; i < d.size(); ++i) {
      if (!is_seen(d[i]) && (!fresh || d[i]->origin_ms >= d[*fresh]->origin_ms)) fresh = i;
    }
    const bool kept = fresh && std::ranges::any_of(d, [&](const EewReport* r) {
                        return is_seen(r) && (tesk_core::keeps_focus_from(*r, *d[*fresh], snapshot.one_quake(*r, *d[*fresh])) ||
                                              (over_at_home(snapshot, *d[*fresh]) && !over_at_home(snapshot, *r)));
                      });
    if (fresh && !kept) {
      target = *fresh;
      take_control = true;
      fresh_event = true;
    } else {
      std::optional<tesk_core::EventRef> remembered;
      if (f && !joined_shown) {
        remembered = f->event_ref;
      } else if (followed_) {
        remembered = followed_->event_ref;
      }
      const auto it = remembered && *remembered != tesk_core::kNoEventRef
                          ? std::ranges::find_if(d, [&](const EewReport* r) { return r->event_ref == *remembered; })
                          : d.end();
      if (it != d.end()) {
        const auto at = static_cast<std::size_t>(it - d.begin());
        rotation_index_ = joined_shown ? shown_of_quake(snapshot, d, at) : at;
        // The camera stays a rotation period on what it shows before the
        // events that joined it take their turn; a solution of a quake
        // shown takes none, and the turns keep their time.
        if (!joined_shown) next_rotation_at_ = now + kRotation;
      } else {
        const std::size_t from = std::min(rotation_index_, d.size() - 1);
        target = over_at_home(snapshot, *d[from]) ? turn_from(snapshot, d, from).value_or(from)
                                                   : shown_of_quake(snapshot, d, from);
        take_control = true;
      }
    }
    follow_signature_ = std::move(signature);
  } else if (!camera.manual_camera() && now >= next_rotation_at_) {
    const std::size_t to = turn_from(snapshot, d, std::min(rotation_index_, d.size() - 1)).value_or(rotation_index_);
    if (to != rotation_index_) {
      target = to;
    } else {
      // Nothing to turn to: the period starts again, so the turns resume a
      // whole period after a count ends.
      next_rotation_at_ = now + kRotation;
    }
  }
  // The focus as the camera takes it from here.
  const EewReport* held = f && !joined_shown ? &*f : nullptr;
  if (!target && held) {
    // The store gave the focus to a warning while the camera shows another
    // quake's forecast or placeholder: the warning takes the map as well,
    // as a new event would.
    const auto same = std::ranges::find_if(d, [&](const EewReport* r) { return tesk_core::same_stored_event(*held, *r); });
    const EewReport& shown = *d[std::min(rotation_index_, d.size() - 1)];
    if (same != d.end() && static_cast<std::size_t>(same - d.begin()) != rotation_index_ &&
        tesk_core::is_firm_warning(**same) && !tesk_core::is_firm_warning(shown) &&
        keep_focus(snapshot, camera, **same)) {
      const EewReport& e = **same;
      fly_to_warning(camera, warning_flight, e, e.lon, e.lat);
      camera.set_manual_camera(false);
      follow_report(e);
      rotation_index_ = static_cast<std::size_t>(same - d.begin());
      next_rotation_at_ = now + kRotation;
      return;
    }
  }

  if (target) {
    const EewReport& e = *d[*target];
    fly_to_warning(camera, warning_flight, e, e.lon, e.lat);
    if (take_control) camera.set_manual_camera(false);
    follow_report(e);
    rotation_index_ = *target;
    next_rotation_at_ = now + kRotation;
    focus(snapshot, e, fresh_event);
    return;
  }

  if (held) {
    const auto same = std::ranges::find_if(d, [&](const EewReport* r) { return tesk_core::same_stored_event(*held, *r); });
    if (same != d.end() && static_cast<std::size_t>(same - d.begin()) != rotation_index_) {
      rotation_index_ = static_cast<std::size_t>(same - d.begin());
      next_rotation_at_ = now + kRotation;
    }
  }
  const EewReport& e = *d[std::min(rotation_index_, d.size() - 1)];
  if (!(is_followed(e) && held && held->serial == e.serial) && keep_focus(snapshot, camera, e)) follow_report(e);
}

void CameraFollow::return_to_record(tesk_core::AppSnapshot& snapshot, MapCamera& camera, bool any_live,
                                    Clock::time_point now) {
  if (first_focus_pending_ || now - start_instant_ < kReturnNotBefore) {
    snapshot.record_camera.reset();
    return;
  }
  if (any_live) {
    snapshot.record_camera.reset();
    last_record_key_.reset();
    return;
  }
  if (snapshot.focused() && snapshot.focused()->event_id.starts_with(kStationPrefix)) return;
  if (camera.manual_camera()) return;

  if (const auto request = std::exchange(snapshot.record_camera, std::nullopt)) {
    if (!near_null_island(request->lon, request->lat)) {
      camera.fly_to_centered(request->lon, request->lat, request->zoom, kRecordFlightS);
    }
  }
  if (auto latest = snapshot.latest_record_camera(); latest && last_record_key_ != latest->key) {
    snapshot.focus_latest_record();
    camera.fly_to_centered(latest->camera.lon, latest->camera.lat, latest->camera.zoom, kRecordFlightS);
    last_record_key_ = std::move(latest->key);
  }
}

}  // namespace quorvel
