/*
 * Checks the order in which sources answer, the constant-speed geometry, the mapping from names to
 * files and the handling of load errors. Engines for the lookup tests are built directly as
 * aggregates, so no files are involved; the path and loading tests write small files into a
 * scratch folder. Expected values are mostly written as the formula that yields them, which shows
 * which source must have answered.
 */
#include "tesk_travel/engine.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "support_tables.hpp"
#include "tesk_util/geo.hpp"

namespace tesk_travel {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
using testing_support::grid_2x3;
using testing_support::one_point_json;
using testing_support::ScratchDir;

// Surface source, 0..1000 km, 10 km/s for P and 5 km/s for S.
TravelTable wide_table() {
  // With a single depth row every depth clamps to it, so only distance affects the result.
  TravelTable t;
  t.depths_km = {0};
  t.distances_km = {0, 1000};
  t.p_times_s = {{0, 100}};
  t.s_times_s = {{0, 200}};
  return t;
}

TEST(TravelEngine, AsksPrimaryThenSecondaryThenStraightLine) {
  TravelEngine e{grid_2x3(), wide_table(), true};
  EXPECT_EQ(e.travel_time(false, 0, 100), 10.0);  // primary
  EXPECT_EQ(e.travel_time(false, 0, 500), 50.0);  // beyond the primary
  EXPECT_EQ(e.travel_time(true, 0, 500), 100.0);
  // 2000 km is past the last column of both tables, leaving the constant speeds.
  EXPECT_DOUBLE_EQ(e.travel_time(false, 30, 2000), std::hypot(30.0, 2000.0) / 7.0);
  EXPECT_DOUBLE_EQ(e.travel_time(true, 30, 2000), std::hypot(30.0, 2000.0) / 5.0);

  EXPECT_EQ(e.surface_distance_for_elapsed(false, 0, 5), 50.0);
  // 60 s lies within the second table's 100 s P row: 1000 * 60 / 100 = 600 km.
  EXPECT_EQ(e.surface_distance_for_elapsed(false, 0, 60), 600.0);
  // 200 s exceeds both P rows, so the radius is 7 * 200 km with no depth to subtract.
  EXPECT_EQ(e.surface_distance_for_elapsed(false, 0, 200), 1400.0);

  e.linear_fallback = false;
  EXPECT_EQ(e.travel_time(false, 0, 2000), kInf);
  EXPECT_EQ(e.surface_distance_for_elapsed(false, 0, 200), 0.0);

  // Without the second table, a question the primary cannot answer ends at the default: infinity
  // for a time, 0 for a radius.
  e.secondary.reset();
  EXPECT_EQ(e.travel_time(false, 0, 500), kInf);
  EXPECT_EQ(e.surface_distance_for_elapsed(true, 0, 60), 0.0);
}

TEST(TravelEngine, StraightLineRadiusStartsWhenTheFrontReachesTheSurface) {
  // A default table has empty axes, so its lookups have no answer and the constant-speed branch is
  // exercised alone.
  const TravelEngine e{TravelTable{}, std::nullopt, true};
  struct Case {
    double elapsed_s;
    // S covers 5 km each second from 10 km down: at 2 s it has gone exactly 10 km, which still
    // counts as radius 0, and at 3 s it has gone 15 km.
    double expected_km;
  } const cases[] = {{-1, 0}, {0, 0}, {1, 0}, {2, 0}, {3, std::sqrt(225.0 - 100.0)}, {10, std::sqrt(2500.0 - 100.0)}};
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(e.surface_distance_for_elapsed(true, 10, c.elapsed_s), c.expected_km) << c.elapsed_s;
  }
  EXPECT_DOUBLE_EQ(e.surface_distance_for_elapsed(false, 10, 2), 14.0 > 10.0 ? std::sqrt(196.0 - 100.0) : 0.0);
  EXPECT_DOUBLE_EQ(e.surface_distance_for_elapsed(true, -5, 2), 10.0);  // negative depth counts as 0
  // NaN passes through std::max here, and the comparison with depth is then false.
  EXPECT_EQ(e.surface_distance_for_elapsed(true, 10, kNaN), 0.0);
}

TEST(TravelEngine, StillSpreadingCompares) {
  // With no source at all the radius is 0, so the answer depends only on whether the limit is
  // above 0; the comparison is strict, so a limit of 0 is false.
  const TravelEngine nothing{TravelTable{}, std::nullopt, false};
  EXPECT_TRUE(s_wave_still_spreading_to(nothing, 10, 100, 1e-3));
  EXPECT_TRUE(s_wave_still_spreading_to(nothing, 10, 100, 1e6));
  EXPECT_FALSE(s_wave_still_spreading_to(nothing, 10, 100, 0));
  EXPECT_FALSE(s_wave_still_spreading_to(nothing, 10, 100, kNaN));

  const TravelEngine line{TravelTable{}, std::nullopt, true};
  EXPECT_TRUE(s_wave_still_spreading_to(line, 10, 3, 11.2));   // radius sqrt(125) = 11.18
  EXPECT_FALSE(s_wave_still_spreading_to(line, 10, 3, 11.1));
}

TEST(TravelEngine, EtaToSiteUsesTheGreatCircleDistance) {
  const double d = tesk_util::haversine_km(135, 35, 139.7, 35.7);
  // Pins the distance helper first, including its longitude-first arguments, because the
  // expectations below are computed from its result.
  ASSERT_NEAR(d, 433.3, 0.1);
  const TravelEngine line{TravelTable{}, std::nullopt, true};
  EXPECT_DOUBLE_EQ(line.eta_s_to_site(135, 35, 10, 139.7, 35.7), std::hypot(10.0, d) / 5.0);

  const TravelEngine table{wide_table(), std::nullopt, false};
  // The table's S row runs at 0.2 s per km, hence d / 5.
  EXPECT_DOUBLE_EQ(table.eta_s_to_site(135, 35, 0, 139.7, 35.7), d / 5.0);
  EXPECT_EQ(table.eta_s_to_site(135, 35, 0, -45, -35), kInf);  // antipode: beyond every table
}

