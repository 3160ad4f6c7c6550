#pragma once
// The quake counted at home, decided once a frame: which live quake's S wave
// reaches the user's home next, from which of its solutions, and the count
// the countdown shows. Writes the answer into the store (`home_quake`,
// `live_quakes`, `arrived_at_home`, `over_at_home`, the countdown and the
// intensity expected at home) and keeps the store's focus on the quake counted, so that the HUD,
// the event header, the camera and the rotation all show the one quake.
// Owned by the application object; user-interface thread. One solution's
// reading at home is home_reading.hpp, the seconds a count shows
// countdown_seconds.hpp, the grouping into quakes one_quake.hpp.
//
// The rules:
// - The live warnings (one report per event) are grouped into quakes
//   (`group_quakes`). A quake is counted down to the earliest S arrival at
//   home among its live solutions from agencies that issue early warnings,
//   within 2000 km and the reach of each solution's magnitude; where none of
//   theirs gives an arrival at home (none reported it, or beyond reach, or
//   an assumed epicentre), among GlobalQuake's, as if they had not reported.
// - Of the quakes whose wave is still to reach home, the one whose wave
//   reaches it next is counted. Another quake takes the count from the one
//   counted only where its wave arrives a clear second earlier, or arrives
//   now. The number shown never steps up within a count: a later arrival
//   holds it until the count comes down to it (as long as the report moved
//   the arrival), an earlier one jumps down, and a quake taking the count
//   by that second starts from no higher. A cancelled or superseded
//   solution leaves the count to the quake's other live solutions, as the
//   same count; a quake whose every solution is cancelled or out of reach
//   has no count left, and the next quake is counted from its own time, as
//   a new count.
// - The quake shows 0 for the second after its arrival (at once, when a
//   report puts its arrival a second or more in the past); "0" is said once
//   per quake: no report of it is counted again. Another quake's wave that
//   arrives in that second has its "0" said there, and the 0 shows for the
//   second after it. Then the next quake's count starts at once.
// - From the frame its count starts, through the count, its 0 and ten
//   seconds after (unless another quake's count starts), the store's focus
//   is on the solution counted, unless the user picked another focus since
//   the count started (`FocusBy::Hand`): the count asks for the focus
//   (`FocusBy::CountStart`, `FocusBy::Count`) and the store decides.
// - Whether a quake has arrived at home is one answer (`arrived_at_home`),
//   which every reader takes from the store: its wave reached home by its
//   solution counted, or it was counted to its 0 (or arrived in another's),
//   or a report of such a quake joined it. An arrived quake is over at home
//   when its S wave passed home more than ten seconds ago by every live
//   solution, whatever its final flag.

#include "tesk_core/countdown_seconds.hpp"
#include "tesk_core/counted_quake.hpp"
#include "tesk_core/home_reading.hpp"
#include "tesk_core/model.hpp"
#include "tesk_core/state.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tesk_core {

// What the frame's count tells the countdown besides the stored seconds.
struct HomeCountStep {
  // A quake is counted (its seconds, 0 included, are in the store).
  bool counted = false;
  // How long ago the shown second began, for a count started this frame
  // (0 for one that runs on, and for an arrival's 0).
  double into_second_s = 0;
  // The count is heard as one of its own: it starts where the count before
  // it ended (that quake's 0 shown, or every solution of it cancelled), or
  // another quake's wave arrived in the 0 shown and its "0" is said though
  // the number shown does not change.
  bool new_count = false;
};

class HomeCount {
 public:
  // Decides the frame's quake counted at `home` with the store's travel
  // tables; none without a home or tables. A report without origin time has
  // run `no_origin_elapsed_s` seconds (since the window opened).
  HomeCountStep step(AppSnapshot& snapshot, std::optional<HomePlace> home, double no_origin_elapsed_s);

  // Quakes remembered as arrived at home.
  std::size_t arrived_count() const { return arrived_.size(); }

 private:
  struct Counted {
    CountedQuake quake;
    double distance_km = 0;
    std::int32_t shown_s = 0;
    // Set once the count shows 0: when that 0 ends.
    std::optional<std::int64_t> zero_until_ms;
  };
  // A quake whose wave has reached home: its reports as they were then.
  struct Arrived {
    std::vector<EewReport> reports;
    std::vector<EventRef> events;
    std::int64_t arrival_ms = 0;
  };
  struct Quake;

  // The steps of a frame, in order.
  // A new home forgets the arrivals; old arrivals are forgotten.
  void start_afresh_at(std::optional<HomePlace> home, std::int64_t now);
  // The frame's quakes, with the store's live quakes.
  std::vector<Quake> group_frame(AppSnapshot& snapshot, std::int64_t now) const;
  // Each quake's solution counted and its arrival at home.
  static void read_arrivals(std::vector<Quake>& quakes, const AppSnapshot& snapshot, HomePlace home,
                            const tesk_travel::TravelEngine& travel, std::int64_t now, double no_origin_elapsed_s);
  // Whether the 0 shown holds this frame; when it ends, its quake arrives.
  struct ZeroHeld {
    bool holds = false;
    // Another quake's wave arrived in it this frame.
    bool another_zero = false;
  };
  ZeroHeld holds_zero(std::span<const Quake> quakes, std::int64_t now);
  // The quake counted, as this frame groups it, once it is still coming
  // (its 0 starts when a report puts its arrival in the past); none, the
  // count dropped, when it is not.
  const Quake* follow_counted(std::span<const Quake> quakes, std::int64_t now);
  // The quake to count: the one whose wave reaches home next, unless the
  // one counted keeps the count.
  const Quake* next_quake(std::span<const Quake> quakes, const Quake* current) const;
  // The frame's count, once the quakes are read.
  HomeCountStep decide(AppSnapshot& snapshot, std::span<const Quake> quakes, std::int64_t now);
  // Writes the frame's answer of the quakes arrived at home, and of those
  // over there, into the store.
  void publish_arrivals(AppSnapshot& snapshot, std::span<const Quake> quakes, const tesk_travel::TravelEngine& travel,
                        HomePlace home, std::int64_t now) const;
  // Counts `next` (which runs on when it is `current`).
  HomeCountStep count(AppSnapshot& snapshot, const Quake& next, const Quake* current,
                      std::optional<std::int32_t> shown_before, bool count_ended, std::int64_t now);

  static const Quake* find_quake(std::span<const Quake> quakes, const CountedQuake& c);
  // Whether `q` is remembered as arrived: counted to its 0, arrived in
  // another's 0, or joined by a report of such a quake.
  bool has_arrived_here(const Quake& q) const;
  // The one answer: remembered as arrived, showing its 0, or its wave at
  // home now or past by its solution counted.
  bool arrived_at_home(const Quake& q) const;
  void arrive(const Quake* quake);
  void remember_arrival(const Quake& quake, std::int64_t arrival_ms);
  static void focus_counted(AppSnapshot& snapshot, bool started);
  HomeCountStep show(AppSnapshot& snapshot, bool started, double into_second_s);

  std::optional<Counted> counted_;
  // The quake whose 0 was last shown, for the ten seconds after it.
  std::optional<CountedQuake> after_;
  std::int64_t after_until_ms_ = 0;
  std::vector<Arrived> arrived_;
  std::uint64_t starts_ = 0;
  // The home these arrivals are at; a new home starts afresh.
  std::optional<HomePlace> home_;
};

}  // namespace tesk_core
