/*
 * Checks how a position and a feed's own text become a place name. `fix_place_in` is exercised on
 * small hand-built `FeGeo` values, going from the grid to the region boxes and then to the feed
 * text. The two parsers are tested on their own, and `load_from_dir` with temporary folders,
 * including what it logs. Loading replaces data shared by the whole process, which `fix_place`
 * then reads, so tests that load end by pointing it at a missing folder or leave only failed loads
 * behind. The last test runs the shipped grid against known places.
 */
#include "tesk_net/place.hpp"

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/log_capture.hpp"

using tesk_net::place::FeGeo;
using tesk_net::place::FeRegion;
using tesk_net::place::fix_place_in;
using tesk_net::place::parse_fe_txt;
using tesk_net::place::parse_region_file;

namespace {

// A 180 x 360 grid whose every cell holds `fill`, with names "N1".."N<names>".
FeGeo uniform_geo(std::int32_t fill, int names) {
  // A cell holds a name's number counted from 1, so 1 means `names[0]`. The names carry blanks on
  // both sides, and a result of "N1" therefore also shows that grid names are trimmed.
  FeGeo g;
  g.grid.assign(180, std::vector<std::int32_t>(360, fill));
  for (int i = 1; i <= names; ++i) g.names.push_back(fmt::format(" N{} ", i));
  return g;
}

// Row r holds r + 1 and r + 2, so row 0 is [1, 2] and row 100 is [101, 102]. Passing 179 rows or
// no names gives a text that `parse_fe_txt` refuses.
std::string fe_text(int rows, bool with_names) {
  std::string s = "const feNumbers = [\n";
  for (int r = 0; r < rows; ++r) s += fmt::format("  [{}, {}],\n", r + 1, r + 2);
  s += "];\nconst feNames = [";
  if (with_names) s += "\"a\", \"\", \"c\"";
  s += "];\n";
  return s;
}

}  // namespace

// The grid answers "N1" everywhere, so any other result shows that the lookup was skipped. The
// feed text is trimmed, including the ideographic space U+3000, and a blank text becomes 未知地区.
TEST(FixPlace, AgenciesWithTheirOwnPlaceTextSkipTheLookup) {
  FeGeo g = uniform_geo(1, 1);
  for (const char* source : {"wolfx-jma", "p2pquake", "fssn", "cenc", "CEA", "cea_pr:四川",
                             "cea-anything", "cea:x", "Beijing", "hko"}) {
    EXPECT_EQ(fix_place_in(g, source, "  石川県能登地方 ", 37.0, 137.0), "石川県能登地方") << source;
    EXPECT_EQ(fix_place_in(g, source, " \u3000", 37.0, 137.0), "未知地区") << source;
  }
  // Near misses that must still be looked up: "wolfx-cea" is not "cea", and "ceapr" has no
  // separator after "cea".
  for (const char* source : {"wolfx-cea", "wolfx-cea-pr:四川", "kma", "usgs", "gq", "ceapr"}) {
    EXPECT_EQ(fix_place_in(g, source, "feed text", 37.0, 137.0), "N1") << source;
  }
}

TEST(FixPlace, PositionGateAndNonFiniteCoordinates) {
  FeGeo g = uniform_geo(1, 1);
  EXPECT_EQ(fix_place_in(g, "usgs", " off Chile ", 0.0, 1e-10), "off Chile");
  EXPECT_EQ(fix_place_in(g, "usgs", "", 0.0, 0.0), "未知地区");
  EXPECT_EQ(fix_place_in(g, "usgs", "x", 0.0, 0.5), "N1");
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(fix_place_in(g, "usgs", "x", nan, 10.0), "x");
  EXPECT_EQ(fix_place_in(g, "usgs", "", 10.0, nan), "未知地区");
  EXPECT_EQ(fix_place_in(g, "usgs", "x", inf, 10.0), "x");
}

