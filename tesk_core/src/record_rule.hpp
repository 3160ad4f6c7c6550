#pragma once
// Which stored earthquake report tells of the same quake as a new one. Used by
// the state store's record merge, on the UI thread; pure functions over the
// list it is given.
//
// An aftershock sequence puts many close, similar quakes minutes apart, and
// every feed relays each of them: a rule of closeness alone would take one
// quake's report for its neighbour's. So the agency's number of the quake
// decides first; then the time, as precisely as the feeds know it; a report
// without hypocentre (an intensity flash) joins only a report of a quake that
// shook at least as strongly.

#include <cstdint>
#include <optional>
#include <vector>

#include "source_keys.hpp"
#include "tesk_core/model.hpp"

namespace tesk_core::detail {

// How well stored record `k` fits as the quake of new record `n`: none when it
// is another quake; lower is a better fit.
std::optional<std::uint32_t> record_quake_fit(const EqRecord& k, const EqRecord& n);

// The stored record of `n`'s quake: among those of `n`'s agency family, the
// best fit, the first in list order among equals; `records.end()` when none.
std::vector<EqRecord>::iterator find_record_quake(std::vector<EqRecord>& records, const EqRecord& n,
                                                  SourceKeys& keys);

// Whether `flash` (no hypocentre) is the flash of the quake `located`
// reports: its minute, its intensity.
bool is_flash_of(const EqRecord& flash, const EqRecord& located);

// Where `coarse` knows its origin only to the minute and `fine` gives the
// seconds within that minute, `coarse` takes `fine`'s time. Returns whether
// anything changed.
bool take_finer_time(EqRecord& coarse, const EqRecord& fine);

}  // namespace tesk_core::detail
