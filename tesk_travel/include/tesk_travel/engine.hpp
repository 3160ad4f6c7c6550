#pragma once
// The travel-time engine: a primary table, an optional secondary table and a
// straight-line last resort (7.0 km/s for P, 5.0 km/s for S). Owned by the
// application object, read on the user-interface thread, replaced whole on
// reload; it never changes after loading.

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "tesk_travel/error.hpp"
#include "tesk_travel/table.hpp"

namespace tesk_travel {

inline constexpr double kLinearP_km_s = 7.0;
inline constexpr double kLinearS_km_s = 5.0;

struct TravelEngine {
  TravelTable primary;
  std::optional<TravelTable> secondary;
  bool linear_fallback = false;

  // Loads the primary table (its failure is the result) and the secondary
  // table (any failure there leaves the engine without one). Names are looked
  // up with resolve_table_path; a name that could leave `dir` (a path
  // separator, "..", a NUL byte) is refused without touching the file system.
  static std::expected<TravelEngine, TravelError> load_named(std::filesystem::path dir,
                                                             std::string_view primary_name,
                                                             std::string_view secondary_name,
                                                             bool linear_last_resort);

  // Seconds; positive infinity when nothing answers.
  double travel_time(bool is_s, double depth_km, double distance_km) const;
  // S travel time from an origin to a site (degrees, longitude first).
  double eta_s_to_site(double origin_lon, double origin_lat, double depth_km, double site_lon,
                       double site_lat) const;
  // Surface radius in km reached by the front after `elapsed_s`; 0 when nothing answers.
  double surface_distance_for_elapsed(bool is_s, double depth_km, double elapsed_s) const;
};

// The file for a table name: the name is trimmed and ASCII-lowercased, a final
// ".json" dropped and every "_stub" removed, giving the candidates
// base.json, base_stub.json and key.json; the first that is an existing regular
// file, else the first of them (loading it then fails with an io error).
std::filesystem::path resolve_table_path(const std::filesystem::path& dir, std::string_view name);

// True when a configured table name stays inside the travel folder.
bool is_safe_table_name(std::string_view name);

// Whether the S front is still short of `limit_km` after `elapsed_s`; false
// when either the limit or the radius is not a number.
bool s_wave_still_spreading_to(const TravelEngine& engine, double depth_km, double elapsed_s,
                               double limit_km);

}  // namespace tesk_travel
