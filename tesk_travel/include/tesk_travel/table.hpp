#pragma once
// One travel-time table: P and S travel times on a grid of focal depth (rows)
// by epicentral distance (columns), read from a JSON file. Immutable after
// loading; read on the user-interface thread (any thread may read a const one).
//
// The loader checks only that both axes are non-empty. A table whose time
// rows do not match its axes (a ragged or truncated file) still loads: every
// lookup is bounds-checked, and a point that needs a missing cell has no answer,
// so the engine falls through to its next source instead of reading outside.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tesk_travel/error.hpp"

namespace tesk_travel {

struct TravelTable {
  std::string name;  // free text; carries the data credit, unused by lookups
  std::vector<double> depths_km;
  std::vector<double> distances_km;
  std::vector<std::vector<double>> p_times_s;
  std::vector<std::vector<double>> s_times_s;

  // Reads and parses one table file.
  static std::expected<TravelTable, TravelError> load_json(const std::filesystem::path& path);
  // Parses table text (the file's contents); used by load_json.
  static std::expected<TravelTable, TravelError> parse_json(std::string_view text);

  // Bilinear interpolation in depth and distance; depths outside the rows are
  // clamped to the first or last row, distances below the first column use it,
  // distances beyond the last column (by more than 1e-6 km) have no answer.
  std::optional<double> travel_time(bool is_s, double depth_km, double distance_km) const;

  // Inverse along the row of the next lower tabulated depth (no interpolation
  // between depths): the distance the front has reached after `elapsed_s`.
  std::optional<double> distance_for_time(bool is_s, double depth_km, double elapsed_s) const;
};

}  // namespace tesk_travel
