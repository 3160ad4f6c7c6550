#include "tesk_util/geo.hpp"

#include <cmath>

#include <gtest/gtest.h>

namespace {

using tesk_util::haversine_km;

TEST(HaversineKm, KnownDistances) {
  EXPECT_EQ(haversine_km(139.7, 35.7, 139.7, 35.7), 0.0);
  EXPECT_DOUBLE_EQ(haversine_km(0, 0, 0, 90), 12742.0 * std::asin(std::sqrt(0.5)));
  EXPECT_NEAR(haversine_km(0, 0, 0, 90), 10007.5, 0.1);
  EXPECT_NEAR(haversine_km(135, 35, 139.7, 35.7), 433.3, 0.1);
  // Longitude comes first: swapping the pair order would give another distance.
  EXPECT_NEAR(haversine_km(90, 0, 0, 0), 10007.5, 0.1);
  // Symmetric, and across the date line the short way round.
  EXPECT_DOUBLE_EQ(haversine_km(179.5, 10, -179.5, 10), haversine_km(-179.5, 10, 179.5, 10));
  EXPECT_NEAR(haversine_km(179.5, 0, -179.5, 0), 111.2, 0.1);
}

TEST(HaversineKm, AntipodalPointsGiveHalfTheCircumference) {
  const double half = 12742.0 * std::asin(1.0);
  // For a few percent of antipodal pairs rounding pushes the haversine term
  // past 1, where asin gives NaN. Spread points irregularly (golden-ratio
  // steps) so such pairs occur; every one must give half the circumference, to
  // a metre (asin is steep near 1).
  int checked = 0;
  for (int i = 1; i <= 4000; ++i) {
    const double u = std::fmod(i * 0.6180339887498949, 1.0);
    const double v = std::fmod(i * 0.7548776662466927, 1.0);
    const double lat = -89.0 + 178.0 * u;
    const double lon = -180.0 + 360.0 * v;
    const double lon2 = lon > 0 ? lon - 180.0 : lon + 180.0;
    const double d = haversine_km(lon, lat, lon2, -lat);
    ASSERT_FALSE(std::isnan(d)) << lon << "," << lat;
    EXPECT_NEAR(d, half, 1e-3) << lon << "," << lat;
    ++checked;
  }
  EXPECT_EQ(checked, 4000);
}

TEST(HaversineKm, LatitudePastThePoleNeverGivesNaN) {
  // 95° N at longitude 10 is 85° N at longitude 190: the same point. Rounding
  // leaves the haversine term a hair below zero there, and its square root
  // would be NaN; a feed's garbage latitude must still give a distance.
  for (const double lat : {91.0, 91.5, 93.3, 95.0, 120.25}) {
    const double d = haversine_km(10.0, lat, 190.0, 180.0 - lat);
    ASSERT_FALSE(std::isnan(d)) << lat;
    EXPECT_NEAR(d, 0.0, 1e-3) << lat;
  }
}

}  // namespace
