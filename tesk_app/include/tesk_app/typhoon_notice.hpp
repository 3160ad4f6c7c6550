#pragma once
// The typhoon notice of a frame: the store's one-shot "list changed" flag and
// camera request, taken once the splash is over. The flag becomes a chime
// while the list holds a typhoon (the last one leaving is not announced); the
// request a flight framing the typhoons, unless the user holds the map, the
// map is zoomed out to the world, typhoons are not shown or the camera
// follows a live warning. User-interface thread.

#include "tesk_app/map_camera.hpp"
#include "tesk_core/state.hpp"

namespace quorvel {

struct TyphoonNoticeResult {
  bool notify = false;  // the list changed: play the notice chime
  bool flew = false;
};

// Takes both one-shot values (a request that fails a condition is dropped).
// `camera` none: no flight. `warning_followed`: a live early warning holds
// the camera. Call only after the splash.
TyphoonNoticeResult take_typhoon_notice(tesk_core::AppSnapshot& snapshot, MapCamera* camera, bool show_typhoons,
                                        bool typhoon_feed_on, bool warning_followed = false);

}  // namespace quorvel
