#pragma once
// Log lines of the map's data layers (faults, tsunami coast, raster tiles):
// `message key=value …` from the logger named for the layer's target, field
// values quoted and escaped where needed so that a path cannot forge a line.
// Any thread (the fault rebuild and tile fetch threads log too).

#include "tesk_util/log_target.hpp"

#include <initializer_list>
#include <string_view>

#include <spdlog/spdlog.h>

namespace tesk_map::layer_log {

inline constexpr std::string_view kFaults = "tesk_map::fault_lines";
inline constexpr std::string_view kCoast = "tesk_map::tsunami_coast";
inline constexpr std::string_view kTiles = "tesk_map::tile_cache";

using Field = tesk_util::log::Field;

inline void line(std::string_view target, spdlog::level::level_enum level, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
  tesk_util::log::line(level, target, message, fields);
}

}  // namespace tesk_map::layer_log
