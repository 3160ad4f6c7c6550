// One quake across agencies: which reports are of it, and whose solution it
// is counted from.
#include "tesk_core/one_quake.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "support/builders.hpp"

namespace tesk_core {
namespace {

using testing::kNow;

// A warning `km` north of (140, 36), 1 degree being 111.19 km.
EewReport at(std::string source, std::string id, double km_north, std::int64_t origin_ms) {
  EewReport r = testing::make_eew(std::move(source), std::move(id), 1, origin_ms);
  r.lon = 140.0;
  r.lat = 36.0 + km_north / (12742.0 / 2 * std::numbers::pi / 180.0);
  return r;
}

// Two reports are one quake when they are one event, or come from two
// agency groups close in origin time and place, whatever their arrivals at
// home; either way round.
TEST(ReportsQuake, OneEventOrAnotherAgencysSolutionCloseInTimeAndPlace) {
  const EewReport jma = at("wolfx-jma-eew", "20261214100000", 100, kNow);
  auto nowhere = at("wolfx-cea", "c", 100, kNow);
  nowhere.lat = std::numeric_limits<double>::quiet_NaN();
  // One East China Sea quake as JMA and CENC placed it, 78 km apart.
  auto jma_offshore = at("wolfx-jma-eew", "j", 0, kNow);
  jma_offshore.lat = 30.5;
  jma_offshore.lon = 125.6;
  auto cenc_offshore = at("wolfx-cea", "c", 0, kNow + 2'000);
  cenc_offshore.lat = 30.6;
  cenc_offshore.lon = 124.8;
  auto sichuan = at("wolfx-cea-pr:四川", "s", 100, kNow);
  sichuan.event_ref = 1;
  auto fujian = at("wolfx-cea-pr:福建", "f", 100, kNow);
  fujian.event_ref = 2;
  struct Case {
    const char* name;
    EewReport quake;
    EewReport other;
    bool one;
  };
  const Case cases[] = {
      {"CENC 4 s and 25 km apart", jma, at("wolfx-cea", "c", 125, kNow + 4'000), true},
      {"GlobalQuake 18 s late, 70 km further out", jma, at("gq", "g", 170, kNow + 18'000), true},
      {"origins 30 s apart", jma, at("wolfx-cea", "c", 100, kNow + 30'000), true},
      {"origins 30.001 s apart", jma, at("wolfx-cea", "c", 100, kNow - 30'001), false},
      {"a second quake 40 s later, 118 km away", jma, at("gq", "g", 218, kNow + 40'000), false},
      {"a second quake 40 s later at the same place", jma, at("gq", "g", 100, kNow + 40'000), false},
      {"an origin unknown", jma, at("wolfx-cea", "c", 100, 0), true},
      {"epicentres 149 km apart", jma, at("wolfx-cea", "c", 249, kNow), true},
      {"epicentres 151 km apart", jma, at("wolfx-cea", "c", 251, kNow), false},
      {"no position", jma, nowhere, false},
      {"offshore, 78 km apart", jma_offshore, cenc_offshore, true},
      {"the same event through another feed", jma, at("p2pquake", "20261214100000", 110, kNow + 1'000), true},
      {"another event of the same agency", jma, at("wolfx-jma-eew", "20261214100013", 100, kNow + 13'000), false},
      // Two provincial networks are one agency group: two events the store
      // told apart are two quakes, however close.
      {"Sichuan's and Fujian's", sichuan, fujian, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reports_quake(c.quake, c.other), c.one) << c.name;
    EXPECT_EQ(reports_quake(c.other, c.quake), c.one) << c.name << ", the other way";
  }

  // A quake already reported by JMA and CENC: GlobalQuake's solution close
  // to either is of it, another JMA event close to both is not.
  const std::vector<EewReport> quake{jma, at("wolfx-cea", "c", 240, kNow + 2'000)};
  EXPECT_TRUE(reports_quake(quake, at("gq", "g", 350, kNow + 5'000)));  // 110 km from CENC's, 250 from JMA's
  EXPECT_FALSE(reports_quake(quake, at("wolfx-jma-eew", "20261214100013", 110, kNow + 13'000)));
  EXPECT_TRUE(reports_quake(quake, at("wolfx-jma-eew", "20261214100000", 130, kNow)));
}

// The best-ranked agency that solved the quake gives the solution counted:
// JMA before CENC before GlobalQuake; only a positioned, firm solution of
// the same quake outranks.
TEST(CountedSolution, TheBestRankedAgencysSolutionOfTheQuake) {
  const EewReport jma = at("wolfx-jma-eew", "j", 150, kNow);
  const EewReport cenc = at("wolfx-cea", "c", 160, kNow + 2'000);
  const EewReport gq = at("gq", "g", 136, kNow + 1'000);
  auto jma_assumed = jma;
  jma_assumed.is_assumption = true;
  auto jma_cancelled = jma;
  jma_cancelled.is_cancel = true;
  const EewReport jma_other_quake = at("wolfx-jma-eew", "j2", 150, kNow + 40'000);
  const EewReport jma_far = at("wolfx-jma-eew", "j3", 400, kNow);
  // Two groups the header ranks alike: the first by key.
  const EewReport usgs = at("usgs", "u", 150, kNow);
  const EewReport emsc = at("emsc", "e", 150, kNow);
  struct Case {
    const char* name;
    std::vector<const EewReport*> live;
    const EewReport* of;
    const EewReport* counted;
  };
  const Case cases[] = {
      {"alone", {&gq}, &gq, &gq},
      {"JMA over GlobalQuake", {&gq, &jma}, &gq, &jma},
      {"JMA counts itself", {&gq, &cenc, &jma}, &jma, &jma},
      {"CENC over GlobalQuake", {&gq, &cenc}, &gq, &cenc},
      {"JMA over CENC over GlobalQuake", {&cenc, &gq, &jma}, &gq, &jma},
      {"JMA on an assumed epicentre", {&gq, &jma_assumed}, &gq, &gq},
      {"JMA cancelled", {&gq, &jma_cancelled}, &gq, &gq},
      {"JMA's quake 40 s later", {&gq, &jma_other_quake}, &gq, &gq},
      {"JMA's quake 250 km away", {&gq, &jma_far}, &gq, &gq},
      {"equal ranks", {&usgs, &emsc}, &usgs, &emsc},
      {"equal ranks, the other way", {&emsc, &usgs}, &emsc, &emsc},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(&counted_solution(c.live, *c.of), c.counted) << c.name;
  }
}

}  // namespace
}  // namespace tesk_core
