#include "tesk_core/home_count.hpp"

#include "list_detail.hpp"
#include "tesk_core/eew_list.hpp"
#include "tesk_core/one_quake.hpp"
#include "tesk_util/num.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tesk_core {

namespace {

// A wave's 0 shows for the second after it arrives; only then is the next
// quake counted.
constexpr std::int64_t kArrivalShownMs = 1'000;
constexpr double kArrivalShownS = kArrivalShownMs / 1000.0;
// Another quake takes the count only where its wave arrives this much
// earlier than the counted one's: revisions that swap two arrivals within a
// second hand nothing to and fro.
constexpr double kClearlyEarlierS = 1.0;
// The map and the highlight stay this long on a quake after its 0, and a
// quake whose wave passed home this long ago by every solution is over there.
constexpr std::int64_t kAfterArrivalMs = 10'000;
constexpr double kOverAtHomeS = 10.0;
// A report of an arrived quake stops being live within ten minutes of its
// origin (stale) or once its wave leaves the reach of its magnitude; the
// memory outlasts both. The cap only bounds a storm of quakes.
constexpr std::int64_t kArrivedKeptMs = 20 * 60'000;
constexpr std::size_t kArrivedKeptAtMost = 64;

using Reading = HomeReading;

// Whether `r`'s S wave passed home more than `kOverAtHomeS` ago. Unknown
// (no origin, no travel time) is not passed.
bool passed_home_long_ago(const EewReport& r, const tesk_travel::TravelEngine& travel, HomePlace home,
                          std::int64_t now_ms) {
  if (r.origin_ms <= 0) return false;
  const double eta = travel.eta_s_to_site(r.lon, r.lat, r.depth_km, home.lon, home.lat);
  const double elapsed = (static_cast<double>(now_ms) - static_cast<double>(r.origin_ms)) / 1000.0;
  return std::isfinite(eta) && elapsed - eta > kOverAtHomeS;
}

std::int64_t arrival_at(std::int64_t now_ms, double remaining_s) {
  return tesk_util::num::saturating_round<std::int64_t>(static_cast<double>(now_ms) + remaining_s * 1000.0);
}


bool holds_any(std::span<const EventRef> refs, std::span<const EventRef> of) {
  return std::ranges::any_of(refs, [&](EventRef r) { return std::ranges::find(of, r) != of.end(); });
}

}  // namespace

// One quake of the frame: its events, its live solutions and the arrival
// it is counted to.
struct HomeCount::Quake {
  std::vector<EventRef> events;
  std::vector<const EewReport*> solutions;  // live, in the store
  bool arrived = false;                     // an arrived quake's report joined it (`has_arrived_here` asks)
  const EewReport* counted = nullptr;       // the solution whose arrival is earliest
  Reading reading;
};

// The header, the highlight and the map's focus on the solution counted, as
// the store holds it now, unless the user picked another focus since its
// count started. A count that starts takes the tab as a new event does.
void HomeCount::focus_counted(AppSnapshot& s, bool started) {
  if (!s.home_quake_) return;
  const EewReport* now = &s.home_quake_->solution;
  for (const EewReport& e : s.eews) {
    if (e.event_ref == now->event_ref && e.serial >= now->serial) now = &e;
  }
  s.request_focus({.by = started ? FocusBy::CountStart : FocusBy::Count,
                   .report = *now,
                   .tab = ListKind::Eew,
                   .new_event = started});
}

void HomeCount::remember_arrival(const Quake& quake, std::int64_t arrival_ms) {
  Arrived a;
  a.arrival_ms = arrival_ms;
  a.events = quake.events;
  for (const EewReport* r : quake.solutions) a.reports.push_back(*r);
  arrived_.push_back(std::move(a));
  if (arrived_.size() > kArrivedKeptAtMost) arrived_.erase(arrived_.begin());
}

