#pragma once
// Log lines of the vector basemap, written like the other map layers' lines
// (layer_log.hpp) under the basemap's own target. Any thread (the loader
// thread logs too).

#include "layer_log.hpp"

#include <initializer_list>
#include <string_view>

#include <spdlog/spdlog.h>

namespace tesk_map::basemap_log {

inline constexpr std::string_view kTarget = "tesk_map::vector_basemap";

using Field = layer_log::Field;

inline void line(spdlog::level::level_enum level, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
  layer_log::line(kTarget, level, message, fields);
}

}  // namespace tesk_map::basemap_log
