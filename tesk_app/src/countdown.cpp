#include "tesk_app/countdown.hpp"

#include "tesk_core/eew_list.hpp"
#include "tesk_core/estimate.hpp"
#include "tesk_core/one_quake.hpp"
#include "tesk_util/geo.hpp"
#include "tesk_util/num.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace quorvel {

namespace {

using tesk_core::EewReport;

// Beyond this no countdown is meaningful, whatever the tables say.
constexpr double kMaxCountdownKm = 2000.0;
// The home may lie a little beyond the drawn spread limit.
constexpr double kSpreadMargin = 1.05;
// A wave's 0 shows for the second after it arrives; only then is the next
// wave counted.
constexpr double kArrivalShownS = 1.0;
constexpr std::int64_t kArrivalShownMs = 1'000;

// A report of an arrived quake stops being live within ten minutes of its
// origin (stale) or once its wave leaves the reach of its magnitude; the
// memory outlasts both. The cap only bounds a storm of quakes.
constexpr std::int64_t kArrivedKeptMs = 20 * 60'000;
constexpr std::size_t kArrivedKeptAtMost = 64;

// A count taken up in the middle of a second (a new warning, or the next
// quake after a 0) says that second's number only this soon after it began:
// later it is heard as belonging to the next one, which follows in a rush. A
// count that runs on says each number in the first frame of its second,
// however late a busy machine brings that frame.
constexpr double kSayWithinS = 0.5;

void clear(tesk_core::AppSnapshot& s) {
  s.countdown_secs.reset();
  s.countdown_report.reset();
  s.local_intensity_level = 0;
  s.local_intensity_text.clear();
}

double seconds_since_origin(std::int64_t now_ms, std::int64_t origin_ms) {
  return std::max(0.0, static_cast<double>(now_ms - origin_ms) / 1000.0);
}

// The frame's clock for a warning: its origin, or the window's opening for
// a report without origin time.
double frame_elapsed(const tesk_core::AppSnapshot& snapshot, const EewReport& f,
                     std::chrono::steady_clock::time_point start_instant, std::chrono::steady_clock::time_point now) {
  if (f.origin_ms > 0) return seconds_since_origin(snapshot.clock().now_ms(), f.origin_ms);
  return std::max(0.0, std::chrono::duration<double>(now - start_instant).count());
}

// The countdown of one warning at home, `elapsed` seconds after its origin.
struct Reading {
  double remaining_s = 0;  // negative once the wave has passed home
  double distance_km = 0;
};

// None when the warning gives no countdown at home: cancelled or assumed,
// its wave no longer spreading, home too far or out of its reach, or no
// usable travel time.
std::optional<Reading> read_at_home(const EewReport& f, const tesk_travel::TravelEngine& travel,
                                    std::span<const tesk_core::MagSpreadPoint> rows, double home_lat, double home_lon,
                                    double elapsed) {
  if (f.is_cancel || f.is_assumption) return std::nullopt;
  const double limit = tesk_core::max_s_spread_km(rows, f.magnitude);
  if (!tesk_travel::s_wave_still_spreading_to(travel, f.depth_km, elapsed, limit)) return std::nullopt;

  const double distance = tesk_util::haversine_km(f.lon, f.lat, home_lon, home_lat);
  // Written so that a distance that is not a number gives no countdown.
  if (!(distance <= kMaxCountdownKm) || !(distance <= limit * kSpreadMargin)) return std::nullopt;

  const double eta = travel.eta_s_to_site(f.lon, f.lat, f.depth_km, home_lon, home_lat);
  if (!std::isfinite(eta) || !(eta > 0.0)) return std::nullopt;
  return Reading{.remaining_s = eta - elapsed, .distance_km = distance};
}

// The wall time of the arrival `remaining_s` from now.
std::int64_t arrival_at(std::int64_t now_ms, double remaining_s) {
  return tesk_util::num::saturating_round<std::int64_t>(static_cast<double>(now_ms) + remaining_s * 1000.0);
}

// Seconds since the second shown for `remaining_s` began.
double into_second(double remaining_s) {
  if (!(remaining_s > 0.0)) return 0.0;
  return std::ceil(remaining_s) - remaining_s;
}

// The whole seconds shown for `remaining_s`: its ceiling, not below 0.
std::int32_t whole_seconds(double remaining_s) {
  return tesk_util::num::saturating_cast<std::int32_t>(std::fmax(std::ceil(remaining_s), 0.0));
}

void store(tesk_core::AppSnapshot& snapshot, const EewReport& f, const Reading& r,
           std::optional<std::int32_t> shown = std::nullopt) {
  const auto estimate = tesk_core::estimate::estimate_at_site(f.intensity_kind, f.magnitude, f.depth_km, r.distance_km);
  snapshot.countdown_secs = shown ? *shown : whole_seconds(r.remaining_s);
  snapshot.countdown_report = f;
  snapshot.local_intensity_kind = f.intensity_kind;
  snapshot.local_intensity_level = estimate.level;
  snapshot.local_intensity_text = estimate.text;
}

// The countdown of `focused` (the header's report, or the live warning kept
// behind a station or record the user holds there): its reading, or none
// when it was cleared or left as it was.
std::optional<Reading> refresh_for(tesk_core::AppSnapshot& snapshot, const EewReport* focused,
                                   const tesk_travel::TravelEngine* travel, std::optional<double> home_lat,
                                   std::optional<double> home_lon, std::optional<double> elapsed_s) {
  const bool home = home_lat.has_value() && home_lon.has_value();
  if (travel == nullptr || focused == nullptr) {
    // Without tables a computed countdown stays until the focus goes.
    if (focused == nullptr || !home) clear(snapshot);
    return std::nullopt;
  }
  if (!home) {
    clear(snapshot);
    return std::nullopt;
  }
  const EewReport& f = *focused;
  if (f.is_cancel || f.is_assumption || (f.origin_ms <= 0 && !elapsed_s)) {
    clear(snapshot);
    return std::nullopt;
  }
  const double elapsed = elapsed_s ? *elapsed_s : seconds_since_origin(snapshot.clock().now_ms(), f.origin_ms);
  const auto reading = read_at_home(f, *travel, snapshot.spread_points, *home_lat, *home_lon, elapsed);
  if (!reading) {
    clear(snapshot);
    return std::nullopt;
  }
  store(snapshot, f, *reading);
  return reading;
}

}  // namespace

