#include "tesk_app/live_waves.hpp"

#include "tesk_ui/live_waves.hpp"


namespace quorvel {

bool is_live_wave(const tesk_core::EewReport& r, std::int64_t now_ms, std::span<const tesk_core::MagSpreadPoint> rows,
                  const tesk_travel::TravelEngine* travel, const tesk_util::Clock& clock) {
  return tesk_ui::is_live_wave(r, travel, now_ms, rows, clock);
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
