#pragma once
// Polylines out of GeoJSON line geometries, as the fault and tsunami coast
// files hold them. A position is an array whose first two items are numbers
// (longitude, latitude); shorter positions, and positions that are not
// finite, are passed over, and a position whose first two items are not both
// numbers spoils its whole line. Numbers beyond the float range saturate at
// its ends. Pure functions, any thread.

#include <optional>
#include <string_view>
#include <vector>

#include "tesk_util/nlohmann_json.hpp"

#include "tesk_map/basemap_rings.hpp"

namespace tesk_map::json {
class Reader;
}  // namespace tesk_map::json

namespace tesk_map::line_geometry {

using Line = std::vector<vector_basemap::Pt>;

// A line of at least two points, or none.
std::optional<Line> coords_line(const nlohmann::json& coordinates);

// "LineString": one line or none. "MultiLineString" with an array of
// coordinates: the members that give a line (possibly none). Anything else:
// none.
std::optional<std::vector<Line>> parse_lines(std::string_view type,
                                             const nlohmann::json& coordinates);

// A geometry object ("type" and "coordinates", both required) read from the
// strict reader, then taken as parse_lines does. For use inside
// json::read_document, whose reader throws on a malformed object.
std::optional<std::vector<Line>> read_lines(json::Reader& r);

}  // namespace tesk_map::line_geometry
