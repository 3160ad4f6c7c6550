#pragma once
// The typhoon track point under the map pointer, returned by the map frame and
// shown by the main window's typhoon card. Plain value.

#include <cstdint>
#include <string>

namespace tesk_map::overlay {

struct TyphoonHoverHit {
  std::string id;
  std::string name;
  std::string grade;           // the point's, else the typhoon's
  std::string time;            // the point's
  std::string move_direction;  // the point's, else the typhoon's
  double lon = 0.0;
  double lat = 0.0;
  double wind_speed = 0.0;    // m/s
  double pressure_hpa = 0.0;
  double move_speed = 0.0;    // km/h
  std::int32_t power = 0;

  friend bool operator==(const TyphoonHoverHit&, const TyphoonHoverHit&) = default;
};

}  // namespace tesk_map::overlay