// The expected cells follow row = floor(lat) + 90 and column = floor(lon) + 180, clamped to the
// grid: 89.5, 179.9 is row 179, column 359. The floor has to come first. In floating point -1e-17
// + 180 rounds to 180, which would give column 180, whereas floor(-1e-17) + 180 is 179.
TEST(FixPlace, GridEdgesClampToTheOuterCells) {
  FeGeo g;
  g.grid.assign(180, std::vector<std::int32_t>(360, 0));
  g.grid[179][359] = 1;
  g.grid[0][0] = 2;
  g.grid[179][0] = 3;
  g.grid[90][180] = 4;
  g.grid[0][179] = 5;
  g.names = {"NE corner", "SW corner", "NW corner", "centre", "south pole, west of 0"};
  struct Case {
    double lat, lon;
    const char* want;
  };
  const Case cases[] = {
      {90, 180, "NE corner"},    {95, 200, "NE corner"},  {89.5, 179.9, "NE corner"},
      {-90, -180, "SW corner"},  {-95, -179.5, "SW corner"}, {90, -180, "NW corner"},
      {0.5, 0.5, "centre"},      {0.99, 0.99, "centre"},  {1.0, 0.5, "fallback"},
      // Just below a whole degree still belongs to the cell below it.
      {89.99999999999999, 179.99999999999997, "NE corner"},
      {0.9999999999999999, 0.9999999999999999, "centre"},
      {-89.5, -1e-17, "south pole, west of 0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fix_place_in(g, "usgs", "fallback", c.lat, c.lon), c.want) << c.lat << "," << c.lon;
  }
}

TEST(FixPlace, UnusableCellsFallThroughToRegions) {
  // There are two names, so 0, -1 and 3 are all outside the usable numbers. The position 10.5,
  // 20.5 falls in row 100, column 200, the one cell being changed, and inside the box.
  FeGeo g = uniform_geo(0, 2);
  g.regions = {{"box", 9.0, 11.0, 19.0, 21.0}};
  for (std::int32_t cell : {0, -1, 3}) {
    g.grid[100][200] = cell;
    EXPECT_EQ(fix_place_in(g, "usgs", "x", 10.5, 20.5), "box") << cell;
  }
  g.grid[100][200] = 1;
  // A valid number that leads to a blank name is no answer either; the regions are asked next.
  g.names[0] = " \u3000 ";
  EXPECT_EQ(fix_place_in(g, "usgs", "x", 10.5, 20.5), "box");
  g.grid[100].resize(100);  // column beyond the row
  // The name is made usable again, so that the shortened row is the only reason left for reaching
  // the box.
  g.names[0] = "one";
  EXPECT_EQ(fix_place_in(g, "usgs", "x", 10.5, 20.5), "box");
}

TEST(FixPlace, RegionPassesPreferSmallBoxes) {
  FeGeo g;  // no grid at all
  // Every box holds the point 1, 1. The smallest area wins (4 against 6), and the earlier of two
  // equal boxes is taken.
  g.regions = {{"six", 0, 2, 0, 3}, {"four", 0, 2, 0, 2}, {"four again", 0, 2, 0, 2}};
  EXPECT_EQ(fix_place_in(g, "usgs", "x", 1, 1), "four");
  // Size decides, not position in the list: the box of 8 beats the box of 50 in front of it.
  // Alone, the box of 50 still answers, but 9 x 9 = 81 is too large and the feed text is used
  // instead.
  g.regions = {{"fifty", 0, 5, 0, 10}, {"eight", 0, 2, 0, 4}};
  EXPECT_EQ(fix_place_in(g, "usgs", "x", 1, 1), "eight");
  g.regions = {{"fifty", 0, 5, 0, 10}};
  EXPECT_EQ(fix_place_in(g, "usgs", "x", 1, 1), "fifty");
  g.regions = {{"eighty-one", 0, 9, 0, 9}};
  EXPECT_EQ(fix_place_in(g, "usgs", "x", 1, 1), "x");
  // Region names are returned as written, unlike grid names and feed text. The point 1, 1 lies on
  // the corner of this box.
  g.regions = {{" untrimmed ", 0, 1, 0, 1}};
  EXPECT_EQ(fix_place_in(g, "usgs", "x", 1, 1), " untrimmed ");
  EXPECT_EQ(fix_place_in(g, "usgs", "x", 1.5, 1), "x");  // edges inclusive, outside excluded
}

TEST(ParseFeTxt, RowsCellsNamesAndThresholds) {
  EXPECT_FALSE(parse_fe_txt(fe_text(179, true)));
  EXPECT_FALSE(parse_fe_txt(fe_text(180, false)));
  // Repeated byte order marks at the start are skipped. The empty second name has to stay in the
  // list, or "c" would move from number 3 to number 2.
  auto ok = parse_fe_txt("\xEF\xBB\xBF\xEF\xBB\xBF" + fe_text(180, true));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->grid.size(), 180u);
  EXPECT_EQ(ok->names, (std::vector<std::string>{"a", "", "c"}));

  // Unreadable cells are left out, and a row with none left disappears: [a, b] has no numbers and
  // 99999999999 does not fit in 32 bits. The first row and the 179 rows of [7] make exactly the
  // 180 needed.
  std::string text = "const feNumbers = [ [ 1, x , +3,-2,, 4 ], [a, b], [99999999999]";
  for (int r = 0; r < 179; ++r) text += ",[7]";
  // Only names in closed double quotes count, so 'skip' and the unfinished "open" are passed over.
  text += "]; const feNames = [\"n1\", 'skip', \"n2\", \"open";
  auto parsed = parse_fe_txt(text);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->grid[0], (std::vector<std::int32_t>{1, 3, -2, 4}));
  EXPECT_EQ(parsed->grid[1], (std::vector<std::int32_t>{7}));
  EXPECT_EQ(parsed->grid.size(), 180u);
  EXPECT_EQ(parsed->names, (std::vector<std::string>{"n1", "n2"}));

  EXPECT_FALSE(parse_fe_txt("const feNames = [\"a\"]; const feNumbers = [[1]]"));
  EXPECT_FALSE(parse_fe_txt("const feNumbers = [1,2,3]; const feNames = [\"a\"]"));
}

