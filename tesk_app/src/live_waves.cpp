#include "tesk_app/live_waves.hpp"

#include "tesk_core/eew_list.hpp"

#include <algorithm>

namespace quorvel {

bool is_live_wave(const tesk_core::EewReport& r, std::int64_t now_ms, std::span<const tesk_core::MagSpreadPoint> rows,
                  const tesk_travel::TravelEngine* travel, const tesk_util::Clock& clock) {
  if (travel == nullptr) return tesk_core::eew_wave_active_spread(r, now_ms, rows, clock);
  if (!tesk_core::is_wave_candidate(r)) return false;
  if (r.origin_ms <= 0) return true;
  // The tables carry a great quake's wave on for half an hour, but a warning
  // this old is history: it neither takes the camera nor counts down.
  if (tesk_core::origin_is_stale(r.origin_ms, clock)) return false;
  const std::int64_t elapsed_ms = now_ms - r.origin_ms;
  if (elapsed_ms < -tesk_core::kFutureToleranceMs) return false;
  const double elapsed_s = std::max(0.0, static_cast<double>(elapsed_ms) / 1000.0);
  return tesk_travel::s_wave_still_spreading_to(*travel, r.depth_km, elapsed_s,
                                                tesk_core::max_s_spread_km(rows, r.magnitude));
}

std::vector<const tesk_core::EewReport*> live_wave_eews(std::span<const tesk_core::EewReport> eews,
                                                        std::int64_t now_ms,
                                                        std::span<const tesk_core::MagSpreadPoint> rows,
                                                        const tesk_travel::TravelEngine* travel,
                                                        const tesk_util::Clock& clock) {
  std::vector<const tesk_core::EewReport*> out;
  for (const auto& r : eews) {
    if (is_live_wave(r, now_ms, rows, travel, clock)) out.push_back(&r);
  }
  return out;
}

}  // namespace quorvel
