#pragma once
// Where the map frames a followed warning's epicentre: in the part of the map
// that the panels drawn over it (warning cards, the tsunami, realtime and
// typhoon cards, the legend, the clocks and countdown) leave free. Pure
// geometry on screen rectangles; user-interface thread.

#include "tesk_map/map_viewport.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <span>

namespace tesk_ui {

// The largest part of `map` that none of `panels` covers: the one that holds
// `footprint` (what is drawn around the epicentre, relative to it) if any
// does, then the one with the longest shorter side, then the largest. The
// whole map without panels.
ImRect largest_free_part(const ImRect& map, std::span<const ImRect> panels, const ImRect& footprint);

// The focus frame for a map whose panels are `panels`: the view's own centre
// and side while the epicentre's `footprint` there is clear of every panel
// (nothing moves in a map with room to spare); else the middle of the
// largest free part, moved so that the footprint stays inside it where it
// fits, with that part's shorter side.
tesk_map::MapViewport::FocusFrame focus_frame_for(const ImRect& map, std::span<const ImRect> panels,
                                                  const ImRect& footprint);

}  // namespace tesk_ui
