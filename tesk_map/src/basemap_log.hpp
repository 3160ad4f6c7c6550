#pragma once
// Log lines of the vector basemap: `[target] message key=value …` through the
// process-wide spdlog logger (whose formatter redacts every line). Field
// values that need it are quoted and their control characters escaped, so a
// file name cannot forge a line. Any thread (the loader thread logs too).

#include <initializer_list>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

namespace tesk_map::basemap_log {

inline constexpr std::string_view kTarget = "tesk_map::vector_basemap";

struct Field {
  std::string_view key;
  std::string value;
};

void line(spdlog::level::level_enum level, std::string_view message, std::initializer_list<Field> fields = {});

}  // namespace tesk_map::basemap_log
