#include "tesk_app/map_camera.hpp"

#include <spdlog/spdlog.h>

namespace quorvel {

namespace {

void log_flight(double lon, double lat, std::optional<double> zoom, bool centered) {
  spdlog::info("镜头飞往 lon={:.3f} lat={:.3f} zoom={} centered={}", lon, lat, zoom ? fmt::format("{:.1f}", *zoom) : "-",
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

}  // namespace quorvel