void HomeCount::arrive(const Quake* quake) {
  Arrived a;
  a.arrival_ms = counted_->quake.arrival_ms;
  a.events = counted_->quake.events;
  a.reports.push_back(counted_->quake.solution);
  if (quake != nullptr) {
    for (const EewReport* r : quake->solutions) {
      if (r->event_ref != counted_->quake.solution.event_ref) a.reports.push_back(*r);
      if (std::ranges::find(a.events, r->event_ref) == a.events.end()) a.events.push_back(r->event_ref);
    }
  }
  arrived_.push_back(std::move(a));
  if (arrived_.size() > kArrivedKeptAtMost) arrived_.erase(arrived_.begin());
  after_ = counted_->quake;
  after_->phase = CountedQuake::Phase::After;
  after_until_ms_ = detail::saturating_add(counted_->quake.arrival_ms, kAfterArrivalMs);
  counted_.reset();
}

HomeCountStep HomeCount::show(AppSnapshot& s, bool started, double into_second_s) {
  const CountedQuake& q = counted_->quake;
  s.home_quake_ = q;
  store_countdown(s, q.solution, counted_->shown_s, counted_->distance_km);
  focus_counted(s, started);
  return {.counted = true, .into_second_s = into_second_s};
}

void HomeCount::start_afresh_at(std::optional<HomePlace> home, std::int64_t now) {
  if (home != home_) {
    // Arrivals at another home say nothing about this one's.
    counted_.reset();
    after_.reset();
    arrived_.clear();
    home_ = home;
  }
  std::erase_if(arrived_, [&](const Arrived& a) { return detail::saturating_sub(now, a.arrival_ms) > kArrivedKeptMs; });
}

std::vector<HomeCount::Quake> HomeCount::group_frame(AppSnapshot& s, std::int64_t now) const {
  // The frame's quakes: the live events, and the arrived quakes' reports
  // whose events are no longer live, so that a late solution of an arrived
  // quake joins it.
  std::vector<const EewReport*> live;
  for (const EewReport& r : s.eews) {
    if (s.is_live(r, now)) live.push_back(&r);
  }
  std::vector<const EewReport*> nodes = dedupe_same_eew_events(live);
  const std::size_t live_count = nodes.size();
  for (const Arrived& a : arrived_) {
    for (const EewReport& r : a.reports) {
      const bool is_live = std::ranges::any_of(nodes.begin(), nodes.begin() + static_cast<std::ptrdiff_t>(live_count),
                                               [&](const EewReport* n) { return n->event_ref == r.event_ref; });
      if (!is_live) nodes.push_back(&r);
    }
  }
  std::vector<Quake> quakes;
  s.live_quakes_.clear();
  for (const auto& members : group_quakes(nodes)) {
    Quake q;
    for (const std::size_t i : members) {
      q.events.push_back(nodes[i]->event_ref);
      if (i < live_count) {
        q.solutions.push_back(nodes[i]);
      } else {
        q.arrived = true;
      }
    }
    if (q.solutions.empty()) continue;
    std::vector<EventRef> live_events;
    for (const EewReport* r : q.solutions) live_events.push_back(r->event_ref);
    s.live_quakes_.push_back(std::move(live_events));
    quakes.push_back(std::move(q));
  }
  return quakes;
}

void HomeCount::read_arrivals(std::vector<Quake>& quakes, const AppSnapshot& s, HomePlace home,
                              const tesk_travel::TravelEngine& travel, std::int64_t now, double no_origin_elapsed_s) {
  for (Quake& q : quakes) {
    const auto count_solutions = [&](bool of_warning_agencies) {
      for (const EewReport* r : q.solutions) {
        if (issues_early_warnings(r->source) != of_warning_agencies) continue;
        const auto reading = reading_at_home(*r, travel, s.spread_points, home, seconds_since_origin(*r, now, no_origin_elapsed_s));
        // Written so that a remaining time that is not a number is never chosen.
        if (reading && (q.counted == nullptr || reading->remaining_s < q.reading.remaining_s)) {
          q.counted = r;
          q.reading = *reading;
        }
      }
    };
    count_solutions(true);
    // GlobalQuake's solutions count as if no warning agency had reported the
    // quake where none of theirs gives an arrival at home (beyond its
    // magnitude's reach, an assumed epicentre).
    if (q.counted == nullptr) count_solutions(false);
  }
}

