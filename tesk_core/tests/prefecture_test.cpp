#include "tesk_core/prefecture.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tesk_core::prefecture {
namespace {

TEST(Prefecture, NamesAndPlacesThatNameOne) {
  EXPECT_EQ(code_of("北海道"), 1);
  EXPECT_EQ(code_of("石川県"), 17);
  EXPECT_EQ(code_of("沖縄県"), 47);
  EXPECT_EQ(code_of("石川"), kNone);
  EXPECT_EQ(name_of(13), "東京都");
  EXPECT_TRUE(name_of(0).empty());
  EXPECT_TRUE(name_of(48).empty());

  struct Case {
    const char* place;
    const char* prefecture;  // null: names none
  };
  const Case cases[] = {
      {"石川県能登地方", "石川県"}, {"福島県沖", "福島県"},   {"北海道南西沖", "北海道"},
      {"東京都23区", "東京都"},     {"京都府南部", "京都府"}, {"三陸沖", nullptr},
      {"日向灘", nullptr},          {"胆振地方中東部", nullptr}, {"", nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(named_in_place(c.place), c.prefecture ? code_of(c.prefecture) : kNone) << c.place;
  }
}

// Offshore epicentres lie near the coast of the prefectures that felt them
// and far from the others.
TEST(Prefecture, HowFarAnEpicentreLiesFromAPrefecture) {
  struct Case {
    const char* prefecture;
    double lat;
    double lon;
    double min_km;
    double max_km;
  };
  const Case cases[] = {
      {"宮崎県", 32.0, 132.0, 0, 60},      // 日向灘
      {"北海道", 41.9, 142.6, 0, 60},      // 浦河沖
      {"岩手県", 39.0, 143.5, 80, 200},    // 三陸沖
      {"長野県", 36.2, 137.9, 0, 0},       // inland
      {"北海道", 32.0, 132.0, 1000, 2000},
      {"宮崎県", 41.9, 142.6, 1000, 2000},
  };
  for (const Case& c : cases) {
    const auto km = distance_km(code_of(c.prefecture), c.lat, c.lon);
    ASSERT_TRUE(km) << c.prefecture;
    EXPECT_GE(*km, c.min_km) << c.prefecture << " " << c.lat << "/" << c.lon;
    EXPECT_LE(*km, c.max_km) << c.prefecture << " " << c.lat << "/" << c.lon;
  }
  EXPECT_FALSE(distance_km(kNone, 35, 139));
  EXPECT_FALSE(distance_km(code_of("石川県"), std::numeric_limits<double>::quiet_NaN(), 137));
}

// Islands far off their prefecture's main coast: the outline data files some
// of them under a neighbour or under no prefecture, and a flash felt on them
// must still reach an epicentre beside them.
TEST(Prefecture, OutlyingIslandsLieInTheirOwnPrefecture) {
  struct Case {
    const char* island;
    const char* prefecture;
    double lat;
    double lon;
  };
  const Case cases[] = {
      {"奄美大島", "鹿児島県", 28.38, 129.49}, {"徳之島", "鹿児島県", 27.80, 128.95},
      {"喜界島", "鹿児島県", 28.32, 129.97},   {"沖永良部島", "鹿児島県", 27.40, 128.60},
      {"与論島", "鹿児島県", 27.04, 128.42},   {"屋久島", "鹿児島県", 30.35, 130.53},
      {"宝島", "鹿児島県", 29.15, 129.21},     {"石垣島", "沖縄県", 24.40, 124.18},
      {"与那国島", "沖縄県", 24.46, 122.98},   {"南大東島", "沖縄県", 25.85, 131.25},
      {"伊平屋島", "沖縄県", 27.04, 127.96},   {"伊豆大島", "東京都", 34.74, 139.40},
      {"八丈島", "東京都", 33.10, 139.79},     {"父島", "東京都", 27.08, 142.21},
      {"利尻島", "北海道", 45.18, 141.24},     {"奥尻島", "北海道", 42.15, 139.47},
      {"対馬", "長崎県", 34.40, 129.30},       {"男女群島", "長崎県", 32.00, 128.35},
      {"佐渡島", "新潟県", 38.05, 138.40},     {"隠岐", "島根県", 36.20, 133.30},
      {"飛島", "山形県", 39.19, 139.55},
  };
  for (const Case& c : cases) {
    const auto km = distance_km(code_of(c.prefecture), c.lat, c.lon);
    ASSERT_TRUE(km) << c.island;
    EXPECT_LT(*km, 1.0) << c.island << " lies " << *km << " km from " << c.prefecture;
  }
  // Amami belongs to Kagoshima alone: Okinawa's nearest land is over 100 km away.
  EXPECT_GT(distance_km(code_of("沖縄県"), 28.38, 129.49).value_or(0), 100.0);
}

}  // namespace
}  // namespace tesk_core::prefecture