TEST(ResolveTablePath, TriesBaseThenStubThenKey) {
  ScratchDir dir;
  const auto& p = dir.path();
  struct Case {
    std::vector<std::string> files;
    std::string name;
    // File name expected inside the scratch folder. For the third candidate, "AK135.JSON" becomes
    // the key "ak135.json", and adding ".json" gives "ak135.json.json".
    std::string expected;
  } const cases[] = {
      {{}, " AK135.JSON ", "ak135.json"},  // nothing exists: the first candidate
      {{"ak135.json", "ak135_stub.json"}, " AK135.JSON ", "ak135.json"},
      {{"ak135_stub.json"}, "\tAK135.JSON\u3000", "ak135_stub.json"},
      {{"ak135.json.json"}, "AK135.JSON", "ak135.json.json"},  // the key form keeps its ".json"
      {{"jma2001_stub.json"}, "JMA2001", "jma2001_stub.json"},
      {{}, "jma2001_stub.json", "jma2001.json"},
      {{"jma2001_stub.json.json"}, "jma2001_stub.json", "jma2001_stub.json.json"},
      {{"a_b.json"}, "a_stub_b_stub", "a_b.json"},
      {{"json.json"}, "JSON", "json.json"},  // "json" is no longer than 4 bytes: kept whole
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Files left from the previous case could win the lookup, so each case starts with an empty
    // folder.
    std::filesystem::remove_all(p);
    std::filesystem::create_directories(p);
    // The content is irrelevant, since resolving a path checks only that the file exists.
    for (const auto& f : c.files) dir.write(f, "{}");
    EXPECT_EQ(resolve_table_path(p, c.name), p / c.expected);
  }

  // A folder named like a table is not a table.
  std::filesystem::remove_all(p);
  // The first candidate exists but is a directory, so the search must move on to the stub file.
  std::filesystem::create_directories(p / "ak135.json");
  dir.write("ak135_stub.json", "{}");
  EXPECT_EQ(resolve_table_path(p, "ak135"), p / "ak135_stub.json");
}

TEST(LoadNamed, PrimaryErrorsCountSecondaryErrorsAreDropped) {
  ScratchDir dir;
  dir.write("travel/main.json", one_point_json(3));
  dir.write("travel/backup.json", one_point_json(4, "backup"));
  dir.write("travel/broken.json", "{");
  const auto travel = dir.path() / "travel";

  // Mixed case, padding and a ".json" ending are all normalised before the lookup.
  auto both = TravelEngine::load_named(travel, " MAIN ", "backup.json", true);
  ASSERT_TRUE(both.has_value()) << both.error().display();
  EXPECT_EQ(both->primary.p_times_s[0][0], 3.0);
  ASSERT_TRUE(both->secondary.has_value());
  EXPECT_EQ(both->secondary->name, "backup");
  EXPECT_TRUE(both->linear_fallback);

  // Covers a file that fails to parse and names with no file behind them; none of these may fail
  // the load.
  for (const char* secondary : {"broken", "absent", ""}) {
    auto e = TravelEngine::load_named(travel, "main", secondary, false);
    ASSERT_TRUE(e.has_value()) << secondary;
    EXPECT_FALSE(e->secondary.has_value()) << secondary;
    EXPECT_FALSE(e->linear_fallback);
  }

  auto absent = TravelEngine::load_named(travel, "absent", "backup", true);
  ASSERT_FALSE(absent.has_value());
  // The wording comes from the system's error table, so this expectation depends on the platform's
  // message text.
  EXPECT_EQ(absent.error().display(), "io: No such file or directory");
  auto broken = TravelEngine::load_named(travel, "broken", "backup", true);
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().kind, TravelError::Kind::Json);
}

TEST(LoadNamed, RefusesNamesThatLeaveTheFolder) {
  ScratchDir dir;
  dir.write("travel/main.json", one_point_json(3));
  // These targets really exist, so a failure below comes from the refusal and not from a missing
  // file.
  dir.write("outside.json", one_point_json(9, "outside"));
  dir.write("travel/sub/inner.json", one_point_json(9, "inner"));
  const auto travel = dir.path() / "travel";

  // The explicit length of 7 keeps the NUL and what follows it; without it the string would stop
  // at "main".
  const std::string names[] = {"../outside", "..", "sub/inner", "sub\\inner", (dir.path() / "outside").string(),
                               std::string("main\0/x", 7), "a..b"};
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(is_safe_table_name(name));
    auto refused = TravelEngine::load_named(travel, name, "main", true);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, TravelError::Kind::Io);
    // A missing file has the same Io kind, so the message text is what identifies a refusal.
    EXPECT_NE(refused.error().display().find("已拒绝"), std::string::npos);

    // The same name as the secondary must not fail the load; the engine just has no second table.
    auto no_secondary = TravelEngine::load_named(travel, "main", name, true);
    ASSERT_TRUE(no_secondary.has_value());
    EXPECT_FALSE(no_secondary->secondary.has_value());
  }
  // A single dot and surrounding spaces are allowed.
  EXPECT_TRUE(is_safe_table_name("jma2001_stub.json"));
  EXPECT_TRUE(is_safe_table_name(" AK135 "));
}

}  // namespace
}  // namespace tesk_travel
