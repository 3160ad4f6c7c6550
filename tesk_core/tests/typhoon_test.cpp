#include "tesk_core/typhoon.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tesk_util/geo.hpp"

namespace {

using namespace tesk_core;

TEST(TyphoonGrade, NamesThenPower) {
  struct Case {
    std::string grade;
    int power;
    int level;
  };
  const std::vector<Case> cases = {
      {"超强台风", 5, 0},        {"(超强台风)", 5, 0},      {"强台风", 20, 1},
      {"台风", 0, 2},            {"（强热带风暴）", 0, 3},  {"强热带(风暴)", 0, 3},  // brackets split a name
      {"热带风暴", 16, 4},       {"热带低压", 16, 5},        {"Typhoon", 12, 2},
      {"", 16, 0},               {"", 15, 1},                {"", 14, 1},           {"", 13, 2},
      {"", 12, 2},               {"", 11, 3},                {"", 10, 3},           {"", 9, 4},
      {"", 8, 4},                {"", 7, 5},                 {"", -3, 5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(typhoon_grade_level(c.grade, c.power), c.level) << c.grade << " " << c.power;
  }
  EXPECT_EQ(typhoon_color_rgb("Typhoon", 12), (Rgb{255, 68, 0}));
  EXPECT_EQ(typhoon_color_rgb("超强台风", 0), (Rgb{204, 0, 204}));
  EXPECT_EQ(typhoon_color_rgb("", 7), (Rgb{51, 153, 255}));
}

TEST(TyphoonGrade, ForecastAgencyColours) {
  EXPECT_EQ(typhoon_forecast_agency_rgb(" 中国台湾 "), (Rgb{0, 170, 255}));
  EXPECT_EQ(typhoon_forecast_agency_rgb("台湾"), (Rgb{0, 170, 255}));
  EXPECT_EQ(typhoon_forecast_agency_rgb("香港"), (Rgb{255, 221, 0}));
  EXPECT_EQ(typhoon_forecast_agency_rgb("中国香港"), (Rgb{255, 221, 0}));
  EXPECT_EQ(typhoon_forecast_agency_rgb("日本"), (Rgb{255, 102, 0}));
  EXPECT_EQ(typhoon_forecast_agency_rgb("美国"), (Rgb{68, 221, 68}));
  EXPECT_EQ(typhoon_forecast_agency_rgb("中国"), (Rgb{204, 0, 204}));
  EXPECT_EQ(typhoon_forecast_agency_rgb(""), (Rgb{204, 0, 204}));
}

TyphoonInfo typhoon(std::string id, double lon, double lat) {
  TyphoonInfo t;
  t.id = std::move(id);
  t.name = "name";
  t.grade = "台风";
  t.lon = lon;
  t.lat = lat;
  t.power = 12;
  TyphoonTrackPoint p;
  p.time = "2025-09-01 08:00";
  p.grade = "台风";
  p.lon = lon;
  p.lat = lat;
  p.power = 12;
  t.points.push_back(p);
  return t;
}

TEST(TyphoonFingerprint, OrderFreeAndSensitiveToChanges) {
  const std::vector<TyphoonInfo> a = {typhoon("2511", 130.5, 20.25), typhoon("2512", 140.0, 25.0)};
  const std::vector<TyphoonInfo> b = {a[1], a[0]};
  const std::string fp = typhoon_data_fingerprint(a);
  EXPECT_EQ(typhoon_data_fingerprint(b), fp);
  EXPECT_EQ(fp, "2511|1|2025-09-01 08:00|130.5|20.25|12|台风;2512|1|2025-09-01 08:00|140|25|12|台风");
  EXPECT_EQ(typhoon_data_fingerprint({}), "");

  auto changed = [&](auto mutate) {
    std::vector<TyphoonInfo> c = a;
    mutate(c);
    return typhoon_data_fingerprint(c) != fp;
  };
  EXPECT_TRUE(changed([](auto& c) { c[0].points.push_back(c[0].points.back()); }));
  EXPECT_TRUE(changed([](auto& c) { c[0].points.back().lon += 0.1; }));
  EXPECT_TRUE(changed([](auto& c) { c[1].points.back().grade = "强台风"; }));
  EXPECT_TRUE(changed([](auto& c) { c[1].points.back().power = 14; }));
  EXPECT_TRUE(changed([](auto& c) { c.pop_back(); }));
  // Values the fingerprint does not follow.
  EXPECT_FALSE(changed([](auto& c) { c[0].name = "other"; }));
  EXPECT_FALSE(changed([](auto& c) { c[0].lon = 0; }));  // the track point's position counts

  // Without track points the typhoon's own values stand in.
  TyphoonInfo bare = typhoon("2513", 150.0, 30.0);
  bare.points.clear();
  EXPECT_EQ(typhoon_data_fingerprint(std::vector{bare}), "2513|0||150|30|12|台风");
}

TEST(TyphoonFocus, FramesEveryPositionedTyphoon) {
  EXPECT_EQ(typhoon_focus_lonlat_radius({}), std::nullopt);
  std::vector<TyphoonInfo> list = {typhoon("a", 0.0, 0.005)};
  EXPECT_EQ(typhoon_focus_lonlat_radius(list), std::nullopt);

  list = {typhoon("a", 130.0, 20.0)};
  EXPECT_EQ(typhoon_focus_lonlat_radius(list), (TyphoonFocus{130.0, 20.0, 250.0}));

  list.push_back(typhoon("b", 140.0, 30.0));
  list.push_back(typhoon("c", 0.0, 0.0));  // not considered for the mean
  list[0].points.back().radius7 = TyphoonQuadrants{300, 280, 200, 320};
  list[0].points.back().radius10 = TyphoonQuadrants{120, 100, 90, 110};
  list[1].points.back().radius12 =
      TyphoonQuadrants{std::numeric_limits<double>::quiet_NaN(), 60, 50, 70};
  list[2].points.back().radius7 = TyphoonQuadrants{900, 900, 900, 900};
  // An earlier track point's radii do not count.
  list[1].points.insert(list[1].points.begin(), list[1].points.back());
  list[1].points.front().radius7 = TyphoonQuadrants{800, 800, 800, 800};
  // Typhoon a's 320 km reach beyond its distance from the mean; b's earlier
  // 800 km and c's 900 km would reach farther.
  const auto framed = typhoon_focus_lonlat_radius(list);
  ASSERT_TRUE(framed);
  EXPECT_EQ(framed->lon, 135.0);
  EXPECT_EQ(framed->lat, 25.0);
  EXPECT_NEAR(framed->radius_km, tesk_util::haversine_km(135.0, 25.0, 130.0, 20.0) + 320.0, 1e-9);

  // A typhoon with a broken coordinate must not drag the frame into NaN or
  // infinity; the others are still framed.
  list = {typhoon("a", 130.0, 20.0), typhoon("b", std::numeric_limits<double>::quiet_NaN(), 25.0),
          typhoon("c", 140.0, std::numeric_limits<double>::infinity())};
  EXPECT_EQ(typhoon_focus_lonlat_radius(list), (TyphoonFocus{130.0, 20.0, 250.0}));
  list.erase(list.begin());
  EXPECT_EQ(typhoon_focus_lonlat_radius(list), std::nullopt);

  // Radii that are all zero, negative or NaN fall back to 250 km.
  list = {typhoon("a", 130.0, 20.0)};
  list[0].points.back().radius7 = TyphoonQuadrants{-5, 0, std::numeric_limits<double>::quiet_NaN(), 0};
  EXPECT_EQ(typhoon_focus_lonlat_radius(list), (TyphoonFocus{130.0, 20.0, 250.0}));
}

// The frame is centred on the mean position, so its radius must reach every
// typhoon it is meant to show, wind circle included, however far apart they
// are; the wind radii (or 250 km) remain the least it covers.
TEST(TyphoonFocus, RadiusReachesEveryTyphoonFromTheMean) {
  const auto with_wind = [](TyphoonInfo t, double km) {
    t.points.back().radius7 = TyphoonQuadrants{km, km, km, km};
    return t;
  };
  struct Case {
    const char* name;
    std::vector<TyphoonInfo> list;
    double at_least_km;  // the wind radius (or 250 km) alone
  };
  const std::vector<Case> cases = {
      // Far apart across the South China Sea and the Pacific.
      {"two far apart", {typhoon("巴威", 147.1, 21.3), typhoon("美莎克", 108.8, 16.7)}, 250.0},
      {"far apart with wind", {with_wind(typhoon("a", 147.1, 21.3), 400.0), with_wind(typhoon("b", 108.8, 16.7), 120.0)},
       400.0},
      {"near each other", {typhoon("a", 130.0, 20.0), with_wind(typhoon("b", 130.5, 20.0), 300.0)}, 300.0},
      {"three in a row", {typhoon("a", 120.0, 15.0), typhoon("b", 130.0, 15.0), typhoon("c", 160.0, 15.0)}, 250.0},
      // Only positioned typhoons are framed: the one at 0/0 is no target.
      {"one unpositioned", {typhoon("a", 130.0, 20.0), typhoon("b", 0.0, 0.0), typhoon("c", 140.0, 30.0)}, 250.0},
  };
  for (const Case& c : cases) {
    const auto focus = typhoon_focus_lonlat_radius(c.list);
    ASSERT_TRUE(focus) << c.name;
    EXPECT_GE(focus->radius_km, c.at_least_km) << c.name;
    double farthest = 0.0;
    for (const TyphoonInfo& t : c.list) {
      if (t.lon == 0.0 && t.lat == 0.0) continue;
      double wind = 0.0;
      if (const auto& q = t.points.back().radius7) wind = q->ne;
      const double reach = tesk_util::haversine_km(focus->lon, focus->lat, t.lon, t.lat) + wind;
      EXPECT_GE(focus->radius_km, reach - 1e-6) << c.name << ": " << t.id;
      farthest = std::max(farthest, reach);
    }
    // No wider than the farthest typhoon needs (or the least above).
    EXPECT_LE(focus->radius_km, std::max(farthest, c.at_least_km) + 1e-6) << c.name;
  }
}

// Typhoons on both sides of 180° are framed across the antimeridian, not
// across the whole world from a mean near 0°; the radius still reaches each.
TEST(TyphoonFocus, MeanAcrossTheAntimeridian) {
  struct Case {
    const char* name;
    std::vector<TyphoonInfo> list;
    double lon;
    double lat;
  };
  const std::vector<Case> cases = {
      {"179°E and 179°W", {typhoon("a", 179.0, 20.0), typhoon("b", -179.0, 22.0)}, 180.0, 21.0},
      {"unequally far", {typhoon("a", 178.0, 20.0), typhoon("b", -176.0, 20.0)}, -179.0, 20.0},
      {"two east, one west", {typhoon("a", 170.0, 15.0), typhoon("b", 175.0, 15.0), typhoon("c", -170.0, 15.0)},
       (170.0 + 175.0 + 190.0) / 3.0, 15.0},
      // Closer across the Pacific than across the rest of the world.
      {"off Japan and off Mexico", {typhoon("a", 140.0, 25.0), typhoon("b", -110.0, 15.0)}, -165.0, 20.0},
      // Both on one side: the plain mean.
      {"both east", {typhoon("a", 120.0, 15.0), typhoon("b", 170.0, 25.0)}, 145.0, 20.0},
      {"both west", {typhoon("a", -150.0, 15.0), typhoon("b", -120.0, 25.0)}, -135.0, 20.0},
      {"one at 180°", {typhoon("a", 180.0, 20.0), typhoon("b", -178.0, 20.0)}, -179.0, 20.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto focus = typhoon_focus_lonlat_radius(c.list);
    ASSERT_TRUE(focus);
    EXPECT_GT(focus->lon, -180.0);
    EXPECT_LE(focus->lon, 180.0);
    EXPECT_NEAR(focus->lon, c.lon, 1e-9);
    EXPECT_NEAR(focus->lat, c.lat, 1e-9);
    double farthest = 0.0;
    for (const TyphoonInfo& t : c.list) {
      const double d = tesk_util::haversine_km(focus->lon, focus->lat, t.lon, t.lat);
      EXPECT_GE(focus->radius_km, d - 1e-6) << t.id;
      farthest = std::max(farthest, d);
    }
    EXPECT_LE(focus->radius_km, std::max(farthest, 250.0) + 1e-6);
  }
}

TEST(TyphoonQuadrantsFromPipe, ReadsOneOrFourRadii) {
  struct Case {
    std::string text;
    std::optional<TyphoonQuadrants> want;
  };
  const std::vector<Case> cases = {
      {"120", TyphoonQuadrants{120, 120, 120, 120}},
      {" +120.5 ", TyphoonQuadrants{120.5, 120.5, 120.5, 120.5}},
      {"0", std::nullopt},
      {"-5", std::nullopt},
      {"abc", std::nullopt},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"nan", std::nullopt},
      {"100|", TyphoonQuadrants{100, 0, 0, 0}},
      {"|100", TyphoonQuadrants{0, 100, 0, 0}},
      {"-1|-2", std::nullopt},
      {"0|0|0|0", std::nullopt},
      {" 80 | 60 | 40 | 50 | 9 ", TyphoonQuadrants{80, 60, 40, 50}},
      {"80|x|-3|50", TyphoonQuadrants{80, 0, 0, 50}},
      {"80|nan|40|50", std::nullopt},
      {"|||", std::nullopt},
      {"1|2|3", TyphoonQuadrants{1, 2, 3, 0}},
      {"0|0|0|0|500", std::nullopt},  // parts after the fourth are ignored
      // A radius without bound would frame and draw an endless circle.
      {"inf", std::nullopt},
      {"1e400", std::nullopt},
      {"80|inf|40|50", std::nullopt},
      {"80|60|40|-inf", TyphoonQuadrants{80, 60, 40, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(TyphoonQuadrants::from_pipe(c.text), c.want) << "'" << c.text << "'";
}

}  // namespace
