/*
 * Translates between prefecture names and codes, and estimates how far a point lies from a
 * prefecture. A code is the name's position in kNames plus one, and the cells carry the same
 * codes, so reordering the names alone would attach cells to the wrong prefecture.
 */
#include "tesk_core/prefecture.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <span>

#include "tesk_util/geo.hpp"

namespace tesk_core::prefecture {
namespace {

// The names and the cells are written together, from one list, by
// tools/prefecture-cells.
constexpr std::string_view kNames[] = {
#include "prefecture_names.inc"
};
static_assert(std::size(kNames) == kCount);

struct Cell {
  std::uint8_t code;
  // Degrees times four, so 35.25 is stored as 141; distance_km divides by 4.0 to get them back.
  std::int16_t lat4;
  std::int16_t lon4;
};

constexpr Cell kCells[] = {
#include "prefecture_cells.inc"
};

// A cell's centre stands for land up to half a diagonal of a quarter degree
// away (about 18 km at Japan's latitudes).
constexpr double kHalfCellKm = 18.0;

std::span<const Cell> cells_of(std::uint8_t code) {
  // Both binary searches need kCells sorted by code; a code without cells yields an empty span.
  const auto first = std::lower_bound(std::begin(kCells), std::end(kCells), code,
                                      [](const Cell& c, std::uint8_t k) { return c.code < k; });
  const auto last = std::upper_bound(first, std::end(kCells), code,
                                     [](std::uint8_t k, const Cell& c) { return k < c.code; });
  return {first, last};
}

}  // namespace

std::uint8_t code_of(std::string_view name) {
  const auto it = std::ranges::find(kNames, name);
  return it == std::end(kNames) ? kNone : static_cast<std::uint8_t>(it - std::begin(kNames) + 1);
}

std::string_view name_of(std::uint8_t code) {
  if (code == kNone || code > kCount) return {};
  return kNames[code - 1U];
}

std::uint8_t named_in_place(std::string_view place) {
  for (std::size_t i = 0; i < std::size(kNames); ++i) {
    if (place.starts_with(kNames[i])) return static_cast<std::uint8_t>(i + 1);
  }
  return kNone;
}

std::optional<double> distance_km(std::uint8_t code, double lat, double lon) {
  const auto cells = cells_of(code);
  // Without this check a code with no cells would come out infinitely far away.
  if (cells.empty() || !std::isfinite(lat) || !std::isfinite(lon)) return std::nullopt;
  double best = HUGE_VAL;
  for (const Cell& c : cells) {
    best = std::min(best, tesk_util::haversine_km(lon, lat, c.lon4 / 4.0, c.lat4 / 4.0));
  }
  // A nearest centre 50 km off gives 32 km, and one within 18 km gives 0.
  return std::max(0.0, best - kHalfCellKm);
}

}  // namespace tesk_core::prefecture
