// The splash gate on a simulated clock.
#include "tesk_ui/splash.hpp"

#include <gtest/gtest.h>

namespace tesk_ui::splash {
namespace {

using namespace std::chrono_literals;
using GateClock = SplashGate::Clock;

// The tick at 5 s starts the fade and still returns true; the fade then takes 550 ms, so 5549 ms
// is the last tested moment on screen and 5550 ms the first one off it.
TEST(SplashGate, ShowsFiveSecondsThenFadesOutIn550Ms) {
  const GateClock::time_point t0{};
  SplashGate g(t0);
  EXPECT_TRUE(g.tick(true, t0 + 1s));
  EXPECT_TRUE(g.tick(false, t0 + 2s));  // the basemap is in after 2 s
  EXPECT_TRUE(g.tick(false, t0 + 4999ms));
  EXPECT_EQ(g.opacity(t0 + 4999ms), 1.0F);
  EXPECT_TRUE(g.tick(false, t0 + 5s));
  EXPECT_TRUE(std::holds_alternative<SplashGate::Fading>(g.state()));
  EXPECT_TRUE(g.tick(false, t0 + 5549ms));
  EXPECT_FALSE(g.tick(false, t0 + 5550ms));
  EXPECT_TRUE(g.done());
  EXPECT_EQ(g.opacity(t0 + 6s), 0.0F);
  // Final: a later load does not bring it back.
  EXPECT_FALSE(g.tick(true, t0 + 7s));
}

// The minimum of 5 s is long past, so the fade starts at the tick that first sees loading end:
// 9100 + 550 = 9650 ms.
TEST(SplashGate, WaitsForALoadingBasemapThenFadesAtOnce) {
  const GateClock::time_point t0{};
  SplashGate g(t0);
  EXPECT_TRUE(g.tick(true, t0 + 9s));
  EXPECT_EQ(g.opacity(t0 + 9s), 1.0F);
  EXPECT_TRUE(g.tick(false, t0 + 9100ms));
  EXPECT_TRUE(std::holds_alternative<SplashGate::Fading>(g.state()));
  EXPECT_FALSE(g.tick(false, t0 + 9650ms));
}

// The limit is 5 s + 10 s = 15 s from the start. Loading stays true throughout, so only the clock
// can begin this fade.
TEST(SplashGate, ABasemapThatNeverReportsHoldsItAtMostTenSecondsPastTheMinimum) {
  const GateClock::time_point t0{};
  SplashGate g(t0);
  EXPECT_TRUE(g.tick(true, t0 + 14999ms));
  EXPECT_TRUE(std::holds_alternative<SplashGate::Showing>(g.state()));
  EXPECT_TRUE(g.tick(true, t0 + 15s));
  EXPECT_TRUE(std::holds_alternative<SplashGate::Fading>(g.state()));
  EXPECT_FALSE(g.tick(true, t0 + 15550ms));
}

TEST(SplashGate, OpacityEasesOut) {
  const GateClock::time_point t0{};
  SplashGate g(t0);
  ASSERT_TRUE(g.tick(false, t0 + 5s));
  const auto fade_start = t0 + 5s;
  EXPECT_FLOAT_EQ(g.opacity(fade_start), 1.0F);
  EXPECT_FLOAT_EQ(g.opacity(fade_start + 275ms), 0.5F);
  // A quarter of the way through, 137.5 of 550 ms, a linear fade would give 0.75; the smooth curve
  // 1 - (3x² - 2x³) gives 1 - (0.1875 - 0.03125) = 0.84375.
  EXPECT_FLOAT_EQ(g.opacity(fade_start + 137500us), 0.84375F);
  // No tick follows the one at 5 s, so opacity must stop at zero by itself once the fade time has
  // passed.
  EXPECT_FLOAT_EQ(g.opacity(fade_start + 2s), 0.0F);
}

}  // namespace
}  // namespace tesk_ui::splash
