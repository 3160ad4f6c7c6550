#pragma once
// The typhoon track point under the map pointer, returned by the map frame and
// shown by the main window's typhoon card. Plain value.

#include <cstdint>
#include <string>

#include <imgui.h>

namespace tesk_map::overlay {

struct TyphoonHoverHit {
  std::string id;
  std::string name;
  std::string grade;           // the point's, else the typhoon's
  std::string time;            // the point's
  std::string move_direction;  // the point's, else the typhoon's
  ImVec2 screen_pos{0.0f, 0.0f};  // where the hit point is drawn
  double lon = 0.0;
  double lat = 0.0;
  double wind_speed = 0.0;    // m/s
  double pressure_hpa = 0.0;
  double move_speed = 0.0;    // km/h
  std::int32_t power = 0;
  bool is_latest = false;  // the typhoon's latest state (last point or current position)

  friend bool operator==(const TyphoonHoverHit& a, const TyphoonHoverHit& b) {
    return a.id == b.id && a.name == b.name && a.grade == b.grade && a.time == b.time &&
           a.move_direction == b.move_direction && a.screen_pos.x == b.screen_pos.x &&
           a.screen_pos.y == b.screen_pos.y && a.lon == b.lon && a.lat == b.lat &&
           a.wind_speed == b.wind_speed && a.pressure_hpa == b.pressure_hpa &&
           a.move_speed == b.move_speed && a.power == b.power && a.is_latest == b.is_latest;
  }
};

}  // namespace tesk_map::overlay
