#include "tesk_app/typhoon_notice.hpp"

#include "tesk_map/camera.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace quorvel {

namespace {

// Zoomed out this far the whole region is already in view.
constexpr double kMinZoomToFly = 3.0;
constexpr double kFitFraction = 0.45;
constexpr double kMaxTyphoonZoom = 7.0;
constexpr double kFlightS = 1.0;

}  // namespace

TyphoonNoticeResult take_typhoon_notice(tesk_core::AppSnapshot& snapshot, MapCamera* camera, bool show_typhoons,
                                        bool typhoon_feed_on, bool warning_followed) {
  TyphoonNoticeResult out;
  // A list that has just emptied tells of no typhoon: nothing to announce.
  out.notify = std::exchange(snapshot.typhoons_changed, false) && !snapshot.typhoons.empty();
  const auto request = std::exchange(snapshot.typhoon_camera, std::nullopt);
  if (!request || camera == nullptr || !show_typhoons || !typhoon_feed_on) return out;
  // The seconds before the shaking belong to the warning: a new track point
  // can wait for the user, the epicentre cannot.
  if (warning_followed) return out;
  if (!(camera->zoom() > kMinZoomToFly) || camera->manual_camera()) return out;
  const double radius_km = std::fmax(request->radius_km, 1.0);
  const double zoom = std::fmin(tesk_map::camera::zoom_to_fit_radius_km(request->lat, radius_km, camera->view_min_side(),
                                                                       static_cast<float>(kFitFraction)),
                               kMaxTyphoonZoom);
  camera->fly_to(request->lon, request->lat, zoom, kFlightS);
  out.flew = true;
  return out;
}

}  // namespace quorvel
