/*
 * Checks the number helpers at the edges where plain C++ conversions are undefined or surprising:
 * NaN, infinities, values out of range, halves and negative zero. Casting and rounding to integers
 * must end at the nearest limit, and the two text forms must keep their exact spelling.
 */
#include "tesk_util/num.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace num = tesk_util::num;

TEST(Num, SaturatingCast) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(num::saturating_cast<std::int32_t>(nan), 0);
  EXPECT_EQ(num::saturating_cast<std::int32_t>(inf), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(num::saturating_cast<std::int32_t>(-inf), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(num::saturating_cast<std::int32_t>(1e300), std::numeric_limits<std::int32_t>::max());
  // The cast drops the fraction towards zero, so the result is -2 and not -3.
  EXPECT_EQ(num::saturating_cast<std::int32_t>(-2.9), -2);
  EXPECT_EQ(num::saturating_cast<std::uint8_t>(-1.0), 0);
  EXPECT_EQ(num::saturating_cast<std::uint8_t>(255.9), 255);
  EXPECT_EQ(num::saturating_cast<std::uint8_t>(256.0), 255);
  // The 64-bit limits are about 9.22e18 signed and 1.84e19 unsigned, so both inputs lie just
  // beyond them.
  EXPECT_EQ(num::saturating_cast<std::int64_t>(9.3e18), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(num::saturating_cast<std::uint64_t>(1.9e19), std::numeric_limits<std::uint64_t>::max());
  // Halves go away from zero; rounding to even would give 2 and -2.
  EXPECT_EQ(num::saturating_round<std::int32_t>(2.5), 3);
  EXPECT_EQ(num::saturating_round<std::int32_t>(-2.5), -3);
  EXPECT_EQ(num::saturating_round<std::int32_t>(nan), 0);
}

TEST(Num, ShortestRoundTrip) {
  EXPECT_EQ(num::shortest(0.8f), "0.8");
  EXPECT_EQ(num::shortest(0.8), "0.8");
  // Widening 0.8f keeps its float error, which then shows in the text. A float must therefore
  // reach the function as a float.
  EXPECT_EQ(num::shortest(static_cast<double>(0.8f)), "0.800000011920929");
  EXPECT_EQ(num::shortest(1280.0), "1280");
  EXPECT_EQ(num::shortest(std::numeric_limits<double>::quiet_NaN()), "nan");
  EXPECT_EQ(num::shortest(-std::numeric_limits<float>::infinity()), "-inf");
  EXPECT_EQ(num::shortest(1e300), "1e+300");
}

TEST(Num, FixedDecimals) {
  EXPECT_EQ(num::fixed(35.0, 3), "35.000");
  EXPECT_EQ(num::fixed(139.5, 3), "139.500");
  // The value rounds to zero but keeps its sign.
  EXPECT_EQ(num::fixed(-0.04, 1), "-0.0");
  EXPECT_EQ(num::fixed(2.675, 0), "3");
  EXPECT_EQ(num::fixed(std::numeric_limits<double>::infinity(), 2), "inf");
}

TEST(Num, ClampNan) {
  // NaN fails every comparison and would pass through an ordinary clamp, hence the fallback as the
  // last argument.
  EXPECT_EQ(num::clamp_nan(std::numeric_limits<double>::quiet_NaN(), 0, 1, 0.5), 0.5);
  EXPECT_EQ(num::clamp_nan(2, 0, 1, 0.5), 1);
  EXPECT_EQ(num::clamp_nan(-2, 0, 1, 0.5), 0);
}
