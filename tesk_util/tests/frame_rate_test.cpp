/*
 * Pins how a requested frame rate maps to a fixed tier and its whole-millisecond interval, and how
 * a display's refresh rate limits the recommended tier.
 */
#include "tesk_util/frame_rate.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

namespace fr = tesk_util::frame_rate;

TEST(SnapTargetFps, NearestTierWithTiesGoingDown) {
  struct Case {
    std::uint32_t fps;
    std::uint32_t tier;
    std::uint64_t interval_ms;
  };
  // 105 lies midway between 90 and 120 and goes down to 90; 106 goes up. Zero and the largest
  // value land on the end tiers.
  const Case cases[] = {
      {0, 30, 33},     {29, 30, 33},   {30, 30, 33},   {37, 30, 33},  {38, 45, 22},  {50, 45, 22},
      {53, 60, 17},    {100, 90, 11},  {105, 90, 11},  {106, 120, 8}, {132, 120, 8}, {133, 144, 7},
      {165, 165, 6},   {210, 180, 6},  {211, 240, 4},  {270, 240, 4}, {271, 300, 3}, {301, 300, 3},
      {std::numeric_limits<std::uint32_t>::max(), 300, 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fr::snap_target_fps(c.fps), c.tier) << c.fps;
    EXPECT_EQ(fr::tier_frame_interval_ms(c.fps), c.interval_ms) << c.fps;
  }
}

TEST(SnapTargetFps, EveryTierSnapsToItselfAndIntervalsAreRoundedThousandths) {
  for (std::size_t i = 0; i < fr::kTargetFpsTiers.size(); ++i) {
    const auto tier = fr::kTargetFpsTiers[i];
    EXPECT_EQ(fr::snap_target_fps(tier), tier);
    // Adding half the tier makes integer division round to nearest: for 144, 1072 / 144 gives 7,
    // where 1000 / 144 would give 6.
    EXPECT_EQ(fr::kTierFrameIntervalMs[i], (1000 + tier / 2) / tier) << tier;
  }
}

TEST(RecommendTargetFps, CappedByRefreshRate) {
  struct Case {
    std::uint32_t tier_fps;
    std::optional<std::uint32_t> refresh_hz;
    std::uint32_t expected;
  };
  // The refresh rate rounds down, not to the nearest tier: 59 Hz gives 45. Without one the cap is
  // 60; 30 is the floor even at 20 Hz.
  const Case cases[] = {
      {165, std::nullopt, 60}, {30, std::nullopt, 30},  {45, std::nullopt, 45}, {300, 144, 144},
      {90, 75, 75},            {30, 20, 30},            {300, 20, 30},          {300, 59, 45},
      {300, 60, 60},           {300, 143, 120},         {300, 144, 144},        {300, 1000, 300},
      {100, 1000, 90},         {0, std::nullopt, 30},   {300, 0, 30},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fr::recommend_target_fps(c.tier_fps, c.refresh_hz), c.expected)
        << c.tier_fps << " @ " << (c.refresh_hz ? static_cast<long>(*c.refresh_hz) : -1L);
  }
}
