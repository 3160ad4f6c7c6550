#pragma once
// Recorded feed events for tests: a JSON-lines file, one event per line, read
// into values and applied to an AppSnapshot the way the frame applies queued
// feed events. Shared by the store's tests and, later, by feed and shell tests.
//
// Each line is an object with "kind" and an optional "at_ms" (the wall clock
// when the event arrives). The other keys are the field names of the event
// type; keys left out keep the type's defaults, unknown keys are an error so a
// misspelt fixture fails loudly. Blank lines and lines starting with "#" are
// skipped.
//
//   {"kind":"health","source":"tesk","state":"Connected"}
//   {"kind":"eew", ...EewReport fields...}
//   {"kind":"record", ...EqRecord fields...}
//   {"kind":"stations","source":"kmoni","samples":[{...StationSample...}]}
//   {"kind":"station_clock","source":"kmoni","data_time_ms":1700000000000}
//   {"kind":"tsunami", ...TsunamiInfo fields, "areas":[{"name":..,"grade":..}]...}
//   {"kind":"volcano", ...VolcanoNotice fields...}
//   {"kind":"typhoons","list":[{...TyphoonInfo, "points":[{...}]...}]}
//   {"kind":"mark","name":"after-final"}   (a checkpoint; changes nothing)
//
// `intensity_kind` is "Jma" or "Cn"; a link state is "Connected",
// "Connecting" or "Failed". Single-threaded, like the store.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tesk_core/state.hpp"
#include "tesk_util/clock.hpp"
#include "tesk_util/error.hpp"

namespace tesk_core::testing {

struct ReplayHealth {
  std::string source;
  LinkState state = LinkState::Failed;
};
struct ReplayStations {
  std::string source;
  std::vector<StationSample> samples;
};
struct ReplayStationClock {
  std::string source;
  std::optional<std::int64_t> data_time_ms;
};
struct ReplayTyphoons {
  std::vector<TyphoonInfo> list;
};
struct ReplayMark {
  std::string name;
};

using ReplayEvent = std::variant<ReplayHealth, EewReport, EqRecord, ReplayStations,
                                 ReplayStationClock, TsunamiInfo, VolcanoNotice, ReplayTyphoons,
                                 ReplayMark>;

struct ReplayStep {
  std::size_t line = 0;               // 1-based line in the recording
  std::optional<std::int64_t> at_ms;  // set the clock to this before applying
  ReplayEvent event;
};

tesk_util::Result<std::vector<ReplayStep>> parse_replay(std::string_view text);
tesk_util::Result<std::vector<ReplayStep>> read_replay_file(const std::filesystem::path& path);

// Applies one event through the store's merge operations (a mark does nothing).
void apply_replay_event(AppSnapshot& store, const ReplayEvent& event);

// Replays steps from `from` (an index into `steps`), setting `clock` from each
// step's time, up to and including the mark named `until` (or to the end when
// `until` is empty). Returns the index after the last step applied; fails when
// the mark does not exist.
tesk_util::Result<std::size_t> replay(AppSnapshot& store, tesk_util::ManualClock& clock,
                                      const std::vector<ReplayStep>& steps, std::size_t from,
                                      std::string_view until = {});

}  // namespace tesk_core::testing