void refresh_countdown(tesk_core::AppSnapshot& snapshot, const tesk_travel::TravelEngine* travel,
                       std::optional<double> home_lat, std::optional<double> home_lon,
                       std::optional<double> elapsed_s) {
  refresh_for(snapshot, snapshot.focused ? &*snapshot.focused : nullptr, travel, home_lat, home_lon, elapsed_s);
}

// A live warning the countdown may follow, with its reading at home.
struct HomeCountdown::Candidate {
  const EewReport* report = nullptr;
  Reading reading;
  std::int64_t arrival_ms = 0;
};

bool HomeCountdown::has_arrived(const EewReport& r) const {
  return std::ranges::any_of(arrived_, [&](const Arrived& q) { return tesk_core::reports_quake(q.reports, r); });
}

void HomeCountdown::arrive(std::span<const Candidate> candidates) {
  Arrived q;
  q.arrival_ms = counted_->arrival_ms;
  q.reports.push_back(counted_->report);
  // The other agencies' reports of the quake, the nearest arrival of each.
  std::vector<const Candidate*> others;
  for (const Candidate& c : candidates) others.push_back(&c);
  std::ranges::stable_sort(others, {}, [&](const Candidate* c) {
    return std::abs(static_cast<double>(c->arrival_ms) - static_cast<double>(q.arrival_ms));
  });
  for (const Candidate* c : others) {
    if (tesk_core::same_eew_event(q.reports.front(), *c->report)) continue;
    if (tesk_core::reports_quake(q.reports, *c->report)) q.reports.push_back(*c->report);
  }
  arrived_.push_back(std::move(q));
  if (arrived_.size() > kArrivedKeptAtMost) arrived_.erase(arrived_.begin());
  counted_.reset();
}

