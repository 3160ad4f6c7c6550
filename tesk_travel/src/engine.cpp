/*
 * Picks a data source for each travel-time question and turns configured table names into files.
 * Loading screens a name, maps it to a path and hands that path to the table loader, so a refused
 * primary name never reaches the disk. Both lookup directions then walk the same chain: primary,
 * secondary if present, and constant speed if enabled. A source passes the question on by
 * returning an empty optional. The S-wave helpers are thin layers over these two lookups.
 */
#include "tesk_travel/engine.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "tesk_util/geo.hpp"
#include "tesk_util/text.hpp"

namespace tesk_travel {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Makes one pass over the input and does not rescan the joined result. `what` must not be empty,
// because an empty match would leave `pos` where it was and the loop would not end.
std::string remove_all(std::string s, std::string_view what) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  for (;;) {
    const std::size_t hit = s.find(what, pos);
    if (hit == std::string::npos) break;
    out.append(s, pos, hit - pos);
    pos = hit + what.size();
  }
  out.append(s, pos);
  return out;
}

// The error_code overload makes a missing or unreadable path count as "no" instead of throwing.
bool is_existing_file(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

}  // namespace

// Tests the raw name, before any trimming, and refuses ".." anywhere, so "a..b" fails too.
bool is_safe_table_name(std::string_view name) {
  return name.find('/') == std::string_view::npos && name.find('\\') == std::string_view::npos &&
         name.find("..") == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::filesystem::path resolve_table_path(const std::filesystem::path& dir, std::string_view name) {
  const std::string key = tesk_util::text::ascii_lower(tesk_util::text::trim(name));
  std::string stem = key;
  // A name ending in ".json" has at least 5 bytes, so the subtraction cannot wrap.
  if (key.size() > 4 && key.ends_with(".json")) stem.resize(key.size() - 5);
  const std::string base = remove_all(stem, "_stub");

  const std::filesystem::path candidates[3] = {
      dir / (base + ".json"),
      dir / (base + "_stub.json"),
      dir / (key + ".json"),
  };
  for (const auto& c : candidates) {
    if (is_existing_file(c)) return c;
  }
  // Returning a path that does not exist leaves the error report to load_json.
  return candidates[0];
}

std::expected<TravelEngine, TravelError> TravelEngine::load_named(std::filesystem::path dir,
                                                                  std::string_view primary_name,
                                                                  std::string_view secondary_name,
                                                                  bool linear_last_resort) {
  // Names come from the user's configuration: one holding a separator or ".."
  // could read any file the user can read.
  if (!is_safe_table_name(primary_name)) {
    return std::unexpected(TravelError::io(fmt::format(
        "表名含路径分隔符或 \"..\"，已拒绝：{}", tesk_util::text::sanitize_utf8(primary_name))));
  }
  auto primary = TravelTable::load_json(resolve_table_path(dir, primary_name));
  if (!primary) return std::unexpected(std::move(primary.error()));

  TravelEngine engine;
  engine.primary = std::move(*primary);
  // Both a refused name and a failed load end here silently, with `secondary` left empty.
  if (is_safe_table_name(secondary_name)) {
    if (auto secondary = TravelTable::load_json(resolve_table_path(dir, secondary_name))) {
      engine.secondary = std::move(*secondary);
    }
  }
  engine.linear_fallback = linear_last_resort;
  return engine;
}

double TravelEngine::travel_time(bool is_s, double depth_km, double distance_km) const {
  if (auto t = primary.travel_time(is_s, depth_km, distance_km)) return *t;
  if (secondary) {
    if (auto t = secondary->travel_time(is_s, depth_km, distance_km)) return *t;
  }
  // Slant distance over constant speed: depth 30 km and distance 40 km give 50 km, so S takes 10
  // s.
  if (linear_fallback) return std::hypot(depth_km, distance_km) / (is_s ? kLinearS_km_s : kLinearP_km_s);
  return kInf;
}

double TravelEngine::eta_s_to_site(double origin_lon, double origin_lat, double depth_km, double site_lon,
                                   double site_lat) const {
  const double distance_km = tesk_util::haversine_km(origin_lon, origin_lat, site_lon, site_lat);
  return travel_time(true, depth_km, distance_km);
}

double TravelEngine::surface_distance_for_elapsed(bool is_s, double depth_km, double elapsed_s) const {
  if (auto d = primary.distance_for_time(is_s, depth_km, elapsed_s)) return *d;
  if (secondary) {
    if (auto d = secondary->distance_for_time(is_s, depth_km, elapsed_s)) return *d;
  }
  if (linear_fallback) {
    const double v = is_s ? kLinearS_km_s : kLinearP_km_s;
    const double r = std::max(v * elapsed_s, 0.0);
    const double depth = std::max(depth_km, 0.0);
    // Inverse of the slant formula: S after 10 s gives r = 50, and with depth 30 the radius is
    // sqrt(2500 - 900) = 40 km. The comparison keeps the root's argument positive and sends NaN to
    // 0.
    return r > depth ? std::sqrt(r * r - depth * depth) : 0.0;
  }
  return 0.0;
}

bool s_wave_still_spreading_to(const TravelEngine& engine, double depth_km, double elapsed_s, double limit_km) {
  const double radius = engine.surface_distance_for_elapsed(true, depth_km, elapsed_s);
  return limit_km > radius;  // false when either is NaN
}

}  // namespace tesk_travel
