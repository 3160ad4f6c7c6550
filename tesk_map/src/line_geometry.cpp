/*
 * Turns the type and coordinates of a JSON geometry into lines of narrowed points. read_lines
 * takes both fields from the reader, parse_lines chooses by type, and coords_line converts a
 * single line. Every line handed out has at least two points.
 */
#include "tesk_map/line_geometry.hpp"

#include <cmath>
#include <string>

#include "tesk_map/strict_json.hpp"

namespace tesk_map::line_geometry {

// A position that is not an array, or whose first two values are not both numbers, rejects the
// whole line; a short or non-finite one is only skipped, so [[1,2],[3],[4,5]] gives two points.
std::optional<Line> coords_line(const nlohmann::json& coordinates) {
  if (!coordinates.is_array() || coordinates.empty()) return std::nullopt;
  Line line;
  line.reserve(coordinates.size());
  for (const nlohmann::json& position : coordinates) {
    if (!position.is_array()) return std::nullopt;
    if (position.size() < 2) continue;
    const nlohmann::json& lon = position[0];
    const nlohmann::json& lat = position[1];
    if (!lon.is_number() || !lat.is_number()) return std::nullopt;
    const double x = lon.get<double>();
    const double y = lat.get<double>();
    // An infinity would travel into the screen geometry of the mesh builder.
    if (!std::isfinite(x) || !std::isfinite(y)) continue;
    line.push_back({vector_basemap::narrow(x), vector_basemap::narrow(y)});
  }
  if (line.size() < 2) return std::nullopt;
  return line;
}

std::optional<std::vector<Line>> parse_lines(std::string_view type,
                                             const nlohmann::json& coordinates) {
  if (type == "MultiLineString" && coordinates.is_array()) {
    std::vector<Line> lines;
    for (const nlohmann::json& member : coordinates) {
      // An unusable member is dropped and the rest kept, so the result may be an empty list, where
      // a lone LineString gives nullopt.
      if (auto line = coords_line(member)) lines.push_back(std::move(*line));
    }
    return lines;
  }
  if (type == "LineString") {
    auto line = coords_line(coordinates);
    if (!line) return std::nullopt;
    std::vector<Line> lines;
    lines.push_back(std::move(*line));
    return lines;
  }
  return std::nullopt;
}

std::optional<std::vector<Line>> read_lines(json::Reader& r) {
  static constexpr std::string_view kFields[] = {"type", "coordinates"};
  static constexpr json::Record rec{"Geom", kFields, 0b11, 2};
  std::string type;
  nlohmann::json coordinates;
  // Both values are held until the record is read, so the coordinates can be stored before the
  // type is known.
  json::read_record(r, rec, [&](std::size_t i) {
    if (i == 0) {
      type = r.read_string("a string");
    } else {
      coordinates = r.read_value();
    }
  });
  return parse_lines(type, coordinates);
}

}  // namespace tesk_map::line_geometry
