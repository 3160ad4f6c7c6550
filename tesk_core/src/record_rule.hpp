#pragma once
// The rule of the state store's earthquake reports: which stored report tells
// of the same quake as a new one, and what of the two the list keeps. Asked
// once per report by `AppSnapshot::upsert_record`, on the UI thread; pure
// functions over the list they are given.
//
// An aftershock sequence puts many close, similar quakes minutes apart, and
// every feed relays each of them: a rule of closeness alone would take one
// quake's report for its neighbour's. So the agency's number of the quake
// decides first; then the time, as precisely as the feeds know it. A report
// without hypocentre (an intensity flash) joins the quake where it was felt:
// its prefectures against a located report's place and epicentre, or against
// the prefectures a final report gives. Where two flashes of a minute fit
// one report as well, or one flash two reports, it joins none: a flash is
// never the row of two quakes. A flash that says nothing of where it was
// felt joins a quake that shook at least as strongly, or one whose
// intensity is only estimated.
//
// JMA reports a quake in steps: the intensity flash, the hypocentre without
// intensities, then both. Each step is the same quake's row: a feed's later
// report replaces its earlier one, and an intensity observed is never
// replaced by one estimated from the hypocentre.

#include <cstdint>
#include <vector>

#include "source_keys.hpp"
#include "tesk_core/model.hpp"

namespace tesk_core::detail {

// What a new report did to the list.
enum class RecordOutcome : std::uint8_t {
  Ignored,   // nothing new: the list is as it was
  Added,     // a quake not listed before: a row of its own
  Replaced,  // its quake's row now reads `stored`
};

struct RecordMerge {
  RecordOutcome outcome = RecordOutcome::Ignored;
  // The row as the list now holds it (Added, Replaced).
  EqRecord stored;
  // Rows that became `stored`: the quake's row as it was, and flashes of
  // the quake that its report now stands for. A pick on one of them belongs
  // to `stored` now.
  std::vector<EqRecord> merged_away;
  // What a record of the quake says aloud changed (a new quake, a new
  // magnitude, place, depth or intensity); not the seconds of a time known
  // to the minute, nor a value that is not said.
  bool said_anew = false;
};

// Takes `n` into `records` (newest first, at most `max_rows`): adds its
// quake's row, replaces it, or leaves the list as it was.
RecordMerge merge_record(std::vector<EqRecord>& records, const EqRecord& n, std::size_t max_rows);

}  // namespace tesk_core::detail
