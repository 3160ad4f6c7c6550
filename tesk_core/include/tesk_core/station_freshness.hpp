#pragma once
// Whether a station network's readings are current. A network's station clock
// (`AppSnapshot::station_clocks`) holds the time of its latest data: the data's
// own time where the feed sends one, else the arrival of its latest batch. Its
// readings count as current while that clock lies within the network's limit
// of now; after that they are what the network last said, not what the ground
// does now. The realtime card, the map and the station list all ask here, so
// they agree. Plain values; any thread.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "tesk_core/model.hpp"

namespace tesk_core {

// S-net data change about once a minute (the relay repeats them in between),
// so its clock is allowed a minute and a half; the other networks update every
// second.
inline constexpr std::int64_t kStationStaleMs = 8'000;
inline constexpr std::int64_t kSnetStaleMs = 90'000;

// Opacity (of 255) at which stale readings are drawn on the map and in the
// list: still legible, plainly not live.
inline constexpr std::uint8_t kStaleReadingAlpha = 96;

// The networks with a tile of their own on the realtime card, in tile order.
inline constexpr std::array<std::string_view, 3> kStationNetworks{"kmoni", "snet", "kma"};

std::int64_t station_stale_after_ms(std::string_view network);

// A clock of 0 or below (none yet) is never current; nor is one further from
// now than the limit in either direction (a clock ahead of now is as wrong as
// one behind it).
bool station_clock_fresh(std::string_view network, std::int64_t clock_ms, std::int64_t now_ms);

// The network of a stored station code: the text before its first ":".
std::string_view station_network(std::string_view code);

// Which networks are stale at one instant, taken once a frame from the
// snapshot's clocks. A code of a known network follows that network's clock; a
// code of any other network follows the newest clock of all with the short
// limit, as the card's fallback tile does. Default-constructed: nothing stale.
class StationStaleness {
 public:
  StationStaleness() = default;
  StationStaleness(const std::map<std::string, std::int64_t, std::less<>>& clocks, std::int64_t now_ms);

  bool stale(std::string_view code) const;
  bool stale(const StationSample& s) const { return stale(s.code); }
  // One bit per known network, then the fallback: for cache keys.
  std::uint32_t bits() const;

  friend bool operator==(const StationStaleness&, const StationStaleness&) = default;

 private:
  std::array<bool, kStationNetworks.size()> known_{};
  bool other_ = false;
};

}  // namespace tesk_core
