#pragma once
// Typhoon helpers: grade levels and colours, forecast-agency colours, the
// fingerprint that tells whether a new typhoon list differs from the stored
// one, and the camera target that frames every current typhoon. The wind
// radius reader is TyphoonQuadrants::from_pipe (model.hpp).
// Pure functions, any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tesk_core/color.hpp"
#include "tesk_core/model.hpp"

namespace tesk_core {

// 0 super typhoon, 1 severe typhoon, 2 typhoon, 3 severe tropical storm,
// 4 tropical storm, 5 tropical depression: by the Chinese grade name in the
// text (brackets ignored), else by the wind force level.
std::uint8_t typhoon_grade_level(std::string_view grade, std::int32_t power);

Rgb typhoon_color_rgb(std::string_view grade, std::int32_t power);

// Colour of a forecasting agency's track, by its trimmed Chinese name.
Rgb typhoon_forecast_agency_rgb(std::string_view agency);

// Equal for lists with the same typhoons in any order; changes when a
// typhoon gains a track point, moves, or changes power or grade. Never shown.
std::string typhoon_data_fingerprint(std::span<const TyphoonInfo> typhoons);

struct TyphoonFocus {
  double lon = 0.0;
  double lat = 0.0;
  double radius_km = 0.0;

  friend bool operator==(const TyphoonFocus&, const TyphoonFocus&) = default;
};

// Mean position of the typhoons that have one, with a radius that reaches
// from there every such typhoon and the wind radius of its latest track
// point, and is never below the largest wind radius (250 km when none has
// radii). None when no typhoon has a finite position away from 0/0.
std::optional<TyphoonFocus> typhoon_focus_lonlat_radius(std::span<const TyphoonInfo> typhoons);

}  // namespace tesk_core
