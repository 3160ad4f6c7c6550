#include "tesk_util/frame_rate.hpp"

#include <algorithm>
#include <cstddef>

namespace tesk_util::frame_rate {
namespace {

std::size_t nearest_tier_index(std::uint32_t fps) noexcept {
  std::size_t best = 0;
  std::uint32_t best_diff = fps > kTargetFpsTiers[0] ? fps - kTargetFpsTiers[0] : kTargetFpsTiers[0] - fps;
  for (std::size_t i = 1; i < kTargetFpsTiers.size(); ++i) {
    const std::uint32_t tier = kTargetFpsTiers[i];
    const std::uint32_t diff = fps > tier ? fps - tier : tier - fps;
    // Strictly smaller: on a tie the lower tier, met first, stays.
    if (diff < best_diff) {
      best = i;
      best_diff = diff;
    }
  }
  return best;
}

}  // namespace

std::uint32_t snap_target_fps(std::uint32_t fps) noexcept { return kTargetFpsTiers[nearest_tier_index(fps)]; }

std::uint64_t tier_frame_interval_ms(std::uint32_t fps) noexcept {
  return kTierFrameIntervalMs[nearest_tier_index(fps)];
}

std::uint32_t recommend_target_fps(std::uint32_t tier_fps, std::optional<std::uint32_t> refresh_hz) noexcept {
  std::uint32_t cap = 60;
  if (refresh_hz) {
    cap = kTargetFpsTiers.front();
    for (const std::uint32_t tier : kTargetFpsTiers) {
      if (tier <= *refresh_hz) cap = tier;
    }
  }
  return std::min(snap_target_fps(tier_fps), cap);
}

}  // namespace tesk_util::frame_rate
