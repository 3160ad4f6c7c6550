// The frame's camera calls reach the map widget as its own operations.
#include "tesk_app/map_camera.hpp"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(ViewportCamera, FlightsAndTheUsersHandReachTheMap) {
  tesk_map::ManualMonoClock clock;
  tesk_map::MapViewport map;
  map.set_clock(clock);
  ViewportCamera camera(map);

  camera.set_manual_camera(true);
  EXPECT_TRUE(map.user_moved);
  camera.fly_to(142.1, 38.2, 11.0, 0.9);
  ASSERT_TRUE(map.flight);
  EXPECT_DOUBLE_EQ(map.flight->to_lon, 142.1);
  EXPECT_DOUBLE_EQ(map.flight->to_zoom, 11.0);
  EXPECT_TRUE(camera.wants_anim_repaint());
  clock.advance_s(5.0);
  while (map.tick_flight()) {
  }
  EXPECT_DOUBLE_EQ(map.center_lon, 142.1);
  EXPECT_DOUBLE_EQ(camera.zoom(), 11.0);

  // Already there: a snap with a hold, which also releases the user's hand.
  camera.fly_to_centered(142.1, 38.2, 11.0, 1.0);
  EXPECT_FALSE(map.flight);
  EXPECT_TRUE(camera.wants_anim_repaint());
  EXPECT_FALSE(camera.manual_camera());
  clock.advance_s(1.3);
  EXPECT_FALSE(camera.wants_anim_repaint());
}

}  // namespace
}  // namespace quorvel
