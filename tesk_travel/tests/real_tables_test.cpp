#include <gtest/gtest.h>

#include <filesystem>

#include "tesk_travel/engine.hpp"

namespace tesk_travel {
namespace {

// The shipped tables, loaded by configuration names as the shell does.
TEST(RealTables, JmaFirstThenAk135BeyondIt) {
  const auto dir = std::filesystem::path(TESK_BUILD_RESOURCE_ROOT) / "media/travel";
  auto engine = TravelEngine::load_named(dir, "jma2001", " AK135 ", false);
  ASSERT_TRUE(engine.has_value()) << engine.error().display();
  ASSERT_TRUE(engine->secondary.has_value());
  EXPECT_NE(engine->primary.name.find("Japan Meteorological Agency"), std::string::npos);
  EXPECT_NE(engine->secondary->name.find("Kennett"), std::string::npos);

  // The shell's start-up line: S at depth 40 km and 100 km away.
  EXPECT_NEAR(engine->travel_time(true, 40, 100), *engine->primary.travel_time(true, 40, 100), 0);
  EXPECT_GT(engine->travel_time(true, 40, 100), 20.0);
  EXPECT_LT(engine->travel_time(true, 40, 100), 35.0);

  // Past 2000 km the secondary answers, continuing the primary within seconds.
  EXPECT_FALSE(engine->primary.travel_time(false, 10, 2500).has_value());
  EXPECT_EQ(engine->travel_time(false, 10, 2500), *engine->secondary->travel_time(false, 10, 2500));
  EXPECT_NEAR(engine->travel_time(false, 10, 2000), engine->secondary->travel_time(false, 10, 2000).value(), 3.0);
  const double radius = engine->surface_distance_for_elapsed(false, 10, 600);  // ten minutes of P
  EXPECT_GT(radius, 6000.0);
  EXPECT_LT(radius, 7500.0);
  EXPECT_EQ(engine->travel_time(false, 10, 20000), std::numeric_limits<double>::infinity());
}

}  // namespace
}  // namespace tesk_travel
