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

}  // namespace
}  // namespace tesk_core::prefecture
