// Random streams of feed events, including the odd values feeds do send
// (missing origins, NaN readings, placeholder ids, far-future times), must
// leave the store's lists sorted and bounded after every single operation.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support/builders.hpp"
#include "tesk_core/eew_list.hpp"
#include "tesk_core/state.hpp"

namespace tesk_core {
namespace {

using testing::kNow;

// Drives the store with seeded random operations and checks its list rules after each one.
// EventStream turns one random engine into reports, records and station batches that mix ordinary
// values with odd ones; the test picks an operation, applies it at the advanced clock time and
// calls expect_invariants. All draws share the engine, so adding, removing or reordering a pick
// changes everything that follows for that seed. The order of warnings is checked only right after
// a warning is stored, the other rules after every step.
class EventStream {
 public:
  explicit EventStream(std::uint32_t seed) : rng_(seed) {}

  // Gives 0 to n - 1, both included; n must be at least 1, or the distribution's range is invalid.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  double number() {
    switch (pick(8)) {
      case 0:
        return std::numeric_limits<double>::quiet_NaN();
      case 1:
        return 0.0;
      default:
        return std::uniform_real_distribution<double>(-2.0, 8.0)(rng_);
    }
  }

  // Two draws in ten give no usable origin (0 or -5). The default reaches back 899 s, which falls
  // on both sides of the store's ten-minute freshness limit.
  std::int64_t origin(std::int64_t now) {
    switch (pick(10)) {
      case 0:
        return 0;
      case 1:
        return -5;
      case 2:
        return now + 120'000;  // a feed clock running ahead
      case 3:
        return now - 20 * 86'400'000LL;
      default:
        return now - pick(900) * 1000LL;
    }
  }

  EewReport eew(std::int64_t now) {
    static const char* const sources[] = {"wolfx-jma-eew", "jma", "p2pquake", "cenc",
                                          "wolfx-cea-pr:Hubei", "cwa", "kma", "gq"};
    static const char* const ids[] = {"", "—", "wolfx-unknown", "anon:1", "station:kmoni:X",
                                      "record:Y", "E1", "E2", "E3", " E1 "};
    EewReport r = testing::make_eew(sources[pick(8)], ids[pick(10)],
                                    static_cast<std::uint32_t>(pick(6)), origin(now));
    // The fixed ids alone give few distinct events; up to 200 more let the list grow towards its
    // cap.
    if (pick(5) == 0) r.event_id = "ev" + std::to_string(pick(200));
    r.magnitude = number();
    // Positions lie on a 0.3 degree grid under 3 degrees wide, so different ids often fall close
    // enough to test the joining of reports.
    r.lat = pick(6) == 0 ? 0.0 : 30.0 + pick(10) * 0.3;
    r.lon = 130.0 + pick(10) * 0.3;
    r.is_cancel = pick(8) == 0;
    r.is_final = pick(6) == 0;
    return r;
  }

  EqRecord record(std::int64_t now) {
    static const char* const sources[] = {"cenc", "wolfx-cenc-eqlist", "usgs", "p2pquake",
                                          "jma-volcano"};
    EqRecord r = testing::make_record(sources[pick(5)], "p" + std::to_string(pick(30)),
                                      origin(now), number());
    // Records without an origin are told apart by this text, so just five values make them collide
    // often.
    r.time_text = std::to_string(pick(5));
    r.lat = number() * 5;
    r.lon = number() * 20;
    r.is_automatic = pick(3) == 0;
    r.magnitude_unknown = pick(8) == 0;
    r.hypocenter_unknown = pick(8) == 0;
    return r;
  }

  std::vector<StationSample> stations(int n) {
    std::vector<StationSample> out;
    for (int i = 0; i < n; ++i) {
      // Codes carry no network prefix and may repeat within a batch; merge_stations has to add the
      // prefix checked below.
      out.push_back(testing::make_station("s" + std::to_string(pick(2000)), number(),
                                          static_cast<std::uint8_t>(pick(10))));
    }
    return out;
  }