// A region may be an object or an array in the order name, lat_min, lat_max, lon_min, lon_max, and
// the file itself may be an array holding the list. Unknown keys are ignored at both levels, but a
// missing, repeated or wrongly typed known key fails the whole file, even when other regions are
// good.
TEST(RegionFile, StrictShapeWithArrayForms) {
  std::string error;
  auto file = parse_region_file(
      R"({"regions":[{"name":"A","lat_min":1,"lat_max":2.5,"lon_min":-3,"lon_max":4,"extra":true},
                     ["B", 0, 1, 0, 1]], "other": 1})",
      &error);
  ASSERT_TRUE(file) << error;
  EXPECT_EQ(file->regions, (std::vector<FeRegion>{{"A", 1, 2.5, -3, 4}, {"B", 0, 1, 0, 1}}));
  auto as_array = parse_region_file(R"([[["C", 0, 1, 0, 1]]])", &error);
  ASSERT_TRUE(as_array) << error;
  EXPECT_EQ(as_array->regions.size(), 1u);
  EXPECT_TRUE(parse_region_file(R"({"regions": []})", &error));

  for (const char* bad : {
           R"({"regions":[{"name":"A","lat_min":1,"lat_max":2,"lon_min":3,"lon_max":4},
                          {"name":"B","lat_min":1,"lat_max":2,"lon_min":3}]})",
           R"({"regions":[{"name":"A","name":"B","lat_min":1,"lat_max":2,"lon_min":3,"lon_max":4}]})",
           R"({"regions":[],"regions":[]})",
           R"({"regions":[{"name":1,"lat_min":1,"lat_max":2,"lon_min":3,"lon_max":4}]})",
           R"({"regions":[{"name":"A","lat_min":"1","lat_max":2,"lon_min":3,"lon_max":4}]})",
           R"({"regions":{}})",
           R"({"regions":[]} x)",
           R"({})",
           "",
       }) {
    // Cleared each time, so that a message left by the previous case cannot satisfy the check
    // below.
    error.clear();
    EXPECT_FALSE(parse_region_file(bad, &error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

TEST(LoadFromDir, FilesLoadIndependently) {
  const auto dir = std::filesystem::temp_directory_path() / "quorvel_place_test";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  {
    // Each temporary stream closes at the end of its statement, so the text is on disk before
    // `load_from_dir` reads it.
    std::ofstream(dir / "fe_fix.txt") << fe_text(179, true);
    std::ofstream(dir / "fe_fix_region_data.json")
        << R"({"regions":[{"name":"box","lat_min":9,"lat_max":11,"lon_min":19,"lon_max":21}]})";
  }
  // The grid is one row short and is refused, yet the regions load and answer for 10, 20.
  tesk_net::place::load_from_dir(dir);
  EXPECT_EQ(tesk_net::place::fix_place("usgs", "x", 10, 20), "box");
  {
    std::ofstream(dir / "fe_fix.txt") << fe_text(180, true);
    // Now the grid is good and the regions are not valid UTF-8. The box from the first load must
    // be gone: a failed file leaves its part empty and does not keep the old data.
    std::ofstream(dir / "fe_fix_region_data.json") << "\xFF";
  }
  tesk_net::place::load_from_dir(dir);
  // Row 100 holds 101 in column 0 only; region numbers past the names fall back.
  EXPECT_EQ(tesk_net::place::fix_place("usgs", "x", 10, 20), "x");
  // Row 0, column 0 holds 1, the number of the first name.
  EXPECT_EQ(tesk_net::place::fix_place("usgs", "x", -89.5, -179.5), "a");
  tesk_net::place::load_from_dir(dir / "missing");
  EXPECT_EQ(tesk_net::place::fix_place("usgs", "", -89.5, -179.5), "未知地区");
  std::filesystem::remove_all(dir);
}

TEST(LoadFromDir, LogsEachProblemAndTheLoadedCounts) {
  const auto dir = std::filesystem::temp_directory_path() / "quorvel_place_log_test";
  std::filesystem::remove_all(dir);
  {
    // The capture is scoped to one load, so the line counts below do not include messages from
    // another step.
    tesk_test::LogCapture logs;
    tesk_net::place::load_from_dir(dir / "missing");
    const auto lines = logs.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(logs.matching({"warning", "未读取 fe_fix.txt", "path=", "error="}).size(), 1u);
    EXPECT_EQ(logs.matching({"warning", "未读取 fe_fix_region_data.json", "path=", "error="}).size(), 1u);
  }
  std::filesystem::create_directories(dir);
  {
    std::ofstream(dir / "fe_fix.txt") << fe_text(179, true);
    // The region lacks its bounds. The logged error has to name the missing field `lat_min`, so
    // that the file can be corrected from the log.
    std::ofstream(dir / "fe_fix_region_data.json") << R"({"regions":[{"name":"box"}]})";
  }
  {
    tesk_test::LogCapture logs;
    tesk_net::place::load_from_dir(dir);
    const auto lines = logs.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(logs.matching({"warning", "fe_fix.txt 无法解析", "path="}).size(), 1u);
    EXPECT_EQ(logs.matching({"warning", "fe_fix_region_data.json 无法解析", "path=", "error=", "lat_min"}).size(), 1u);
    EXPECT_FALSE(logs.contains("FE 地名格网已加载"));
  }
  {
    std::ofstream(dir / "fe_fix.txt") << fe_text(180, true);
    std::ofstream(dir / "fe_fix_region_data.json")
        << R"({"regions":[{"name":"box","lat_min":9,"lat_max":11,"lon_min":19,"lon_max":21}]})";
  }
  {
    tesk_test::LogCapture logs;
    tesk_net::place::load_from_dir(dir);
    // A clean load writes a single line with the counts. The three names include the empty one.
    ASSERT_EQ(logs.lines().size(), 1u);
    EXPECT_EQ(logs.matching({"info", "FE 地名格网已加载", "rows=180", "names=3", "regions=1"}).size(), 1u);
  }
  tesk_net::place::load_from_dir(dir / "missing");
  std::filesystem::remove_all(dir);
}

// A file that cannot be read is reported with the system's reason, whatever
// stands in its place; only text that was read can be unparseable.
TEST(LoadFromDir, AFileThatCannotBeReadGivesTheSystemsReason) {
  const auto dir = std::filesystem::temp_directory_path() / "quorvel_place_read_test";
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> make;
    std::string error;
  };
  const Case cases[] = {
      {"missing", [](const std::filesystem::path&) {}, "No such file or directory"},
      {"folder", [](const std::filesystem::path& p) { std::filesystem::create_directories(p / "inner"); },
       "Is a directory"},
      {"link to itself", [](const std::filesystem::path& p) { std::filesystem::create_symlink(p.filename(), p); },
       "Too many levels of symbolic links"},
      {"link to nothing", [](const std::filesystem::path& p) { std::filesystem::create_symlink("gone", p); },
       "No such file or directory"},
      {"not UTF-8", [](const std::filesystem::path& p) { std::ofstream(p) << "\xFF"; },
       "stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    c.make(dir / "fe_fix.txt");
    c.make(dir / "fe_fix_region_data.json");
    tesk_test::LogCapture logs;
    tesk_net::place::load_from_dir(dir);
    EXPECT_EQ(logs.lines().size(), 2u);
    for (const char* name : {"fe_fix.txt", "fe_fix_region_data.json"}) {
      const std::string path = "path=" + (dir / name).string();
      // Given as one string, so the message, path and reason must follow each other in exactly
      // this order.
      EXPECT_EQ(logs.matching({"warning", fmt::format("未读取 {} {} error={}", name, path, c.error)}).size(), 1u)
          << name;
    }
    EXPECT_FALSE(logs.contains("无法解析"));
  }
  std::filesystem::remove_all(dir);
}

TEST(ShippedPlaceData, KnownEpicentresGetTheirRegions) {
  const auto dir = std::filesystem::path(TESK_BUILD_RESOURCE_ROOT) / "media" / "place";
  // Opened in binary mode so that the parser gets the bytes as they are stored.
  std::ifstream in(dir / "fe_fix.txt", std::ios::binary);
  ASSERT_TRUE(in);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto parsed = parse_fe_txt(text);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->grid.size(), 180u);
  EXPECT_EQ(parsed->names.size(), 757u);
  // A local value with no regions, so each name below can only come from the grid, and the data
  // shared by the process is left alone. The sizes are checked before the move, which gives up the
  // parsed contents.
  FeGeo g;
  g.grid = std::move(parsed->grid);
  g.names = std::move(parsed->names);
  struct Case {
    double lat, lon;
    const char* want;
  };
  // Negative positions are floored downwards: Christchurch at -43.53 is in row -44 + 90 = 46, and
  // Parkfield at -120.4 is in column -121 + 180 = 59.
  const Case cases[] = {
      {35.68, 139.69, "日本本州南岸近海"},  // Tokyo
      {30.66, 104.06, "中国四川"},          // Chengdu
      {25.03, 121.56, "台湾"},              // Taipei
      {35.9, -120.4, "美国加利福尼亚州中部"},  // Parkfield
      {-43.53, 172.63, "新西兰南岛"},       // Christchurch
      {-89.9, 0.0, "南极洲"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fix_place_in(g, "usgs", "feed text", c.lat, c.lon), c.want) << c.lat << "," << c.lon;
  }
}
