/*
 * Judges which station networks have a clock too far from now to be believed. The constructor puts
 * each listed network's clock, and the newest clock of the whole map, through station_clock_fresh
 * once. After that stale() only looks up the flag chosen by a code's prefix, so the answers hold
 * for the now_ms given at construction.
 */
#include "tesk_core/station_freshness.hpp"

#include <algorithm>
#include <cmath>

namespace tesk_core {

std::int64_t station_stale_after_ms(std::string_view network) {
  return network == "snet" ? kSnetStaleMs : kStationStaleMs;
}

bool station_clock_fresh(std::string_view network, std::int64_t clock_ms, std::int64_t now_ms) {
  if (clock_ms <= 0) return false;
  // In doubles: a hostile clock must not overflow the distance.
  const double d = std::fabs(static_cast<double>(now_ms) - static_cast<double>(clock_ms));
  // The distance counts both ways: a clock ahead of now by more than the limit is stale too.
  return d <= static_cast<double>(station_stale_after_ms(network));
}

std::string_view station_network(std::string_view code) {
  const auto colon = code.find(':');
  return colon == std::string_view::npos ? std::string_view{} : code.substr(0, colon);
}

StationStaleness::StationStaleness(const std::map<std::string, std::int64_t, std::less<>>& clocks,
                                   std::int64_t now_ms) {
  std::int64_t newest = 0;
  for (const auto& [key, ms] : clocks) newest = std::max(newest, ms);
  for (std::size_t i = 0; i < kStationNetworks.size(); ++i) {
    const auto it = clocks.find(kStationNetworks[i]);
    // A network missing from the map is given clock 0, which counts as stale.
    known_[i] = !station_clock_fresh(kStationNetworks[i], it == clocks.end() ? 0 : it->second, now_ms);
  }
  other_ = !station_clock_fresh({}, newest, now_ms);
}

bool StationStaleness::stale(std::string_view code) const {
  const std::string_view network = station_network(code);
  for (std::size_t i = 0; i < kStationNetworks.size(); ++i) {
    if (network == kStationNetworks[i]) return known_[i];
  }
  return other_;
}

std::uint32_t StationStaleness::bits() const {
  std::uint32_t b = 0;
  for (std::size_t i = 0; i < known_.size(); ++i) b |= static_cast<std::uint32_t>(known_[i]) << i;
  return b | static_cast<std::uint32_t>(other_) << known_.size();
}

}  // namespace tesk_core
