#pragma once
// Frame-rate tiers: the eleven rates the settings offer, snapping an arbitrary
// rate to one of them, and the rate recommended for a hardware tier under a
// display's refresh rate. Pure functions, any thread.

#include <array>
#include <cstdint>
#include <optional>

namespace tesk_util::frame_rate {

inline constexpr std::array<std::uint32_t, 11> kTargetFpsTiers{30, 45, 60, 75, 90, 120, 144, 165, 180, 240, 300};

// 1000 / tier rounded to the nearest whole millisecond, index for index.
inline constexpr std::array<std::uint64_t, 11> kTierFrameIntervalMs{33, 22, 17, 13, 11, 8, 7, 6, 6, 4, 3};

// The nearest tier; on a tie the lower one (105 gives 90).
std::uint32_t snap_target_fps(std::uint32_t fps) noexcept;

// Frame interval of the tier nearest to `fps`, in ms.
std::uint64_t tier_frame_interval_ms(std::uint32_t fps) noexcept;

// The snapped tier rate, capped by the display: without a refresh rate the cap is
// 60, below 30 Hz it is 30, otherwise the largest tier not above the refresh rate.
std::uint32_t recommend_target_fps(std::uint32_t tier_fps, std::optional<std::uint32_t> refresh_hz) noexcept;

}  // namespace tesk_util::frame_rate
