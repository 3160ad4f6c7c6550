#pragma once
// The quake counted at home: the one answer, decided once a frame by
// `HomeCount` (home_count.hpp), that the countdown, the HUD, the event
// header's highlight, the camera, its rotation and the store's focus read.
// A plain value in the store; user-interface thread.

#include "tesk_core/model.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tesk_core {

struct CountedQuake {
  enum class Phase : std::uint8_t {
    Counting,  // its S wave is still to reach home
    Arrived,   // its wave has reached home: the count shows 0
    After,     // the ten seconds after its 0, unless another quake's count starts
  };
  Phase phase = Phase::Counting;
  // The quake's stored events, one per agency group that reported it.
  std::vector<EventRef> events;
  // The solution whose S arrival at home is counted, as stored now.
  EewReport solution;
  // When its S wave reaches home, by that solution.
  std::int64_t arrival_ms = 0;
  // Counts the counts started: a new number is a new quake counted.
  std::uint64_t start = 0;

  // Whether `r` is a report of this quake.
  bool holds(const EewReport& r) const {
    return r.event_ref != kNoEventRef && std::ranges::find(events, r.event_ref) != events.end();
  }
  // The place of this quake in `reports` (one report per event): its
  // counted solution's event, else another of its events; none when no
  // report there is of it. The one lookup of the camera and the header.
  std::optional<std::size_t> index_in(std::span<const EewReport* const> reports) const {
    auto it = std::ranges::find(reports, solution.event_ref, &EewReport::event_ref);
    if (it == reports.end()) it = std::ranges::find_if(reports, [&](const EewReport* r) { return holds(*r); });
    if (it == reports.end()) return std::nullopt;
    return static_cast<std::size_t>(it - reports.begin());
  }
  friend bool operator==(const CountedQuake&, const CountedQuake&) = default;
};

}  // namespace tesk_core