 private:
  std::mt19937 rng_;
};

// A failed ASSERT leaves only this function, so the caller must look for the failure itself.
void expect_invariants(const AppSnapshot& s, int step) {
  ASSERT_LE(s.records.size(), kMaxRecords) << step;
  ASSERT_TRUE(std::is_sorted(s.records.begin(), s.records.end(),
                             [](const EqRecord& a, const EqRecord& b) {
                               // Maps every missing origin to the lowest value, so 0 and -5 tie
                               // and belong after all timed records: 5000, 0, -5 counts as sorted.
                               auto eff = [](std::int64_t o) {
                                 return o > 0 ? o : std::numeric_limits<std::int64_t>::min();
                               };
                               return eff(a.origin_ms) > eff(b.origin_ms);
                             }))
      << step;
  for (const auto& r : s.records) {
    ASSERT_EQ(r.source.find("volcano"), std::string::npos) << step;
  }
  ASSERT_LE(s.stations.size(), kMaxStations) << step;
  ASSERT_TRUE(std::is_sorted(s.stations.begin(), s.stations.end(), station_before)) << step;
  for (const auto& st : s.stations) {
    ASSERT_NE(st.code.find(':'), std::string::npos) << step;
  }
  ASSERT_LE(s.volcanoes.size(), kMaxVolcanoes) << step;
  for (const auto& e : s.eews) {
    ASSERT_FALSE(is_pseudo_report(e)) << step;
  }
  // At most 80, unless every report beyond is protected: a protected report
  // shares its (source, id) with the current report of its group.
  if (s.eews.size() > kMaxEews) {
    const auto current = latest_eew_per_source(s.eews);
    for (const auto& e : s.eews) {
      const bool is_protected = std::any_of(current.begin(), current.end(), [&](const auto* c) {
        return c->source == e.source && c->event_id == e.event_id;
      });
      ASSERT_TRUE(is_protected) << step;
    }
  }
}

TEST(StoreInvariants, HoldAfterEveryOperationOfARandomStream) {
  for (std::uint32_t seed : {1u, 2u}) {
    tesk_util::ManualClock clock(kNow);
    AppSnapshot s = AppSnapshot::empty(clock);
    EventStream events(seed);
    for (int step = 0; step < 1000; ++step) {
      // Steps average about 10 s, so a run covers nearly three hours and stored events age past
      // the freshness limit along the way.
      clock.advance_ms(events.pick(20'000));
      const std::int64_t now = clock.now_ms();
      switch (events.pick(10)) {
        case 0:
        case 1:
        case 2:
          s.upsert_eew(events.eew(now));
          ASSERT_TRUE(std::is_sorted(s.eews.begin(), s.eews.end(), [](const auto& a, const auto& b) {
            auto eff = [](std::int64_t o) {
              return o > 0 ? o : std::numeric_limits<std::int64_t>::min();
            };
            if (eff(a.origin_ms) != eff(b.origin_ms)) return eff(a.origin_ms) > eff(b.origin_ms);
            return a.serial > b.serial;
          })) << seed << "/" << step;
          break;
        case 3:
        case 4:
          s.upsert_record(events.record(now));
          break;
        case 5: {
          static const char* const networks[] = {"kmoni", "snet", "kma"};
          // Three networks with up to 1299 samples each can reach 3897, more than the store keeps,
          // so the trimming is exercised too.
          s.merge_stations(networks[events.pick(3)], events.stations(events.pick(1300)));
          break;
        }
        case 6: {
          const auto kind = static_cast<ListKind>(events.pick(5));
          // Indexes up to 119 often lie beyond the list; such a pick must leave the lists intact.
          s.select_list_item(kind, static_cast<std::size_t>(events.pick(120)));
          break;
        }
        case 7:
          s.focus_max_station(events.pick(2) == 0 ? "all" : "kmoni");
          s.focus_latest_event();
          s.focus_latest_record();
          break;
        case 8: {
          VolcanoNotice v{"pancakes", "v" + std::to_string(events.pick(60)), "t", "x",
                          now - events.pick(1000), events.number(), events.number()};
          s.upsert_volcano(v);
          break;
        }
        default:
          s.prune_finished_eews();
          break;
      }
      expect_invariants(s, step);
      // Stops at the first broken step instead of repeating its failure. The leading colons are
      // needed because plain testing here names tesk_core's own helper namespace.
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

}  // namespace
}  // namespace tesk_core