const HomeCount::Quake* HomeCount::find_quake(std::span<const Quake> quakes, const CountedQuake& c) {
  const auto by_solution = std::ranges::find_if(quakes, [&](const Quake& q) {
    return std::ranges::find(q.events, c.solution.event_ref) != q.events.end();
  });
  if (by_solution != quakes.end()) return &*by_solution;
  const auto by_event = std::ranges::find_if(quakes, [&](const Quake& q) { return holds_any(q.events, c.events); });
  return by_event == quakes.end() ? nullptr : &*by_event;
}

bool HomeCount::has_arrived_here(const Quake& q) const {
  return q.arrived || std::ranges::any_of(arrived_, [&](const Arrived& a) { return holds_any(q.events, a.events); });
}

bool HomeCount::arrived_at_home(const Quake& q) const {
  if (has_arrived_here(q)) return true;
  // Its 0 shows, whatever a report in that second says of the arrival.
  if (counted_ && counted_->zero_until_ms && holds_any(q.events, counted_->quake.events)) return true;
  return q.counted != nullptr && !(q.reading.remaining_s > 0.0);
}

void HomeCount::publish_arrivals(AppSnapshot& s, std::span<const Quake> quakes, const tesk_travel::TravelEngine& travel,
                                 HomePlace home, std::int64_t now) const {
  s.arrived_at_home_.clear();
  s.over_at_home_.clear();
  for (const Quake& q : quakes) {
    if (!arrived_at_home(q)) continue;
    s.arrived_at_home_.insert(s.arrived_at_home_.end(), q.events.begin(), q.events.end());
    if (std::ranges::all_of(q.solutions, [&](const EewReport* r) { return passed_home_long_ago(*r, travel, home, now); })) {
      for (const EewReport* r : q.solutions) s.over_at_home_.push_back(r->event_ref);
    }
  }
}

HomeCount::ZeroHeld HomeCount::holds_zero(std::span<const Quake> quakes, std::int64_t now) {
  if (!counted_ || !counted_->zero_until_ms) return {};
  // The 0 of a wave that has arrived holds for its second, whatever its
  // reports say meanwhile; then the quake is done with, and no report of it
  // is counted again. Another quake's wave that arrives in it has its "0"
  // said and is done with too, and the 0 shows for the second after it:
  // the count, the map and the header stay where they are, so two waves
  // arriving within a second move them at most once.
  const Quake* held = find_quake(quakes, counted_->quake);
  bool another_arrives = false;
  for (const Quake& q : quakes) {
    if (&q == held || has_arrived_here(q) || q.counted == nullptr || q.reading.remaining_s > 0.0 ||
        !(q.reading.remaining_s > -kArrivalShownS)) {
      continue;
    }
    remember_arrival(q, now);
    another_arrives = true;
  }
  if (another_arrives) counted_->zero_until_ms = detail::saturating_add(now, kArrivalShownMs);
  if (now < *counted_->zero_until_ms) return {.holds = true, .another_zero = another_arrives};
  arrive(held);
  return {};
}

const HomeCount::Quake* HomeCount::follow_counted(std::span<const Quake> quakes, std::int64_t now) {
  if (!counted_) return nullptr;
  const Quake* current = find_quake(quakes, counted_->quake);
  if (current == nullptr || current->counted == nullptr || has_arrived_here(*current)) {
    // Cancelled, or out of reach by every solution: that wave is not
    // coming, and no 0 is given.
    counted_.reset();
    return nullptr;
  }
  if (!(current->reading.remaining_s > -kArrivalShownS)) {
    // A later report puts the wave being counted in the past: it has
    // arrived, and its 0 is shown and said now.
    counted_->quake.events = current->events;
    counted_->quake.solution = *current->counted;
    counted_->quake.arrival_ms = now;
    counted_->quake.phase = CountedQuake::Phase::Arrived;
    counted_->distance_km = current->reading.distance_km;
    counted_->shown_s = 0;
    counted_->zero_until_ms = now + kArrivalShownMs;
  }
  return current;
}

