#include "tesk_util/clock.hpp"

#include <gtest/gtest.h>

TEST(Clock, ManualClockIsSettable) {
  tesk_util::ManualClock clock(1'700'000'000'000);
  EXPECT_EQ(clock.now_ms(), 1'700'000'000'000);
  clock.advance_ms(61'000);
  EXPECT_EQ(clock.now_ms(), 1'700'000'061'000);
  clock.set_ms(5);
  const tesk_util::Clock& as_base = clock;
  EXPECT_EQ(as_base.now_ms(), 5);
}

TEST(Clock, ManualClockBefore1970ReadsAsZero) {
  tesk_util::ManualClock clock(-1);
  EXPECT_EQ(clock.now_ms(), 0);
  clock.set_ms(-10'000'000);
  EXPECT_EQ(clock.now_ms(), 0);
  // Setting it back later shows the time again: only the reading clamps.
  clock.advance_ms(10'000'005);
  EXPECT_EQ(clock.now_ms(), 5);
}

TEST(Clock, SystemClockIsAfter2020) {
  EXPECT_GT(tesk_util::now_ms(), 1'577'836'800'000);
}