std::optional<CountdownStep> HomeCountdown::count_incoming(tesk_core::AppSnapshot& snapshot,
                                                           const tesk_travel::TravelEngine* travel,
                                                           std::optional<double> home_lat,
                                                           std::optional<double> home_lon,
                                                           std::chrono::steady_clock::time_point start_instant,
                                                           std::chrono::steady_clock::time_point now,
                                                           std::span<const EewReport* const> live) {
  if (travel == nullptr || !home_lat || !home_lon) {
    counted_.reset();
    return std::nullopt;
  }
  const std::int64_t now_ms = snapshot.clock().now_ms();
  const CountdownStep arrival{.source = CountdownSource::Incoming, .into_second_s = 0};

  // One report per event: an older report of an event never competes with
  // its current one.
  const std::vector<const EewReport*> events = tesk_core::dedupe_same_eew_events(live);
  std::vector<Candidate> candidates;
  for (const EewReport* r : events) {
    const double elapsed = frame_elapsed(snapshot, *r, start_instant, now);
    if (auto reading = read_at_home(*r, *travel, snapshot.spread_points, *home_lat, *home_lon, elapsed)) {
      candidates.push_back({r, *reading, arrival_at(now_ms, reading->remaining_s)});
    }
  }
  const auto candidate_of = [&](const EewReport& r) -> const Candidate* {
    const auto it = std::ranges::find(candidates, &r, &Candidate::report);
    return it == candidates.end() ? nullptr : &*it;
  };

  if (counted_ && counted_->zero_until_ms) {
    // The 0 of a wave that has arrived holds for its second, whatever its
    // reports say meanwhile; then the quake is done with.
    if (now_ms < *counted_->zero_until_ms) {
      store(snapshot, counted_->report, {.remaining_s = 0, .distance_km = counted_->distance_km});
      return arrival;
    }
    arrive(candidates);
  }
  if (counted_) {
    // The quake's counted solution now: the counted event's current report,
    // or a better-ranked agency's solution that has come since.
    const auto event = std::ranges::find_if(
        events, [&](const EewReport* r) { return tesk_core::same_eew_event(counted_->report, *r); });
    const Candidate* same =
        event == events.end() ? nullptr : candidate_of(tesk_core::counted_solution(events, **event));
    if (same == nullptr) {
      // Cancelled, or out of reach: that wave is not coming, and no 0 is given.
      counted_.reset();
    } else if (!(same->reading.remaining_s > -kArrivalShownS)) {
      // A later report puts the wave being counted in the past: it has
      // arrived, and its 0 is shown and said now. Other agencies' reports of
      // the quake are matched against this moment, the arrival the user
      // was given.
      counted_ = Counted{*same->report, same->reading.distance_km, now_ms, now_ms + kArrivalShownMs};
      store(snapshot, counted_->report, {.remaining_s = 0, .distance_km = counted_->distance_km});
      return arrival;
    }
  }

  // Each quake is counted from one solution, its best-ranked agency's.
  const Candidate* best = nullptr;
  for (const Candidate& c : candidates) {
    // Written so that a remaining time that is not a number is never chosen.
    if (!(c.reading.remaining_s > -kArrivalShownS)) continue;
    if (best != nullptr && !(c.reading.remaining_s < best->reading.remaining_s)) continue;
    if (&tesk_core::counted_solution(events, *c.report) != c.report) continue;
    if (has_arrived(*c.report)) continue;
    best = &c;
  }
  if (best == nullptr) {
    counted_.reset();
    return std::nullopt;
  }
  const double remaining = best->reading.remaining_s;
  const bool same_event = counted_ && tesk_core::same_eew_event(counted_->report, *best->report);
  // A better-ranked agency's solution of the quake being counted takes the
  // count over. Its arrival may be later: the number shown then waits for
  // it rather than going back up, and the count runs on from there.
  const bool taken_over = counted_ && !same_event && tesk_core::reports_quake(counted_->report, *best->report);
  std::optional<std::int32_t> held;
  if (taken_over) {
    held = counted_->shown_s;
  } else if (same_event) {
    held = counted_->held_s;
  }
  const std::int32_t whole = whole_seconds(remaining);
  if (held && whole <= *held) held.reset();
  const bool runs_on = same_event || taken_over;
  counted_ = Counted{*best->report, best->reading.distance_km, best->arrival_ms, std::nullopt};
  counted_->held_s = held;
  counted_->shown_s = held ? *held : whole;
  if (remaining <= 0.0) counted_->zero_until_ms = best->arrival_ms + kArrivalShownMs;
  store(snapshot, *best->report, best->reading, counted_->shown_s);
  return CountdownStep{.source = CountdownSource::Incoming, .into_second_s = runs_on ? 0.0 : into_second(remaining)};
}

