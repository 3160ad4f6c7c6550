// The frame's camera calls reach the map widget as its own operations.
#include "tesk_app/map_camera.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <string_view>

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

// Every automatic flight would fill the log at the default level; each is
// logged for debugging only.
TEST(ViewportCamera, FlightsAreLoggedAtDebug) {
  tesk_map::ManualMonoClock clock;
  tesk_map::MapViewport map;
  map.set_clock(clock);
  ViewportCamera camera(map);
  auto ring = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8);
  const auto previous = spdlog::default_logger();
  auto capture = std::make_shared<spdlog::logger>("capture", ring);
  capture->set_level(spdlog::level::trace);
  spdlog::set_default_logger(capture);
  camera.fly_to(142.1, 38.2, 11.0, 0.9);
  camera.fly_to_centered(120.0, 23.5, std::nullopt, 1.0);
  spdlog::set_default_logger(previous);
  const auto lines = ring->last_raw();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(std::string_view(lines[0].payload.data(), lines[0].payload.size()),
            "镜头飞往 lon=142.100 lat=38.200 zoom=11.0 centered=false");
  EXPECT_EQ(std::string_view(lines[1].payload.data(), lines[1].payload.size()),
            "镜头飞往 lon=120.000 lat=23.500 zoom=- centered=true");
  for (const auto& m : lines) EXPECT_EQ(m.level, spdlog::level::debug);
}

}  // namespace
}  // namespace quorvel
