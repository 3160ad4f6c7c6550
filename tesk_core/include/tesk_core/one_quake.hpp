#pragma once
// One quake across agencies: whether a report is another agency's solution
// of a quake already known, and which agency's solution that quake is
// counted down from at home. The one answer for the countdown and the event
// header; which reports of one agency are one event is the store's matter
// (`same_eew_event`).
//
// Pure functions over reports, on the user-interface thread. Lists of
// references hold non-null pointers into a list the caller keeps alive.

#include "tesk_core/model.hpp"

#include <cstdint>
#include <span>
#include <string_view>

namespace tesk_core {

// Rank of the agency group of `source`, best first: the order the event
// header lists its cards in and the order in which one quake's solutions are
// preferred. JMA 0, CENC 1, the provincial networks 2, CWA 3, KMA 4, "sa" 5,
// Early-est 6, GlobalQuake 7, any other group 20.
std::uint8_t header_source_rank(std::string_view source);

// Whether `r` reports the quake `quake` holds reports of (at most one event
// per agency group): one of its events; else, from an agency group none of
// them is from, a solution timed and placed as one quake's
// (`one_quake_solutions`), wherever it puts the arrival at home. Another
// event of an agency that reported the quake is another quake.
bool reports_quake(std::span<const EewReport> quake, const EewReport& r);
bool reports_quake(const EewReport& quake, const EewReport& r);

// The solution `r`'s quake is counted from: of `live` (one report per event)
// and `r`, the report of the best-ranked agency that reports r's quake,
// `r` itself unless another outranks it. Only a solution outranks: a
// cancelled or unpositioned report, or one on an assumed epicentre, does
// not. Groups of equal rank go by their key, so that one is chosen.
const EewReport& counted_solution(std::span<const EewReport* const> live, const EewReport& r);

}  // namespace tesk_core
