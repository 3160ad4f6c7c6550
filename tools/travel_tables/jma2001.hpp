#pragma once
// The JMA2001 travel-time table as published in its text form: one line per
// grid point, "P <p_s> S <s_s> <depth_km> <distance_km>".

#include <string_view>

#include "tesk_travel/table.hpp"
#include "tesk_util/error.hpp"

namespace travel_tables {

inline constexpr const char* kJma2001Credit =
    "JMA2001 travel-time table. Source: Japan Meteorological Agency (JMA2001 走時表); "
    "reproduced with the source credited";

// Every depth-distance pair must occur exactly once; the axes come out sorted.
tesk_util::Result<tesk_travel::TravelTable> convert_jma2001(std::string_view text);

}  // namespace travel_tables
