#pragma once
// Named log targets of the map's overlays ("tesk_map::overlay", …), through
// the shared named-target helper, so a line says where it came from.

#include "tesk_util/log_target.hpp"

#include <string_view>

namespace tesk_map::log {

inline constexpr std::string_view kOverlay = "tesk_map::overlay";
inline constexpr std::string_view kMarkerIcons = "tesk_map::marker_icons";

using tesk_util::log::target;

}  // namespace tesk_map::log
