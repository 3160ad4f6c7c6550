#pragma once
// Named log targets of the map ("tesk_map::overlay", …): clones of the default
// logger under the target's name, so a line says where it came from.

#include <memory>
#include <string_view>

#include <spdlog/spdlog.h>

namespace tesk_map::log {

inline constexpr std::string_view kOverlay = "tesk_map::overlay";
inline constexpr std::string_view kMarkerIcons = "tesk_map::marker_icons";

std::shared_ptr<spdlog::logger> target(std::string_view name);

}  // namespace tesk_map::log
