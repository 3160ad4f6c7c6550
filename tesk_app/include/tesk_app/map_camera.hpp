#pragma once
// The map camera as the frame's behaviours drive it: flights to warnings,
// records and typhoons, the user's manual control, and what pacing needs to
// know. The map widget satisfies it (`ViewportCamera`); tests record the
// calls. User-interface thread only.

#include "tesk_map/map_viewport.hpp"

#include <optional>

namespace quorvel {

class MapCamera {
 public:
  virtual ~MapCamera() = default;
  // Longitude first, as every camera request. `zoom` none keeps the current
  // zoom; `seconds` is the flight's base time.
  virtual void fly_to(double lon, double lat, std::optional<double> zoom, double seconds) = 0;
  virtual void fly_to_centered(double lon, double lat, std::optional<double> zoom, double seconds) = 0;
  // A flight to a warning's epicentre: it lands in the part of the map the
  // panels over it leave free; `centred` as `fly_to_centered`, else as
  // `fly_to`, where that part is the whole view.
  virtual void fly_to_focus(double lon, double lat, std::optional<double> zoom, double seconds, bool centred) = 0;
  // Set while the user has taken the map by hand (drag or wheel).
  virtual bool manual_camera() const = 0;
  virtual void set_manual_camera(bool on) = 0;
  virtual double zoom() const = 0;
  // The map view's smaller side in points, as last drawn.
  virtual float view_min_side() const = 0;
  // The smaller side of the part of the map a warning is framed in.
  virtual float focus_side() const = 0;
  // A flight or its end hold is running.
  virtual bool wants_anim_repaint() const = 0;
};

// The camera of a map widget the caller keeps alive. Every flight it starts
// is logged, so a run can be followed from its log.
class ViewportCamera final : public MapCamera {
 public:
  explicit ViewportCamera(tesk_map::MapViewport& map) : map_(&map) {}

  void fly_to(double lon, double lat, std::optional<double> zoom, double seconds) override;
  void fly_to_centered(double lon, double lat, std::optional<double> zoom, double seconds) override;
  void fly_to_focus(double lon, double lat, std::optional<double> zoom, double seconds, bool centred) override;
  bool manual_camera() const override { return map_->user_moved; }
  void set_manual_camera(bool on) override { map_->user_moved = on; }
  double zoom() const override { return map_->zoom; }
  float view_min_side() const override { return map_->view_px; }
  float focus_side() const override { return map_->focus_side(); }
  bool wants_anim_repaint() const override { return map_->wants_anim_repaint(); }

 private:
  tesk_map::MapViewport* map_;
};

}  // namespace quorvel
