#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "support_tables.hpp"
#include "tesk_travel/table.hpp"

namespace tesk_travel {
namespace {

constexpr double kNotANumber = std::numeric_limits<double>::quiet_NaN();
using testing_support::grid_2x3;

struct TimeCase {
  bool is_s;
  double depth_km;
  double distance_km;
  std::optional<double> expected;
};

void expect_times(const TravelTable& t, std::initializer_list<TimeCase> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.is_s ? "S" : "P") << " depth " << c.depth_km << " distance "
                                      << c.distance_km);
    const auto got = t.travel_time(c.is_s, c.depth_km, c.distance_km);
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (c.expected) {
      EXPECT_NEAR(*got, *c.expected, 1e-12);
    }
  }
}

TEST(TravelTime, BilinearWithClampedDepthsAndFirstColumn) {
  expect_times(grid_2x3(), {
                               {false, 5, 50, 6.0},     // inside: 5 on row 0, 7 on row 1
                               {true, 5, 50, 12.0},     // S is its own grid
                               {false, 0, 100, 10.0},   // a node
                               {false, 10, 200, 22.0},  // the last node
                               {false, -3, 150, 15.0},  // above the first depth: row 0 alone
                               {false, 700, 150, 17.0}, // below the last depth: row 1 alone
                               {false, 5, -10, 1.0},    // before the first distance: column 0
                               {false, 0, 200 + 5e-7, 20.0},
                               {false, 0, 200.001, std::nullopt},
                               {true, 5, 1e9, std::nullopt},
                               {false, kNotANumber, 50, std::nullopt},
                               {false, 5, kNotANumber, std::nullopt},
                           });
}

TEST(TravelTime, SinglePointAnswersUpToItsDistance) {
  TravelTable t;
  t.depths_km = {10};
  t.distances_km = {50};
  t.p_times_s = {{8}};
  t.s_times_s = {{14}};
  expect_times(t, {
                      {false, 0, 0, 8.0},
                      {true, 600, 49, 14.0},
                      {false, 10, 50 + 1e-6, 8.0},
                      {false, 10, 50.01, std::nullopt},
                  });
}

TEST(TravelTime, TinySpansDoNotDivide) {
  TravelTable t;
  t.depths_km = {0, 1e-10};
  t.distances_km = {0, 1e-10, 100};
  t.p_times_s = {{1, 2, 3}, {5, 6, 7}};
  t.s_times_s = t.p_times_s;
  // Both spans are below 1e-9: the lower node's value is used.
  expect_times(t, {{false, 5e-11, 5e-11, 1.0}});
}

TEST(DistanceForTime, InvertsTheRowOfTheNextLowerDepth) {
  const TravelTable t = grid_2x3();
  struct Case {
    bool is_s;
    double depth_km;
    double elapsed_s;
    std::optional<double> expected;
  } const cases[] = {
      {false, 0, 5, 50.0},
      {false, 5, 5, 50.0},    // depth 5 uses row 0 alone, not a blend with row 1
      {false, 10, 17, 150.0},
      {false, 700, 17, 150.0},
      {true, 0, 30, 150.0},
      {false, 0, 0, 0.0},     // at the first arrival
      {false, 10, 1, 0.0},    // before it: the first distance
      {false, 0, -5, 0.0},
      {false, 0, 20, 200.0},
      {false, 0, 20.5, std::nullopt},  // beyond the table
      {false, kNotANumber, 5, std::nullopt},
      {false, 0, kNotANumber, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.is_s ? "S" : "P") << " depth " << c.depth_km << " t " << c.elapsed_s);
    const auto got = t.distance_for_time(c.is_s, c.depth_km, c.elapsed_s);
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (c.expected) {
      EXPECT_NEAR(*got, *c.expected, 1e-12);
    }
  }

  TravelTable flat = grid_2x3();
  flat.p_times_s[0] = {0, 1e-10, 20};
  EXPECT_EQ(flat.distance_for_time(false, 0, 5e-11), 0.0);  // equal times: the lower node
}

TEST(RaggedTable, PointsWithoutCellsHaveNoAnswer) {
  TravelTable t = grid_2x3();
  t.p_times_s[1] = {2, 12};        // a short row
  t.s_times_s = {{0, 20, 40, 60}};  // one row only, longer than the distance axis
  t.depths_km.push_back(20);        // an axis entry with no row at all

  EXPECT_EQ(t.travel_time(false, 5, 50), 6.0);
  EXPECT_EQ(t.travel_time(false, 5, 150), std::nullopt);
  EXPECT_EQ(t.travel_time(true, 5, 50), std::nullopt);
  EXPECT_EQ(t.travel_time(true, 0, 150), 30.0);
  EXPECT_EQ(t.travel_time(false, 30, 50), std::nullopt);

  EXPECT_EQ(t.distance_for_time(false, 15, 7), 50.0);  // row 1, the short one
  EXPECT_EQ(t.distance_for_time(false, 15, 15), std::nullopt);
  EXPECT_EQ(t.distance_for_time(true, 0, 50), std::nullopt);  // the extra cell has no distance
  EXPECT_EQ(t.distance_for_time(true, 15, 1), std::nullopt);
  EXPECT_EQ(t.distance_for_time(false, 25, 1), std::nullopt);

  TravelTable empty;
  EXPECT_EQ(empty.travel_time(false, 0, 0), std::nullopt);
  EXPECT_EQ(empty.distance_for_time(false, 0, 0), std::nullopt);
}

}  // namespace
}  // namespace tesk_travel
