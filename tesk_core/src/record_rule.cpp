#include "record_identity.hpp"

#include <limits>

#include "list_detail.hpp"

namespace tesk_core::detail {
namespace {

// One agency's determinations of one quake differ by seconds; quakes of an
// aftershock sequence follow each other by a minute or two.
constexpr std::int64_t kSameOriginMs = 30'000;
constexpr std::int64_t kMinuteMs = 60'000;
constexpr double kCloseDegrees = 0.35;
constexpr double kCloseMagnitude = 0.6;

std::int64_t minute_of(std::int64_t origin_ms) {
  return origin_ms / kMinuteMs - (origin_ms % kMinuteMs < 0 ? 1 : 0);
}

bool times_match(const EqRecord& k, const EqRecord& n) {
  if (k.origin_ms >= 1 && n.origin_ms >= 1) {
    // A time known to the minute says only that the quake was in it.
    if (k.origin_to_minute || n.origin_to_minute) return minute_of(k.origin_ms) == minute_of(n.origin_ms);
    return within(static_cast<double>(saturating_sub(k.origin_ms, n.origin_ms)), 0.0,
                  static_cast<double>(kSameOriginMs));
  }
  return k.time_text == n.time_text;
}

bool magnitudes_close(const EqRecord& a, const EqRecord& b) {
  if (a.magnitude_unknown || b.magnitude_unknown) return true;
  return within(a.magnitude, b.magnitude, kCloseMagnitude);
}

}  // namespace

std::optional<std::uint32_t> record_quake_fit(const EqRecord& k, const EqRecord& n) {
  if (!k.quake_number.empty() && !n.quake_number.empty()) {
    if (k.quake_number == n.quake_number) return 0;
    return std::nullopt;
  }
  if (!times_match(k, n) || !magnitudes_close(k, n)) return std::nullopt;
  if (!k.hypocenter_unknown && !n.hypocenter_unknown) {
    if (within(k.lat, n.lat, kCloseDegrees) && within(k.lon, n.lon, kCloseDegrees)) return 0;
    return std::nullopt;
  }
  // Intensities on different scales cannot be weighed against each other.
  if (k.intensity_kind != n.intensity_kind) return std::nullopt;
  if (k.hypocenter_unknown && n.hypocenter_unknown) {
    // Two flashes in one minute with different intensities are two quakes.
    if (k.level == n.level) return 0;
    return std::nullopt;
  }
  // A flash and a located report: the flash is that quake's only when the
  // quake shook at least as strongly as the flash says; a mainshock's flash
  // is never a foreshock's copy. Of several such quakes, the one whose
  // intensity the flash names.
  const EqRecord& flash = k.hypocenter_unknown ? k : n;
  const EqRecord& located = k.hypocenter_unknown ? n : k;
  if (flash.level > located.level) return std::nullopt;
  return 1U + static_cast<std::uint32_t>(located.level - flash.level);
}

std::vector<EqRecord>::iterator find_record_quake(std::vector<EqRecord>& records, const EqRecord& n,
                                                  SourceKeys& keys) {
  const auto family = keys.family(n.source);
  auto best = records.end();
  std::uint32_t best_fit = std::numeric_limits<std::uint32_t>::max();
  for (auto it = records.begin(); it != records.end(); ++it) {
    if (keys.family(it->source) != family) continue;
    const auto fit = record_quake_fit(*it, n);
    if (fit && *fit < best_fit) {
      best = it;
      best_fit = *fit;
    }
  }
  return best;
}

bool is_flash_of(const EqRecord& flash, const EqRecord& located) {
  if (!flash.hypocenter_unknown || located.hypocenter_unknown) return false;
  const auto fit = record_quake_fit(flash, located);
  return fit && *fit == 1 && flash.level == located.level;
}

bool take_finer_time(EqRecord& coarse, const EqRecord& fine) {
  if (!coarse.origin_to_minute || fine.origin_to_minute || coarse.origin_ms < 1 || fine.origin_ms < 1 ||
      minute_of(coarse.origin_ms) != minute_of(fine.origin_ms)) {
    return false;
  }
  coarse.origin_ms = fine.origin_ms;
  coarse.origin_to_minute = false;
  coarse.time_text = fine.time_text;
  return true;
}

}  // namespace tesk_core::detail
