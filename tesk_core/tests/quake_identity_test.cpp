// Which quake a warning is of: each feed's id forms read as the agencies'
// numbers, and the store's decisions for one quake relayed by two feeds of
// one agency, two quakes close together through two feeds, and a revision
// that moves its origin.
#include "tesk_core/quake_identity.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/builders.hpp"
#include "tesk_core/eew_list.hpp"
#include "tesk_core/state.hpp"

namespace tesk_core {
namespace {

using testing::kNow;
using testing::make_eew;

// The id the feeds give a warning that comes without one.
std::string fmt_anon(std::int64_t origin_ms) { return "anon:" + std::to_string(origin_ms) + ":35.000:139.000"; }

EewReport numbered(std::string source, std::string id, std::string agency_id = {}) {
  EewReport r = make_eew(std::move(source), std::move(id), 1, kNow);
  r.agency_event_id = std::move(agency_id);
  return r;
}

// Each feed's ids as the recorded messages write them. One agency's number
// is one numbering in every feed that passes it on, written one way; an id
// of a form no agency uses names a quake only in its own feed.
TEST(QuakeNumber, EachFeedsFormReadsAsItsAgencysNumber) {
  struct Case {
    const char* name;
    EewReport report;
    std::optional<QuakeNumber> number;
  };
  const Case cases[] = {
      {"Wolfx JMA", numbered("wolfx-jma-eew", "20241204235427"), QuakeNumber{"jma", "20241204235427"}},
      {"the own service's JMA", numbered("jma-eew", "jma:1733327667", "20241204235427"),
       QuakeNumber{"jma", "20241204235427"}},
      {"Wolfx CENC", numbered("wolfx-cea", "202507152247.0001"), QuakeNumber{"cenc", "202507152247.1"}},
      {"the own service's CENC", numbered("cea", "88103", " 202507152247.0001 "),
       QuakeNumber{"cenc", "202507152247.1"}},
      {"the own service's CENC without its number", numbered("cea", "88103"), std::nullopt},
      {"the own service's CENC number in a form not known", numbered("cea", "88103", "X-17"),
       QuakeNumber{"feed:cea", "X-17"}},
      {"Wolfx CENC with a report number in its id", numbered("wolfx-cea", "202507152247.0001_1"), std::nullopt},
      {"Wolfx Sichuan", numbered("wolfx-cea-pr:四川", "20241204235427.0001_2"),
       QuakeNumber{"cea-pr:四川", "20241204235427.1"}},
      {"Wolfx Sichuan without a report number", numbered("wolfx-cea-pr:四川", "202401010800.0001"),
       QuakeNumber{"cea-pr:四川", "202401010800.1"}},
      {"the own service's Sichuan", numbered("cea-pr:四川", "sc-2405", "20241204235427.0001"),
       QuakeNumber{"cea-pr:四川", "20241204235427.1"}},
      {"the own service's Sichuan without its number", numbered("cea-pr:四川", "2405"), std::nullopt},
      {"Wolfx Fujian", numbered("wolfx-cea-pr:福建", "20241027182139_3"),
       QuakeNumber{"cea-pr:福建", "20241027182139"}},
      {"Wolfx Fujian with letters before its number", numbered("wolfx-cea-pr:福建", "FJ20241027182139_1"),
       QuakeNumber{"feed:wolfx-cea-pr:福建", "FJ20241027182139"}},
      {"Wolfx CWA", numbered("wolfx-cwa-eew", "1130584"), QuakeNumber{"cwa", "1130584"}},
      {"the own service's CWA", numbered("cwa-eew", "1130584"), QuakeNumber{"cwa", "1130584"}},
      {"a CWA id of another length", numbered("Wolfx_CWA_EEW", "88103"), QuakeNumber{"feed:wolfx-cwa-eew", "88103"}},
      {"GlobalQuake", numbered("gq", "9B2F0C1E-5A77-4F4E-A0D5-3C1F2E7D8A90"),
       QuakeNumber{"gq", "9b2f0c1e-5a77-4f4e-a0d5-3c1f2e7d8a90"}},
      {"GlobalQuake without an id", numbered("gq", "anon:1733327667000:35.000:139.000"), std::nullopt},
      {"a placeholder", numbered("wolfx-cea", "wolfx-unknown"), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(quake_number(c.report), c.number) << c.name;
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
      {"Wolfx Sichuan and the own service's cea-pr with its eventId",
       {"Wolfx", "wolfx-cea-pr:四川", counted("20251214104000.0001"), ""},
       {"the own service", "cea-pr:四川", same("sc-2405"), "20251214104000.0001"}},
      {"Wolfx Sichuan and the own service's cea-pr without eventId",
       {"Wolfx", "wolfx-cea-pr:四川", counted("20251214104000.0001"), ""},
       {"the own service", "cea-pr:四川", same("sc-2405"), ""}},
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

// GlobalQuake's revisions without an id: revision 3 moves the origin 15 s
// earlier. A higher number is a revision wherever it puts the origin: one
// quake, the latest revision stored. A lower number of the same feed 10 s or
// more after the latest origin it gave is a count starting again.
TEST_F(QuakeIdentityStore, ARevisionMovingItsOriginEarlierStaysOneQuake) {
  const std::int64_t t = kNow - 30'000;
  const auto revision = [&](std::uint32_t n, std::int64_t origin_ms) {
    EewReport r = make_eew("gq", fmt_anon(origin_ms), n, origin_ms);
    r.magnitude = 5.6;
    return r;
  };
  AppSnapshot s = AppSnapshot::empty(clock);
  const EventRef ref = s.upsert_eew(revision(1, t)).event_ref;
  EXPECT_EQ(s.upsert_eew(revision(2, t + 1'000)).event_ref, ref);
  const EewTaken third = s.upsert_eew(revision(3, t - 14'000));
  EXPECT_EQ(third.event_ref, ref);
  EXPECT_EQ(third.merge, EewMerge::Advanced);
  ASSERT_EQ(s.eews.size(), 1u);
  EXPECT_EQ(s.eews[0].serial, 3u);
  EXPECT_EQ(s.eews[0].origin_ms, t - 14'000);
  // A second quake counting from 1 again, 12 s after the latest origin.
  const EewTaken second = s.upsert_eew(revision(1, t + 13'000));
  EXPECT_NE(second.event_ref, ref);
  EXPECT_EQ(s.eews.size(), 2u);
}

}  // namespace
}  // namespace tesk_core