const HomeCount::Quake* HomeCount::next_quake(std::span<const Quake> quakes, const Quake* current) const {
  const Quake* next = nullptr;
  for (const Quake& q : quakes) {
    if (has_arrived_here(q) || q.counted == nullptr || !(q.reading.remaining_s > -kArrivalShownS)) continue;
    if (next == nullptr || q.reading.remaining_s < next->reading.remaining_s) next = &q;
  }
  // Another quake takes the count from the one counted only where its wave
  // arrives a clear second earlier, or arrives now (its 0 is shown): so
  // revisions that put two arrivals within a second of each other, one way
  // and then the other, do not hand the count, the map and the header to
  // and fro.
  if (next != nullptr && current != nullptr && next != current && next->reading.remaining_s > 0.0 &&
      !(next->reading.remaining_s + kClearlyEarlierS <= current->reading.remaining_s)) {
    return current;
  }
  return next;
}

HomeCountStep HomeCount::count(AppSnapshot& s, const Quake& next, const Quake* current,
                               std::optional<std::int32_t> shown_before, bool count_ended, std::int64_t now) {
  const bool runs_on = current != nullptr && &next == current;
  const double remaining = next.reading.remaining_s;
  const std::int32_t whole = countdown_whole_seconds(remaining);
  Counted c;
  c.quake.events = next.events;
  c.quake.solution = *next.counted;
  c.quake.arrival_ms = arrival_at(now, remaining);
  c.quake.start = runs_on ? counted_->quake.start : ++starts_;
  c.distance_km = next.reading.distance_km;
  // Never back up within a count: a later arrival (a revision, or the
  // quake's other solution) waits for the count to come down to it.
  c.shown_s = shown_before ? std::min(*shown_before, whole) : whole;
  if (remaining <= 0.0) {
    c.quake.phase = CountedQuake::Phase::Arrived;
    c.zero_until_ms = detail::saturating_add(c.quake.arrival_ms, kArrivalShownMs);
  }
  counted_ = std::move(c);
  if (!runs_on) after_.reset();
  HomeCountStep step = show(s, !runs_on, runs_on ? 0.0 : countdown_into_second(remaining));
  // The count before it ended (its 0 shown last frame, or cancelled): this
  // one is heard as a count of its own, its first number and a 0 too.
  step.new_count = !runs_on && count_ended;
  return step;
}

HomeCountStep HomeCount::step(AppSnapshot& s, std::optional<HomePlace> home, double no_origin_elapsed_s) {
  const std::int64_t now = detail::clock_now(s.clock());
  start_afresh_at(home, now);
  std::vector<Quake> quakes = group_frame(s, now);
  const tesk_travel::TravelEngine* travel = s.travel();
  if (travel == nullptr || !home) {
    counted_.reset();
    after_.reset();
    s.home_quake_.reset();
    s.arrived_at_home_.clear();
    s.over_at_home_.clear();
    return {};
  }
  read_arrivals(quakes, s, *home, *travel, now, no_origin_elapsed_s);
  const HomeCountStep step = decide(s, quakes, now);
  publish_arrivals(s, quakes, *travel, *home, now);
  return step;
}

HomeCountStep HomeCount::decide(AppSnapshot& s, std::span<const Quake> quakes, std::int64_t now) {
  const bool was_counted = counted_.has_value();
  if (const ZeroHeld zero = holds_zero(quakes, now); zero.holds) {
    HomeCountStep step = show(s, false, 0.0);
    step.new_count = zero.another_zero;
    return step;
  }
  const Quake* current = follow_counted(quakes, now);
  if (counted_ && counted_->zero_until_ms) return show(s, false, 0.0);
  // The number shown last frame, which the count does not exceed while it
  // runs on or passes to a quake whose wave arrives clearly earlier. A quake
  // that arrived or ended (every solution cancelled or out of reach) holds
  // nothing: the next is counted from its own time.
  const std::optional<std::int32_t> shown_before = counted_ ? std::optional(counted_->shown_s) : std::nullopt;

  const Quake* next = next_quake(quakes, current);
  if (next == nullptr) {
    counted_.reset();
    if (after_ && now >= after_until_ms_) after_.reset();
    s.home_quake_ = after_;
    focus_counted(s, false);
    return {};
  }
  return count(s, *next, current, shown_before, was_counted && !counted_, now);
}

}  // namespace tesk_core
