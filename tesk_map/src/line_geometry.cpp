#include "tesk_map/line_geometry.hpp"

namespace tesk_map::line_geometry {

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
    line.push_back({static_cast<float>(lon.get<double>()), static_cast<float>(lat.get<double>())});
  }
  if (line.size() < 2) return std::nullopt;
  return line;
}

std::optional<std::vector<Line>> parse_lines(std::string_view type,
                                             const nlohmann::json& coordinates) {
  if (type == "MultiLineString" && coordinates.is_array()) {
    std::vector<Line> lines;
    for (const nlohmann::json& member : coordinates) {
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

}  // namespace tesk_map::line_geometry
