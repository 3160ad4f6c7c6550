#pragma once
// Camera moves of the map: the interpolation of an animated flight, the
// off-centre framing of targets on the globe and the zoom at which a radius
// fills the view. Pure computation on values, any thread.

#include "tesk_map/geo.hpp"
#include "tesk_map/mono_clock.hpp"

namespace tesk_map::camera {

struct FlightSample {
  double lon = 0.0;
  double lat = 0.0;
  double zoom = 0.0;
  bool finished = false;
};

// An animated fly-to, owned by the viewport from its start until its finished
// sample.
struct CameraFlight {
  MonoTime start{};
  double from_lon = 0.0;
  double from_lat = 0.0;
  double from_zoom = 0.0;
  double to_lon = 0.0;
  double to_lat = 0.0;
  double to_zoom = 0.0;
  double duration_s = 0.05;
  bool globe = false;  // started in globe mode: selects the latitude limits

  FlightSample tick(MonoTime now) const { return sample_at(seconds_between(start, now)); }
  // Longitude and latitude ease with a cosine; the zoom follows a parabola in
  // linear time through an apex chosen by the flight's length. The finished
  // sample is exactly the target.
  FlightSample sample_at(double elapsed_s) const;
  // The zoom at the middle of the flight, before the 2..12 clamp.
  double apex_zoom() const;
};

// The longest a flight lasts on the flat map and on the globe, and the hold
// after it lands and after a snap: the camera is back in the caller's hands
// at most `longest_hand_back_s` after `fly_to` or `fly_to_centered`.
inline constexpr double kFlatFlightCapS = 2.4;
inline constexpr double kGlobeFlightCapS = 3.2;
inline constexpr int kFlightHoldMs = 850;
inline constexpr int kSnapHoldMs = 1200;
constexpr double longest_hand_back_s(bool globe) {
  return (globe ? kGlobeFlightCapS : kFlatFlightCapS) + kFlightHoldMs / 1000.0;
}

// On the globe a target in Japan or the Americas is shown off-centre (towards
// the side the land lies on); returns the centre to put in the view.
LonLat globe_framed_center(double lon, double lat, double zoom);

// The flat-map zoom at which `radius_km` around `lat` fills `fraction` of a
// view of `view_px` pixels; 8 for a radius of 1 km or less.
double zoom_to_fit_radius_km(double lat, double radius_km, float view_px, float fraction);

}  // namespace tesk_map::camera
