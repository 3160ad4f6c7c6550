#include "tesk_app/map_camera.hpp"

#include <spdlog/spdlog.h>

namespace quorvel {

namespace {

// Debug only: following flies the camera for every update of a live warning,
// which at info would make these most of the log.
void log_flight(double lon, double lat, std::optional<double> zoom, bool centered) {
  spdlog::debug("镜头飞往 lon={:.3f} lat={:.3f} zoom={} centered={}", lon, lat, zoom ? fmt::format("{:.1f}", *zoom) : "-",
                 centered);
}

}  // namespace

void ViewportCamera::fly_to(double lon, double lat, std::optional<double> zoom, double seconds) {
  log_flight(lon, lat, zoom, false);
  map_->fly_to(lon, lat, zoom, seconds);
}

void ViewportCamera::fly_to_centered(double lon, double lat, std::optional<double> zoom, double seconds) {
  log_flight(lon, lat, zoom, true);
  map_->fly_to_centered(lon, lat, zoom, seconds);
}

void ViewportCamera::fly_to_focus(double lon, double lat, std::optional<double> zoom, double seconds, bool centred) {
  log_flight(lon, lat, zoom, centred);
  map_->fly_to_focus(lon, lat, zoom, seconds, centred);
}

}  // namespace quorvel
