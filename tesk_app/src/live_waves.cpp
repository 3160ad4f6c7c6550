/*
 * Picks the reports that count as live waves at now_ms, in their input order. The result points
 * into the caller's span, so it is valid only while that storage stays in place.
 */
#include "tesk_app/live_waves.hpp"

#include "tesk_ui/live_waves.hpp"

namespace quorvel {

std::vector<const tesk_core::EewReport*> live_wave_eews(std::span<const tesk_core::EewReport> eews,
                                                        const tesk_travel::TravelEngine* travel, std::int64_t now_ms,
                                                        std::span<const tesk_core::MagSpreadPoint> rows,
                                                        const tesk_util::Clock& clock) {
  std::vector<const tesk_core::EewReport*> out;
  for (const auto& r : eews) {
    if (tesk_ui::is_live_wave(r, travel, now_ms, rows, clock)) out.push_back(&r);
  }
  return out;
}

}  // namespace quorvel
