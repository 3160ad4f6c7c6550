#include "tesk_core/eew_list.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "support/builders.hpp"
#include "tesk_core/quake_identity.hpp"

namespace tesk_core {
namespace {

using testing::kNow;
using testing::make_eew;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// [SECTION] staleness and identity

TEST(OriginIsStale, TenMinuteBoundaryAndMissingOrigins) {
  tesk_util::ManualClock clock(kNow);
  struct Case {
    std::int64_t origin;
    bool stale;
  };
  const Case cases[] = {
      {0, false},
      {-5, false},
      {std::numeric_limits<std::int64_t>::min(), false},
      {kNow - 600'000, false},
      {kNow - 600'001, true},
      {kNow + 3'600'000, false},
      {1, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(origin_is_stale(c.origin, clock), c.stale) << c.origin;
  }
}

TEST(OriginIsStale, ClockBefore1970CountsAsZero) {
  tesk_util::ManualClock clock(-10'000'000);
  EXPECT_FALSE(origin_is_stale(1, clock));
  EXPECT_FALSE(origin_is_stale(std::numeric_limits<std::int64_t>::max(), clock));
}

TEST(SameEewEvent, Table) {
  const std::int64_t t = kNow - 60'000;
  auto with = [](EewReport r, auto&& change) {
    change(r);
    return r;
  };
  const EewReport jma = make_eew("wolfx-jma-eew", "20231114220000", 1, t);
  const EewReport anon = with(make_eew("p2pquake", "anon:1:35.000:139.000", 1, t),
                              [](EewReport& r) { r.magnitude = 5.8; r.lat = 35.5; r.lon = 139.5; });
  struct Case {
    const char* name;
    EewReport a;
    EewReport b;
    bool same;
  };
  const Case cases[] = {
      {"same id, same group, different feeds", jma, with(jma, [](auto& r) { r.source = "jma"; }),
       true},
      {"different groups never match", jma, with(jma, [](auto& r) { r.source = "cenc"; }), false},
      {"provincial and national CEA are different groups",
       with(jma, [](auto& r) { r.source = "cea"; }),
       with(jma, [](auto& r) { r.source = "cea-pr:Hubei"; }), false},
      {"same real id an hour apart", jma,
       with(jma, [&](auto& r) { r.origin_ms = t + 3'600'000; r.lat = 20; }), true},
      {"ids compared after trimming", jma,
       with(jma, [&](auto& r) { r.event_id = " 20231114220000\t"; r.origin_ms = 0; }), true},
      {"ids trimmed of ideographic spaces", jma,
       with(jma, [&](auto& r) { r.event_id = "\u300020231114220000\u3000"; r.origin_ms = 0; }), true},
      {"an ideographic space does not hide a placeholder",
       with(jma, [](auto& r) { r.event_id = "\u3000anon:x"; }),
       with(jma, [](auto& r) { r.event_id = "\u3000anon:x"; r.lat = 40; }), false},
      {"placeholder and real id at the limits", anon,
       with(jma, [&](auto& r) { r.origin_ms = t + kCloseOriginMs; r.magnitude = 5.0; r.serial = 2; }), true},
      {"placeholder and real id 1 ms too far apart", anon,
       with(jma, [&](auto& r) { r.origin_ms = t + kCloseOriginMs + 1; r.serial = 2; }), false},
      // Minutes apart is another quake, whatever else they share.
      {"close in place and size, 90 s apart", jma,
       with(jma, [&](auto& r) { r.source = "jma-eew"; r.event_id = "other"; r.origin_ms = t + 90'000; }), false},
      // A count that starts again: the later solution under the lower number.
      {"number 1 against 3, its origin 12 s later", with(jma, [](auto& r) { r.source = "cea"; r.serial = 3; }),
       with(jma, [&](auto& r) { r.source = "cea"; r.event_id = "other"; r.origin_ms = t + 12'000; }), false},
      {"a late number 1, its origin 4 s off", with(jma, [](auto& r) { r.source = "cea"; r.serial = 3; }),
       with(jma, [&](auto& r) { r.source = "cea"; r.event_id = "other"; r.origin_ms = t + 4'000; }), true},
      {"a late number 1 whose origin the later numbers moved", with(jma, [&](auto& r) {
         r.source = "cea"; r.serial = 3; r.origin_ms = t + 12'000; }),
       with(jma, [&](auto& r) { r.source = "cea"; r.event_id = "other"; }), true},
      {"magnitudes too far apart", jma,
       with(anon, [](auto& r) { r.magnitude = 5.81; r.lat = 35; r.lon = 139; }), false},
      {"latitudes too far apart", jma, with(anon, [](auto& r) { r.magnitude = 5; r.lat = 35.51; }),
       false},
      {"longitudes too far apart", jma,
       with(anon, [](auto& r) { r.magnitude = 5; r.lat = 35; r.lon = 139.51; }), false},
      // Ids of two numberings (another feed, another form) say nothing about
      // each other: closeness decides.
      {"ids of two feeds' numberings close together", jma,
       with(jma, [](auto& r) { r.source = "jma-eew"; r.event_id = "other"; }), true},
      {"ids of two feeds' numberings far apart", jma,
       with(jma, [](auto& r) { r.source = "jma-eew"; r.event_id = "other"; r.lat = 30; }), false},
      // One numbering gives each quake its own id: an aftershock or a warning
      // issued again after a cancellation is another event, however close.
      {"one feed's two ids 42 s apart (an aftershock)", jma,
       with(jma, [&](auto& r) { r.event_id = "20231114220042"; r.origin_ms = t + 42'000; r.magnitude = 5.5;
                                r.lat = 35.2; r.lon = 139.2; }), false},
      {"one feed's id of a form not known to stay, at the same place and time", jma,
       with(jma, [](auto& r) { r.event_id = "other"; }), true},
      {"one feed written in other letter case and with underscores",
       with(jma, [](auto& r) { r.source = " Wolfx_CWA_EEW "; r.event_id = "1130584"; }),
       with(jma, [](auto& r) { r.source = "wolfx-cwa-eew"; r.event_id = "1130585"; }), false},
      {"two JMA event numbers from two feeds", jma,
       with(jma, [](auto& r) { r.source = "jma-eew"; r.event_id = "20231114220006"; }), false},
      {"a JMA event number beside another feed's form", jma,
       with(jma, [](auto& r) { r.source = "jma-eew"; r.event_id = "J2023111422000"; }), true},
      {"event numbers of another group from two feeds stay a matter of closeness",
       with(jma, [](auto& r) { r.source = "wolfx-cwa-eew"; }),
       with(jma, [](auto& r) { r.source = "cwa-eew"; r.event_id = "20231114220006"; }), true},
      {"two provincial bureaus of one quake",
       with(jma, [](auto& r) { r.source = "wolfx-cea-pr:四川"; r.event_id = "SC1"; }),
       with(jma, [](auto& r) { r.source = "wolfx-cea-pr:重庆"; r.event_id = "CQ7"; }), true},
      {"equal placeholder ids are not an identity",
       with(jma, [](auto& r) { r.event_id = "wolfx-unknown"; }),
       with(jma, [&](auto& r) { r.event_id = " wolfx-unknown "; r.origin_ms = t + 600'000; }),
       false},
      {"dash placeholder without origins", with(jma, [](auto& r) { r.event_id = "\u2014"; r.origin_ms = 0; }),
       with(jma, [](auto& r) { r.event_id = "\u2014"; r.origin_ms = 0; }), false},
      {"empty id with a missing origin", with(jma, [](auto& r) { r.event_id = ""; }),
       with(jma, [](auto& r) { r.event_id = "  "; r.origin_ms = -1; }), false},
      {"trimmed anon prefix is a placeholder",
       with(jma, [](auto& r) { r.event_id = "  anon:x"; }),
       with(jma, [](auto& r) { r.event_id = "  anon:x"; r.lat = 40; }), false},
      {"pseudo-report ids are placeholders",
       with(jma, [](auto& r) { r.event_id = "record:Tokyo"; }),
       with(jma, [](auto& r) { r.event_id = "record:Tokyo"; r.origin_ms = t - 200'000; }), false},
      // Limits hold for the decimal values feeds send, although their binary
      // differences can land a few ulps above the limit (6.9 - 6.1 > 0.8).
      {"magnitudes exactly 0.8 apart", with(jma, [](auto& r) { r.magnitude = 6.1; }),
       with(jma, [](auto& r) { r.source = "jma-eew"; r.event_id = "other"; r.magnitude = 6.9; }), true},
      {"latitudes exactly 0.5 apart", with(jma, [](auto& r) { r.lat = 31.7; }),
       with(jma, [](auto& r) { r.source = "jma-eew"; r.event_id = "other"; r.lat = 32.2; }), true},
      {"longitudes exactly 0.5 apart", with(jma, [](auto& r) { r.lon = 127.8; }),
       with(jma, [](auto& r) { r.source = "jma-eew"; r.event_id = "other"; r.lon = 128.3; }), true},
      {"a magnitude that is not a number never matches", with(anon, [](auto& r) { r.magnitude = kNaN; }),
       with(anon, [](auto& r) { r.magnitude = kNaN; }), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(same_eew_event(c.a, c.b), c.same) << c.name;
    EXPECT_EQ(same_eew_event(c.b, c.a), c.same) << c.name << " (swapped)";
  }
}

// Every feed's ids as it writes them, three reports of one quake (the
// solution settling, the epicentre moving a few kilometres), and a second
// quake's first report 40 s later, 20 km away, or 15 s later, counting from 1
// again. Where a feed's numbering keeps one id (or one number beside it) per
// quake, the numbers decide; elsewhere the origins and the count do. Either
// way the second quake is its own event, and far from it any form is another
// quake. P2PQuake and FAN Studio bring earthquake reports only.
TEST(SameEewEvent, EveryFeedsIdForms) {
  const std::int64_t t = kNow - 60'000;
  struct Feed {
    const char* name;
    std::string source;
    std::array<std::string, 3> ids;  // reports 1, 2, 3 of one quake
    std::string second;              // a second quake's first report
    std::string agency_number = {};  // CENC's number the own service sends beside its id
    std::string second_agency_number = {};
  };
  const Feed feeds[] = {
      {"Wolfx JMA", "wolfx-jma-eew", {"20241204235427", "20241204235427", "20241204235427"}, "20241204235507"},
      {"the own service's JMA", "jma-eew", {"20241204235427", "20241204235427", "20241204235427"},
       "20241204235507"},
      {"Wolfx CWA", "wolfx-cwa-eew", {"1130584", "1130584", "1130584"}, "1130585"},
      {"the own service's CWA", "cwa-eew", {"1150008", "1150008", "1150008"}, "1150009"},
      {"Wolfx Sichuan", "wolfx-cea-pr:四川",
       {"20241204235427.0001_1", "20241204235427.0001_2", "20241204235427.0001_3"}, "20241204235507.0001_1"},
      {"Wolfx Sichuan without report numbers", "wolfx-cea-pr:四川",
       {"202401010800.0001", "202401010800.0001", "202401010800.0001"}, "202401010801.0001"},
      {"Wolfx Fujian", "wolfx-cea-pr:福建", {"20241027182139_1", "20241027182139_2", "20241027182139_3"},
       "20241027182219_1"},
      {"Wolfx Chongqing", "wolfx-cea-pr:重庆", {"20250105120010_1", "20250105120010_2", "20250105120010_3"},
       "20250105120050_1"},
      {"Wolfx CENC", "wolfx-cea", {"202412042354.0001", "202412042354.0001", "202412042354.0001"},
       "202412042355.0001"},
      {"the own service's CENC", "cea", {"88101", "88102", "88103"}, "88104", "202412042354.0001",
       "202412042355.0001"},
      {"the own service's Sichuan", "cea-pr:四川", {"2405", "2405", "2405"}, "2406"},
      {"GlobalQuake", "gq",
       {"9b2f0c1e-5a77-4f4e-a0d5-3c1f2e7d8a90", "9b2f0c1e-5a77-4f4e-a0d5-3c1f2e7d8a90",
        "9b2f0c1e-5a77-4f4e-a0d5-3c1f2e7d8a90"},
       "0d6f3a52-86b1-4c0e-9f43-5be1c7a0e2d4"},
      {"GlobalQuake without an id", "gq",
       {"anon:1733327667000:35.000:139.000", "anon:1733327669000:35.000:139.055",
        "anon:1733327670000:35.000:139.110"},
       "anon:1733327707000:35.000:139.220"},
  };
  const auto report = [&](const std::string& source, const std::string& id, const std::string& number,
                          std::uint32_t serial, double km_east, std::int64_t origin_ms) {
    EewReport r = make_eew(source, id, serial, origin_ms);
    r.agency_event_id = number;
    r.lon += km_east / 91.0;  // about 91 km a degree of longitude at 35°N
    return r;
  };
  for (const Feed& f : feeds) {
    SCOPED_TRACE(f.name);
    std::vector<EewReport> one;
    for (std::uint32_t i = 0; i < 3; ++i) {
      // The origin settles by a second or two from report to report.
      one.push_back(report(f.source, f.ids[i], f.agency_number, i + 1, 5.0 * i, t + 1'000 * i));
    }
    for (const auto& a : one) {
      for (const auto& b : one) EXPECT_TRUE(same_eew_event(a, b)) << a.event_id << " / " << b.event_id;
    }
    const EewReport later = report(f.source, f.second, f.second_agency_number, 1, 20.0, t + 40'000);
    const EewReport restarted = report(f.source, f.second, f.second_agency_number, 1, 8.0, t + 15'000);
    for (const EewReport& second : {later, restarted}) {
      SCOPED_TRACE(second.origin_ms - t);
      EXPECT_FALSE(same_eew_event(one.back(), second));
      EXPECT_FALSE(same_eew_event(second, one.back()));
      EewReport far = second;
      far.lat += 3.0;
      EXPECT_FALSE(same_eew_event(one.back(), far));
    }
  }
}

// A report number stripped from one feed's ids says nothing about another
// feed's: Wolfx's Sichuan reports and the own service's of one quake meet by
// closeness, and two provinces' reports of one second are two quakes apart.
TEST(SameEewEvent, ReportNumberedIdsAcrossFeeds) {
  const std::int64_t t = kNow - 60'000;
  const EewReport wolfx = make_eew("wolfx-cea-pr:四川", "20241204235427.0001_2", 2, t);
  const EewReport own = make_eew("cea-pr:四川", "20241204235427.0001_3", 3, t);
  EXPECT_TRUE(same_eew_event(wolfx, own));
  EewReport own_far = own;
  own_far.lat += 2.0;
  EXPECT_FALSE(same_eew_event(wolfx, own_far));
  EewReport fujian = make_eew("wolfx-cea-pr:福建", "20241204235427_1", 1, t);
  fujian.lat = 24.5;
  fujian.lon = 118.1;
  EXPECT_FALSE(same_eew_event(wolfx, fujian));
  // An underscore that is not a report number keeps the id whole.
  EXPECT_TRUE(same_eew_event(make_eew("wolfx-cea-pr:四川", "SC_A", 1, t), make_eew("wolfx-cea-pr:四川", "SC_A", 2, t)));
  EXPECT_FALSE(same_eew_event(wolfx, make_eew("wolfx-cea-pr:四川", "20241204235427.0002_1", 1, t)));
  // "wolfx-cea" begins the provincial feeds' names too, but the national
  // feed writes no report number into its ids: such an id is no number of
  // its, and closeness decides.
  EXPECT_TRUE(same_eew_event(make_eew("wolfx-cea", "202412042354.0001_1", 1, t),
                             make_eew("wolfx-cea", "202412042354.0002_1", 2, t)));
}

// Reports the store has taken are one event exactly when they carry one
// reference, whatever their ids and solutions say.
TEST(SameEewEvent, StoredReportsCompareTheirReference) {
  const std::int64_t t = kNow - 60'000;
  EewReport a = make_eew("gq", "anon:1:35.000:139.000", 1, t);
  EewReport b = make_eew("gq", "anon:1:35.000:139.300", 2, t);
  ASSERT_TRUE(same_eew_event(a, b));
  a.event_ref = 1;
  b.event_ref = 2;
  EXPECT_FALSE(same_eew_event(a, b));
  b.lat = 20;
  b.event_ref = 1;
  EXPECT_TRUE(same_eew_event(a, b));
  EXPECT_EQ(cinema_event_key(a), "gq|1");
  // What the store knew of a stored quake is not in its report: a report it
  // has not taken is never guessed to be one of its quakes, however close.
  EewReport unstored = a;
  unstored.event_ref = kNoEventRef;
  EXPECT_FALSE(same_eew_event(a, unstored));
  EXPECT_FALSE(same_eew_event(unstored, a));
}

TEST(CinemaEventKey, GroupKeyAndUntrimmedId) {
  EXPECT_EQ(cinema_event_key(make_eew("Wolfx_JMA_EEW", " 42 ", 1, kNow)), "jma| 42 ");
  EXPECT_EQ(cinema_event_key(make_eew("wolfx-cea-pr:Hubei", "7", 1, kNow)), "cea-pr|7");
}

TEST(IsWaveCandidate, CancelPseudoAndPosition) {
  struct Case {
    const char* id;
    bool cancel;
    double lat;
    double lon;
    bool candidate;
  };
  const Case cases[] = {
      {"e1", false, 35.0, 139.0, true},        {"e1", true, 35.0, 139.0, false},
      {"station:kmoni:X", false, 35.0, 139.0, false}, {"record:Tokyo", false, 35.0, 139.0, false},
      {"station", false, 35.0, 139.0, true},   {" station:x", false, 35.0, 139.0, true},
      {"e1", false, 0.01, -0.01, false},       {"e1", false, 0.0, 0.011, true},
      {"e1", false, kNaN, kNaN, false},
  };
  for (const auto& c : cases) {
    EewReport r = make_eew("jma", c.id, 1, kNow);
    r.is_cancel = c.cancel;
    r.lat = c.lat;
    r.lon = c.lon;
    EXPECT_EQ(is_wave_candidate(r), c.candidate) << c.id << " " << c.lat << "," << c.lon;
  }
}

// [SECTION] current report per group

TEST(LatestEewPerSource, ReplacementRules) {
  // Each case lists two reports of the jma group; the expected current one is
  // given by its position in the list.
  struct Case {
    const char* name;
    EewReport first;
    EewReport second;
    std::size_t expected;
  };
  const std::int64_t t = kNow - 10'000;
  const Case cases[] = {
      {"later origin wins", make_eew("jma", "a", 5, t), make_eew("jma", "b", 1, t + 1), 1},
      {"earlier origin loses", make_eew("jma", "a", 1, t), make_eew("jma", "b", 9, t - 1), 0},
      {"equal origin, higher serial", make_eew("jma", "a", 1, t), make_eew("jma", "a", 2, t), 1},
      {"equal origin, lower serial", make_eew("jma", "a", 2, t), make_eew("jma", "a", 1, t), 0},
      {"equal origin and serial, equal priority: later listed",
       make_eew("wolfx-jma-eew", "a", 2, t), make_eew("wolfx-jma-eew", "a", 2, t), 1},
      {"equal origin and serial, higher priority", make_eew("p2pquake", "a", 2, t),
       make_eew("wolfx-jma-eew", "a", 2, t), 1},
      {"equal origin and serial, lower priority", make_eew("jma", "a", 2, t),
       make_eew("wolfx-jma-eew", "a", 2, t), 0},
      {"both without origin but different: first stays", make_eew("jma", "a", 1, 0),
       make_eew("jma", "b", 9, -1), 0},
      {"both without origin, equal: serial decides", make_eew("jma", "a", 1, 0),
       make_eew("jma", "b", 9, 0), 1},
      {"a real origin beats none", make_eew("jma", "a", 9, 0), make_eew("jma", "b", 1, 1), 1},
  };
  for (const auto& c : cases) {
    const std::vector<EewReport> list{c.first, c.second};
    const auto latest = latest_eew_per_source(list);
    ASSERT_EQ(latest.size(), 1u) << c.name;
    EXPECT_EQ(latest[0], &list[c.expected]) << c.name;
  }
}

TEST(LatestEewPerSource, SkipsNonCandidatesAndSortsNewestFirst) {
  EewReport cancelled = make_eew("jma", "x", 9, kNow);
  cancelled.is_cancel = true;
  EewReport unplaced = make_eew("cenc", "y", 1, kNow);
  unplaced.lat = 0;
  unplaced.lon = 0;
  const std::vector<EewReport> list{
      make_eew("cwa", "c", 1, kNow - 3000), cancelled, make_eew("jma", "j", 2, kNow - 1000),
      make_eew("station", "station:kmoni:A", 0, 0), unplaced, make_eew("kma", "k", 4, kNow - 1000),
      make_eew("usgs", "u", 1, 0),
  };
  const auto latest = latest_eew_per_source(list);
  std::vector<std::string> ids;
  for (const auto* r : latest) ids.push_back(r->event_id);
  // Equal origins keep list order after the serial: kma's serial 4 comes first.
  EXPECT_EQ(ids, (std::vector<std::string>{"k", "j", "c", "u"}));
}

TEST(EewSidebarEntries, IndexIsFirstReportWithSameSourceAndId) {
  EewReport cancelled = make_eew("jma", "E", 6, kNow);
  cancelled.is_cancel = true;
  const std::vector<EewReport> list{
      cancelled,
      make_eew("cenc", "C", 1, kNow - 5000),
      make_eew("jma", "E", 5, kNow - 1000),
  };
  const auto entries = eew_sidebar_entries(list);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].index, 0u);
  EXPECT_EQ(entries[0].report, &list[2]);
  EXPECT_EQ(entries[1].index, 1u);
  EXPECT_EQ(entries[1].report, &list[1]);
  EXPECT_TRUE(eew_sidebar_entries({}).empty());
}

// Two quakes of one agency in their first minutes have a row each, newest
// first, whichever arrived last; a quake of that agency older than ten
// minutes gives way to the current one, as does another report of a listed
// quake.
TEST(EewSidebarEntries, EveryQuakeInItsFirstMinutesHasARow) {
  tesk_util::ManualClock clock(kNow);
  EewReport aomori = make_eew("wolfx-jma-eew", "20241204235400", 29, kNow - 90'000);
  aomori.lat = 41.0;
  aomori.lon = 142.5;
  EewReport iwate = make_eew("wolfx-jma-eew", "20241204235440", 1, kNow - 50'000);
  iwate.lat = 39.9;
  iwate.lon = 141.0;
  EewReport old = make_eew("wolfx-jma-eew", "20241204234000", 5, kNow - 700'000);
  const EewReport sichuan = make_eew("wolfx-cea-pr:四川", "20241204235427.0001_2", 2, kNow - 60'000);
  EewReport fujian = make_eew("wolfx-cea-pr:福建", "20241204235427_1", 1, kNow - 60'000);
  fujian.lat = 24.5;
  fujian.lon = 118.1;
  const std::vector<EewReport> list{iwate, sichuan, fujian, aomori, old};
  std::vector<std::string> ids;
  for (const auto& e : eew_sidebar_entries(list, clock)) {
    ASSERT_EQ(&list[e.index], e.report);
    ids.push_back(e.report->event_id);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"20241204235440", "20241204235427.0001_2", "20241204235427_1",
                                           "20241204235400"}));
  // Ten minutes on, only each agency's current quake is listed.
  clock.set_ms(kNow + 600'000);
  EXPECT_EQ(eew_sidebar_entries(list, clock).size(), 2u);
}

TEST(DedupeSameEewEvents, OneReportPerEventOldestFirst) {
  const std::int64_t t = kNow - 60'000;
  EewReport wolfx3 = make_eew("wolfx-jma-eew", "J1", 3, t);
  EewReport p2p3 = make_eew("p2pquake", "J1", 3, t);        // lower priority, same serial
  EewReport own3 = make_eew("jma", "J1", 3, t);             // higher priority, same serial
  EewReport wolfx2 = make_eew("wolfx-jma-eew", "J1", 2, t);  // lower serial
  EewReport cenc = make_eew("cenc", "C1", 1, t - 5000);
  EewReport cwa_b = make_eew("cwa", "B", 1, 0);
  EewReport cwa_a = make_eew("cwa", "A", 1, 0);
  cwa_a.lat = 20;  // far from B, so a separate event
  EewReport cancelled = make_eew("kma", "K", 1, t);
  cancelled.is_cancel = true;

  const std::vector<const EewReport*> refs{&wolfx3, &p2p3, &own3, &wolfx2, &cenc,
                                           &cwa_b, &cwa_a, &cancelled, nullptr};
  const auto out = dedupe_same_eew_events(refs);
  // Without origin first (cwa A before B by id), then by origin.
  EXPECT_EQ(out, (std::vector<const EewReport*>{&cwa_a, &cwa_b, &cenc, &own3}));

  // On a full tie the later report takes the place.
  EewReport own3_again = own3;
  const std::vector<const EewReport*> tie{&own3, &own3_again};
  EXPECT_EQ(dedupe_same_eew_events(tie), (std::vector<const EewReport*>{&own3_again}));
}

TEST(DedupeSameEewEvents, EqualOriginsOrderByGroupThenIdThenSerial) {
  const std::int64_t t = kNow - 1000;
  EewReport kma = make_eew("kma", "Z", 1, t);
  kma.lat = 37;
  EewReport cwa2 = make_eew("cwa", "B", 2, t);
  cwa2.lat = 23;
  EewReport cwa1 = make_eew("cwa", "A", 7, t);
  cwa1.lat = 25;
  const std::vector<const EewReport*> refs{&kma, &cwa2, &cwa1};
  EXPECT_EQ(dedupe_same_eew_events(refs), (std::vector<const EewReport*>{&cwa1, &cwa2, &kma}));
}

// [SECTION] pruning

std::vector<std::string> ids_of(const std::vector<EewReport>& list) {
  std::vector<std::string> ids;
  for (const auto& r : list) ids.push_back(r.event_id);
  return ids;
}

TEST(PruneEewList, OneGroupCapsAtTheEightyNewest) {
  tesk_util::ManualClock clock(kNow);
  std::vector<EewReport> list;
  for (int i = 0; i < 100; ++i) {
    // Distinct real ids far apart so that each report is its own event.
    EewReport r = make_eew("jma", "e" + std::to_string(i), 1, kNow - 1000 * (i + 1));
    r.lat = 20 + i * 0.6;
    list.push_back(r);
  }
  std::reverse(list.begin(), list.end());  // oldest first: the prune must sort
  prune_eew_list(list, clock);
  ASSERT_EQ(list.size(), 80u);
  for (int i = 0; i < 80; ++i) EXPECT_EQ(list[i].event_id, "e" + std::to_string(i));
}

TEST(PruneEewList, ProtectedReportsOfOldGroupsDisplaceTheOldestUnprotected) {
  tesk_util::ManualClock clock(kNow);
  const char* sources[] = {"jma",   "cea",     "cenc",   "gq",      "usgs", "cwa",  "kma",
                           "early-est", "ningxia", "yunnan", "shanxi", "beijing", "hko",  "emsc",
                           "sa",    "gfz",     "bcsf",   "ingv",    "nrcan", "bmkg"};
  std::vector<EewReport> list;
  // 90 recent reports of the first five groups, then one old report (a day
  // ago, still within 14 days) for each of the other fifteen.
  for (int i = 0; i < 90; ++i) {
    EewReport r = make_eew(sources[i % 5], "n" + std::to_string(i), 1, kNow - 1000 * (i + 1));
    r.lat = 20 + (i / 5) * 0.6;
    list.push_back(r);
  }
  for (int g = 5; g < 20; ++g) {
    list.push_back(make_eew(sources[g], std::string("old-") + sources[g], 1,
                            kNow - 86'400'000 - g));
  }
  prune_eew_list(list, clock);
  ASSERT_EQ(list.size(), 80u);
  std::set<std::string> ids;
  for (const auto& r : list) ids.insert(r.event_id);
  // 20 protected (the newest of each group) and the 60 newest others.
  for (int g = 5; g < 20; ++g) EXPECT_TRUE(ids.count(std::string("old-") + sources[g])) << g;
  for (int i = 0; i < 65; ++i) EXPECT_TRUE(ids.count("n" + std::to_string(i))) << i;
  EXPECT_FALSE(ids.count("n65"));
  EXPECT_TRUE(std::is_sorted(list.begin(), list.end(), [](const auto& a, const auto& b) {
    return a.origin_ms > b.origin_ms;
  }));
}

TEST(PruneEewList, MoreThanEightyProtectedAreAllKept) {
  tesk_util::ManualClock clock(kNow);
  std::vector<EewReport> list;
  // Placeholder ids make reports far apart in time different events that still
  // share one (source, id) pair with the group's current report.
  for (int i = 0; i < 90; ++i) {
    list.push_back(make_eew("jma", "wolfx-unknown", 1, kNow - 400'000 * (i + 1)));
  }
  for (int i = 0; i < 5; ++i) {
    EewReport r = make_eew("jma", "real" + std::to_string(i), 1, kNow - 1000);
    r.is_cancel = true;  // not a candidate, so not protected
    list.push_back(r);
  }
  prune_eew_list(list, clock);
  ASSERT_EQ(list.size(), 90u);
  for (const auto& r : list) EXPECT_EQ(r.event_id, "wolfx-unknown");
}

TEST(PruneEewList, AgeWindowPseudoReportsAndProtection) {
  tesk_util::ManualClock clock(kNow);
  struct Case {
    const char* name;
    EewReport report;
    bool kept;
  };
  auto cancelled = [](EewReport r) {
    r.is_cancel = true;  // cancelled reports are never protected
    return r;
  };
  const Case cases[] = {
      {"61 s in the future", cancelled(make_eew("jma", "f61", 1, kNow + 61'000)), false},
      {"60 s in the future", cancelled(make_eew("jma", "f60", 1, kNow + 60'000)), true},
      {"61 s in the future but current of its group", make_eew("cwa", "p61", 1, kNow + 61'000),
       true},
      {"exactly 14 days old", cancelled(make_eew("jma", "d14", 1, kNow - 1'209'600'000)), true},
      {"14 days and 1 ms old", cancelled(make_eew("jma", "d14+", 1, kNow - 1'209'600'001)), false},
      {"a month old but current of its group", make_eew("kma", "month", 1, kNow - 2'592'000'000),
       true},
      {"no origin never ages out", cancelled(make_eew("jma", "none", 1, 0)), true},
      {"negative origin never ages out", cancelled(make_eew("jma", "neg", 1, -7)), true},
      {"station pseudo-report", make_eew("station", "station:kmoni:A", 0, kNow), false},
      {"record pseudo-report", make_eew("usgs", "record:Alaska", 0, kNow), false},
  };
  std::vector<EewReport> list;
  for (const auto& c : cases) list.push_back(c.report);
  prune_eew_list(list, clock);
  std::set<std::string> kept;
  for (const auto& r : list) kept.insert(r.event_id);
  for (const auto& c : cases) {
    EXPECT_EQ(kept.count(c.report.event_id) == 1, c.kept) << c.name;
  }
}

TEST(PruneEewList, UnderTheCapKeepsOrderAndProtectsEveryReportOfThePair) {
  tesk_util::ManualClock clock(kNow);
  EewReport old_same_pair = make_eew("jma", "E", 1, kNow - 20 * 86'400'000LL);
  old_same_pair.lat = 0;  // not a candidate itself, but shares the current pair
  old_same_pair.lon = 0;
  std::vector<EewReport> list{
      make_eew("jma", "A", 1, kNow - 5000),
      make_eew("jma", "E", 2, kNow - 1000),  // current of jma
      old_same_pair,
      make_eew("jma", "B", 1, kNow - 3000),
  };
  prune_eew_list(list, clock);
  EXPECT_EQ(ids_of(list), (std::vector<std::string>{"A", "E", "E", "B"}));

  std::vector<EewReport> empty;
  prune_eew_list(empty, clock);
  EXPECT_TRUE(empty.empty());
}

// [SECTION] wave spread

TEST(MaxSSpreadKm, RowsThenLadder) {
  const std::vector<MagSpreadPoint> one_row{{5.0, 6.0, 1000}};
  const std::vector<MagSpreadPoint> reversed_row{{6.0, 5.0, 1000}};
  for (const auto* rows : {&one_row, &reversed_row}) {
    for (double m : {5.0, 5.5, 6.0, 5.0 - 1e-10, 6.0 + 1e-10}) {
      EXPECT_EQ(max_s_spread_km(*rows, m), 1000) << m;
    }
    EXPECT_EQ(max_s_spread_km(*rows, 6.1), 3400);
    EXPECT_EQ(max_s_spread_km(*rows, 4.99), 1600);
  }
  struct Case {
    double magnitude;
    double km;
  };
  const Case ladder[] = {{-1, 200},  {2.0, 200},  {2.01, 350}, {4.3, 1200}, {5.0, 1600},
                         {7.9, 6200}, {8.0, 6200}, {8.01, 7500}, {9.0, 7500}, {kNaN, 7500}};
  for (const auto& c : ladder) EXPECT_EQ(max_s_spread_km({}, c.magnitude), c.km) << c.magnitude;

  // Overlapping rows: the first one met answers.
  const std::vector<MagSpreadPoint> overlapping{{3.0, 7.0, 800}, {7.0, 9.5, 6000}};
  EXPECT_EQ(max_s_spread_km(overlapping, 7.0), 800);
  EXPECT_EQ(max_s_spread_km(overlapping, 7.1), 6000);
  // A bound that is not a number takes the other bound; both missing never match.
  EXPECT_EQ(max_s_spread_km(std::vector<MagSpreadPoint>{{kNaN, 4.0, 111}}, 4.0), 111);
  EXPECT_EQ(max_s_spread_km(std::vector<MagSpreadPoint>{{kNaN, 4.0, 111}}, 3.9), 900);
  EXPECT_EQ(max_s_spread_km(std::vector<MagSpreadPoint>{{kNaN, kNaN, 111}}, 4.0), 900);
}

// The one live test of the camera, the countdown, the header and the wave
// circles: with travel tables, the tables' S front decides while the
// warning is neither history nor too far ahead of this machine's clock.
TEST(EewIsLive, WithTravelTablesTheTablesDecideWithinTheTimeWindow) {
  tesk_util::ManualClock clock(kNow);
  const tesk_travel::TravelEngine tables = testing::straight_tables();
  struct Case {
    const char* name;
    EewReport r;
    bool live;
  };
  EewReport cancelled = make_eew("jma", "e", 1, kNow - 10'000);
  cancelled.is_cancel = true;
  const Case cases[] = {
      {"10 s after its origin", make_eew("jma", "e", 1, kNow - 10'000), true},
      {"its origin 60 s ahead", make_eew("jma", "e", 1, kNow + kFutureToleranceMs), true},
      {"its origin 60.001 s ahead", make_eew("jma", "e", 1, kNow + kFutureToleranceMs + 1), false},
      {"ten minutes and a millisecond old", make_eew("jma", "e", 1, kNow - kStaleAfterMs - 1), false},
      {"no origin", make_eew("jma", "e", 1, 0), true},
      {"cancelled", cancelled, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(eew_is_live(c.r, kNow, {}, &tables, clock), c.live) << c.name;
  }
  // 900 km at 5 km/s: the front is past after 180 s, where the straight
  // 4 km/s wave of the spread rule runs on to 236 s.
  const std::vector<MagSpreadPoint> rows{{4.0, 6.0, 900.0}};
  const EewReport at_179 = make_eew("jma", "e", 1, kNow - 179'000);
  const EewReport at_230 = make_eew("jma", "e", 1, kNow - 230'000);
  EXPECT_TRUE(eew_is_live(at_179, kNow, rows, &tables, clock));
  EXPECT_FALSE(eew_is_live(at_230, kNow, rows, &tables, clock));
  // Without tables, the spread rule.
  EXPECT_TRUE(eew_is_live(at_230, kNow, rows, nullptr, clock));
  const EewReport old = make_eew("jma", "e", 1, kNow - 421'000);
  EXPECT_EQ(eew_is_live(old, kNow, {}, nullptr, clock), eew_wave_active_spread(old, kNow, {}, clock));
}

TEST(EewWaveActiveSpread, TimeWindowAroundTheOrigin) {
  tesk_util::ManualClock clock(kNow);
  const std::int64_t origin = kNow - 5000;
  const EewReport m5 = make_eew("jma", "e", 1, origin);
  struct Case {
    std::int64_t now_minus_origin_ms;
    bool active;
  };
  // Magnitude 5: 1600 km × 1.05 / 4 km/s = 420 s.
  const Case cases[] = {{419'000, true}, {419'999, true}, {420'000, false}, {421'000, false},
                        {0, true},       {-59'000, true}, {-60'000, true},  {-60'001, false},
                        {-70'000, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(eew_wave_active_spread(m5, origin + c.now_minus_origin_ms, {}, clock), c.active)
        << c.now_minus_origin_ms;
  }
  // Configured rows change the distance.
  const std::vector<MagSpreadPoint> rows{{4.5, 5.5, 400}};
  EXPECT_TRUE(eew_wave_active_spread(m5, origin + 104'000, rows, clock));
  EXPECT_FALSE(eew_wave_active_spread(m5, origin + 106'000, rows, clock));
}

TEST(EewWaveActiveSpread, CandidatesOriginsAndTheWallClock) {
  tesk_util::ManualClock clock(kNow);
  EewReport no_origin = make_eew("jma", "e", 1, 0);
  EXPECT_TRUE(eew_wave_active_spread(no_origin, kNow, {}, clock));
  no_origin.is_cancel = true;
  EXPECT_FALSE(eew_wave_active_spread(no_origin, kNow, {}, clock));
  EXPECT_FALSE(eew_wave_active_spread(make_eew("station", "station:kmoni:A", 0, 0), kNow, {}, clock));

  // Staleness reads the wall clock even when the given time is near the origin.
  EewReport big = make_eew("jma", "e", 1, kNow - 700'000);
  big.magnitude = 9.0;
  EXPECT_FALSE(eew_wave_active_spread(big, big.origin_ms + 1000, {}, clock));
  clock.set_ms(big.origin_ms + 1000);
  EXPECT_TRUE(eew_wave_active_spread(big, big.origin_ms + 1000, {}, clock));
}

}  // namespace
}  // namespace tesk_core
