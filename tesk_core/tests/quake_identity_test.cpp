// Which quake a warning is of: each feed's id forms read as the agencies'
// numbers, and the store's decisions for one quake relayed by two feeds of
// one agency, two quakes close together through two feeds, and a revision
// that moves its origin.
#include "tesk_core/quake_identity.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "support/builders.hpp"
#include "support/print.hpp"
#include "tesk_core/eew_list.hpp"
#include "tesk_core/state.hpp"

namespace tesk_core {
namespace {

using testing::kNow;
using testing::make_eew;

// The id the feeds give a warning that comes without one.
std::string fmt_anon(std::int64_t origin_ms, double lat = 35.0, double lon = 139.0) {
  char position[64];
  std::snprintf(position, sizeof position, ":%.3f:%.3f", lat, lon);
  return "anon:" + std::to_string(origin_ms) + position;
}

EewReport numbered(std::string source, std::string id, std::string agency_id = {}) {
  EewReport r = make_eew(std::move(source), std::move(id), 1, kNow);
  r.agency_event_id = std::move(agency_id);
  return r;
}

// Each feed's ids as its recorded messages write them, a row per feed and
// form. One agency's number is one numbering in every feed that passes it
// on, written one way; an id of a form no agency uses is the feed's own
// numbering.
TEST(QuakeNumber, EachFeedsFormReadsAsItsAgencysNumber) {
  struct Case {
    const char* name;
    EewReport report;
    std::optional<QuakeNumber> number;
  };
  const Case cases[] = {
      {"Wolfx JMA", numbered("wolfx-jma-eew", "20240101090000"), QuakeNumber{"jma", "20240101090000"}},
      {"the own service's JMA", numbered("jma-eew", "20240101161009"), QuakeNumber{"jma", "20240101161009"}},
      {"Wolfx CENC", numbered("wolfx-cea", "202507152247.0001"), QuakeNumber{"cenc", "202507152247.1"}},
      {"the own service's CENC", numbered("cea", "88103", " 202507152247.0001 "),
       QuakeNumber{"cenc", "202507152247.1"}},
      {"the own service's CENC without its number", numbered("cea", "88103"), std::nullopt},
      {"the own service's CENC number in a form not known", numbered("cea", "88103", "X-17"),
       QuakeNumber{"feed:cea", "X-17"}},
      {"Wolfx CENC with a report number in its id", numbered("wolfx-cea", "202507152247.0001_1"), std::nullopt},
      {"Wolfx Sichuan to the second, with its report number", numbered("wolfx-cea-pr:四川", "20241204235427.0001_2"),
       QuakeNumber{"cea-pr:四川", "20241204235427.1"}},
      {"Wolfx Sichuan to the minute", numbered("wolfx-cea-pr:四川", "202401010800.0001"),
       QuakeNumber{"cea-pr:四川", "202401010800.1"}},
      {"the own service's Sichuan, to the minute", numbered("cea-pr:四川", "88103", "202509120550.0001"),
       QuakeNumber{"cea-pr:四川", "202509120550.1"}},
      {"the own service's Sichuan without its number", numbered("cea-pr:四川", "88103"), std::nullopt},
      {"Wolfx Fujian", numbered("wolfx-cea-pr:福建", "FJ20240101080000"), std::nullopt},
      {"Wolfx Fujian with a report number", numbered("wolfx-cea-pr:福建", "FJ20241027182139_1"),
       QuakeNumber{"feed:wolfx-cea-pr:福建", "FJ20241027182139"}},
      {"Wolfx Fujian, digits only", numbered("wolfx-cea-pr:福建", "20241027182139_3"),
       QuakeNumber{"cea-pr:福建", "20241027182139"}},
      {"Wolfx Chongqing", numbered("wolfx-cea-pr:重庆", "CQ20240101080000"), std::nullopt},
      {"Wolfx CWA", numbered("wolfx-cwa-eew", "1130584"), QuakeNumber{"cwa", "1130584"}},
      {"the own service's CWA", numbered("cwa-eew", "1130584"), QuakeNumber{"cwa", "1130584"}},
      {"a CWA id of another length", numbered("Wolfx_CWA_EEW", "88103"), QuakeNumber{"feed:wolfx-cwa-eew", "88103"}},
      {"GlobalQuake", numbered("gq", "9b2f0c1e-5a77-4f4e-a0d5-3c1f2e7d8a90"),
       QuakeNumber{"gq", "9b2f0c1e-5a77-4f4e-a0d5-3c1f2e7d8a90"}},
      {"GlobalQuake in capitals", numbered("gq", "9B2F0C1E-5A77-4F4E-A0D5-3C1F2E7D8A90"),
       QuakeNumber{"gq", "9b2f0c1e-5a77-4f4e-a0d5-3c1f2e7d8a90"}},
      {"GlobalQuake without an id", numbered("gq", "anon:1733327667000:35.000:139.000"), std::nullopt},
      {"a placeholder", numbered("wolfx-cea", "wolfx-unknown"), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(quake_number(c.report), c.number) << c.name;
}

// A network's dated number written to the second by one feed and to the
// minute by another: another quake where the minute or the count differs,
// however close the solutions; where they agree, one quake only if the
// solutions are close too, since two quakes of one minute carry one minute
// and, as the own service writes them, one count. A number without its
// count cannot be told from one with it: closeness decides. Once a feed
// gave the second, a second quake in the same minute is told apart by it.
TEST(QuakeNumber, DatedNumbersCompareAtThePrecisionBothCarry) {
  const std::int64_t t = kNow - 20'000;
  struct Sent {
    std::string source;
    std::string id;
    std::string number;  // the own service's `eventId`
    double lon_offset;   // degrees east of 102.96
    std::int64_t origin_offset_ms;
  };
  const auto wolfx = [](std::string id, double lon = 0, std::int64_t origin = 0) {
    return Sent{"wolfx-cea-pr:四川", std::move(id), "", lon, origin};
  };
  const auto own = [](std::string number, double lon = 0, std::int64_t origin = 0, std::string id = "88103") {
    return Sent{"cea-pr:四川", std::move(id), std::move(number), lon, origin};
  };
  struct Case {
    const char* name;
    std::vector<Sent> sent;
    std::vector<int> quake;  // per report, which quake it is of
  };
  const Case cases[] = {
      {"to the second, then to the minute, close", {wolfx("20250912055012.0001_1"), own("202509120550.0001", 0.05, 3'000)},
       {0, 0}},
      {"to the minute, then to the second, close", {own("202509120550.0001"), wolfx("20250912055012.0001_1", 0.05, 3'000)},
       {0, 0}},
      // The minute cannot tell two quakes of it apart: it names one only
      // where the solutions agree.
      {"to the second, then to the minute, far apart", {wolfx("20250912055012.0001_1"), own("202509120550.0001", 1.0, 40'000)},
       {0, 1}},
      {"to the minute, then to the second, far apart", {own("202509120550.0001"), wolfx("20250912055012.0001_1", 1.0, 40'000)},
       {0, 1}},
      {"to the minute twice, far apart",
       {own("202509120550.0001", 0, 0, "88103"), own("202509120550.0001", 1.0, 25'000, "88201")}, {0, 1}},
      {"to the second twice with one count, far apart",
       {wolfx("20250912055012.0001_1"), wolfx("20250912055012.0001_2", 1.0, 25'000)}, {0, 0}},
      {"the next minute, close", {wolfx("20250912055012.0001_1"), own("202509120551.0001", 0.05, 3'000)}, {0, 1}},
      {"the same minute, another count, close", {wolfx("20250912055012.0001_1"), own("202509120550.0002", 0.05, 3'000)},
       {0, 1}},
      {"the same minute, another second, close",
       {own("202509120550.0001"), wolfx("20250912055012.0001_1"), wolfx("20250912055040.0001_1", 0.05, 28'000)},
       {0, 0, 1}},
      {"no count beside the minute's count, close",
       {Sent{"wolfx-cea-pr:福建", "20250912055012_1", "", 0, 0}, Sent{"cea-pr:福建", "88103", "202509120550.0001", 0.05, 3'000}},
       {0, 0}},
      {"no count beside the minute's count, far apart",
       {Sent{"wolfx-cea-pr:福建", "20250912055012_1", "", 0, 0}, Sent{"cea-pr:福建", "88103", "202509120550.0001", 1.0, 3'000}},
       {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tesk_util::ManualClock clock{kNow};
    AppSnapshot s = AppSnapshot::empty(clock);
    std::vector<EventRef> refs;
    for (const Sent& x : c.sent) {
      EewReport r = make_eew(x.source, x.id, 1, t + x.origin_offset_ms);
      r.agency_event_id = x.number;
      r.lat = 30.28;
      r.lon = 102.96 + x.lon_offset;
      refs.push_back(s.upsert_eew(std::move(r)).event_ref);
    }
    for (std::size_t i = 0; i < refs.size(); ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        EXPECT_EQ(refs[i] == refs[j], c.quake[i] == c.quake[j]) << "reports " << j << " and " << i;
      }
    }
  }
}

// [SECTION] one quake through two feeds of one agency

// Home Chengdu's quake: 四川雅安市芦山县 M5.0, then M5.1. Each feed's
// report 1 puts the origin 12 s late; its report 2 corrects it; report 3
// follows.
struct RelayFeed {
  const char* name;
  std::string source;
  std::function<std::string(std::uint32_t n)> id;
  std::string agency_number;  // what the own service sends as `eventId`
};

EewReport report_of(const RelayFeed& f, std::uint32_t n, std::int64_t origin_ms) {
  EewReport r = make_eew(f.source, f.id(n), n, n == 1 ? origin_ms + 12'000 : origin_ms);
  r.agency_event_id = f.agency_number;
  r.place = "四川雅安市芦山县";
  r.lat = 30.28;
  r.lon = 102.96;
  r.magnitude = n == 1 ? 5.0 : 5.1;
  r.intensity_kind = IntensityKind::Cn;
  return r;
}

struct FeedPair {
  const char* name;
  RelayFeed a, b;
};

std::vector<FeedPair> feed_pairs() {
  const auto same = [](std::string id) { return [id](std::uint32_t) { return id; }; };
  const auto counted = [](std::string base) {
    return [base](std::uint32_t n) { return base + "_" + std::to_string(n); };
  };
  const auto own_ids = [](std::uint32_t n) { return "8810" + std::to_string(n); };
  return {
      {"Wolfx CENC and the own service's cea with its eventId",
       {"Wolfx", "wolfx-cea", same("202512141040.0001"), ""},
       {"the own service", "cea", own_ids, "202512141040.0001"}},
      {"Wolfx CENC and the own service's cea without eventId",
       {"Wolfx", "wolfx-cea", same("202512141040.0001"), ""},
       {"the own service", "cea", own_ids, ""}},
      // Wolfx writes the network's number to the second, the own service
      // to the minute.
      {"Wolfx Sichuan and the own service's cea-pr with its eventId",
       {"Wolfx", "wolfx-cea-pr:四川", counted("20251214104012.0001"), ""},
       {"the own service", "cea-pr:四川", own_ids, "202512141040.0001"}},
      {"Wolfx Sichuan and the own service's cea-pr without eventId",
       {"Wolfx", "wolfx-cea-pr:四川", counted("20251214104012.0001"), ""},
       {"the own service", "cea-pr:四川", own_ids, ""}},
      {"Wolfx CWA and the own service's CWA",
       {"Wolfx", "wolfx-cwa-eew", same("1140584"), ""},
       {"the own service", "cwa-eew", same("1140584"), ""}},
  };
}

class QuakeIdentityStore : public ::testing::Test {
 protected:
  tesk_util::ManualClock clock{kNow};
};

// Every pair, each feed three reports, in four orders: one feed's reports
// all before the other's, and one feed a report ahead of the other. One
// quake, one reference; its first report is the only one added, and the
// stored report is the latest, corrected solution.
TEST_F(QuakeIdentityStore, OneQuakeRelayedByTwoFeedsIsOneQuake) {
  const std::int64_t t = kNow - 20'000;
  for (const FeedPair& p : feed_pairs()) {
    for (const bool a_first : {true, false}) {
      const RelayFeed& lead = a_first ? p.a : p.b;
      const RelayFeed& lag = a_first ? p.b : p.a;
      struct Order {
        const char* name;
        std::vector<std::pair<const RelayFeed*, std::uint32_t>> sent;
      };
      const Order orders[] = {
          {"one feed's reports, then the other's",
           {{&lead, 1}, {&lead, 2}, {&lead, 3}, {&lag, 1}, {&lag, 2}, {&lag, 3}}},
          {"one feed a report ahead", {{&lead, 1}, {&lead, 2}, {&lag, 1}, {&lead, 3}, {&lag, 2}, {&lag, 3}}},
      };
      for (const Order& o : orders) {
        SCOPED_TRACE(std::string(p.name) + ", " + lead.name + " first, " + o.name);
        AppSnapshot s = AppSnapshot::empty(clock);
        std::vector<EewTaken> taken;
        for (const auto& [feed, n] : o.sent) taken.push_back(s.upsert_eew(report_of(*feed, n, t)));
        ASSERT_EQ(s.eews.size(), 1u);
        for (std::size_t i = 0; i < taken.size(); ++i) {
          EXPECT_EQ(taken[i].event_ref, taken[0].event_ref) << "report " << i;
          EXPECT_EQ(taken[i].merge == EewMerge::Added, i == 0) << "report " << i;
        }
        EXPECT_EQ(s.eews[0].serial, 3u);
        EXPECT_EQ(s.eews[0].origin_ms, t);
      }
    }
  }
}

// Two CENC quakes 20 s apart, 8 km apart, through Wolfx and the own
// service: Wolfx's Q1 #1, the own service's Q2 #1, the own service's Q1 #2,
// Wolfx's Q2 #1. CENC's number keeps each report with its quake, and
// neither quake's solution is ever stored in the other's place.
TEST_F(QuakeIdentityStore, TwoQuakesTwentySecondsApartThroughTwoFeedsStayTwo) {
  const std::int64_t t = kNow - 40'000;
  const auto quake = [&](std::string source, std::string id, std::string number, std::uint32_t n, int q) {
    EewReport r = make_eew(std::move(source), std::move(id), n, t + 20'000 * q);
    r.agency_event_id = std::move(number);
    r.lat = 30.28;
    r.lon = 102.96 + 0.08 * q;
    r.magnitude = q == 0 ? 5.0 : 4.7;
    return r;
  };
  const std::string q1 = "202512141040.0001";
  const std::string q2 = "202512141040.0002";
  AppSnapshot s = AppSnapshot::empty(clock);
  const EewTaken w1 = s.upsert_eew(quake("wolfx-cea", q1, "", 1, 0));
  const EewTaken o2 = s.upsert_eew(quake("cea", "88201", q2, 1, 1));
  const EewTaken o1 = s.upsert_eew(quake("cea", "88102", q1, 2, 0));
  const EewTaken w2 = s.upsert_eew(quake("wolfx-cea", q2, "", 1, 1));
  EXPECT_EQ(o2.merge, EewMerge::Added);
  EXPECT_NE(o2.event_ref, w1.event_ref);
  EXPECT_EQ(o1.event_ref, w1.event_ref);
  EXPECT_EQ(o1.merge, EewMerge::Advanced);
  EXPECT_EQ(w2.event_ref, o2.event_ref);
  ASSERT_EQ(s.eews.size(), 2u);
  for (const EewReport& e : s.eews) {
    const int q = e.event_ref == w1.event_ref ? 0 : 1;
    EXPECT_EQ(e.origin_ms, t + 20'000 * q) << e.event_id;
    EXPECT_DOUBLE_EQ(e.magnitude, q == 0 ? 5.0 : 4.7) << e.event_id;
  }
}

// Home Chengdu's sequence: 四川雅安市芦山县 M5.2, then 四川甘孜州泸定县
// M5.0 25 s later and some 77 km away, in one clock minute. The own service
// writes the network's number to the minute, "202509120550.0001" for both,
// beside an id of its own per message; Wolfx Sichuan writes it to the second
// with the report number after it. Each report is taken as its own quake's,
// neither quake's solution is ever stored in the other's place, and each
// quake's first report is added as a new quake.
TEST_F(QuakeIdentityStore, TwoQuakesOfOneNetworkInOneMinuteStayTwoInEveryForm) {
  const std::int64_t t = kNow - 40'000;
  struct Quake {
    const char* place;
    double lat, lon, magnitude;
    std::int64_t origin_ms;
    const char* wolfx_id;  // the report number follows
    std::uint32_t own_id;  // the own service's first message id
  };
  const Quake quakes[] = {
      {"四川雅安市芦山县", 30.28, 102.96, 5.2, t, "20250912055010.0001_", 88101},
      {"四川甘孜州泸定县", 29.95, 102.25, 5.0, t + 25'000, "20250912055035.0001_", 88201},
  };
  enum Feed { Own, Wolfx };
  struct Step {
    Feed feed;
    int quake;
    std::uint32_t n;
  };
  const auto report = [&](const Step& x) {
    const Quake& q = quakes[x.quake];
    EewReport r = x.feed == Own ? make_eew("cea-pr:四川", std::to_string(q.own_id + x.n - 1), x.n, q.origin_ms)
                                : make_eew("wolfx-cea-pr:四川", q.wolfx_id + std::to_string(x.n), x.n,
                                           q.origin_ms);
    if (x.feed == Own) r.agency_event_id = "202509120550.0001";
    r.place = q.place;
    r.lat = q.lat;
    r.lon = q.lon;
    r.magnitude = q.magnitude + 0.1 * (x.n - 1);
    r.intensity_kind = IntensityKind::Cn;
    return r;
  };
  struct Case {
    const char* name;
    std::vector<Step> sent;
  };
  const Case cases[] = {
      {"the own service alone", {{Own, 0, 1}, {Own, 0, 2}, {Own, 1, 1}, {Own, 0, 3}, {Own, 1, 2}, {Own, 1, 3}}},
      {"the first through the own service, the second through Wolfx",
       {{Own, 0, 1}, {Own, 0, 2}, {Wolfx, 1, 1}, {Own, 0, 3}, {Wolfx, 1, 2}, {Wolfx, 1, 3}}},
      {"the first through Wolfx, the second through the own service",
       {{Wolfx, 0, 1}, {Wolfx, 0, 2}, {Own, 1, 1}, {Wolfx, 0, 3}, {Own, 1, 2}, {Own, 1, 3}}},
      {"Wolfx alone", {{Wolfx, 0, 1}, {Wolfx, 0, 2}, {Wolfx, 1, 1}, {Wolfx, 0, 3}, {Wolfx, 1, 2}, {Wolfx, 1, 3}}},
      {"both relaying both, Wolfx ahead",
       {{Wolfx, 0, 1}, {Own, 0, 1}, {Wolfx, 0, 2}, {Wolfx, 1, 1}, {Own, 0, 2}, {Own, 1, 1}, {Wolfx, 1, 2},
        {Own, 1, 2}, {Wolfx, 0, 3}, {Own, 0, 3}, {Wolfx, 1, 3}, {Own, 1, 3}}},
      {"both relaying both, the own service ahead",
       {{Own, 0, 1}, {Own, 1, 1}, {Wolfx, 0, 1}, {Wolfx, 1, 1}, {Own, 0, 2}, {Own, 1, 2}, {Wolfx, 0, 2},
        {Wolfx, 1, 2}, {Own, 1, 3}, {Own, 0, 3}, {Wolfx, 1, 3}, {Wolfx, 0, 3}}},
      {"both relaying both, the second quake's own reports first",
       {{Wolfx, 0, 1}, {Own, 1, 1}, {Own, 1, 2}, {Own, 0, 1}, {Wolfx, 1, 1}, {Wolfx, 0, 2}, {Own, 0, 2},
        {Wolfx, 1, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppSnapshot s = AppSnapshot::empty(clock);
    std::array<EventRef, 2> refs{kNoEventRef, kNoEventRef};
    for (std::size_t i = 0; i < c.sent.size(); ++i) {
      const Step& x = c.sent[i];
      const std::string at =
          "report " + std::to_string(i) + " (" + std::to_string(x.n) + " of quake " + std::to_string(x.quake) + ")";
      const EewTaken taken = s.upsert_eew(report(x));
      if (refs[x.quake] == kNoEventRef) {
        EXPECT_EQ(taken.merge, EewMerge::Added) << at;
        refs[x.quake] = taken.event_ref;
      }
      EXPECT_EQ(taken.event_ref, refs[x.quake]) << at;
      for (const EewReport& e : s.eews) {
        const int q = e.event_ref == refs[0] ? 0 : 1;
        EXPECT_EQ(e.place, quakes[q].place) << at;
        EXPECT_EQ(e.origin_ms, quakes[q].origin_ms) << at;
      }
    }
    EXPECT_NE(refs[0], refs[1]);
    EXPECT_EQ(s.eews.size(), 2u);
  }
}

// Two quakes of one minute close together can be told apart only by a
// number to the second: a report to the minute goes to the nearer of them,
// and a report sent again under an id its feed gave one quake stays that
// quake's.
TEST_F(QuakeIdentityStore, AReportToTheMinuteOfTwoCloseQuakesGoesToTheNearer) {
  const std::int64_t t = kNow - 40'000;
  const auto wolfx = [&](std::string id, std::uint32_t n, std::int64_t origin, double lon) {
    EewReport r = make_eew("wolfx-cea-pr:四川", std::move(id), n, origin);
    r.lat = 30.28;
    r.lon = lon;
    return r;
  };
  const auto own = [&](std::string id, std::uint32_t n, std::int64_t origin, double lon) {
    EewReport r = make_eew("cea-pr:四川", std::move(id), n, origin);
    r.agency_event_id = "202509120550.0001";
    r.lat = 30.28;
    r.lon = lon;
    return r;
  };
  AppSnapshot s = AppSnapshot::empty(clock);
  const EventRef first = s.upsert_eew(wolfx("20250912055010.0001_1", 1, t, 102.96)).event_ref;
  const EventRef second = s.upsert_eew(wolfx("20250912055030.0001_1", 1, t + 20'000, 103.06)).event_ref;
  ASSERT_NE(first, second);
  EXPECT_EQ(s.upsert_eew(own("88101", 1, t, 102.96)).event_ref, first);
  EXPECT_EQ(s.upsert_eew(own("88201", 1, t + 20'000, 103.06)).event_ref, second);
  EXPECT_EQ(s.upsert_eew(own("88102", 2, t + 1'000, 102.97)).event_ref, first);
  // The first quake's report 1 sent again, its solution now nearer the second.
  EXPECT_EQ(s.upsert_eew(own("88101", 1, t + 15'000, 103.05)).event_ref, first);
  EXPECT_EQ(s.eews.size(), 2u);
}

// The own service's reports of one quake, its number to the minute and an
// id per message: report 2 moves the epicentre further than two feeds'
// solutions of one quake lie apart, and the origin earlier or later, as a
// quake's first solutions can. It is that quake's revision, however far it
// moves, for CENC's number as for Sichuan's: the count tells, not the
// distance. Wolfx's copies of reports 1 and 2 (CENC's number as the id)
// then join it, whichever report they copy.
TEST_F(QuakeIdentityStore, ARevisionUnderANumberToTheMinuteIsTheQuakesHoweverFarItMoves) {
  const std::int64_t t = kNow - 40'000;
  // Degrees of latitude per km on the sphere the distances use.
  const double lat_per_km = 1.0 / (std::numbers::pi / 180.0 * 6371.0);
  struct Move {
    const char* name;
    double north_km, east_deg;
    std::int64_t origin_ms;  // of report 2, after report 1's
  };
  const Move moves[] = {
      {"62 km east, 4 s earlier", 0, 0.64, -4'000},
      {"80 km north, 10 s later", 80, 0, 10'000},
      {"120 km north, 15 s later", 120, 0, 15'000},
      {"200 km north, 25 s later", 200, 0, 25'000},
  };
  for (const char* source : {"cea", "cea-pr:四川"}) {
    for (const Move& m : moves) {
      SCOPED_TRACE(std::string(source) + ", " + m.name);
      const auto report = [&](std::uint32_t n, bool moved) {
        EewReport r = make_eew(source, std::to_string(88100 + n), n, moved ? t + m.origin_ms : t);
        r.agency_event_id = "202509120550.0001";
        r.lat = 30.28 + (moved ? m.north_km * lat_per_km : 0);
        r.lon = 102.96 + (moved ? m.east_deg : 0);
        return r;
      };
      AppSnapshot s = AppSnapshot::empty(clock);
      const EventRef ref = s.upsert_eew(report(1, false)).event_ref;
      const EewTaken second = s.upsert_eew(report(2, true));
      EXPECT_EQ(second.event_ref, ref);
      EXPECT_EQ(second.merge, EewMerge::Advanced);
      EXPECT_EQ(s.upsert_eew(report(3, true)).event_ref, ref);
      if (std::string_view(source) == "cea") {
        // Wolfx CENC's copies, its report 2 before its report 1 is seen
        // by none but its own feed.
        for (std::uint32_t n : {1u, 2u, 3u}) {
          EewReport copy = report(n, n > 1);
          copy.source = "wolfx-cea";
          copy.event_id = "202509120550.0001";
          copy.agency_event_id.clear();
          EXPECT_EQ(s.upsert_eew(copy).event_ref, ref) << "Wolfx's copy of report " << n;
        }
      }
      EXPECT_EQ(s.eews.size(), 1u);
    }
  }
}

// A report numbered 1 starts a quake; it is never another quake's
// revision. Home Chengdu's network: the own service has quake A at report
// 2 when Wolfx Sichuan's first report of B, 25 s later and some 20 km
// away, comes before any Wolfx report of A; the own service writes both
// quakes' numbers to the minute, one number. A's and B's later copies each
// join their own quake.
TEST_F(QuakeIdentityStore, AReportNumberedOneStartsAQuake) {
  const std::int64_t t = kNow - 40'000;
  struct Q {
    std::int64_t origin_ms;
    double lon;
    const char* wolfx_id;
    std::uint32_t own_id;
  };
  // 0.2° of longitude at 30°N is some 19 km.
  const Q quakes[] = {{t, 102.96, "20250912055010.0001_", 88101}, {t + 25'000, 103.16, "20250912055035.0001_", 88201}};
  const auto own = [&](int q, std::uint32_t n) {
    EewReport r = make_eew("cea-pr:四川", std::to_string(quakes[q].own_id + n - 1), n, quakes[q].origin_ms);
    r.agency_event_id = "202509120550.0001";
    r.lat = 30.28;
    r.lon = quakes[q].lon;
    return r;
  };
  const auto wolfx = [&](int q, std::uint32_t n) {
    EewReport r = make_eew("wolfx-cea-pr:四川", quakes[q].wolfx_id + std::to_string(n), n, quakes[q].origin_ms);
    r.lat = 30.28;
    r.lon = quakes[q].lon;
    return r;
  };
  AppSnapshot s = AppSnapshot::empty(clock);
  const EventRef a = s.upsert_eew(own(0, 1)).event_ref;
  EXPECT_EQ(s.upsert_eew(own(0, 2)).event_ref, a);
  const EewTaken b = s.upsert_eew(wolfx(1, 1));
  EXPECT_EQ(b.merge, EewMerge::Added);
  EXPECT_NE(b.event_ref, a);
  EXPECT_EQ(s.upsert_eew(wolfx(0, 1)).event_ref, a);
  EXPECT_EQ(s.upsert_eew(own(1, 1)).event_ref, b.event_ref);
  EXPECT_EQ(s.upsert_eew(wolfx(0, 2)).event_ref, a);
  EXPECT_EQ(s.upsert_eew(wolfx(1, 2)).event_ref, b.event_ref);
  EXPECT_EQ(s.upsert_eew(own(1, 2)).event_ref, b.event_ref);
  EXPECT_EQ(s.upsert_eew(own(0, 3)).event_ref, a);
  ASSERT_EQ(s.eews.size(), 2u);
  for (const EewReport& e : s.eews) EXPECT_EQ(e.origin_ms, quakes[e.event_ref == a ? 0 : 1].origin_ms) << e.event_id;
}

// A live quake keeps every id its feeds gave it: the own service's quake,
// one new id per message over 100 reports, then a message under its first
// id whose solution says nothing of the quake's (an origin 20 s later and
// 0.6° east of what report 1 said): the id alone names the quake.
TEST(QuakeIdentities, ALiveQuakeKeepsEveryIdItsFeedsGaveIt) {
  const std::int64_t t = kNow - 40'000;
  const auto report = [&](std::uint32_t n, std::int64_t origin_ms, double lon) {
    EewReport r = make_eew("cea", std::to_string(88100 + n), n, origin_ms);
    r.agency_event_id = "202509120550.0001";
    r.lat = 30.28;
    r.lon = lon;
    return r;
  };
  QuakeIdentities memory;
  std::vector<EewReport> stored{report(100, t, 102.96)};
  stored[0].event_ref = 1;
  for (std::uint32_t n = 1; n <= 100; ++n) memory.remember(1, report(n, t, 102.96));
  memory.keep_only(stored, std::vector<EventRef>{1});
  const EewReport resent = report(1, t + 20'000, 103.56);
  EXPECT_EQ(memory.find(stored, resent), stored.data());
  // Once its wave no longer spreads, a feed's latest ids are kept.
  memory.keep_only(stored, {});
  EXPECT_EQ(memory.find(stored, resent), nullptr);
  EXPECT_EQ(memory.find(stored, report(50, t + 20'000, 103.56)), stored.data());
}

// GlobalQuake's revisions without an id, 1 and 2 at one place: revision 3
// moves the origin and the epicentre. A higher number from the same feed
// is a revision while it stays within 30 s and 150 km of what the feed said
// last: one quake, the latest revision stored. Further, it is another
// quake. A lower number of the same feed 10 s or more after the latest
// origin it gave is a count starting again.
TEST_F(QuakeIdentityStore, ARevisionWithoutIdStaysOneQuakeWithinWhatARevisionMayMove) {
  const std::int64_t t = kNow - 30'000;
  const auto revision = [&](std::uint32_t n, std::int64_t origin_ms, double lat, double lon) {
    EewReport r = make_eew("gq", fmt_anon(origin_ms, lat, lon), n, origin_ms);
    r.lat = lat;
    r.lon = lon;
    r.magnitude = 5.6;
    return r;
  };
  // Degrees of longitude per km at 35°N, on the sphere the distances use.
  const double lon_per_km = 1.0 / (std::numbers::pi / 180.0 * 6371.0 * std::cos(35.0 * std::numbers::pi / 180.0));
  const double lat_per_km = 1.0 / (std::numbers::pi / 180.0 * 6371.0);
  struct Case {
    const char* name;
    std::int64_t origin_ms;  // of revision 3
    double lat, lon;
    bool one_quake;
  };
  const Case cases[] = {
      {"the origin 15 s earlier", t - 14'000, 35.0, 139.0, true},
      {"the origin 15 s earlier, the epicentre 53 km east", t - 14'000, 35.0, 139.0 + 53 * lon_per_km, true},
      {"the epicentre 145 km north", t + 1'000, 35.0 + 145 * lat_per_km, 139.0, true},
      {"the epicentre 155 km north", t + 1'000, 35.0 + 155 * lat_per_km, 139.0, false},
      {"the origin 31 s earlier", t - 30'000, 35.0, 139.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppSnapshot s = AppSnapshot::empty(clock);
    const EventRef ref = s.upsert_eew(revision(1, t, 35.0, 139.0)).event_ref;
    EXPECT_EQ(s.upsert_eew(revision(2, t + 1'000, 35.0, 139.0)).event_ref, ref);
    const EewTaken third = s.upsert_eew(revision(3, c.origin_ms, c.lat, c.lon));
    EXPECT_EQ(third.event_ref == ref, c.one_quake);
    EXPECT_EQ(third.merge, c.one_quake ? EewMerge::Advanced : EewMerge::Added);
    EXPECT_EQ(s.eews.size(), c.one_quake ? 1u : 2u);
    if (!c.one_quake || s.eews.size() != 1) continue;
    EXPECT_EQ(s.eews[0].serial, 3u);
    EXPECT_EQ(s.eews[0].origin_ms, c.origin_ms);
    // A second quake counting from 1 again, 12 s after the latest origin.
    const EewTaken second = s.upsert_eew(revision(1, t + 13'000, 35.0, 139.0));
    EXPECT_NE(second.event_ref, ref);
    EXPECT_EQ(s.eews.size(), 2u);
  }
}

// Two quakes from one feed without ids, 20 s and some 100 km apart, the
// first at revision 5, the second at 2: revision 6 of the first, which the
// second's count could also reach, goes on the count it continues.
TEST_F(QuakeIdentityStore, ARevisionGoesOnTheCountItContinues) {
  const std::int64_t t = kNow - 40'000;
  const auto revision = [&](std::uint32_t n, std::int64_t origin_ms, double lon) {
    EewReport r = make_eew("gq", fmt_anon(origin_ms, 35.0, lon), n, origin_ms);
    r.lon = lon;
    return r;
  };
  AppSnapshot s = AppSnapshot::empty(clock);
  const EventRef first = s.upsert_eew(revision(5, t, 139.0)).event_ref;
  const EventRef second = s.upsert_eew(revision(1, t + 20'000, 140.1)).event_ref;
  ASSERT_NE(second, first);
  EXPECT_EQ(s.upsert_eew(revision(2, t + 20'000, 140.1)).event_ref, second);
  EXPECT_EQ(s.upsert_eew(revision(6, t + 2'000, 139.05)).event_ref, first);
  ASSERT_EQ(s.eews.size(), 2u);
}

// Two quakes from one feed without ids, 20 s and 100 km apart. Their
// revisions come interleaved, each a few kilometres from the one before;
// or the second is first seen at revision 3 (a magnitude floor hid its
// first two) while the first is at 2. Each revision goes on its own
// quake's card: a card never shows the other quake, and the second quake
// is added as new.
TEST_F(QuakeIdentityStore, IdlessRevisionsOfTwoQuakesKeepTheirOwnCards) {
  const std::int64_t t = kNow - 40'000;
  const double lon_per_km = 1.0 / (std::numbers::pi / 180.0 * 6371.0 * std::cos(35.0 * std::numbers::pi / 180.0));
  struct Quake {
    std::int64_t origin_ms;
    double lon;
  };
  const Quake quakes[] = {{t, 139.0}, {t + 20'000, 139.0 + 100 * lon_per_km}};
  const auto revision = [&](int q, std::uint32_t n) {
    // Each revision moves the origin a second earlier and the epicentre 3 km east.
    const std::int64_t origin = quakes[q].origin_ms - 1'000 * (n - 1);
    const double lon = quakes[q].lon + 3 * lon_per_km * (n - 1);
    EewReport r = make_eew("gq", fmt_anon(origin, 35.0, lon), n, origin);
    r.lon = lon;
    r.magnitude = 5.4;
    return r;
  };
  struct Case {
    const char* name;
    std::vector<std::pair<int, std::uint32_t>> sent;  // quake, revision
  };
  const Case cases[] = {
      {"interleaved", {{0, 1}, {1, 1}, {0, 2}, {1, 2}, {0, 3}, {1, 3}, {0, 4}, {1, 4}}},
      {"interleaved, the second a revision ahead", {{0, 1}, {1, 1}, {1, 2}, {0, 2}, {1, 3}, {0, 3}, {1, 4}, {0, 4}}},
      {"the second first seen at revision 3", {{0, 1}, {0, 2}, {1, 3}, {0, 3}, {1, 4}, {0, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppSnapshot s = AppSnapshot::empty(clock);
    std::array<EventRef, 2> refs{kNoEventRef, kNoEventRef};
    for (const auto& [q, n] : c.sent) {
      const std::string at = "revision " + std::to_string(n) + " of quake " + std::to_string(q);
      const EewTaken taken = s.upsert_eew(revision(q, n));
      if (refs[q] == kNoEventRef) {
        EXPECT_EQ(taken.merge, EewMerge::Added) << at;
        refs[q] = taken.event_ref;
      }
      EXPECT_EQ(taken.event_ref, refs[q]) << at;
      for (const EewReport& e : s.eews) {
        const int shown = e.event_ref == refs[0] ? 0 : 1;
        EXPECT_NEAR(e.lon, quakes[shown].lon, 20 * lon_per_km) << at;
      }
    }
    EXPECT_EQ(s.eews.size(), 2u);
  }
}

// Only a higher number is a revision: a lower or equal number from the same
// feed that moves as far is another quake's.
TEST_F(QuakeIdentityStore, OnlyAHigherNumberMovesAsARevision) {
  const std::int64_t t = kNow - 30'000;
  for (const std::uint32_t n : {2u, 3u}) {
    SCOPED_TRACE(n);
    AppSnapshot s = AppSnapshot::empty(clock);
    EewReport first = make_eew("gq", fmt_anon(t), 3, t);
    const EventRef ref = s.upsert_eew(first).event_ref;
    EewReport moved = make_eew("gq", fmt_anon(t - 5'000, 35.0, 139.7), n, t - 5'000);
    moved.lon = 139.7;  // some 64 km east
    EXPECT_NE(s.upsert_eew(moved).event_ref, ref);
  }
}

}  // namespace
}  // namespace tesk_core
