/*
 * Checks the conversion of the JMA2001 text into a travel-time table. Small inline texts pin down
 * how the grid is built and which input is refused; the committed JSON is then compared with a
 * fresh conversion of the reference text. The fixed checks on the committed file come first, so
 * they run even where the reference text is absent and the rest is skipped.
 */
#include "jma2001.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "table_text.hpp"
#include "tesk_travel/table.hpp"

namespace travel_tables {
namespace {

const std::filesystem::path kCommitted = std::filesystem::path(TESK_BUILD_RESOURCE_ROOT) / "media/travel/jma2001.json";

std::string read(const std::filesystem::path& p) {
  // Binary mode keeps line endings untouched, which the byte-for-byte comparison in the last test
  // relies on.
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Jma2001Convert, BuildsTheGridFromPointsInAnyOrder) {
  const char* text =
      "P    0.416 S    0.703   0      2\n"
      "P    0.000 S    0.000   0      0\r\n"
      "\n"
      "P   79.996 S  143.377 700      0\n"
      "P   80.000 S  143.400 700      2\n";
  // Columns are P time, S time, depth, distance. Distance 2 comes before 0 at the surface, one
  // line ends in CRLF and one is blank.
  auto t = convert_jma2001(text);
  ASSERT_TRUE(t.has_value()) << t.error().display();
  EXPECT_EQ(t->depths_km, (std::vector<double>{0, 700}));
  EXPECT_EQ(t->distances_km, (std::vector<double>{0, 2}));
  // Depth is the outer index and distance the inner one: 79.996 sits at [1][0], for 700 km deep
  // and 0 km away.
  EXPECT_EQ(t->p_times_s, (std::vector<std::vector<double>>{{0, 0.416}, {79.996, 80}}));
  EXPECT_EQ(t->s_times_s, (std::vector<std::vector<double>>{{0, 0.703}, {143.377, 143.4}}));
  EXPECT_NE(t->name.find("Japan Meteorological Agency"), std::string::npos);
}

TEST(Jma2001Convert, RefusesBrokenText) {
  const char* cases[] = {
      "P 1 S 2 0 0\nP 1 S 2 0 2\nP 1 S 2 10 0\n",  // a hole in the grid
      "P 1 S 2 0 0\nP 1 S 2 0 0\n",                // a point twice (and a hole)
      "P 1 S 2 0\n",                               // a missing column
      "P +1 S 2 0 0\n",                            // a sign
      "P 1 X 2 0 0\n",                             // a wrong marker
      "P 1e3 S 2 0 0\n",                           // an exponent
      "",                                          // nothing
  };
  for (const char* text : cases) {
    EXPECT_FALSE(convert_jma2001(text).has_value()) << text;
  }
}

TEST(Jma2001Table, CommittedFileIsTheExactConversion) {
  auto committed = tesk_travel::TravelTable::load_json(kCommitted);
  ASSERT_TRUE(committed.has_value()) << committed.error().display();
  EXPECT_EQ(committed->depths_km.size(), 106u);
  EXPECT_EQ(committed->distances_km.size(), 236u);
  // The flag selects S times when true, and depth precedes distance.
  EXPECT_EQ(committed->travel_time(false, 0, 2), 0.416);
  EXPECT_EQ(committed->travel_time(true, 700, 0), 143.377);

  const std::filesystem::path source = std::filesystem::path(TESK_REFERENCE_DATA_DIR) / "travel/tjma2001.txt";
  // GTEST_SKIP returns from the test, so nothing below runs without the source.
  if (!std::filesystem::is_regular_file(source)) GTEST_SKIP() << "reference text not present: " << source;
  auto converted = convert_jma2001(read(source));
  ASSERT_TRUE(converted.has_value()) << converted.error().display();
  // Every value reads back bit for bit, and the text is what the tool writes.
  EXPECT_EQ(committed->depths_km, converted->depths_km);
  EXPECT_EQ(committed->distances_km, converted->distances_km);
  EXPECT_EQ(committed->p_times_s, converted->p_times_s);
  EXPECT_EQ(committed->s_times_s, converted->s_times_s);
  EXPECT_EQ(read(kCommitted), write_table_json(*converted));
}

}  // namespace
}  // namespace travel_tables
