/*
 * Checks the seismic intensity estimates on the JMA and Chinese scales, from the raw formulas in
 * `detail` up to the text a report shows. The formulas give a decimal value, the two estimate
 * functions turn it into a level with its text, and `fill_intensity` uses the epicentral estimate
 * when a report's own text is missing. The tests cover known values, the fall with distance,
 * unusable input and the choice between given and estimated text. They share no state, so they can
 * run in any order.
 */
#include "tesk_core/estimate.hpp"

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "estimate_detail.hpp"

namespace {

using namespace tesk_core::estimate;
using tesk_core::IntensityKind;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(Estimate, WorkedValues) {
  // The decimals checked first explain the levels below: 5.79 lies in the JMA band from 5.5 up to
  // 6.0, which is 6弱 at level 7, and 5.47 on the Chinese scale rounds down to Ⅴ.
  EXPECT_NEAR(detail::jma_instrumental(7.0, 10.0, 0.0), 5.79, 0.01);
  EXPECT_NEAR(detail::jma_instrumental(7.0, 10.0, 100.0), 3.90, 0.01);
  EXPECT_NEAR(detail::cn_intensity(6.0, 10.0, 0.0), 8.01, 0.01);
  EXPECT_NEAR(detail::cn_intensity(6.0, 10.0, 50.0), 5.47, 0.01);

  EXPECT_EQ(estimate_epicentral(IntensityKind::Jma, 7.0, 10.0), (Estimate{7, "6弱"}));
  EXPECT_EQ(estimate_at_site(IntensityKind::Jma, 7.0, 10.0, 100.0), (Estimate{4, "4"}));
  EXPECT_EQ(estimate_epicentral(IntensityKind::Cn, 6.0, 10.0), (Estimate{8, "Ⅷ"}));
  EXPECT_EQ(estimate_at_site(IntensityKind::Cn, 6.0, 10.0, 50.0), (Estimate{5, "Ⅴ"}));
}

TEST(Estimate, EpicentralIsTheSiteEstimateAtDistanceZero) {
  // Steps of 0.25 are exact in binary, so the loop really reaches 9.5: 37 magnitudes, each with
  // five depths on both scales.
  for (double m = 0.5; m <= 9.5; m += 0.25) {
    for (double depth : {0.0, 5.0, 10.0, 50.0, 300.0}) {
      for (auto kind : {IntensityKind::Jma, IntensityKind::Cn}) {
        EXPECT_EQ(estimate_epicentral(kind, m, depth), estimate_at_site(kind, m, depth, 0.0));
      }
    }
  }
}

TEST(Estimate, IntensityFallsWithDistance) {
  for (auto kind : {IntensityKind::Jma, IntensityKind::Cn}) {
    // Starts above both scales so that the first distance passes. Levels are whole steps, so
    // neighbouring distances may tie; only a rise fails.
    int previous = 255;
    for (double km = 0; km <= 3000; km += 25) {
      const int level = estimate_at_site(kind, 7.5, 20.0, km).level;
      EXPECT_LE(level, previous) << km;
      previous = level;
    }
  }
}

TEST(Estimate, Guards) {
  // "No estimate" is level 0 with a dash. It differs from the Chinese {0, "0"} further down, which
  // is a real estimate of nothing felt, so comparing levels alone would mix up the two.
  const Estimate none{0, "—"};
  for (auto kind : {IntensityKind::Jma, IntensityKind::Cn}) {
    for (double m : {0.0, -1.0, kNaN, kInf, -kInf}) {
      EXPECT_EQ(estimate_at_site(kind, m, 10.0, 10.0), none) << m;
      EXPECT_EQ(estimate_epicentral(kind, m, 10.0), none) << m;
    }
  }
  // Chinese scale: beyond 10000 km or infinitely far is "0".
  // (An absurd magnitude keeps the cut visible: M12 is still felt at 10000 km.)
  EXPECT_NE(estimate_at_site(IntensityKind::Cn, 12.0, 10.0, 10000.0).level, 0);
  // The cut is exclusive: 10000.0 km still gives a level, half a kilometre more gives "0".
  EXPECT_EQ(estimate_at_site(IntensityKind::Cn, 12.0, 10.0, 10000.5), (Estimate{0, "0"}));
  EXPECT_EQ(estimate_at_site(IntensityKind::Cn, 12.0, 10.0, kInf), (Estimate{0, "0"}));
  EXPECT_EQ(estimate_at_site(IntensityKind::Cn, 3.0, 10.0, 500.0), (Estimate{0, "0"}));
  // Not-a-number distance and depth count as 0 (Chinese depth: shallow).
  EXPECT_EQ(estimate_at_site(IntensityKind::Cn, 6.0, kNaN, kNaN), estimate_at_site(IntensityKind::Cn, 6.0, 0.0, 0.0));
  EXPECT_EQ(estimate_at_site(IntensityKind::Jma, 6.0, kNaN, kNaN), estimate_at_site(IntensityKind::Jma, 6.0, 0.0, 0.0));
  // Negative distance and depth are raised to 0, not mirrored to 5.
  EXPECT_EQ(estimate_at_site(IntensityKind::Jma, 6.0, -5.0, -5.0), estimate_at_site(IntensityKind::Jma, 6.0, 0.0, 0.0));
  // JMA: infinite depth is no estimate; so is an infinitely distant site,
  // which must not come out as the top of the scale.
  EXPECT_EQ(estimate_at_site(IntensityKind::Jma, 6.0, kInf, 0.0), none);
  EXPECT_EQ(estimate_at_site(IntensityKind::Jma, 6.0, 10.0, kInf), none);
  // The same magnitude gives level 12 on the Chinese scale below; here it must end as no estimate
  // rather than level 9.
  EXPECT_EQ(estimate_at_site(IntensityKind::Jma, 1e300, 10.0, 0.0), none);
  // Far too weak to feel: below -3 is no estimate.
  EXPECT_EQ(estimate_at_site(IntensityKind::Jma, 0.5, 10.0, 9000.0), none);
  // A huge magnitude saturates on the Chinese scale.
  EXPECT_EQ(estimate_at_site(IntensityKind::Cn, 1e300, 10.0, 0.0), (Estimate{12, "Ⅻ"}));
}

TEST(FillIntensity, CompletesOrReadsTheText) {
  // Computed with the magnitudes and depth the loop passes in, 7.0 for JMA and 6.0 for Chinese at
  // 10 km. Change one side only and the rows that expect an estimate fail.
  const auto epi_jma = estimate_epicentral(IntensityKind::Jma, 7.0, 10.0);
  const auto epi_cn = estimate_epicentral(IntensityKind::Cn, 6.0, 10.0);
  struct Case {
    IntensityKind kind;
    std::optional<std::string> text;
    // The last member is true only where the estimate replaced a missing text. A text that is
    // present but unreadable stays false, with level 0.
    FilledIntensity want;
  };
  const auto J = IntensityKind::Jma;
  const auto C = IntensityKind::Cn;
  const std::vector<Case> cases = {
      {J, " 5弱 ", {"5弱", 5, false}},
      {J, "5強", {"5強", 6, false}},
      {J, "调查中", {"调查中", 0, false}},
      {J, " 不明 ", {"不明", 0, false}},
      {C, "N/A", {"N/A", 0, false}},
      {C, "n/a", {"n/a", 0, false}},
      {J, "—", {epi_jma.text, epi_jma.level, true}},
      {J, " null ", {epi_jma.text, epi_jma.level, true}},
      {J, "-", {epi_jma.text, epi_jma.level, true}},
      {J, std::nullopt, {epi_jma.text, epi_jma.level, true}},
      {C, "", {epi_cn.text, epi_cn.level, true}},
      {C, "vi", {"Ⅵ", 6, false}},
      {C, "0", {"Ⅰ", 1, false}},
      {C, "13", {"Ⅻ", 12, false}},
      {C, "NaN", {"Ⅰ", 0, false}},
      {J, "NULL", {"NULL", 0, false}},  // only the lower-case word is a missing mark
      {J, "abc", {"abc", 0, false}},
  };
  for (const auto& c : cases) {
    const double m = c.kind == J ? 7.0 : 6.0;
    // The view points into the case's own string, which outlives the call. A missing text goes in
    // as `nullopt`, separate from the empty string, though both lead to the estimate.
    const auto got = c.text ? fill_intensity(c.kind, std::string_view(*c.text), m, 10.0)
                            : fill_intensity(c.kind, std::nullopt, m, 10.0);
    EXPECT_EQ(got, c.want) << (c.text ? *c.text : "<none>");
  }
  // Without a usable magnitude the estimate is the missing mark.
  EXPECT_EQ(fill_intensity(J, std::nullopt, 0.0, 10.0), (FilledIntensity{"—", 0, true}));
}

}  // namespace
