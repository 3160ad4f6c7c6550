#pragma once
// A map camera that records the flights asked of it, for timeline tests of
// the frame's camera work.

#include "tesk_app/map_camera.hpp"

#include <optional>
#include <utility>
#include <vector>

namespace quorvel::testing {

struct Flight {
  double lon = 0;
  double lat = 0;
  std::optional<double> zoom;
  double seconds = 0;
  bool centered = false;
  friend bool operator==(const Flight&, const Flight&) = default;
};

class RecordingCamera final : public MapCamera {
 public:
  void fly_to(double lon, double lat, std::optional<double> zoom, double seconds) override {
    flights.push_back({lon, lat, zoom, seconds, false});
  }
  void fly_to_centered(double lon, double lat, std::optional<double> zoom, double seconds) override {
    flights.push_back({lon, lat, zoom, seconds, true});
  }
  // Where the panels leave the whole view free the same as the two above;
  // recorded as one of them.
  void fly_to_focus(double lon, double lat, std::optional<double> zoom, double seconds, bool centred) override {
    flights.push_back({lon, lat, zoom, seconds, centred});
  }
  bool manual_camera() const override { return manual; }
  void set_manual_camera(bool on) override { manual = on; }
  double zoom() const override { return current_zoom; }
  float view_min_side() const override { return view_side; }
  float focus_side() const override { return view_side; }
  bool wants_anim_repaint() const override { return false; }

  // The flights since the last call.
  std::vector<Flight> take() { return std::exchange(flights, {}); }

  std::vector<Flight> flights;
  bool manual = false;
  double current_zoom = 6.0;
  float view_side = 720.0F;
};

}  // namespace quorvel::testing
