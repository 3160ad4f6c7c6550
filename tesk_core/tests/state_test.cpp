#include "tesk_core/state.hpp"

#include <gtest/gtest.h>

#include <functional>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "support/builders.hpp"
#include "support/print.hpp"
#include "support/store_writers.hpp"
#include "tesk_core/eew_list.hpp"
#include "tesk_core/intensity.hpp"

namespace tesk_core {
namespace {

using testing::kNow;
using testing::make_eew;
using testing::make_record;
using testing::make_station;

constexpr double kStateNaN = std::numeric_limits<double>::quiet_NaN();

class StoreTest : public ::testing::Test {
 protected:
  tesk_util::ManualClock clock{kNow};
  AppSnapshot store = AppSnapshot::empty(clock);
};

TEST_F(StoreTest, EmptyStore) {
  EXPECT_TRUE(store.eews.empty());
  EXPECT_FALSE(store.focused());
  EXPECT_EQ(store.focus_kind(), ListKind::Eew);
  EXPECT_FALSE(store.selected_kind);
  EXPECT_TRUE(store.waves_enabled);
  EXPECT_EQ(store.local_intensity_kind, IntensityKind::Cn);
  EXPECT_FALSE(store.countdown_secs);
  for (auto s : store.health) EXPECT_EQ(s, LinkState::Failed);
}

// [SECTION] link states

TEST_F(StoreTest, SetHealthNamesTheirOwnSlot) {
  struct Case {
    const char* name;
    std::size_t slot;
  };
  const Case cases[] = {{"tesk", health_slot::kTesk},         {"wolfx", health_slot::kWolfx},
                        {"p2p", health_slot::kP2pquake},      {"p2pquake", health_slot::kP2pquake},
                        {"pancakes", health_slot::kPancakes}, {"fssn", health_slot::kFssn}};
  for (const auto& c : cases) {
    AppSnapshot s = AppSnapshot::empty(clock);
    s.set_health(c.name, LinkState::Connected);
    for (std::size_t i = 0; i < kHealthSlots; ++i) {
      EXPECT_EQ(s.health[i], i == c.slot ? LinkState::Connected : LinkState::Failed) << c.name;
    }
  }
  for (const char* other : {"s-net", "snet", "kma-station", "typhoon", "TESK", " wolfx", ""}) {
    AppSnapshot s = AppSnapshot::empty(clock);
    s.set_health(other, LinkState::Connected);
    for (auto state : s.health) EXPECT_EQ(state, LinkState::Failed) << other;
  }
}

TEST_F(StoreTest, StrongMotionRelaySharesTheOwnServiceSlot) {
  using enum LinkState;
  struct Case {
    LinkState own_before;
    LinkState kmoni;
    LinkState own_after;
  };
  const Case cases[] = {
      {Failed, Connected, Connecting},   {Connecting, Connected, Connecting},
      {Connected, Connected, Connected}, {Connected, Failed, Connected},
      {Connected, Connecting, Connected}, {Connecting, Failed, Failed},
      {Failed, Connecting, Connecting},
  };
  for (const auto& c : cases) {
    AppSnapshot s = AppSnapshot::empty(clock);
    s.set_health("tesk", c.own_before);
    s.set_health("kmoni", c.kmoni);
    EXPECT_EQ(s.health[health_slot::kTesk], c.own_after)
        << int(c.own_before) << " + kmoni " << int(c.kmoni);
    EXPECT_EQ(s.health[health_slot::kWolfx], Failed);
  }
}

// [SECTION] early warnings

TEST_F(StoreTest, UpsertEewReplacementMatrix) {
  struct Case {
    const char* name;
    bool k_cancel;
    std::uint32_t k_serial;
    const char* k_source;
    bool n_cancel;
    std::uint32_t n_serial;
    const char* n_source;
    bool replaced;
  };
  const char* wolfx = "wolfx-jma-eew";  // priority 2
  const char* own = "jma";              // priority 3
  const char* p2p = "p2pquake";         // priority 1
  const Case cases[] = {
      {"cancel replaces a live report whatever its serial", false, 5, own, true, 1, p2p, true},
      {"live after cancel with a higher serial", true, 3, wolfx, false, 4, p2p, true},
      {"live after cancel with the same serial", true, 3, wolfx, false, 3, own, false},
      {"live after cancel with a lower serial", true, 3, wolfx, false, 2, own, false},
      {"same serial, same feed", false, 3, wolfx, false, 3, wolfx, true},
      {"same serial, lower-priority feed", false, 3, wolfx, false, 3, p2p, false},
      {"same serial, higher-priority feed", false, 3, wolfx, false, 3, own, true},
      {"higher serial from a lower-priority feed", false, 3, own, false, 4, p2p, true},
      {"lower serial from a higher-priority feed", false, 3, p2p, false, 2, own, false},
      {"two cancels, same serial and feed", true, 3, wolfx, true, 3, wolfx, true},
      {"two cancels, lower serial", true, 3, wolfx, true, 2, own, false},
  };
  for (const auto& c : cases) {
    AppSnapshot s = AppSnapshot::empty(clock);
    EewReport k = make_eew(c.k_source, "E1", c.k_serial, kNow - 5000);
    k.is_cancel = c.k_cancel;
    k.place = "old";
    s.upsert_eew(k);
    s.record_camera = CameraRequest{1, 2, 3};

    EewReport n = make_eew(c.n_source, "E1", c.n_serial, kNow - 5000);
    n.is_cancel = c.n_cancel;
    n.place = "new";
    s.upsert_eew(n);

    ASSERT_EQ(s.eews.size(), 1u) << c.name;
    EXPECT_EQ(s.eews[0].place, c.replaced ? "new" : "old") << c.name;
    ASSERT_TRUE(s.focused()) << c.name;
    EXPECT_EQ(s.focused()->place, c.replaced ? "new" : "old") << c.name;
    EXPECT_EQ(s.record_camera.has_value(), !c.replaced) << c.name;
  }
}

// A warning at a stored number is shown whichever feed brings it, and a
// forecast of that number never takes its place back.
TEST_F(StoreTest, WarningAtTheStoredNumberIsKeptWhateverTheFeed) {
  struct Case {
    const char* name;
    const char* k_source;
    bool k_warning;
    const char* n_source;
    bool n_warning;
    bool replaced;
  };
  const char* wolfx = "wolfx-jma-eew";  // priority 2
  const char* own = "jma";              // priority 3
  const char* p2p = "p2pquake";         // priority 1
  const Case cases[] = {
      {"a warning from a lower-priority feed", own, false, wolfx, true, true},
      {"a warning from the lowest", wolfx, false, p2p, true, true},
      {"a forecast from a higher-priority feed", wolfx, true, own, false, false},
      {"the same feed's forecast after its warning", wolfx, true, wolfx, false, false},
      {"two warnings: the feed's priority decides", own, true, wolfx, true, false},
      {"two forecasts: the feed's priority decides", wolfx, false, own, false, true},
  };
  for (const auto& c : cases) {
    AppSnapshot s = AppSnapshot::empty(clock);
    EewReport k = make_eew(c.k_source, "E1", 3, kNow - 5000);
    k.is_warning = c.k_warning;
    s.upsert_eew(k);
    EewReport n = make_eew(c.n_source, "E1", 3, kNow - 5000);
    n.is_warning = c.n_warning;
    EXPECT_EQ(s.upsert_eew(n).merge, c.replaced ? EewMerge::Resent : EewMerge::Dropped) << c.name;
    ASSERT_EQ(s.eews.size(), 1u) << c.name;
    EXPECT_EQ(s.eews[0].source, c.replaced ? c.n_source : c.k_source) << c.name;
  }
}

// The frame sounds only what the store took as news, so the merge says
// what it did with each report.
TEST_F(StoreTest, UpsertEewSaysWhatTheMergeDid) {
  const EewReport first = make_eew("wolfx-jma-eew", "20231114220000", 2, kNow - 5'000);
  EXPECT_EQ(store.upsert_eew(first).merge, EewMerge::Added);
  EXPECT_EQ(store.upsert_eew(first).merge, EewMerge::Resent);
  EewReport other_feed = make_eew("jma-eew", "J-1", 2, kNow - 5'000);  // another numbering, same quake
  EXPECT_EQ(store.upsert_eew(other_feed).merge, EewMerge::Resent);
  other_feed.source = "p2pquake";  // a lower priority: the stored report stays
  EXPECT_EQ(store.upsert_eew(other_feed).merge, EewMerge::Dropped);
  EXPECT_EQ(store.upsert_eew(make_eew("wolfx-jma-eew", "20231114220000", 1, kNow - 5'000)).merge, EewMerge::Dropped);
  EXPECT_EQ(store.upsert_eew(make_eew("wolfx-jma-eew", "20231114220000", 3, kNow - 5'000)).merge, EewMerge::Advanced);
  // Older than the list keeps, beside a newer report of its group: pruned
  // at once, so nothing of it is shown.
  EewReport ancient = make_eew("wolfx-jma-eew", "20231030220000", 1, kNow - 15LL * 86'400'000);
  ancient.lat = 25;
  EXPECT_EQ(store.upsert_eew(ancient).merge, EewMerge::Dropped);
  EXPECT_EQ(store.eews.size(), 1u);
  EewReport cancel = make_eew("wolfx-jma-eew", "20231114220000", 3, kNow - 5'000);
  cancel.is_cancel = true;
  EXPECT_EQ(store.upsert_eew(cancel).merge, EewMerge::Advanced);
  EXPECT_EQ(store.upsert_eew(cancel).merge, EewMerge::Resent);
}

// The event a report would join is the one the merge then updates.
TEST_F(StoreTest, StoredEventIsTheOneTheMergeJoins) {
  EXPECT_EQ(store.stored_report_of(make_eew("wolfx-jma-eew", "20231114220000", 1, kNow - 5'000)), nullptr);
  store.upsert_eew(make_eew("wolfx-jma-eew", "20231114220000", 1, kNow - 5'000));
  EewReport other = make_eew("wolfx-jma-eew", "20231114220042", 1, kNow - 5'000 + 42'000);
  other.lat += 2;  // another quake, far enough not to be taken for the first
  store.upsert_eew(other);
  ASSERT_EQ(store.eews.size(), 2u);

  const EewReport own_service = make_eew("jma-eew", "J-1", 2, kNow - 5'000);  // another numbering
  const EewReport* joined = store.stored_report_of(own_service);
  ASSERT_NE(joined, nullptr);
  EXPECT_EQ(joined->event_id, "20231114220000");
  EXPECT_EQ(store.stored_report_of(other)->event_id, "20231114220042");
  EXPECT_EQ(store.upsert_eew(own_service).merge, EewMerge::Advanced);
  EXPECT_EQ(store.eews.size(), 2u);
  EXPECT_EQ(store.stored_report_of(make_eew("wolfx-jma-eew", "20231114220000", 3, kNow - 5'000))->source,
            "jma-eew");
}

// Each feed as it numbers its reports, through sequences of two quakes near
// each other: an aftershock 120 s after a final report 17 km away, a
// mainshock 90 s after a foreshock 8 km away, a second quake 15 s after the
// first counting from 1 again; and one quake whose solution moves from
// report to report. Every quake is stored on its own, under its own
// reference, with its last report; a quake's first report is never refused.
TEST_F(StoreTest, EveryFeedKeepsEachQuakeOfASequence) {
  struct Feed {
    const char* name;
    std::string source;
    // The id (and the number beside it, where the feed sends one) of quake q's report n.
    std::function<std::string(int q, std::uint32_t n)> id;
    std::function<std::string(int q)> number = [](int) { return std::string(); };
  };
  const auto fixed = [](std::string a, std::string b) {
    return [a, b](int q, std::uint32_t) { return q == 0 ? a : b; };
  };
  const Feed feeds[] = {
      {"Wolfx JMA", "wolfx-jma-eew", fixed("20231114221000", "20231114221130")},
      {"Wolfx CENC", "wolfx-cea", fixed("202311142210.0001", "202311142212.0001")},
      {"the own service's CENC", "cea",
       [](int q, std::uint32_t n) { return "fs-" + std::to_string(100 * q + static_cast<int>(n)); },
       [](int q) { return q == 0 ? std::string("202311142210.0001") : std::string("202311142212.0001"); }},
      {"the own service's CENC without its number", "cea",
       [](int q, std::uint32_t n) { return "fs-" + std::to_string(100 * q + static_cast<int>(n)); }},
      {"Wolfx Sichuan", "wolfx-cea-pr:四川",
       [](int q, std::uint32_t n) {
         return std::string(q == 0 ? "20231114221000" : "20231114221130") + ".0001_" + std::to_string(n);
       }},
      {"the own service's Sichuan", "cea-pr:四川", fixed("sc-77", "sc-78")},
      {"the own service's CWA", "cwa-eew", fixed("1150008", "1150009")},
      {"GlobalQuake", "gq",
       fixed("9b2f0c1e-5a77-4f4e-a0d5-3c1f2e7d8a90", "0d6f3a52-86b1-4c0e-9f43-5be1c7a0e2d4")},
  };
  struct Quake {
    double magnitude;
    std::int64_t origin_ms;  // after the first quake's
    double km_east;
    std::uint32_t reports;
  };
  struct Sequence {
    const char* name;
    std::vector<Quake> quakes;
  };
  const Sequence sequences[] = {
      {"an aftershock 120 s later, 17 km away", {{5.0, 0, 0, 3}, {4.6, 120'000, 17, 2}}},
      {"a mainshock 90 s after its foreshock, 8 km away", {{4.6, 0, 0, 2}, {5.3, 90'000, 8, 3}}},
      {"a second quake 15 s later", {{5.0, 0, 0, 3}, {4.7, 15'000, 6, 2}}},
  };
  const std::int64_t t = kNow - 200'000;
  const auto report = [&](const Feed& f, int q, const Quake& quake, std::uint32_t n) {
    EewReport r = make_eew(f.source, f.id(q, n), n, t + quake.origin_ms);
    r.agency_event_id = f.number(q);
    r.magnitude = quake.magnitude;
    r.lon += quake.km_east / 91.0;  // about 91 km a degree of longitude at 35°N
    r.is_final = n == quake.reports;
    return r;
  };
  for (const Feed& f : feeds) {
    for (const Sequence& seq : sequences) {
      SCOPED_TRACE(std::string(f.name) + ": " + seq.name);
      AppSnapshot s = AppSnapshot::empty(clock);
      std::vector<EventRef> refs;
      for (std::size_t q = 0; q < seq.quakes.size(); ++q) {
        const Quake& quake = seq.quakes[q];
        for (std::uint32_t n = 1; n <= quake.reports; ++n) {
          const EewTaken taken = s.upsert_eew(report(f, static_cast<int>(q), quake, n));
          EXPECT_EQ(taken.merge, n == 1 ? EewMerge::Added : EewMerge::Advanced) << "quake " << q << " report " << n;
          if (n == 1) refs.push_back(taken.event_ref);
          EXPECT_EQ(taken.event_ref, refs.back());
        }
      }
      ASSERT_EQ(s.eews.size(), seq.quakes.size());
      EXPECT_NE(refs[0], refs[1]);
      for (std::size_t q = 0; q < seq.quakes.size(); ++q) {
        const auto stored = std::ranges::find(s.eews, refs[q], &EewReport::event_ref);
        ASSERT_NE(stored, s.eews.end());
        EXPECT_EQ(stored->serial, seq.quakes[q].reports);
        EXPECT_DOUBLE_EQ(stored->magnitude, seq.quakes[q].magnitude);
      }
      ASSERT_TRUE(s.focused());
      EXPECT_EQ(s.focused()->event_ref, refs[1]);
    }
    // One quake whose solution settles: the epicentre 5 km further and the
    // origin a second or two later at each report, the magnitude rising.
    SCOPED_TRACE(f.name);
    AppSnapshot s = AppSnapshot::empty(clock);
    for (std::uint32_t n = 1; n <= 3; ++n) {
      const Quake quake{4.8 + 0.2 * n, 1'000LL * n, 5.0 * n, 3};
      s.upsert_eew(report(f, 0, quake, n));
    }
    ASSERT_EQ(s.eews.size(), 1u);
    EXPECT_EQ(s.eews[0].serial, 3u);
    EXPECT_TRUE(s.eews[0].is_final);
  }
}

// Two feeds of one province at once, the own service's report 1.5 s first:
// each feed's number is remembered for the event, so the second quake is
// told apart by Wolfx's number although the stored report is the own
// service's, and both feeds' reports of each quake join it.
TEST_F(StoreTest, TwoFeedsOfOneProvinceKeepTwoQuakesApart) {
  const std::int64_t t = kNow - 200'000;
  const auto own = [&](std::string id, std::uint32_t n, std::int64_t origin, double m) {
    EewReport r = make_eew("cea-pr:四川", std::move(id), n, origin);
    r.magnitude = m;
    return r;
  };
  const auto wolfx = [&](std::string base, std::uint32_t n, std::int64_t origin, double m) {
    EewReport r = make_eew("wolfx-cea-pr:四川", base + "_" + std::to_string(n), n, origin);
    r.magnitude = m;
    return r;
  };
  std::vector<EventRef> refs;
  for (std::uint32_t n = 1; n <= 3; ++n) {
    refs.push_back(store.upsert_eew(own("sc-1", n, t, 5.0)).event_ref);
    clock.advance_ms(1'500);
    refs.push_back(store.upsert_eew(wolfx("20231114221000.0001", n, t, 5.0)).event_ref);
  }
  EXPECT_EQ(std::ranges::count(refs, refs.front()), 6);
  EXPECT_EQ(store.eew_numbers(refs.front()).size(), 1u);  // Wolfx's; the own service's id is none
  // The aftershock 12 s later, as close as one quake's solutions: the own
  // service's count starting again, then Wolfx's number, tell it apart.
  const EventRef second = store.upsert_eew(own("sc-2", 1, t + 12'000, 4.6)).event_ref;
  EXPECT_NE(second, refs.front());
  EXPECT_EQ(store.upsert_eew(wolfx("20231114221012.0001", 1, t + 12'000, 4.6)).event_ref, second);
  EXPECT_EQ(store.upsert_eew(wolfx("20231114221012.0001", 2, t + 12'000, 4.6)).event_ref, second);
  EXPECT_EQ(store.upsert_eew(wolfx("20231114221000.0001", 3, t, 5.0)).event_ref, refs.front());
  EXPECT_EQ(store.eews.size(), 2u);
}

// The numbers a stored quake was given go with the quake when the list
// drops it.
TEST_F(StoreTest, AQuakesNumbersGoWithIt) {
  EewReport old = make_eew("wolfx-jma-eew", "20231101220000", 1, kNow - 15LL * 86'400'000);
  EewReport newer = make_eew("wolfx-jma-eew", "20231114220000", 1, kNow - 5'000);
  const EventRef old_ref = store.upsert_eew(old).event_ref;
  EXPECT_EQ(store.eew_numbers(old_ref).size(), 1u);  // the group's only report is kept however old
  const EventRef newer_ref = store.upsert_eew(newer).event_ref;
  EXPECT_TRUE(store.eew_numbers(old_ref).empty());
  EXPECT_EQ(store.eew_numbers(newer_ref).size(), 1u);
  ASSERT_EQ(store.eews.size(), 1u);
}

// A feed numbers each quake afresh: a report under a new number of the same
// feed is another event, however close to a stored one, and takes the focus;
// the same quake under another feed's numbering stays one event.
TEST_F(StoreTest, ANewEventNumberOfTheSameFeedIsAnotherEvent) {
  struct Case {
    const char* name;
    bool first_final;
    bool first_cancelled;
    const char* second_source;
    const char* second_id;
    std::int64_t apart_ms;
    std::size_t events;
    const char* focused_id;  // the newest event's report, serial 2 of the second or 4 of the first
    std::uint32_t focused_serial;
  };
  const Case cases[] = {
      {"an aftershock 42 s after a final report", true, false, "wolfx-jma-eew", "20231114220042", 42'000, 2,
       "20231114220042", 2},
      {"a warning issued again 6 s after a cancellation", false, true, "wolfx-jma-eew", "20231114220006", 6'000, 2,
       "20231114220006", 2},
      {"the same quake under the own service's number", false, false, "jma-eew", "jma-77", 1'000, 1,
       "20231114220000", 4},
  };
  for (const auto& c : cases) {
    AppSnapshot s = AppSnapshot::empty(clock);
    for (std::uint32_t serial = 1; serial <= 4; ++serial) {
      EewReport a = make_eew("wolfx-jma-eew", "20231114220000", serial, kNow - 60'000);
      a.magnitude = 6.0;
      a.is_final = c.first_final && serial == 4;
      a.is_cancel = c.first_cancelled && serial == 4;
      s.upsert_eew(a);
    }
    for (std::uint32_t serial = 1; serial <= 2; ++serial) {
      EewReport b = make_eew(c.second_source, c.second_id, serial, kNow - 60'000 + c.apart_ms);
      b.magnitude = 5.5;
      b.lat += 0.15;
      b.lon += 0.2;
      s.upsert_eew(b);
    }
    ASSERT_EQ(s.eews.size(), c.events) << c.name;
    EXPECT_EQ(s.eews[0].event_id, c.focused_id) << c.name;
    EXPECT_EQ(s.eews[0].serial, c.focused_serial) << c.name;
    ASSERT_TRUE(s.focused()) << c.name;
    EXPECT_EQ(s.focused()->event_id, c.focused_id) << c.name;
    if (c.events == 2) {
      EXPECT_EQ(s.eews[1].serial, 4u) << c.name;
      EXPECT_EQ(s.eews[1].is_final, c.first_final) << c.name;
      EXPECT_EQ(s.eews[1].is_cancel, c.first_cancelled) << c.name;
    }
  }
}

TEST_F(StoreTest, FinalSeenTimeComesFromTheFirstFinalReport) {
  const std::int64_t origin = kNow - 30'000;
  store.upsert_eew(make_eew("jma", "E", 1, origin));
  EXPECT_EQ(store.eews[0].final_seen_ms, 0);

  EewReport final2 = make_eew("jma", "E", 2, origin);
  final2.is_final = true;
  final2.final_seen_ms = 123;  // adapters leave it 0; the store owns the value
  store.upsert_eew(final2);
  EXPECT_EQ(store.eews[0].final_seen_ms, kNow);

  clock.advance_ms(7000);
  EewReport final3 = make_eew("wolfx-jma-eew", "E", 3, origin);
  final3.is_final = true;
  store.upsert_eew(final3);
  EXPECT_EQ(store.eews[0].serial, 3u);
  EXPECT_EQ(store.eews[0].final_seen_ms, kNow);
  EXPECT_EQ(store.focused()->final_seen_ms, kNow);

  // A later report that is no longer final clears it.
  store.upsert_eew(make_eew("jma", "E", 4, origin));
  EXPECT_EQ(store.eews[0].final_seen_ms, 0);
}

// Some feeds number their closing report afresh (GlobalQuake's archived
// report restarts its revision at 0): the final report still ends the event,
// while every other report with a lower number stays refused.
TEST_F(StoreTest, FinalReportWithALowerSerialEndsTheEvent) {
  struct Case {
    const char* name;
    bool k_final;
    bool k_cancel;
    bool n_final;
    bool n_cancel;
    bool replaced;
  };
  const Case cases[] = {
      {"final after live updates", false, false, true, false, true},
      {"live report with a lower serial", false, false, false, false, false},
      {"final after a final one", true, false, true, false, false},
      {"final after a cancellation", false, true, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppSnapshot s = AppSnapshot::empty(clock);
    EewReport k = make_eew("gq", "G1", 3, kNow - 60'000);
    k.is_final = c.k_final;
    k.is_cancel = c.k_cancel;
    k.place = "old";
    s.upsert_eew(k);
    const std::int64_t k_seen = s.eews[0].final_seen_ms;

    clock.advance_ms(1000);
    EewReport n = make_eew("gq", "G1", 1, kNow - 60'000);
    n.is_final = c.n_final;
    n.is_cancel = c.n_cancel;
    n.place = "new";
    s.upsert_eew(n);

    ASSERT_EQ(s.eews.size(), 1u);
    EXPECT_EQ(s.eews[0].place, c.replaced ? "new" : "old");
    EXPECT_EQ(s.eews[0].final_seen_ms, c.replaced ? clock.now_ms() : k_seen);
    clock.set_ms(kNow);
  }
}

// The closing report numbered afresh replaces the content but not the
// highest report number received, so the header and list never step back;
// the serial rules then hold against that number.
TEST_F(StoreTest, AnEventClosedWithALowerSerialKeepsItsHighestNumber) {
  struct Step {
    const char* what;
    std::uint32_t serial;
    bool is_final;
    const char* place;
    std::uint32_t stored_serial;
    const char* stored_place;
    bool stored_final;
  };
  const Step steps[] = {
      {"first report", 1, false, "r1", 1, "r1", false},
      {"second report", 2, false, "r2", 2, "r2", false},
      {"archived, numbered 1", 1, true, "final", 2, "final", true},
      {"a late first report", 1, false, "late1", 2, "final", true},
      {"the archived report again", 1, true, "again", 2, "final", true},
      {"a later update", 3, false, "r3", 3, "r3", false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    EewReport n = make_eew("gq", "G1", step.serial, kNow - 60'000);
    n.is_final = step.is_final;
    n.place = step.place;
    store.upsert_eew(n);
    ASSERT_EQ(store.eews.size(), 1u);
    EXPECT_EQ(store.eews[0].serial, step.stored_serial);
    EXPECT_EQ(store.eews[0].place, step.stored_place);
    EXPECT_EQ(store.eews[0].is_final, step.stored_final);
    ASSERT_TRUE(store.focused());
    EXPECT_EQ(store.focused()->serial, step.stored_serial);
    EXPECT_EQ(store.eews[0].serial_mark(), "#" + std::to_string(step.stored_serial));
  }
}

TEST_F(StoreTest, FinalSeenTimeOfANewFinalReport) {
  EewReport with_time = make_eew("jma", "A", 1, kNow - 1000);
  with_time.is_final = true;
  with_time.final_seen_ms = 55;
  store.upsert_eew(with_time);
  EewReport without = make_eew("cwa", "B", 1, kNow - 2000);
  without.is_final = true;
  store.upsert_eew(without);
  EXPECT_EQ(store.eews[0].final_seen_ms, 55);
  EXPECT_EQ(store.eews[1].final_seen_ms, kNow);

  // A final report replacing a final one stored without a time keeps its own.
  clock.set_ms(0);
  EewReport c1 = make_eew("kma", "C", 1, 0);
  c1.is_final = true;
  store.upsert_eew(c1);
  clock.set_ms(kNow);
  EewReport c2 = make_eew("kma", "C", 2, 0);
  c2.is_final = true;
  c2.final_seen_ms = 77;
  store.upsert_eew(c2);
  const auto it = std::find_if(store.eews.begin(), store.eews.end(),
                               [](const EewReport& r) { return r.event_id == "C"; });
  ASSERT_NE(it, store.eews.end());
  EXPECT_EQ(it->final_seen_ms, 77);
}

TEST_F(StoreTest, StaleWarningIsStoredButNeverFocused) {
  store.upsert_eew(make_eew("cwa", "fresh", 1, kNow - 1000));
  ASSERT_EQ(store.focused()->event_id, "fresh");
  store.record_camera = CameraRequest{1, 2, 3};

  store.upsert_eew(make_eew("jma", "stale", 1, kNow - 600'001));
  ASSERT_EQ(store.eews.size(), 2u);
  EXPECT_EQ(store.eews[1].event_id, "stale");
  EXPECT_EQ(store.focused()->event_id, "fresh");
  EXPECT_TRUE(store.record_camera);

  // A later update of the stale event is stale as well.
  store.upsert_eew(make_eew("jma", "stale", 2, kNow - 600'001));
  EXPECT_EQ(store.focused()->event_id, "fresh");
}

// A report of an earlier quake (a start-up list, a slow feed) never takes
// the focus from a later quake's live warning, whatever the order of
// arrival; the later quake's updates, and the earlier one's while it is
// focused, still show.
TEST_F(StoreTest, AnEarlierQuakesReportLeavesTheFocusOnALaterLiveWarning) {
  EewReport live = make_eew("wolfx-jma-eew", "20251214023940", 1, kNow - 20'000);
  live.place = "福島県中通り";
  live.magnitude = 6.4;
  live.lat = 37.4;
  live.lon = 140.4;
  EewReport earlier = make_eew("jma-eew", "20251214023500", 7, kNow - 300'000);
  earlier.place = "宮城県沖";
  earlier.magnitude = 6.0;
  earlier.lat = 38.3;
  earlier.lon = 141.9;
  earlier.is_final = true;

  for (const bool live_first : {true, false}) {
    AppSnapshot s = AppSnapshot::empty(clock);
    s.upsert_eew(live_first ? live : earlier);
    s.upsert_eew(live_first ? earlier : live);
    ASSERT_TRUE(s.focused());
    EXPECT_EQ(s.focused()->event_id, live.event_id) << live_first;
    ASSERT_EQ(s.eews.size(), 2u);

    EewReport update = live;
    update.serial = 2;
    s.upsert_eew(update);
    EXPECT_EQ(s.focused()->serial, 2u);

    // The user shows the earlier quake: its next report refreshes it.
    tesk_core::FocusWriter::set(s, s.eews[1]);
    EewReport earlier_again = earlier;
    earlier_again.serial = 8;
    s.upsert_eew(earlier_again);
    EXPECT_EQ(s.focused()->event_id, earlier.event_id);
    EXPECT_EQ(s.focused()->serial, 8u);
  }

  // Once the later quake's wave has stopped spreading, an earlier quake's
  // report takes the focus again.
  AppSnapshot s = AppSnapshot::empty(clock);
  EewReport small = live;
  small.magnitude = 2.0;  // spreads 200 km: 52.5 s
  small.origin_ms = kNow - 60'000;
  s.upsert_eew(small);
  s.upsert_eew(earlier);
  EXPECT_EQ(s.focused()->event_id, earlier.event_id);
}

// A JMA report of a quake, a report of a later quake 3 s after it, then the
// first quake's next report. A warning keeps the focus from a later quake's
// forecast or assumed-epicentre report, and takes it from one, in either
// order; a later warning takes it and keeps it; between forecasts the later
// quake has it.
TEST_F(StoreTest, AWarningKeepsAndTakesTheFocusFromALaterForecastOrPlaceholder) {
  struct Case {
    const char* name;
    bool first_warns;
    bool later_warns;
    bool later_assumed;
    const char* focused_after_later;
    bool update_warns;
    const char* focused_after_update;
  };
  constexpr const char* kIbaraki = "20251214100000";
  constexpr const char* kNiigata = "20251214100003";
  const Case cases[] = {
      {"a warning, then a later placeholder", true, false, true, kIbaraki, true, kIbaraki},
      {"a warning, then a later forecast", true, false, false, kIbaraki, true, kIbaraki},
      {"a warning, then a later placeholder warning", true, true, true, kIbaraki, true, kIbaraki},
      {"a warning, then a later warning", true, true, false, kNiigata, true, kNiigata},
      {"a forecast, a later placeholder, then a warning", false, false, true, kNiigata, true, kIbaraki},
      {"a forecast, a later forecast, then a warning", false, false, false, kNiigata, true, kIbaraki},
      {"a forecast, a later placeholder warning, then a warning", false, true, true, kNiigata, true, kIbaraki},
      {"a forecast, a later warning, then a warning", false, true, false, kNiigata, true, kNiigata},
      {"a forecast, a later forecast, then a forecast", false, false, false, kNiigata, false, kNiigata},
      {"a forecast, a later placeholder, then a forecast", false, false, true, kNiigata, false, kNiigata},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppSnapshot s = AppSnapshot::empty(clock);
    EewReport ibaraki = make_eew("wolfx-jma-eew", kIbaraki, 1, kNow - 10'000);
    ibaraki.place = "茨城県南部";
    ibaraki.lat = 36.0;
    ibaraki.lon = 140.0;
    ibaraki.is_warning = c.first_warns;
    EewReport niigata = make_eew("wolfx-jma-eew", kNiigata, 1, kNow - 7'000);
    niigata.place = "新潟県中越";
    niigata.lat = 37.3;
    niigata.lon = 138.8;
    niigata.is_warning = c.later_warns;
    niigata.is_assumption = c.later_assumed;
    if (c.later_assumed) niigata.magnitude = 1.0;
    s.upsert_eew(ibaraki);
    s.upsert_eew(niigata);
    ASSERT_EQ(s.eews.size(), 2u);  // the later quake is listed whoever has the focus
    EXPECT_EQ(s.focused()->event_id, c.focused_after_later);

    // The later quake's next report, still of its kind, changes nothing.
    EewReport niigata2 = niigata;
    niigata2.serial = 2;
    s.upsert_eew(niigata2);
    EXPECT_EQ(s.focused()->event_id, c.focused_after_later);

    EewReport update = ibaraki;
    update.serial = 2;
    update.is_warning = c.update_warns;
    s.upsert_eew(update);
    EXPECT_EQ(s.focused()->event_id, c.focused_after_update);
  }
}

// The focus asks whether a warning is live as the header, the camera and the
// countdown do: by the travel tables the shell gives the store, where the
// straight 4 km/s wave would have ended or still run.
TEST_F(StoreTest, TheFocusReadsLivenessFromTheTravelTablesItIsGiven) {
  const tesk_travel::TravelEngine slow = testing::straight_tables(2.0);
  const tesk_travel::TravelEngine fast = testing::straight_tables(5.0);
  struct Case {
    const char* name;
    const tesk_travel::TravelEngine* travel;
    const char* focused;
  };
  // An M2.0 spreads 200 km; 60 s after its origin the straight wave is past.
  const Case cases[] = {
      {"no tables: the straight wave has ended", nullptr, "earlier"},
      {"tables: still spreading", &slow, "later"},
      {"tables: ended", &fast, "earlier"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppSnapshot s = AppSnapshot::empty(clock);
    s.use_travel(c.travel);
    EewReport later = make_eew("wolfx-jma-eew", "later", 1, kNow - 60'000);
    later.magnitude = 2.0;
    later.is_warning = true;
    EewReport earlier = make_eew("wolfx-jma-eew", "earlier", 1, kNow - 90'000);
    earlier.lat = 33.0;
    earlier.is_warning = true;
    s.upsert_eew(later);
    s.upsert_eew(earlier);
    EXPECT_EQ(s.focused()->event_id, c.focused);
  }
}

// A report without origin time is no later than any timed one: it never
// takes the focus from a live warning of another quake.
TEST_F(StoreTest, AReportWithoutOriginTimeLeavesTheFocusOnALiveWarning) {
  struct Case {
    const char* name;
    const char* source;
    double lat;
  };
  const Case cases[] = {
      {"the same agency", "wolfx-jma-eew", 36.0},
      {"another agency, far away", "wolfx-cenc-eew", 25.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppSnapshot s = AppSnapshot::empty(clock);
    EewReport live = make_eew("wolfx-jma-eew", "20251214100000", 1, kNow - 10'000);
    live.is_warning = true;
    s.upsert_eew(live);
    EewReport untimed = make_eew(c.source, "untimed", 1, 0);
    untimed.lat = c.lat;
    s.upsert_eew(untimed);
    ASSERT_EQ(s.eews.size(), 2u);
    EXPECT_EQ(s.focused()->event_id, live.event_id);
  }
}

// The early-warning list re-sorts as events arrive and are pruned: the
// picked row stays on its quake, and leaves the list with it.
TEST_F(StoreTest, APickedWarningRowStaysOnItsQuake) {
  EewReport picked = make_eew("wolfx-jma-eew", "20251214100000", 1, kNow - 60'000);
  store.upsert_eew(picked);
  store.upsert_eew(make_eew("wolfx-cenc-eew", "c1", 1, kNow - 120'000));
  ASSERT_EQ(store.eews[0].event_id, picked.event_id);
  store.select_list_item(ListKind::Eew, 0);

  EewReport newer = make_eew("wolfx-cwa-eew", "114001", 1, kNow - 1'000);
  newer.lat = 23.8;
  newer.lon = 121.6;
  store.upsert_eew(newer);
  ASSERT_EQ(store.eews[1].event_id, picked.event_id);
  EXPECT_EQ(store.selected_kind, ListKind::Eew);
  EXPECT_EQ(store.selected_index, 1u);

  // Its own next report keeps the row picked.
  picked.serial = 2;
  store.upsert_eew(picked);
  EXPECT_EQ(store.selected_index, 1u);
  EXPECT_EQ(store.eews[store.selected_index].serial, 2u);

  // The prune takes out a row above it; then its quake leaves the list.
  store.eews.insert(store.eews.begin(), make_eew("wolfx-jma-eew", "20251130100000", 1, kNow - kEewMaxAgeMs - 1'000));
  store.eews.insert(store.eews.begin(), make_eew("wolfx-jma-eew", "20251214100009", 1, kNow - 500));
  store.selected_index = 3;
  ASSERT_EQ(store.eews[3].event_id, picked.event_id);
  store.prune_finished_eews();
  EXPECT_EQ(store.eews[store.selected_index].event_id, picked.event_id);
  EXPECT_EQ(store.selected_kind, ListKind::Eew);
  clock.advance_ms(kEewMaxAgeMs);
  store.prune_finished_eews();
  EXPECT_FALSE(store.selected_kind);
}

TEST_F(StoreTest, FreshWarningTakesTheFocusFromAStation) {
  store.merge_stations("kmoni", {make_station("A", 2.0)});
  ASSERT_TRUE(store.select_list_item(ListKind::Station, 0));
  ASSERT_TRUE(store.static_focus());
  tesk_core::FocusWriter::tab(store, ListKind::Station);

  EewReport unplaced = make_eew("jma", "E", 1, kNow - 1000);
  unplaced.lat = 0;
  unplaced.lon = 0;
  store.upsert_eew(unplaced);
  ASSERT_TRUE(store.focused());
  EXPECT_EQ(store.focused()->event_id, "E");  // a position is not needed
  EXPECT_FALSE(store.static_focus());
  EXPECT_EQ(store.focus_kind(), ListKind::Eew);
}

// The tab the user chose stays while the warnings already listed are
// updated; the header still shows the update. A new event takes the tab.
TEST_F(StoreTest, ATabChosenByHandStaysThroughUpdatesOfListedWarnings) {
  struct Case {
    const char* name;
    bool by_hand;
    const char* n_id;
    std::uint32_t n_serial;
    std::int64_t n_age_ms;
    ListKind tab;
    bool still_by_hand;
    const char* focused;
  };
  const Case cases[] = {
      {"new report number", true, "E", 2, 1000, ListKind::Station, true, "E"},
      {"the same report again", true, "E", 1, 1000, ListKind::Station, true, "E"},
      {"a new event", true, "F", 1, 1000, ListKind::Eew, false, "F"},
      {"a stale new event", true, "F", 1, 600'001, ListKind::Station, true, "station:kmoni:A"},
      {"new report number, tab not chosen", false, "E", 2, 1000, ListKind::Eew, false, "E"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppSnapshot s = AppSnapshot::empty(clock);
    s.upsert_eew(make_eew("jma", "E", 1, kNow - 1000));
    s.merge_stations("kmoni", {make_station("A", 2.0)});
    s.select_list_item(ListKind::Station, 0);
    tesk_core::FocusWriter::tab_by_hand(s, c.by_hand);

    EewReport n = make_eew("jma", c.n_id, c.n_serial, kNow - c.n_age_ms);
    if (std::string_view(c.n_id) != "E") n.lat += 3.0;  // far enough to be another quake
    s.upsert_eew(n);
    EXPECT_EQ(s.focus_kind(), c.tab);
    EXPECT_EQ(s.tab_by_hand(), c.still_by_hand);
    ASSERT_TRUE(s.focused());
    EXPECT_EQ(s.focused()->event_id, c.focused);
    EXPECT_EQ(s.selected_kind, ListKind::Station);
  }
}

// Picking an item is the user's hand; every automatic focus takes the tab.
TEST_F(StoreTest, TabChosenByHandFollowsWhoFocused) {
  store.merge_stations("kmoni", {make_station("A", 2.0)});
  store.upsert_record(make_record("usgs", "Known", kNow - 60'000, 6.0));
  for (const ListKind kind : {ListKind::Station, ListKind::Record, ListKind::Volcano, ListKind::Eew}) {
    tesk_core::FocusWriter::tab_by_hand(store, false);
    store.select_list_item(kind, 0);
    EXPECT_TRUE(store.tab_by_hand()) << static_cast<int>(kind);
  }
  tesk_core::FocusWriter::tab_by_hand(store, false);
  ASSERT_TRUE(store.focus_max_station("all"));
  EXPECT_TRUE(store.tab_by_hand());

  ASSERT_TRUE(store.focus_latest_record());
  EXPECT_FALSE(store.tab_by_hand());
  tesk_core::FocusWriter::tab_by_hand(store, true);
  store.upsert_record(make_record("usgs", "Newer", kNow - 1000, 5.0));
  EXPECT_EQ(store.focus_kind(), ListKind::Record);
  EXPECT_FALSE(store.tab_by_hand());
  tesk_core::FocusWriter::tab_by_hand(store, true);
  store.eews = {make_eew("jma", "E", 1, kNow - 1000)};
  ASSERT_TRUE(store.focus_latest_event());
  EXPECT_FALSE(store.tab_by_hand());
}

TEST_F(StoreTest, WarningsStaySortedNewestFirst) {
  store.upsert_eew(make_eew("jma", "B", 1, kNow - 20'000));
  store.upsert_eew(make_eew("kma", "N", 1, 0));
  store.upsert_eew(make_eew("cwa", "A", 1, kNow - 10'000));
  store.upsert_eew(make_eew("cenc", "C", 1, kNow - 50'000));
  std::vector<std::string> ids;
  for (const auto& r : store.eews) ids.push_back(r.event_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"A", "B", "C", "N"}));
  // The focus follows the report just stored, unless a later quake's
  // warning is live: C, 40 s before A, leaves it on A.
  EXPECT_EQ(store.focused()->event_id, "A");
}

// [SECTION] earthquake reports

TEST_F(StoreTest, FreshRecordIsFocusedAndRequestsTheCamera) {
  EqRecord r = make_record("cenc", "Sichuan", kNow - 60'000, 5.2);
  store.upsert_record(r);
  ASSERT_EQ(store.records.size(), 1u);
  ASSERT_FALSE(store.pending_records.empty());
  EXPECT_EQ(store.pending_records.back(), r);
  EXPECT_EQ(store.focus_kind(), ListKind::Record);
  EXPECT_EQ(store.selected_kind, ListKind::Record);
  EXPECT_EQ(store.selected_index, 0u);
  ASSERT_TRUE(store.focused());
  EXPECT_EQ(store.focused()->event_id, "record:Sichuan");
  EXPECT_FALSE(store.static_focus());
  EXPECT_EQ(store.record_camera, (CameraRequest{103.0, 30.0, 7.2}));
}

TEST_F(StoreTest, ReplacingRecordIsSelectedWhereTheSortPutsIt) {
  EqRecord automatic = make_record("cenc", "Sichuan", kNow - 160'000, 5.0);
  automatic.is_automatic = true;
  store.upsert_record(automatic);
  EqRecord alaska = make_record("usgs", "Alaska", kNow - 150'000, 6.0);
  alaska.lat = 61.0;
  alaska.lon = -150.0;
  store.upsert_record(alaska);
  ASSERT_EQ(store.records[1].place, "Sichuan");

  // The reviewed report moves ahead of Alaska: the selection must follow it,
  // not stay on the row the automatic report had.
  const EqRecord reviewed = make_record("cenc", "Sichuan", kNow - 140'000, 5.1);
  store.upsert_record(reviewed);
  ASSERT_EQ(store.records.size(), 2u);
  EXPECT_EQ(store.records[0], reviewed);
  EXPECT_EQ(store.selected_kind, ListKind::Record);
  EXPECT_EQ(store.selected_index, 0u);
  EXPECT_EQ(store.focused(), reviewed.as_header_report());
  EXPECT_EQ(store.record_camera, (CameraRequest{103.0, 30.0, 7.2}));
}

TEST_F(StoreTest, RecordsThatAreNeverStored) {
  for (const char* source : {"jma-volcano", "JMA_Volcano", "pancakes:VOLCANO:x"}) {
    store.upsert_record(make_record(source, "Sakurajima", kNow - 1000, 0));
  }
  EXPECT_TRUE(store.records.empty());
  EXPECT_TRUE(store.pending_records.empty());
}

TEST_F(StoreTest, RepeatedRecordChangesNothing) {
  const EqRecord r = make_record("cenc", "Sichuan", kNow - 60'000, 5.2);
  store.upsert_record(r);
  store.pending_records.clear();
  store.record_camera.reset();
  tesk_core::FocusWriter::set(store, std::nullopt);

  EqRecord again = r;
  again.magnitude += 0.049;
  again.depth_km += 0.5;
  again.lat += 0.019;
  again.lon -= 0.019;
  again.origin_ms += 20'000;
  again.source = "wolfx-cenc-eqlist";  // another feed of the same agency
  store.upsert_record(again);
  ASSERT_EQ(store.records.size(), 1u);
  EXPECT_EQ(store.records[0], r);
  EXPECT_TRUE(store.pending_records.empty());
  EXPECT_FALSE(store.record_camera);
  EXPECT_FALSE(store.focused());
}

// P2PQuake writes JMA's intensities in its own characters ("5强"), the JMA
// list passes on what JMA sent ("5強", "5-", "5+"): one report in two
// writings is a repeat, not news to be shown and spoken again; another
// intensity still is news.
TEST_F(StoreTest, OneIntensityInTwoFeedsWritingsIsARepeat) {
  struct Case {
    const char* p2p;
    const char* list;
    bool repeat;
  };
  const Case cases[] = {
      {"5强", "5強", true},  {"5强", "5+", true},   {"5弱", "5-", true},     {"5弱", "5弱", true},
      {"6弱", "6−", true},   {"6强", "6強", true},  {"6强", "6+", true},     {"7", "７", true},
      {"4", "４", true},     {"调查中", "不明", true}, {"调查中", "調査中", true},
      {"5弱", "5強", false}, {"6强", "7", false},  {"0", "-1", false},
  };
  for (const auto& c : cases) {
    AppSnapshot s = AppSnapshot::empty(clock);
    EqRecord p2p = make_record("p2pquake", "茨城県沖", kNow - 60'000, 6.5);
    p2p.intensity_kind = IntensityKind::Jma;
    p2p.lat = 36.2;
    p2p.lon = 141.2;
    p2p.depth_km = 40;
    p2p.intensity_text = c.p2p;
    p2p.level = intensity::jma_shindo_level(c.p2p);
    s.upsert_record(p2p);
    ASSERT_FALSE(s.pending_records.empty()) << c.p2p;
    s.pending_records.clear();

    EqRecord list = p2p;
    list.source = "wolfx-jma";  // the higher feed priority: replaces unless a repeat
    list.intensity_text = c.list;
    list.level = intensity::jma_shindo_level(c.list);
    s.upsert_record(list);
    ASSERT_EQ(s.records.size(), 1u) << c.p2p << " / " << c.list;
    EXPECT_EQ(s.records[0].source, c.repeat ? "p2pquake" : "wolfx-jma") << c.p2p << " / " << c.list;
    EXPECT_EQ(!s.pending_records.empty(), !c.repeat) << c.p2p << " / " << c.list;
  }
}

TEST_F(StoreTest, RepeatTolerancesHoldForDecimalValues) {
  // Pairs a feed may send for one report, each exactly at its tolerance in
  // decimal but a few ulps beyond it in binary.
  struct Case {
    const char* name;
    void (*before)(EqRecord&);
    void (*after)(EqRecord&);
  };
  const Case cases[] = {
      {"magnitude 0.05", [](EqRecord& r) { r.magnitude = 3.01; }, [](EqRecord& r) { r.magnitude = 3.06; }},
      {"depth 0.5 km", [](EqRecord& r) { r.depth_km = 7.8; }, [](EqRecord& r) { r.depth_km = 8.3; }},
      {"latitude 0.02", [](EqRecord& r) { r.lat = 25.08; }, [](EqRecord& r) { r.lat = 25.1; }},
      {"longitude 0.02", [](EqRecord& r) { r.lon = 125.02; }, [](EqRecord& r) { r.lon = 125.04; }},
  };
  for (const auto& c : cases) {
    AppSnapshot s = AppSnapshot::empty(clock);
    EqRecord first = make_record("cenc", "Sichuan", kNow - 60'000, 5.0);
    c.before(first);
    s.upsert_record(first);
    s.pending_records.clear();
    EqRecord again = first;
    c.after(again);
    again.origin_ms += 1;  // would replace on time if it were not a repeat
    s.upsert_record(again);
    ASSERT_EQ(s.records.size(), 1u) << c.name;
    EXPECT_EQ(s.records[0], first) << c.name;
    EXPECT_TRUE(s.pending_records.empty()) << c.name;
  }
}

TEST_F(StoreTest, RecordReplacementOrder) {
  struct Case {
    const char* name;
    EqRecord k;
    EqRecord n;
    bool replaced;
  };
  auto rec = [](const char* source, double mag, auto&& change) {
    EqRecord r = make_record(source, "Sichuan", kNow - 60'000, mag);
    change(r);
    return r;
  };
  auto same = [](EqRecord&) {};
  const Case cases[] = {
      {"reviewed after automatic", rec("cenc", 5.0, [](auto& r) { r.is_automatic = true; }),
       rec("cenc", 5.0, same), true},
      {"automatic after reviewed", rec("cenc", 5.0, same),
       rec("cenc", 5.1, [](auto& r) { r.is_automatic = true; }), false},
      {"hypocentre now known", rec("cenc", 5.0, [](auto& r) { r.hypocenter_unknown = true; }),
       rec("cenc", 5.0, same), true},
      {"hypocentre now unknown", rec("cenc", 5.0, same),
       rec("cenc", 5.0, [](auto& r) { r.hypocenter_unknown = true; }), false},
      {"magnitude now known", rec("cenc", 0, [](auto& r) { r.magnitude_unknown = true; }),
       rec("cenc", 5.0, same), true},
      {"depth now known", rec("p2pquake", 7.4, [](auto& r) { r.depth_unknown = true; r.depth_km = 0; }),
       rec("p2pquake", 7.4, same), true},
      {"depth now unknown", rec("p2pquake", 7.4, same),
       rec("p2pquake", 7.4, [](auto& r) { r.depth_unknown = true; r.depth_km = 0; }), false},
      {"depth unknown again", rec("p2pquake", 7.4, [](auto& r) { r.depth_unknown = true; r.depth_km = 0; }),
       rec("p2pquake", 7.4, [](auto& r) { r.depth_unknown = true; r.depth_km = 0; r.origin_ms += 1; }), false},
      {"improvement beats a worse flag", rec("cenc", 5.0, [](auto& r) { r.is_automatic = true; }),
       rec("cenc", 5.0, [](auto& r) { r.hypocenter_unknown = true; }), true},
      {"lower-priority feed", rec("cenc", 5.0, same), rec("wolfx-cenc", 5.3, same), false},
      {"higher-priority feed", rec("wolfx-cenc", 5.0, same), rec("cenc", 5.3, same), true},
      // Two feeds of one priority: the later origin.
      {"same priority, later origin", rec("cenc", 5.0, same),
       rec("cenc-list", 5.3, [](auto& r) { r.origin_ms += 1; }), true},
      {"same priority, same origin", rec("cenc", 5.0, same), rec("cenc-list", 5.3, same), false},
      {"same priority, earlier origin", rec("cenc", 5.0, same),
       rec("cenc-list", 5.3, [](auto& r) { r.origin_ms -= 1; }), false},
      // One feed: its later report is its revision, whatever the origin.
      {"same feed, same origin", rec("cenc", 5.0, same), rec("cenc", 5.3, same), true},
      {"same feed, earlier origin", rec("cenc", 5.0, same),
       rec("cenc", 5.3, [](auto& r) { r.origin_ms -= 1; }), true},
      {"same feed, origin revised 5 s earlier", rec("cenc", 5.0, same),
       rec("cenc", 5.3, [](auto& r) { r.origin_ms -= 5'000; }), true},
      // Two quakes close in time and place in one list: the later keeps the row.
      {"same feed, an earlier quake", rec("cenc", 5.0, same),
       rec("cenc", 5.3, [](auto& r) { r.origin_ms -= 5'001; }), false},
      {"same feed, issued later", rec("p2pquake", 5.0, [](auto& r) { r.issued_ms = 2; }),
       rec("p2pquake", 5.3, [](auto& r) { r.issued_ms = 3; }), true},
      {"same feed, issued earlier: a list sent again", rec("p2pquake", 5.0, [](auto& r) { r.issued_ms = 2; }),
       rec("p2pquake", 5.3, [](auto& r) { r.issued_ms = 1; }), false},
      {"same feed, issued at the same time", rec("p2pquake", 5.0, [](auto& r) { r.issued_ms = 2; }),
       rec("p2pquake", 5.3, [](auto& r) { r.issued_ms = 2; }), false},
  };
  for (const auto& c : cases) {
    AppSnapshot s = AppSnapshot::empty(clock);
    s.upsert_record(c.k);
    s.pending_records.clear();
    s.upsert_record(c.n);
    ASSERT_EQ(s.records.size(), 1u) << c.name;
    EXPECT_EQ(s.records[0], c.replaced ? c.n : c.k) << c.name;
    EXPECT_EQ(!s.pending_records.empty(), c.replaced) << c.name;
  }
}

TEST_F(StoreTest, RecordMatching) {
  enum class Outcome { Added, Replaced, Ignored };
  struct Case {
    const char* name;
    EqRecord n;
    Outcome outcome;
  };
  const EqRecord k = make_record("cenc", "Sichuan", kNow - 60'000, 5.0);
  auto with = [&](auto&& change) {
    EqRecord r = k;
    r.place = "other";  // never a repeat, so a match shows as a replacement
    r.origin_ms += 1;
    change(r);
    return r;
  };
  const Case cases[] = {
      // One agency's determinations of a quake differ by seconds; an
      // aftershock a minute or two later is another quake.
      {"within 30 s", with([](auto& r) { r.origin_ms += 29'999; }), Outcome::Replaced},
      {"more than 30 s apart", with([](auto& r) { r.origin_ms += 30'000; }), Outcome::Added},
      {"another agency family", with([](auto& r) { r.source = "usgs"; }), Outcome::Added},
      {"same family through a lower-priority feed",
       with([](auto& r) { r.source = "Wolfx_CENC_EqList"; }), Outcome::Ignored},
      {"too far north", with([](auto& r) { r.lat += 0.36; }), Outcome::Added},
      {"too far east", with([](auto& r) { r.lon -= 0.36; }), Outcome::Added},
      {"magnitude too different", with([](auto& r) { r.magnitude += 0.61; }), Outcome::Added},
      // At the limit in decimal, although 30.35 - 30.0 > 0.35 in binary.
      {"exactly 0.35 north", with([](auto& r) { r.lat = 30.35; }), Outcome::Replaced},
      {"far away but hypocentre unknown",
       with([](auto& r) { r.lat += 5; r.hypocenter_unknown = true; }), Outcome::Ignored},
      {"far away, magnitude unknown", with([](auto& r) { r.lat += 5; r.magnitude_unknown = true; }),
       Outcome::Added},
      {"close, magnitude unknown", with([](auto& r) { r.magnitude_unknown = true; }), Outcome::Replaced},
  };
  for (const auto& c : cases) {
    AppSnapshot s = AppSnapshot::empty(clock);
    s.upsert_record(k);
    s.upsert_record(c.n);
    Outcome got = Outcome::Added;
    if (s.records.size() == 1) got = s.records[0] == c.n ? Outcome::Replaced : Outcome::Ignored;
    EXPECT_EQ(got, c.outcome) << c.name;
  }

  // Without origins the display time is the identity.
  AppSnapshot s = AppSnapshot::empty(clock);
  EqRecord a = make_record("cenc", "A", 0, 5.0);
  EqRecord b = make_record("cenc", "B", 0, 5.0);
  b.time_text = "other time";
  s.upsert_record(a);
  s.upsert_record(b);
  EXPECT_EQ(s.records.size(), 2u);
  EqRecord c = make_record("cenc", "C", 0, 5.1);
  EqRecord a_auto = a;
  a_auto.is_automatic = true;
  AppSnapshot t = AppSnapshot::empty(clock);
  t.upsert_record(a_auto);
  t.upsert_record(c);
  ASSERT_EQ(t.records.size(), 1u);
  EXPECT_EQ(t.records[0].place, "C");
}

TEST_F(StoreTest, FreshRecordDuringASpreadingWaveTakesNoFocus) {
  store.upsert_eew(make_eew("jma", "E", 1, kNow - 10'000));
  const EqRecord r = make_record("cenc", "Sichuan", kNow - 60'000, 5.2);
  store.upsert_record(r);
  ASSERT_EQ(store.records.size(), 1u);
  EXPECT_EQ(store.pending_records, std::vector<EqRecord>{r});
  EXPECT_EQ(store.focus_kind(), ListKind::Eew);
  EXPECT_EQ(store.focused()->event_id, "E");
  EXPECT_FALSE(store.record_camera);
  EXPECT_FALSE(store.selected_kind);

  // The configured rows decide how long the wave counts: a short reach ends it.
  store.spread_points = {{0, 10, 10}};
  store.upsert_record(make_record("usgs", "Alaska", kNow - 30'000, 6.0));
  EXPECT_EQ(store.focus_kind(), ListKind::Record);
  EXPECT_EQ(store.focused()->event_id, "record:Alaska");
}

TEST_F(StoreTest, RecordFreshnessAndCamera) {
  // Stale: stored, no speech, no focus.
  store.upsert_record(make_record("cenc", "Old", kNow - 600'001, 4.0));
  EXPECT_EQ(store.records.size(), 1u);
  EXPECT_TRUE(store.pending_records.empty());
  EXPECT_FALSE(store.focused());

  // Hypocentre unknown: focused, but the map has nowhere to fly.
  EqRecord unknown = make_record("jma", "Unknown", kNow - 1000, 0);
  unknown.hypocenter_unknown = true;
  unknown.magnitude_unknown = true;
  store.upsert_record(unknown);
  EXPECT_FALSE(store.pending_records.empty());
  ASSERT_TRUE(store.focused());
  EXPECT_EQ(store.focused()->event_id, "record:Unknown");
  EXPECT_TRUE(store.focused()->is_assumption);
  EXPECT_EQ(store.selected_index, 0u);
  EXPECT_FALSE(store.record_camera);
}

TEST_F(StoreTest, RecordsAreSortedAndCapped) {
  for (int i = 0; i < 85; ++i) {
    EqRecord r = make_record("usgs", "p" + std::to_string(i), kNow - 3'600'000 - 200'000 * i, 5.0);
    r.lat = -60 + i;  // far apart: every record is its own quake
    store.upsert_record(r);
  }
  store.upsert_record(make_record("usgs", "no origin", 0, 5.0));
  EqRecord newest = make_record("usgs", "newest", kNow - 3'000'000, 5.0);
  newest.lat = 70;
  store.upsert_record(newest);
  ASSERT_EQ(store.records.size(), 80u);
  EXPECT_EQ(store.records.front().place, "newest");
  EXPECT_EQ(store.records.back().place, "p78");
  EXPECT_TRUE(std::is_sorted(store.records.begin(), store.records.end(),
                             [](const EqRecord& a, const EqRecord& b) {
                               return a.origin_ms > b.origin_ms;
                             }));
}

TEST_F(StoreTest, TiesKeepTheirArrivalOrder) {
  // Many reports with one origin time (and reports without any): a sort that
  // is not stable would shuffle them on every merge, and the lists would jump.
  for (int i = 0; i < 40; ++i) {
    EqRecord r = make_record("usgs", "same " + std::to_string(i), kNow - 3'600'000, 5.0);
    r.lat = -60 + 3 * i;  // far apart: separate quakes
    store.upsert_record(r);
    EqRecord none = make_record("usgs", "none " + std::to_string(i), 0, 5.0);
    none.time_text = std::to_string(i);  // without an origin the time text tells them apart
    store.upsert_record(none);
  }
  ASSERT_EQ(store.records.size(), 80u);
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(store.records[i].place, "same " + std::to_string(i));
    EXPECT_EQ(store.records[40 + i].place, "none " + std::to_string(i));
  }

  for (int i = 0; i < 60; ++i) {
    EewReport e = make_eew("usgs", "E" + std::to_string(i), 1, kNow - 5000);
    e.lat = -60 + 2 * i;
    store.upsert_eew(e);
  }
  ASSERT_EQ(store.eews.size(), 60u);
  for (int i = 0; i < 60; ++i) EXPECT_EQ(store.eews[i].event_id, "E" + std::to_string(i));
}

// [SECTION] stations

TEST(StationOrder, IsAStrictWeakOrderWithNaN) {
  std::vector<StationSample> samples;
  for (double v : {1.0, kStateNaN, 3.0, -1.0, kStateNaN, 3.0, 0.0, -0.0,
                   std::numeric_limits<double>::infinity()}) {
    for (std::uint8_t level : {0, 2}) {
      for (const char* code : {"a", "b"}) samples.push_back(make_station(code, v, level));
    }
  }
  auto equiv = [](const StationSample& a, const StationSample& b) {
    return !station_before(a, b) && !station_before(b, a);
  };
  for (const auto& a : samples) {
    EXPECT_FALSE(station_before(a, a));
    for (const auto& b : samples) {
      EXPECT_FALSE(station_before(a, b) && station_before(b, a));
      for (const auto& c : samples) {
        if (station_before(a, b) && station_before(b, c)) {
          EXPECT_TRUE(station_before(a, c));
        }
        if (equiv(a, b) && equiv(b, c)) {
          EXPECT_TRUE(equiv(a, c));
        }
      }
    }
  }
}

TEST_F(StoreTest, MergeStationsPrefixesReplacesAndSorts) {
  store.merge_stations("kma", {make_station("K1", 4.0)});
  store.merge_stations("kmoni", {make_station("A", 1.0), make_station("kmoni:B", kStateNaN, 3),
                                 make_station("C", 3.0, 1), make_station("D", 3.0, 2),
                                 make_station("E", kStateNaN, 5), make_station("F", 3.0, 2)});
  std::vector<std::string> codes;
  for (const auto& s : store.stations) codes.push_back(s.code);
  EXPECT_EQ(codes, (std::vector<std::string>{"kma:K1", "kmoni:D", "kmoni:F", "kmoni:C", "kmoni:A",
                                             "kmoni:E", "kmoni:B"}));
  EXPECT_EQ(store.station_clocks.at("kmoni"), kNow);

  // A new batch replaces the source's samples and nothing else.
  clock.advance_ms(1000);
  store.merge_stations("kmoni", {make_station("Z", 9.0)});
  codes.clear();
  for (const auto& s : store.stations) codes.push_back(s.code);
  EXPECT_EQ(codes, (std::vector<std::string>{"kmoni:Z", "kma:K1"}));
  EXPECT_EQ(store.station_clocks.at("kmoni"), kNow + 1000);
  EXPECT_EQ(store.station_clocks.at("kma"), kNow);

  store.merge_stations("kmoni", {});
  ASSERT_EQ(store.stations.size(), 1u);
  EXPECT_EQ(store.stations[0].code, "kma:K1");
}

TEST_F(StoreTest, MergeStationsKeepsTheStrongest2500) {
  std::vector<StationSample> batch;
  for (int i = 0; i < 3000; ++i) {
    batch.push_back(make_station("s" + std::to_string(i), i % 7 == 0 ? kStateNaN : i * 0.001));
  }
  store.merge_stations("kmoni", std::move(batch));
  ASSERT_EQ(store.stations.size(), kMaxStations);
  EXPECT_EQ(store.stations.front().code, "kmoni:s2999");
  EXPECT_TRUE(std::is_sorted(store.stations.begin(), store.stations.end(), station_before));
  EXPECT_TRUE(std::none_of(store.stations.begin(), store.stations.end(),
                           [](const StationSample& s) { return std::isnan(s.value); }));
}

TEST_F(StoreTest, MergeStationsRefreshesTheFocusedStation) {
  store.merge_stations("kmoni", {make_station("A", 1.0), make_station("B", 2.0)});
  ASSERT_TRUE(store.select_list_item(ListKind::Station, 1));
  ASSERT_EQ(store.focused()->event_id, "station:kmoni:A");
  tesk_core::FocusWriter::tab(store, ListKind::Eew);

  StationSample a = make_station("A", 5.0);
  a.intensity_text = "5弱";
  store.merge_stations("kmoni", {make_station("B", 2.0), a});
  EXPECT_EQ(store.focused()->event_id, "station:kmoni:A");
  EXPECT_EQ(store.focused()->intensity_text, "5弱");
  EXPECT_EQ(store.selected_index, 0u);
  EXPECT_EQ(store.selected_kind, ListKind::Station);
  EXPECT_TRUE(store.static_focus());
  EXPECT_EQ(store.focus_kind(), ListKind::Eew);
}

namespace {

// The code of the highlighted station row, "" when no station row is.
std::string highlighted_station(const AppSnapshot& s) {
  if (s.selected_kind != ListKind::Station || s.selected_index >= s.stations.size()) return "";
  return s.stations[s.selected_index].code;
}

StationSample reading(const char* code, double value, const char* text) {
  StationSample s = make_station(code, value);
  s.intensity_text = text;
  return s;
}

}  // namespace

// The rows re-sort with every batch while a warning's wave spreads (by the
// built-in ladder, whatever rows are set): a station the user holds keeps its
// highlight and the header follows its reading, as with no warning live; a
// held station that leaves the list leaves no row highlighted, and is
// highlighted again when it comes back.
TEST_F(StoreTest, AHeldStationKeepsItsRowThroughMergesWhileAWaveSpreads) {
  store.spread_points = {{0, 10, 1}};
  store.upsert_eew(make_eew("jma", "E", 1, kNow - 10'000));
  ASSERT_TRUE(eew_wave_active_spread(store.eews[0], kNow, {}, clock));
  store.merge_stations("kmoni", {reading("A", 1.0, "1"), reading("B", 2.0, "2"), reading("C", 3.0, "3")});
  ASSERT_EQ(store.stations[2].code, "kmoni:A");
  ASSERT_TRUE(store.select_list_item(ListKind::Station, 2));

  struct Step {
    const char* name;
    const char* source;
    std::vector<StationSample> batch;
    const char* highlighted;  // "" for none
    std::size_t index;        // of the highlighted row
    const char* header_text;  // the held station's text in the header
  };
  const Step steps[] = {
      {"A passes B", "kmoni", {reading("A", 2.5, "3"), reading("B", 2.0, "2"), reading("C", 3.0, "3")},
       "kmoni:A", 1, "3"},
      {"A passes C", "kmoni", {reading("C", 3.0, "3"), reading("B", 2.0, "2"), reading("A", 4.6, "5弱")},
       "kmoni:A", 0, "5弱"},
      {"another network's stronger station", "kma", {reading("K", 5.0, "5强")}, "kmoni:A", 1, "5弱"},
      {"A falls below every other", "kmoni",
       {reading("A", -1.2, "-1"), reading("B", 2.0, "2"), reading("C", 3.0, "3")}, "kmoni:A", 3, "-1"},
      {"A leaves the list", "kmoni", {reading("B", 2.0, "2"), reading("C", 3.0, "3")}, "", 0, "-1"},
      {"a batch without A again", "kmoni", {reading("B", 2.5, "3"), reading("C", 1.0, "1")}, "", 0, "-1"},
      {"A comes back", "kmoni", {reading("B", 2.5, "3"), reading("A", 0.2, "0")}, "kmoni:A", 2, "0"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    clock.advance_ms(1000);
    store.merge_stations(step.source, step.batch);
    ASSERT_TRUE(eew_wave_active_spread(store.eews[0], clock.now_ms(), {}, clock));
    EXPECT_EQ(highlighted_station(store), step.highlighted);
    if (*step.highlighted != '\0') {
      EXPECT_EQ(store.selected_index, step.index);
    } else {
      EXPECT_FALSE(store.selected_kind);
    }
    ASSERT_TRUE(store.focused());
    EXPECT_EQ(store.focused()->event_id, "station:kmoni:A");
    EXPECT_EQ(store.focused()->intensity_text, step.header_text);
    EXPECT_TRUE(store.static_focus());
    EXPECT_EQ(store.focus_kind(), ListKind::Station);
  }
}

// Once the warning's next report has taken the header back, the station row
// the user picked stays highlighted (the tab and the row stay until a new
// event); the header keeps the warning.
TEST_F(StoreTest, APickedStationRowStaysHighlightedBehindTheWarningsNextReport) {
  store.upsert_eew(make_eew("jma", "E", 1, kNow - 10'000));
  store.merge_stations("kmoni", {reading("A", 1.0, "1"), reading("B", 2.0, "2")});
  ASSERT_TRUE(store.select_list_item(ListKind::Station, 1));
  store.upsert_eew(make_eew("jma", "E", 2, kNow - 9'000));
  ASSERT_EQ(store.focused()->event_id, "E");

  struct Step {
    const char* name;
    std::vector<StationSample> batch;
    const char* highlighted;
  };
  const Step steps[] = {
      {"A rises to the top", {reading("A", 3.0, "3"), reading("B", 2.0, "2")}, "kmoni:A"},
      {"A falls back", {reading("B", 2.0, "2"), reading("A", 0.1, "0")}, "kmoni:A"},
      {"A leaves", {reading("B", 2.0, "2")}, ""},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    clock.advance_ms(1000);
    store.merge_stations("kmoni", step.batch);
    EXPECT_EQ(highlighted_station(store), step.highlighted);
    EXPECT_EQ(store.focused()->event_id, "E");
    EXPECT_EQ(store.focus_kind(), ListKind::Station);
  }
  EXPECT_FALSE(store.selected_kind);
}

// A picked station drops out of its relay's batches and returns, with the
// warning's next report having taken the header back meanwhile, or with the
// station still the one in the header. The row is highlighted again on its
// return unless the hold ended meanwhile: a new event, the user's next pick,
// or the station missing from its network's batches for a minute (gone for
// good: then the header lets it go as well). Another network's batches say
// nothing about it.
TEST_F(StoreTest, AHeldStationGetsItsRowBackOnItsReturnUntilTheHoldEnds) {
  struct Case {
    const char* name;
    std::int64_t absent_ms;  // from the first batch without A to its return
    bool new_event;          // a warning of another event arrives meanwhile
    bool other_pick;         // the user picks a record meanwhile
    bool in_header;          // no report of the warning since the pick
    const char* highlighted_on_return;
  };
  const Case cases[] = {
      {"back a second later", 1'000, false, false, false, "kmoni:A"},
      {"back just inside a minute", kStationGoneForGoodMs - 1'000, false, false, false, "kmoni:A"},
      {"gone for good", kStationGoneForGoodMs, false, false, false, ""},
      {"a new event meanwhile", 1'000, true, false, false, ""},
      {"the user's next pick meanwhile", 1'000, false, true, false, ""},
      {"in the header, back a second later", 1'000, false, false, true, "kmoni:A"},
      {"in the header, back just inside a minute", kStationGoneForGoodMs - 1'000, false, false, true, "kmoni:A"},
      {"in the header, gone for good", kStationGoneForGoodMs, false, false, true, ""},
      {"in the header, gone for good and back much later", 3 * kStationGoneForGoodMs, false, false, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tesk_util::ManualClock local(kNow);
    AppSnapshot s = AppSnapshot::empty(local);
    s.records = {make_record("cenc", "四川", kNow - 600'000, 4.0)};
    s.upsert_eew(make_eew("jma", "E", 1, kNow - 10'000));
    s.merge_stations("kmoni", {reading("A", 1.0, "1"), reading("B", 2.0, "2")});
    ASSERT_TRUE(s.select_list_item(ListKind::Station, 1));
    if (!c.in_header) {
      s.upsert_eew(make_eew("jma", "E", 2, kNow - 9'000));
      ASSERT_EQ(s.focused()->event_id, "E");
    }
    ASSERT_EQ(highlighted_station(s), "kmoni:A");

    local.advance_ms(1'000);
    s.merge_stations("kmoni", {reading("B", 2.0, "2")});
    EXPECT_EQ(highlighted_station(s), "");
    // Batches of the other networks and of A's own, all without A.
    for (std::int64_t t = 1'000; t < c.absent_ms; t += 1'000) {
      local.advance_ms(1'000);
      s.merge_stations("kma", {reading("K", 1.0, "1")});
      s.merge_stations("kmoni", {reading("B", 2.0, "2")});
    }
    if (c.new_event) {
      EewReport far = make_eew("jma", "F", 1, local.now_ms() - 1'000);
      far.lat = 31.0;
      far.lon = 131.0;
      s.upsert_eew(far);
    }
    if (c.other_pick) (void)s.select_list_item(ListKind::Record, 0);
    local.advance_ms(1'000);
    s.merge_stations("kmoni", {reading("B", 2.0, "2"), reading("A", 3.0, "3")});
    EXPECT_EQ(highlighted_station(s), c.highlighted_on_return);
    if (c.other_pick) {
      EXPECT_EQ(s.selected_kind, ListKind::Record);
    }
    if (c.in_header) {
      // The header follows the station while the hold lasts, with the
      // reading it came back with; a station gone for good is not shown
      // with the reading of a minute ago, nor taken back on its return.
      const bool held = *c.highlighted_on_return != '\0';
      ASSERT_EQ(s.focused().has_value(), held);
      if (held) {
        EXPECT_EQ(s.focused()->event_id, "station:kmoni:A");
        EXPECT_EQ(s.focused()->intensity_text, "3");
        EXPECT_TRUE(s.static_focus());
      } else {
        EXPECT_FALSE(s.static_focus());
        EXPECT_FALSE(s.station_hold);
      }
    }
  }
}

TEST_F(StoreTest, TouchStationClock) {
  struct Case {
    std::optional<std::int64_t> data_time;
    std::int64_t clock_ms;
    std::optional<std::int64_t> stored;
  };
  const Case cases[] = {
      {kNow - 5000, kNow, kNow - 5000},
      {std::nullopt, kNow, kNow},
      {0, kNow, kNow},
      {-3, kNow, kNow},
      {std::nullopt, 0, std::nullopt},
      {std::nullopt, -50, std::nullopt},
      {12, -50, 12},
  };
  for (const auto& c : cases) {
    tesk_util::ManualClock local(c.clock_ms);
    AppSnapshot s = AppSnapshot::empty(local);
    s.touch_station_clock("snet", c.data_time);
    const auto it = s.station_clocks.find("snet");
    const std::optional<std::int64_t> got =
        it == s.station_clocks.end() ? std::nullopt : std::optional(it->second);
    EXPECT_EQ(got, c.stored);
  }
}

// [SECTION] tsunami and volcano

TsunamiInfo tsunami(const char* grade, std::uint8_t priority, std::int64_t issued_ms) {
  TsunamiInfo t;
  t.title = "津波警報";
  t.grade = grade;
  t.source = "test";
  t.issued_ms = issued_ms;
  t.priority = priority;
  return t;
}

TEST_F(StoreTest, TsunamiPriorityAndEndNotices) {
  store.upsert_tsunami(tsunami("Warning", 2, kNow - 1000));
  store.upsert_tsunami(tsunami("MajorWarning", 1, kNow));
  EXPECT_EQ(store.tsunami->grade, "Warning");

  TsunamiInfo low_cancel = tsunami("Warning", 1, kNow);
  low_cancel.is_cancel = true;
  store.upsert_tsunami(low_cancel);
  ASSERT_TRUE(store.tsunami);

  store.upsert_tsunami(tsunami("Watch", 2, kNow - 2000));  // older issue
  EXPECT_EQ(store.tsunami->grade, "Warning");
  store.upsert_tsunami(tsunami("Watch", 2, 0));  // no issue time: cannot be told newer
  EXPECT_EQ(store.tsunami->grade, "Warning");
  store.upsert_tsunami(tsunami("MajorWarning", 3, kNow - 9999));
  EXPECT_EQ(store.tsunami->grade, "MajorWarning");

  TsunamiInfo expired = tsunami("Warning", 3, kNow);
  expired.expire_ms = kNow;
  store.upsert_tsunami(expired);
  EXPECT_FALSE(store.tsunami);

  store.upsert_tsunami(tsunami("CANCEL", 0, kNow));
  EXPECT_FALSE(store.tsunami);  // an end notice is never stored
  store.upsert_tsunami(tsunami("Watch", 1, kNow));
  store.upsert_tsunami(tsunami("cAnCeL", 1, kNow));
  EXPECT_FALSE(store.tsunami);
}

// An item older than the stored notice (a re-sent cancellation, a notice
// that expired hours ago, a notice without issue time) neither ends nor
// replaces it; one at least as new does.
TEST_F(StoreTest, TsunamiItemsOlderThanTheStoredNoticeChangeNothing) {
  constexpr std::int64_t kHour = 3'600'000;
  enum class After { Kept, Replaced, Ended };
  struct Case {
    const char* name;
    std::int64_t stored_issued;
    const char* grade;
    std::int64_t issued;
    std::int64_t expire;
    bool cancel;
    After after;
  };
  const Case cases[] = {
      {"cancellation issued before the warning", kNow - kHour, "Warning", kNow - 3 * kHour, 0, true, After::Kept},
      {"cancel grade issued before the warning", kNow - kHour, "Cancel", kNow - 3 * kHour, 0, false, After::Kept},
      {"notice that expired hours ago", kNow - kHour, "Warning", kNow - 5 * kHour, kNow - 4 * kHour, false,
       After::Kept},
      {"undated notice that expired before the warning", kNow - kHour, "Warning", 0, kNow - 2 * kHour, false,
       After::Kept},
      {"undated live notice", kNow - kHour, "Watch", 0, 0, false, After::Kept},
      {"older live notice", kNow - kHour, "Watch", kNow - 2 * kHour, 0, false, After::Kept},
      {"cancellation issued after the warning", kNow - kHour, "Warning", kNow - 1000, 0, true, After::Ended},
      {"cancellation issued with the warning", kNow - kHour, "Cancel", kNow - kHour, 0, false, After::Ended},
      // A cancellation that gives no time cannot be told old: a warning left
      // up after its end is the lesser fault than one never ended.
      {"undated cancellation", kNow - kHour, "Cancel", 0, 0, false, After::Ended},
      {"newer notice already expired", kNow - kHour, "Warning", kNow - 1000, kNow - 500, false, After::Ended},
      {"undated notice expired after the warning", kNow - kHour, "Warning", 0, kNow - 1000, false, After::Ended},
      {"newer live notice", kNow - kHour, "Watch", kNow - 1000, 0, false, After::Replaced},
      {"live notice issued with the stored one", kNow - kHour, "Watch", kNow - kHour, 0, false, After::Replaced},
      {"any notice over an undated one", 0, "Watch", kNow - 5 * kHour, 0, false, After::Replaced},
      {"old cancellation of an undated warning", 0, "Cancel", kNow - 5 * kHour, 0, false, After::Ended},
  };
  for (const auto& c : cases) {
    AppSnapshot s = AppSnapshot::empty(clock);
    s.upsert_tsunami(tsunami("MajorWarning", 3, c.stored_issued));
    ASSERT_TRUE(s.tsunami) << c.name;
    TsunamiInfo n = tsunami(c.grade, 3, c.issued);
    n.expire_ms = c.expire;
    n.is_cancel = c.cancel;
    s.upsert_tsunami(n);
    switch (c.after) {
      case After::Kept:
        ASSERT_TRUE(s.tsunami) << c.name;
        EXPECT_EQ(s.tsunami->grade, "MajorWarning") << c.name;
        break;
      case After::Replaced:
        ASSERT_TRUE(s.tsunami) << c.name;
        EXPECT_EQ(s.tsunami->grade, c.grade) << c.name;
        break;
      case After::Ended:
        EXPECT_FALSE(s.tsunami) << c.name;
        break;
    }
  }
}

TEST_F(StoreTest, PruneExpiredTsunami) {
  struct Case {
    const char* name;
    const char* grade;
    const char* title;
    std::int64_t expire_ms;
    bool cancel;
    std::int64_t now;
    bool cleared;
  };
  const std::int64_t issued = kNow - 1000;
  const std::int64_t two_hours = 7'200'000;
  const Case cases[] = {
      {"warning without end time", "Warning", "津波警報", 0, false, issued + 10 * two_hours, false},
      {"warning at its end time", "Warning", "津波警報", kNow, false, kNow, true},
      {"warning before its end time", "Warning", "津波警報", kNow, false, kNow - 1, false},
      {"cancelled", "Warning", "津波警報", 0, true, kNow, true},
      {"cancel grade", "Cancel", "", 0, false, kNow, true},
      {"forecast at two hours", "Forecast", "", 0, false, issued + two_hours, true},
      {"forecast before two hours", "forecast", "", 0, false, issued + two_hours - 1, false},
      {"empty grade counts as forecast", "", "", 0, false, issued + two_hours, true},
      {"FORECAST is another grade", "FORECAST", "津波警報", 0, false, issued + two_hours, false},
      {"forecast by its Chinese title", "Other", "海啸预报", 0, false, issued + two_hours, true},
      {"forecast by its Japanese title", "Watch", "津波予報", 0, false, issued + two_hours, true},
  };
  for (const auto& c : cases) {
    AppSnapshot s = AppSnapshot::empty(clock);
    TsunamiInfo t = tsunami(c.grade, 1, issued);
    t.title = c.title;
    t.expire_ms = c.expire_ms;
    t.is_cancel = c.cancel;
    s.tsunami = t;
    s.prune_expired_tsunami(c.now);
    EXPECT_EQ(!s.tsunami.has_value(), c.cleared) << c.name;
  }
  // A forecast without issue time never expires by age.
  AppSnapshot s = AppSnapshot::empty(clock);
  s.tsunami = tsunami("Forecast", 1, 0);
  s.prune_expired_tsunami(std::numeric_limits<std::int64_t>::max());
  EXPECT_TRUE(s.tsunami);
  s.tsunami = tsunami("Forecast", 1, std::numeric_limits<std::int64_t>::max() - 5);
  s.prune_expired_tsunami(std::numeric_limits<std::int64_t>::max() - 1);
  EXPECT_TRUE(s.tsunami);
}

TEST_F(StoreTest, VolcanoNotices) {
  auto notice = [](std::string name, std::int64_t issued) {
    VolcanoNotice v;
    v.source = "pancakes";
    v.name = std::move(name);
    v.title = "噴火警報";
    v.time_text = std::to_string(issued);
    v.issued_ms = issued;
    return v;
  };
  store.upsert_volcano(notice("A", 10));
  store.upsert_volcano(notice("B", 30));
  store.upsert_volcano(notice("C", 10));
  store.upsert_volcano(notice("A", 10));  // repeat
  std::vector<std::string> names;
  for (const auto& v : store.volcanoes) names.push_back(v.name);
  EXPECT_EQ(names, (std::vector<std::string>{"B", "A", "C"}));

  for (int i = 0; i < 50; ++i) store.upsert_volcano(notice("V" + std::to_string(i), 100 + i));
  ASSERT_EQ(store.volcanoes.size(), kMaxVolcanoes);
  EXPECT_EQ(store.volcanoes.front().name, "V49");
  EXPECT_EQ(store.volcanoes.back().name, "V10");
}

// The list re-sorts as notices arrive: the pick stays on its volcano, as a
// station pick stays on its station.
TEST_F(StoreTest, APickedVolcanoStaysPickedThroughNewerNotices) {
  auto notice = [](std::string name, std::int64_t issued) {
    VolcanoNotice v;
    v.source = "jma-volcano";
    v.name = std::move(name);
    v.title = "噴火警報";
    v.time_text = std::to_string(issued);
    v.issued_ms = issued;
    v.lat = 31.593;
    v.lon = 130.657;
    return v;
  };
  store.upsert_volcano(notice("桜島", 10));
  store.upsert_volcano(notice("阿蘇山", 20));
  ASSERT_TRUE(store.select_list_item(ListKind::Volcano, 1));
  ASSERT_EQ(store.volcanoes[1].name, "桜島");

  store.upsert_volcano(notice("霧島山", 30));  // newest: goes to the top
  store.upsert_volcano(notice("十勝岳", 5));   // oldest: goes to the end
  store.upsert_volcano(notice("霧島山", 30));  // a repeat changes nothing
  ASSERT_EQ(store.selected_kind, ListKind::Volcano);
  ASSERT_LT(store.selected_index, store.volcanoes.size());
  EXPECT_EQ(store.volcanoes[store.selected_index].name, "桜島");

  // Pushed out of the capped list: no other volcano takes the highlight.
  for (int i = 0; i < static_cast<int>(kMaxVolcanoes); ++i) {
    store.upsert_volcano(notice("V" + std::to_string(i), 100 + i));
  }
  EXPECT_NE(store.selected_kind, ListKind::Volcano);

  // A selection in another list is not moved by volcano notices.
  AppSnapshot other = AppSnapshot::empty(clock);
  other.records.push_back(make_record("cenc", "四川", kNow, 5.0));
  other.select_list_item(ListKind::Record, 0);
  other.upsert_volcano(notice("桜島", 10));
  EXPECT_EQ(other.selected_kind, ListKind::Record);
  EXPECT_EQ(other.selected_index, 0U);
}

TEST_F(StoreTest, TyphoonListChanges) {
  TyphoonInfo t;
  t.id = "202313";
  t.name = "Bolaven";
  t.grade = "台风";
  t.lon = 135.0;
  t.lat = 20.0;
  t.power = 12;

  store.replace_typhoons({t});
  ASSERT_TRUE(store.typhoon_camera);
  EXPECT_EQ(store.typhoon_camera->lon, 135.0);
  EXPECT_EQ(store.typhoon_camera->radius_km, 250.0);
  EXPECT_FALSE(store.typhoons_changed);  // the first list after start-up is not news
  EXPECT_FALSE(store.typhoon_fingerprint.empty());

  // The same typhoons again: stored, but nothing to announce or frame.
  store.typhoon_camera.reset();
  TyphoonInfo renamed = t;
  renamed.name_en = "BOLAVEN";
  store.replace_typhoons({renamed});
  EXPECT_FALSE(store.typhoon_camera);
  EXPECT_FALSE(store.typhoons_changed);
  EXPECT_EQ(store.typhoons.at(0).name_en, "BOLAVEN");

  TyphoonInfo moved = t;
  moved.lon = 136.0;
  store.replace_typhoons({moved});
  EXPECT_TRUE(store.typhoons_changed);
  ASSERT_TRUE(store.typhoon_camera);
  EXPECT_EQ(store.typhoon_camera->lon, 136.0);

  // Every typhoon gone: announced, and a pending request is withdrawn.
  store.typhoons_changed = false;
  store.replace_typhoons({});
  EXPECT_TRUE(store.typhoons_changed);
  EXPECT_FALSE(store.typhoon_camera);
  EXPECT_TRUE(store.typhoons.empty());

  // The season's first typhoon after an empty list is news, though the empty
  // list's fingerprint is that of no list at all.
  store.typhoons_changed = false;
  store.replace_typhoons({t});
  EXPECT_TRUE(store.typhoons_changed);
  ASSERT_TRUE(store.typhoon_camera);
  EXPECT_EQ(store.typhoon_camera->lon, 135.0);
}

// The first list after start-up is not news even when it is empty; the
// typhoon that follows it is.
TEST_F(StoreTest, ATyphoonAfterAnEmptyStartUpListIsNews) {
  store.replace_typhoons({});
  EXPECT_FALSE(store.typhoons_changed);
  TyphoonInfo t;
  t.id = "202601";
  t.name = "Nokaen";
  t.lon = 128.0;
  t.lat = 15.0;
  store.replace_typhoons({t});
  EXPECT_TRUE(store.typhoons_changed);
  ASSERT_TRUE(store.typhoon_camera);
}

// [SECTION] focus and selection

TEST_F(StoreTest, SelectListItem) {
  store.upsert_eew(make_eew("jma", "E", 1, kNow - 1000));
  for (int i = 0; i < 10; ++i) {
    store.merge_stations("kmoni" + std::to_string(i), {make_station("S", 1.0 + i)});
  }
  EqRecord unknown = make_record("cenc", "Unknown", kNow - 3'600'000, 4.0);
  unknown.hypocenter_unknown = true;
  store.upsert_record(unknown);
  store.upsert_record(make_record("usgs", "Known", kNow - 7'200'000, 6.0));
  VolcanoNotice placed{"p", "Aso", "t", "1", 2, 32.88, 131.1};
  VolcanoNotice unplaced{"p", "X", "t", "1", 1, 0, 0};
  store.upsert_volcano(placed);
  store.upsert_volcano(unplaced);

  const auto eew = store.select_list_item(ListKind::Eew, 0);
  EXPECT_EQ(eew, (CameraRequest{139.0, 35.0, 8.0}));
  EXPECT_EQ(store.focused()->event_id, "E");
  EXPECT_FALSE(store.static_focus());

  const auto station = store.select_list_item(ListKind::Station, 0);
  EXPECT_EQ(station, (CameraRequest{140.0, 36.0, 9.0}));
  EXPECT_EQ(store.focused()->event_id, "station:kmoni9:S");
  EXPECT_TRUE(store.static_focus());

  EXPECT_FALSE(store.select_list_item(ListKind::Record, 0));  // hypocentre unknown
  EXPECT_EQ(store.focused()->event_id, "record:Unknown");
  EXPECT_FALSE(store.static_focus());
  EXPECT_EQ(store.select_list_item(ListKind::Record, 1), (CameraRequest{103.0, 30.0, 8.0}));

  EXPECT_EQ(store.select_list_item(ListKind::Volcano, 0), (CameraRequest{131.1, 32.88, 8.0}));
  EXPECT_FALSE(store.focused());
  EXPECT_TRUE(store.static_focus());
  EXPECT_FALSE(store.select_list_item(ListKind::Volcano, 1));
  EXPECT_EQ(store.focus_kind(), ListKind::Volcano);

  // Out of range: the selection is still written, the focus left alone.
  store.select_list_item(ListKind::Eew, 0);
  EXPECT_FALSE(store.select_list_item(ListKind::Station, 999));
  EXPECT_EQ(store.focus_kind(), ListKind::Station);
  EXPECT_EQ(store.selected_kind, ListKind::Station);
  EXPECT_EQ(store.selected_index, 999u);
  EXPECT_EQ(store.focused()->event_id, "E");
  EXPECT_FALSE(store.static_focus());

  // An unknown kind value reads as a record.
  EXPECT_EQ(store.select_list_item(static_cast<ListKind>(9), 1), (CameraRequest{103.0, 30.0, 8.0}));
  EXPECT_EQ(store.focused()->event_id, "record:Known");
}

TEST_F(StoreTest, FocusMaxStation) {
  StationSample unplaced = make_station("U", 9.0);
  unplaced.lat = 0;
  unplaced.lon = 1e-7;
  StationSample cn_high = make_station("K", 0.0, 7);
  cn_high.intensity_kind = IntensityKind::Cn;
  store.merge_stations("kmoni", {make_station("A", 3.0), make_station("B", 3.0), unplaced,
                                 make_station("N", kStateNaN, 9)});
  store.merge_stations("kma", {cn_high});

  // Equal scores: the later one in list order.
  EXPECT_EQ(store.focus_max_station("kmoni"), (CameraRequest{140.0, 36.0, 10.0}));
  EXPECT_EQ(store.focused()->event_id, "station:kmoni:B");
  EXPECT_EQ(store.focus_kind(), ListKind::Station);
  EXPECT_EQ(store.selected_kind, ListKind::Station);
  EXPECT_EQ(store.stations[store.selected_index].code, "kmoni:B");
  // A station in the header, as a station row's pick: no wave to follow.
  EXPECT_TRUE(store.static_focus());

  // Chinese-scale stations score by level.
  ASSERT_TRUE(store.focus_max_station("all"));
  EXPECT_EQ(store.focused()->event_id, "station:kma:K");

  // A reading that is not a number never wins, wherever it sits in the list.
  AppSnapshot s = AppSnapshot::empty(clock);
  s.stations = {make_station("kmoni:N", kStateNaN, 9), make_station("kmoni:A", 1.0),
                make_station("kmoni:M", kStateNaN, 9)};
  ASSERT_TRUE(s.focus_max_station("kmoni"));
  EXPECT_EQ(s.focused()->event_id, "station:kmoni:A");

  tesk_core::FocusWriter::set(store, std::nullopt);
  EXPECT_FALSE(store.focus_max_station("snet"));
  EXPECT_FALSE(store.focus_max_station("kmon"));
  EXPECT_FALSE(store.focused());
}

// Every ask for the focus goes through the store, which decides by who asks:
// the user's pick holds against the count until the next count starts, a
// stored report gives way to the count, and only news takes the tab the
// user chose.
TEST_F(StoreTest, TheStoreDecidesWhoseAskForTheFocusWins) {
  const EewReport counted = make_eew("jma", "counted", 2, kNow - 5000);
  const EewReport other = make_eew("cwa", "other", 1, kNow - 4000);
  const EewReport station = make_station("kmoni:A", 3.0).as_header_report();
  struct Case {
    const char* name;
    bool hand_before;        // the user picked the focus since the count started
    bool tab_by_hand_before;  // and chose the Station tab
    bool counting;           // a quake is counted at home
    FocusRequest ask;
    bool taken;
    std::string focused;  // the event id shown after; empty for none
    ListKind tab;
    bool hand_after;
    bool static_after;
  };
  const Case cases[] = {
      {"a pick always wins", false, false, true, {FocusBy::Hand, station, ListKind::Station}, true, "station:kmoni:A",
       ListKind::Station, true, true},
      {"the count loses to the pick", true, true, true, {FocusBy::Count, counted, ListKind::Eew}, false, "other",
       ListKind::Station, true, false},
      {"a starting count wins over the pick and takes the tab", true, true, true,
       {FocusBy::CountStart, counted, ListKind::Eew, true}, true, "counted", ListKind::Eew, false, false},
      {"the count without a pick leaves the user's tab", false, true, true, {FocusBy::Count, counted, ListKind::Eew},
       true, "counted", ListKind::Station, false, false},
      {"another quake's report gives way to the count", false, false, true,
       {FocusBy::Report, make_eew("kma", "third", 1, kNow - 3000), ListKind::Eew}, false, "other", ListKind::Station,
       false, false},
      {"the focused quake's own update always shows", false, false, true,
       {FocusBy::Report, make_eew("cwa", "other", 2, kNow - 4000), ListKind::Eew}, true, "other", ListKind::Eew, false,
       false},
      {"a turn leaves the user's tab", true, true, false, {FocusBy::Follow, counted, ListKind::Eew}, true, "counted",
       ListKind::Station, true, false},
      {"a new event takes it", true, true, false, {FocusBy::Follow, counted, ListKind::Eew, true}, true, "counted",
       ListKind::Eew, true, false},
      {"a refresh moves neither tab nor pick", true, false, false, {FocusBy::Refresh, station, ListKind::Eew}, true,
       "station:kmoni:A", ListKind::Station, true, true},
      {"a pick no card shows empties the header", false, false, false, {FocusBy::Hand}, true, "", ListKind::Station,
       true, true},
      {"a focus gone leaves it empty but not static", true, false, false, {FocusBy::Refresh}, true, "",
       ListKind::Station, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppSnapshot s = AppSnapshot::empty(clock);
    s.eews = {counted, other};
    s.eews[0].event_ref = 1;
    s.eews[1].event_ref = 2;
    FocusWriter::set(s, s.eews[1]);
    tesk_core::FocusWriter::tab(s, ListKind::Station);
    tesk_core::FocusWriter::tab_by_hand(s, c.tab_by_hand_before);
    HomeCountWriter::hand_focus(s) = c.hand_before;
    if (c.counting) HomeCountWriter::home_quake(s) = CountedQuake{.events = {1}, .solution = s.eews[0]};
    FocusRequest ask = c.ask;
    if (ask.report && ask.report->event_id == "other") ask.report->event_ref = 2;

    EXPECT_EQ(s.request_focus(ask), c.taken);
    EXPECT_EQ(s.focused() ? s.focused()->event_id : "", c.focused);
    EXPECT_EQ(s.focus_kind(), c.tab);
    EXPECT_EQ(s.hand_focus(), c.hand_after);
    EXPECT_EQ(s.static_focus(), c.static_after);
    EXPECT_EQ(s.focus_elsewhere(), c.focused.empty() && c.hand_after && c.static_after);
  }
}

// The sidebar's tab is asked for like the focus: the user's click sets it
// as the user's choice, news takes it, any other asker only where the user
// has not chosen one, and a refresh never moves it.
TEST_F(StoreTest, TheStoreDecidesWhoseAskForTheTabWins) {
  struct Case {
    const char* name;
    bool by_hand_before;  // the user chose the Station tab
    FocusBy by;
    bool new_event;
    ListKind ask;
    bool taken;
    ListKind tab;
    bool by_hand_after;
  };
  const Case cases[] = {
      {"a click sets the user's choice", false, FocusBy::Hand, false, ListKind::Record, true, ListKind::Record, true},
      {"a click changes the user's choice", true, FocusBy::Hand, false, ListKind::Volcano, true, ListKind::Volcano,
       true},
      {"a turn takes a tab the user has not chosen", false, FocusBy::Follow, false, ListKind::Eew, true, ListKind::Eew,
       false},
      {"a turn leaves the user's tab", true, FocusBy::Follow, false, ListKind::Eew, false, ListKind::Station, true},
      {"news takes the user's tab", true, FocusBy::Follow, true, ListKind::Eew, true, ListKind::Eew, false},
      {"a starting count takes the user's tab", true, FocusBy::CountStart, false, ListKind::Eew, true, ListKind::Eew,
       false},
      {"the count leaves the user's tab", true, FocusBy::Count, false, ListKind::Eew, false, ListKind::Station, true},
      {"a report leaves the user's tab", true, FocusBy::Report, false, ListKind::Record, false, ListKind::Station,
       true},
      {"the camera keeping step leaves the user's tab", true, FocusBy::Keep, false, ListKind::Eew, false,
       ListKind::Station, true},
      {"a refresh never moves it", false, FocusBy::Refresh, false, ListKind::Eew, false, ListKind::Station, false},
      {"a refresh of the tab shown keeps it", true, FocusBy::Refresh, false, ListKind::Station, true,
       ListKind::Station, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppSnapshot s = AppSnapshot::empty(clock);
    FocusWriter::tab(s, ListKind::Station);
    FocusWriter::tab_by_hand(s, c.by_hand_before);
    EXPECT_EQ(s.request_tab(c.ask, c.by, c.new_event), c.taken);
    EXPECT_EQ(s.focus_kind(), c.tab);
    EXPECT_EQ(s.tab_by_hand(), c.by_hand_after);
  }
  // A row no longer listed moves only the tab, as the user's choice.
  AppSnapshot s = AppSnapshot::empty(clock);
  FocusWriter::set(s, make_eew("jma", "shown", 1, kNow - 1000));
  EXPECT_FALSE(s.select_list_item(ListKind::Volcano, 3));
  EXPECT_EQ(s.focus_kind(), ListKind::Volcano);
  EXPECT_TRUE(s.tab_by_hand());
  EXPECT_EQ(s.focused()->event_id, "shown");
}

// Whether a pick holds against the camera's keeping step is the store's to
// decide: a record or station in the header, or a pick no card shows, holds
// while the user has the map; a warning picked does not. A starting count
// takes the header from every pick and ends a station's hold and a record
// flight not yet taken.
TEST_F(StoreTest, APickHoldsAgainstTheCamerasKeepingStepWhileTheUserHasTheMap) {
  const EewReport followed = make_eew("jma", "followed", 2, kNow - 5000);
  struct Case {
    const char* name;
    std::optional<EewReport> picked;  // none: a volcano or typhoon picked
    bool map_in_hand;
    bool taken;
  };
  const Case cases[] = {
      {"a record held with the map", make_record("usgs", "Known", kNow - 60'000, 6.0).as_header_report(), true, false},
      {"a station held with the map", make_station("kmoni:A", 3.0).as_header_report(), true, false},
      {"a volcano picked, the map held", std::nullopt, true, false},
      {"a record, the map let go", make_record("usgs", "Known", kNow - 60'000, 6.0).as_header_report(), false, true},
      {"a volcano picked, the map let go", std::nullopt, false, true},
      {"a warning picked does not hold", make_eew("cwa", "picked", 1, kNow - 4000), true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppSnapshot s = AppSnapshot::empty(clock);
    ASSERT_TRUE(s.request_focus({.by = FocusBy::Hand, .report = c.picked, .tab = ListKind::Record}));
    const std::optional<EewReport> before = s.focused();
    const FocusRequest ask{.by = FocusBy::Keep, .report = followed, .tab = ListKind::Eew, .map_in_hand = c.map_in_hand};
    EXPECT_EQ(s.request_focus(ask), c.taken);
    EXPECT_EQ(s.focused(), c.taken ? std::optional(followed) : before);
    EXPECT_EQ(s.focus_kind(), ListKind::Record) << "the user's tab moved";
  }
  store.merge_stations("kmoni", {make_station("A", 2.0)});
  ASSERT_TRUE(store.select_list_item(ListKind::Station, 0));
  store.record_camera = CameraRequest{140.0, 36.0, 8.5};
  ASSERT_TRUE(store.station_hold);
  EXPECT_TRUE(
      store.request_focus({.by = FocusBy::CountStart, .report = followed, .tab = ListKind::Eew, .new_event = true}));
  EXPECT_FALSE(store.station_hold);
  EXPECT_FALSE(store.record_camera);
  EXPECT_EQ(store.focus_kind(), ListKind::Eew);
  EXPECT_FALSE(store.hand_focus());
}

TEST_F(StoreTest, FocusLatestEvent) {
  EewReport cancelled = make_eew("jma", "cancelled", 1, kNow - 1000);
  cancelled.is_cancel = true;
  EewReport unplaced = make_eew("cwa", "unplaced", 1, kNow - 2000);
  unplaced.lat = 0;
  unplaced.lon = 0;
  store.eews = {cancelled, unplaced, make_eew("kma", "stale", 1, kNow - 700'000)};
  tesk_core::FocusWriter::set(store, std::nullopt);
  EXPECT_FALSE(store.focus_latest_event());
  EXPECT_FALSE(store.focused());

  store.eews.push_back(make_eew("cenc", "old but fresh", 1, kNow - 500'000));
  tesk_core::FocusWriter::set(store, std::nullopt, true);
  tesk_core::FocusWriter::tab(store, ListKind::Station);
  EXPECT_EQ(store.focus_latest_event(), (CameraRequest{139.0, 35.0, 7.2}));
  EXPECT_EQ(store.focused()->event_id, "old but fresh");
  EXPECT_EQ(store.focus_kind(), ListKind::Eew);
  EXPECT_FALSE(store.static_focus());
}

TEST_F(StoreTest, FocusLatestRecordSelectsTheFirstRecordWithItsKey) {
  EXPECT_FALSE(store.latest_record_camera());
  EXPECT_FALSE(store.focus_latest_record());

  EqRecord unplaced = make_record("usgs", "Alaska", kNow - 7'200'000, 6.123);
  unplaced.lat = 0;
  unplaced.lon = 0;
  EqRecord placed = unplaced;
  placed.lat = 61.0;
  placed.lon = -150.0;
  placed.hypocenter_unknown = true;  // not consulted here
  store.records = {unplaced, placed, make_record("cenc", "Sichuan", kNow - 9'000'000, 5.0)};

  const auto camera = store.latest_record_camera();
  ASSERT_TRUE(camera);
  EXPECT_EQ(camera->camera, (CameraRequest{-150.0, 61.0, 8.5}));
  EXPECT_EQ(camera->key, "usgs|Alaska|" + std::to_string(kNow - 7'200'000) + "|6.12");
  EXPECT_FALSE(store.focused());

  EXPECT_EQ(store.focus_latest_record(), camera);
  EXPECT_EQ(store.selected_index, 0u);
  EXPECT_EQ(store.selected_kind, ListKind::Record);
  EXPECT_EQ(store.focus_kind(), ListKind::Record);
  EXPECT_EQ(store.focused(), unplaced.as_header_report());
}

TEST_F(StoreTest, PruneFinishedEewsUsesTheStoreClock) {
  store.upsert_eew(make_eew("jma", "old", 1, kNow - 1000));
  EewReport cancelled = make_eew("jma", "cancelled", 1, kNow - 2000);
  cancelled.is_cancel = true;
  store.eews.push_back(cancelled);
  store.prune_finished_eews();
  EXPECT_EQ(store.eews.size(), 2u);
  clock.advance_ms(15 * 86'400'000LL);
  store.prune_finished_eews();
  ASSERT_EQ(store.eews.size(), 1u);  // the current report of its group stays
  EXPECT_EQ(store.eews[0].event_id, "old");
}

}  // namespace
}  // namespace tesk_core
