#pragma once
// One quake across agencies: which live warnings are solutions of one quake,
// and whose solutions count down its arrival at home. The one answer for the
// countdown, the header, the camera and the store's focus, which read it from
// the quake counted at home (`HomeCount`); which reports of one agency are
// one event is the store's matter (`same_eew_event`).
//
// Pure functions over reports, on the user-interface thread. Lists of
// references hold non-null pointers into a list the caller keeps alive.

#include "tesk_core/model.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace tesk_core {

// Rank of the agency group of `source`, best first: the order the event
// header lists its cards in. JMA 0, CENC 1, the provincial networks 2, CWA 3,
// KMA 4, "sa" 5, Early-est 6, GlobalQuake 7, any other group 20.
std::uint8_t header_source_rank(std::string_view source);

// Whether the agency of `source` issues early warnings. GlobalQuake's
// solutions come from a volunteer network's automatic picks: a quake is
// counted down from them only while no warning agency has reported it.
bool issues_early_warnings(std::string_view source);

// `events` (one report per event) grouped into quakes, each a list of
// indices into `events` in their order, the quakes in the order of their
// first event. Two events of one agency group are never one quake. Another
// agency's solution joins the quake it fits best: of all the pairs of
// solutions from two agency groups that may be of one quake
// (`kOneQuakeOriginMs`, `kOneQuakeKm`), those nearest in origin time are joined first,
// then those nearest in place, as long as no quake gets two events of one
// group. So a solution of the second quake of a doublet joins that quake,
// not the first one met within the bounds.
std::vector<std::vector<std::size_t>> group_quakes(std::span<const EewReport* const> events);

}  // namespace tesk_core