CountdownStep HomeCountdown::step(tesk_core::AppSnapshot& snapshot, const tesk_travel::TravelEngine* travel,
                                  std::optional<double> home_lat, std::optional<double> home_lon,
                                  std::chrono::steady_clock::time_point start_instant,
                                  std::chrono::steady_clock::time_point now, std::span<const EewReport* const> live,
                                  const EewReport* held_live) {
  const std::int64_t now_ms = snapshot.clock().now_ms();
  if (home_lat != home_lat_ || home_lon != home_lon_) {
    // Arrivals at another home say nothing about this one's.
    counted_.reset();
    arrived_.clear();
    home_lat_ = home_lat;
    home_lon_ = home_lon;
  }
  std::erase_if(arrived_, [&](const Arrived& q) { return now_ms - q.arrival_ms > kArrivedKeptMs; });

  if (auto incoming = count_incoming(snapshot, travel, home_lat, home_lon, start_instant, now, live)) {
    return *incoming;
  }
  const CountdownStep focus{.source = CountdownSource::Focus, .into_second_s = 0};
  if (!snapshot.focused) {
    refresh_countdown(snapshot, travel, home_lat, home_lon, std::nullopt);
    return focus;
  }
  const EewReport* f = &*snapshot.focused;
  if (tesk_core::is_pseudo_report(*f)) {
    if (held_live == nullptr || tesk_core::is_pseudo_report(*held_live)) {
      clear(snapshot);
      return focus;
    }
    f = held_live;
  }
  // The HUD reads the solution the quake is counted from, whichever
  // agency's card holds the focus.
  f = &tesk_core::counted_solution(tesk_core::dedupe_same_eew_events(live), *f);
  const auto reading =
      refresh_for(snapshot, f, travel, home_lat, home_lon, frame_elapsed(snapshot, *f, start_instant, now));
  if (!reading) return focus;
  if (reading->remaining_s > 0.0 && has_arrived(*f)) {
    // Another agency's report of a quake that has reached home: its wave is
    // here, whatever this report says.
    store(snapshot, *f, {.remaining_s = 0, .distance_km = reading->distance_km});
    return focus;
  }
  return {.source = CountdownSource::Focus, .into_second_s = into_second(reading->remaining_s)};
}

AudioCountdown audio_countdown(const tesk_core::AppSnapshot& snapshot, const CountdownStep& step) {
  const auto secs = snapshot.countdown_secs;
  if (step.source == CountdownSource::Focus && !(secs && *secs > 0)) return {};
  return {.seconds = secs, .late = step.into_second_s > kSayWithinS};
}

}  // namespace quorvel
