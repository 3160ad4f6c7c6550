#include "tesk_core/station_freshness.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "support/builders.hpp"
#include "tesk_core/state.hpp"

namespace tesk_core {
namespace {

using testing::kNow;
using testing::make_station;

TEST(StationFreshness, ClockWithinTheNetworksLimit) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    const char* network;
    std::int64_t clock_ms;
    std::int64_t now_ms;
    bool fresh;
  };
  const Case cases[] = {
      {"kmoni", kNow - 8'000, kNow, true},   {"kmoni", kNow - 8'001, kNow, false},
      {"kma", kNow - 8'001, kNow, false},    {"", kNow - 7'999, kNow, true},
      {"snet", kNow - 60'000, kNow, true},   {"snet", kNow - 90'000, kNow, true},
      {"snet", kNow - 90'001, kNow, false},  {"snet", kNow - 600'000, kNow, false},
      // A data time ahead of the clock is as wrong as one behind it.
      {"kmoni", kNow + 8'000, kNow, true},   {"kmoni", kNow + 60'000, kNow, false},
      {"kmoni", 0, kNow, false},             {"snet", -5, kNow, false},
      {"kmoni", kMax, kMin, false},          {"kmoni", 1, kMax, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(station_clock_fresh(c.network, c.clock_ms, c.now_ms), c.fresh)
        << c.network << " clock " << c.clock_ms << " now " << c.now_ms;
  }
  EXPECT_EQ(station_network("kmoni:N.TKYH"), "kmoni");
  EXPECT_EQ(station_network("snet:S1:2"), "snet");
  EXPECT_EQ(station_network("nocolon"), "");
}

// The store dates a network's readings; the staleness read from its clocks is
// what the card, the map and the list show.
class StationStalenessTest : public ::testing::Test {
 protected:
  bool stale(std::string_view code) const { return StationStaleness(store.station_clocks, clock.now_ms()).stale(code); }
  tesk_util::ManualClock clock{kNow};
  AppSnapshot store = AppSnapshot::empty(clock);
};

// A relay that freezes or drops sends nothing more: its last batch ages out
// at the network's limit, and the next batch brings it back.
TEST_F(StationStalenessTest, FrozenOrDroppedRelayAgesOutAndRecovers) {
  store.merge_stations("kmoni", {make_station("A", 5.2, 6)});
  store.merge_stations("snet", {make_station("S", 4.6, 5)});
  EXPECT_FALSE(stale("kmoni:A"));
  EXPECT_FALSE(stale("snet:S"));

  clock.advance_ms(8'000);
  EXPECT_FALSE(stale("kmoni:A"));
  clock.advance_ms(1);
  EXPECT_TRUE(stale("kmoni:A"));
  EXPECT_FALSE(stale("snet:S")) << "S-net data change once a minute";
  clock.advance_ms(82'000);
  EXPECT_TRUE(stale("snet:S"));

  // Recovering: a new batch (or, for S-net, a clock tick) makes it live again.
  store.merge_stations("kmoni", {make_station("A", 1.0, 1)});
  store.touch_station_clock("snet", std::nullopt);
  EXPECT_FALSE(stale("kmoni:A"));
  EXPECT_FALSE(stale("snet:S"));
}

// A feed that sends the data's own time is judged by it, not by arrival: a
// relay replaying ten-minute-old data is stale the moment it arrives, and its
// repeats with the same old time keep it so.
TEST_F(StationStalenessTest, DataTimeNotArrivalDatesTheReadings) {
  store.merge_stations("snet", {make_station("S", 5.2, 6)}, kNow - 600'000);
  EXPECT_EQ(store.station_clocks.at("snet"), kNow - 600'000);
  EXPECT_TRUE(stale("snet:S"));
  clock.advance_ms(1'000);
  store.touch_station_clock("snet", kNow - 600'000);
  EXPECT_TRUE(stale("snet:S"));

  // A current data time, a data time of 0 (none): both live.
  store.merge_stations("snet", {make_station("S", 5.2, 6)}, clock.now_ms() - 30'000);
  EXPECT_FALSE(stale("snet:S"));
  store.merge_stations("kmoni", {make_station("A", 3.0, 3)}, 0);
  EXPECT_EQ(store.station_clocks.at("kmoni"), clock.now_ms());
  EXPECT_FALSE(stale("kmoni:A"));
}

// Networks are judged apart; a station of no known network follows the
// newest clock with the short limit (the card's fallback tile); a network
// with no clock yet is stale; the default is "nothing stale".
TEST_F(StationStalenessTest, NetworksApartAndTheFallback) {
  store.station_clocks = {{"kmoni", kNow - 9'000}, {"kma", kNow - 1'000}};
  EXPECT_TRUE(stale("kmoni:A"));
  EXPECT_FALSE(stale("kma:K"));
  EXPECT_TRUE(stale("snet:S"));
  EXPECT_FALSE(stale("other:X"));
  EXPECT_FALSE(stale("nocolon"));
  store.station_clocks = {{"kmoni", kNow - 9'000}};
  EXPECT_TRUE(stale("other:X"));
  EXPECT_FALSE(StationStaleness().stale("kmoni:A"));
  EXPECT_NE(StationStaleness(store.station_clocks, kNow).bits(), StationStaleness().bits());
}

}  // namespace
}  // namespace tesk_core
