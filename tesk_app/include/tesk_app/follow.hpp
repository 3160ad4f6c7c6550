#pragma once
// Camera focus and following: the one first focus shortly after the window
// opens, following the live early warnings (fly to a new event at once,
// rotate among several every 10 s while the user leaves the map alone), and
// the return to the latest earthquake record when no warning is live.
// Keeps the focused report in step with the camera. Owned by the application
// object; user-interface thread only. Every time comes in as a monotonic
// instant, so timelines are tested without waiting.

#include "tesk_app/map_camera.hpp"
#include "tesk_core/model.hpp"
#include "tesk_core/state.hpp"
#include "tesk_ui/live_waves.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quorvel {

class CameraFollow {
 public:
  using Clock = std::chrono::steady_clock;

  // No first focus before this long after the window opened...
  static constexpr std::chrono::milliseconds kFirstFocusAfter{1200};
  // ...and none at all when nothing arrived by this time.
  static constexpr std::chrono::milliseconds kFirstFocusGiveUp{4000};
  static constexpr std::chrono::seconds kRotation{10};
  // Returning to a record waits for the feeds' first burst.
  static constexpr std::chrono::milliseconds kReturnNotBefore{2500};

  struct Followed {
    std::uint32_t serial = 0;
    // The store's reference of the event, the same in all its reports.
    tesk_core::EventRef event_ref = tesk_core::kNoEventRef;
    friend bool operator==(const Followed&, const Followed&) = default;
  };

  // `start_instant`: just before the window opened. `created`: the window's
  // creation step, the first rotation time. `first_focus_pending`: a hub was
  // started, so events may come.
  CameraFollow(Clock::time_point start_instant, Clock::time_point created, bool first_focus_pending);

  // Where a flight to a warning lands; none gives every such flight zoom 11
  // and the map's own framing.
  using WarningFlightOf = std::function<tesk_ui::WarningFlight(const tesk_core::EewReport&)>;

  // The first focus, or, once it is done and `auto_follow` is on, following
  // of `live` (the live early warnings of this frame, in list order).
  //
  // While a quake is counted at home (`AppSnapshot::home_quake`) the map is
  // on it: flown to in the frame its count starts, and kept there through
  // the count and the ten seconds after its 0, unless the user picked
  // another focus since the count started; the turns go on after. The
  // turns go from quake to quake, a warning agency's report standing for
  // its quake, and a report of a quake already shown is never a new event
  // nor keeps the header where the store gave it the focus as news.
  // A quake over at home (`AppSnapshot::over_at_home`) is skipped by the
  // turns and never takes the map, as a new event, from a quake that is
  // not. Whether a user's pick holds against the camera is the store's to
  // decide (`tesk_core::FocusBy::Keep`).
  void focus_and_follow(tesk_core::AppSnapshot& snapshot, MapCamera& camera,
                        std::span<const tesk_core::EewReport* const> live, bool auto_follow, Clock::time_point now,
                        const WarningFlightOf& warning_flight = {});

  // The return to the latest record; after the store's tsunami upkeep.
  void return_to_record(tesk_core::AppSnapshot& snapshot, MapCamera& camera, bool any_live, Clock::time_point now);

  // The live warning the camera follows among `live`: the followed event's
  // report, else the one at the rotation's place; none while nothing is live.
  // It goes on counting down behind a station or record the user holds.
  const tesk_core::EewReport* followed_live(std::span<const tesk_core::EewReport* const> live) const;

  bool first_focus_pending() const { return first_focus_pending_; }
  const std::optional<Followed>& followed_event() const { return followed_; }
  std::size_t rotation_index() const { return rotation_index_; }
  Clock::time_point next_rotation_at() const { return next_rotation_at_; }
  // The live events as last followed, by reference, in follow order.
  const std::vector<tesk_core::EventRef>& follow_signature() const { return follow_signature_; }
  const std::optional<std::string>& last_record_key() const { return last_record_key_; }

 private:
  void first_focus(tesk_core::AppSnapshot& snapshot, MapCamera& camera, Clock::time_point now,
                   const WarningFlightOf& warning_flight);
  void follow(tesk_core::AppSnapshot& snapshot, MapCamera& camera, std::span<const tesk_core::EewReport* const> live,
              Clock::time_point now, const WarningFlightOf& warning_flight);
  void follow_report(const tesk_core::EewReport& e);
  bool is_followed(const tesk_core::EewReport& e) const;
  bool follows_event(const tesk_core::EewReport& e) const;

  Clock::time_point start_instant_;
  Clock::time_point next_rotation_at_;
  std::optional<Followed> followed_;
  std::optional<std::string> last_record_key_;
  std::vector<tesk_core::EventRef> follow_signature_;
  std::size_t rotation_index_ = 0;
  // The last count at home seen (`CountedQuake::start`).
  std::uint64_t counted_start_ = 0;
  bool first_focus_pending_ = false;
};

}  // namespace quorvel
