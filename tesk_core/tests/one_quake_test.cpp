// One quake across agencies: which live solutions are of it.
#include "tesk_core/one_quake.hpp"

#include <gtest/gtest.h>

#include <algorithm>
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

// Whether the quake of `a` holds `b`, grouped with `others` besides them.
bool grouped(const EewReport& a, const EewReport& b, std::vector<const EewReport*> others = {}) {
  others.insert(others.begin(), {&a, &b});
  const auto quakes = group_quakes(others);
  return std::ranges::any_of(quakes, [](const auto& q) {
    return std::ranges::find(q, 0u) != q.end() && std::ranges::find(q, 1u) != q.end();
  });
}

// Two solutions are one quake when they come from two agency groups close in
// origin time and place, whatever their arrivals at home; either way round.
TEST(GroupQuakes, TwoAgenciesSolutionsCloseInTimeAndPlace) {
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
      {"another event of the same agency", jma, at("wolfx-jma-eew", "20261214100013", 100, kNow + 13'000), false},
      // Two provincial networks are one agency group: two events the store
      // told apart are two quakes, however close.
      {"Sichuan's and Fujian's", sichuan, fujian, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(grouped(c.quake, c.other), c.one) << c.name;
    EXPECT_EQ(grouped(c.other, c.quake), c.one) << c.name << ", the other way";
  }

  // A quake already reported by JMA and CENC: GlobalQuake's solution close
  // to either is of it, another JMA event close to both is not.
  const EewReport cenc = at("wolfx-cea", "c", 240, kNow + 2'000);
  EXPECT_TRUE(grouped(jma, at("gq", "g", 350, kNow + 5'000), {&cenc}));  // 110 km from CENC's, 250 from JMA's
  EXPECT_FALSE(grouped(jma, at("wolfx-jma-eew", "20261214100013", 110, kNow + 13'000), {&cenc}));
}

// Two quakes 13 s apart at one place (a doublet), each solved by JMA, CENC
// and GlobalQuake: every solution joins the quake nearest it in origin time,
// then in place, in whatever order the solutions come; a quake never holds
// two events of one agency.
TEST(GroupQuakes, EachSolutionJoinsTheQuakeItFitsBest) {
  const EewReport j1 = at("wolfx-jma-eew", "j1", 100, kNow);
  const EewReport c1 = at("wolfx-cea", "c1", 110, kNow + 1'000);
  const EewReport g1 = at("gq", "g1", 90, kNow + 2'000);
  const EewReport j2 = at("wolfx-jma-eew", "j2", 102, kNow + 13'000);
  const EewReport c2 = at("wolfx-cea", "c2", 108, kNow + 14'000);
  const EewReport g2 = at("gq", "g2", 95, kNow + 12'000);
  std::vector<const EewReport*> all{&j1, &c1, &g1, &j2, &c2, &g2};
  std::ranges::sort(all);
  do {
    std::vector<std::vector<std::string>> quakes;
    for (const auto& q : group_quakes(all)) {
      std::vector<std::string> ids;
      for (const std::size_t i : q) ids.push_back(all[i]->event_id);
      std::ranges::sort(ids);
      quakes.push_back(std::move(ids));
    }
    std::ranges::sort(quakes);
    ASSERT_EQ(quakes, (std::vector<std::vector<std::string>>{{"c1", "g1", "j1"}, {"c2", "g2", "j2"}}));
  } while (std::ranges::next_permutation(all).found);
  // The second quake's CENC solution alone beside the first quake joins it;
  // once JMA reports the second quake it joins that one.
  EXPECT_TRUE(grouped(j1, c2));
  EXPECT_FALSE(grouped(j1, c2, {&j2}));
  EXPECT_TRUE(grouped(j2, c2, {&j1}));
  // Only GlobalQuake issues no early warnings.
  EXPECT_FALSE(issues_early_warnings("gq"));
  EXPECT_TRUE(issues_early_warnings("wolfx-cwa-eew"));
  EXPECT_TRUE(issues_early_warnings("wolfx-cea-pr:四川"));
}

}  // namespace
}  // namespace tesk_core
