// Station tables, colour conversion, samples and the two services' time
// answers, without any network.

#include <cmath>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tesk_net/sources/stations.hpp"

namespace {

namespace st = tesk_net::sources::stations;
using st::NiedPoint;
using st::Rgb;
using st::SnetPoint;
using st::StationImage;

// [SECTION] tables

TEST(StationTablesTest, PixelsCsvLines) {
  // Eight lines follow the header and five become points: the blank line, the five-field line and
  // the one with an empty code are dropped. Line ends may be CRLF, LF or missing on the last line,
  // spaces around a field are trimmed, and fields after the sixth are ignored.
  const std::string text =
      "X,Y,z,code,lon,lat\r\n"
      "10,20,,N.S1N01,142.5,40.1\r\n"
      "\n"
      "  +3 , 4 ,ignored, N.S1N02 ,142.75,39.5,extra,fields\n"
      "5,6,,N.S1N03,142.0\n"            // five fields
      "7,8,,,142.0,39.0\n"              // empty code
      "abc,-1,,N.S1N04,east,nan\n"      // unreadable numbers read 0
      "4294967296,4294967295,,N.S1N05,1e1,-2.5\n"
      "x,y,z,code,lon,lat";             // a header text that is not the first line
  // A point lists latitude before longitude and then x and y, while the file has x and y first and
  // longitude before latitude, so the numbers swap places here. 4294967296 is one more than 32
  // bits hold and reads 0, while 4294967295 still fits. The "nan" must read 0.0 too: a NaN
  // compares unequal even to itself, so no expected row could match it.
  const std::vector<SnetPoint> want = {
      {"N.S1N01", 40.1, 142.5, 10, 20},   {"N.S1N02", 39.5, 142.75, 3, 4}, {"N.S1N04", 0.0, 0.0, 0, 0},
      {"N.S1N05", -2.5, 10.0, 0, 4294967295u}, {"code", 0.0, 0.0, 0, 0},
  };
  EXPECT_EQ(st::parse_snet_points(text), want);
  // Only the very first line can be the header: after a blank line it is data.
  EXPECT_EQ(st::parse_snet_points("\nx,y,z,code,lon,lat\n"), (std::vector<SnetPoint>{{"code", 0, 0, 0, 0}}));
  // The header is recognised in lower case as well as with the capitals used above, and a table of
  // nothing but its header is empty rather than an error.
  EXPECT_TRUE(st::parse_snet_points("x,y,z,code,lon,lat\n").empty());
  // A byte-order mark does not hide the header.
  EXPECT_TRUE(st::parse_snet_points("\xEF\xBB\xBFX,Y,z,code,lon,lat\n").empty());
}

TEST(StationTablesTest, NiedPointCsvLines) {
  // Five of the eight data lines survive. A tenth field is ignored, but eight fields are too few.
  // The type and region columns are read past and leave no trace in the points.
  const std::string text =
      "Type,Code,Excluded,Name,Region,Lat,Lon,X,Y\r\n"
      "KiK,IBRH10,false,日立,茨城,36.6,140.6,100,200\r\n"
      "K-NET,TCG001,TRUE,黒磯,栃木,37.0,140.0,+5,6\n"
      "Type,HKD001,,,,43.0,141.0,7,8,extra\n"   // "Type" on a later line is data
      "K,SIT001,false,,,35.9,139.6,X,9\n"       // "X" skips the line
      "K,SIT002,false,,,35.9,139.6,x,9\n"       // only a capital X does
      "K,,false,n,,1,2,3,4\n"                    // empty code
      "K,CHB001,false,n,,1,2,3\n"               // eight fields
      "K,  TKY001  , True , 新宿 ,,abc,inf,12abc,+\n";
  std::vector<NiedPoint> want(5);
  want[0] = {"IBRH10", "日立", 36.6, 140.6, 100, 200, false};
  // The excluded flag ignores case and surrounding spaces, as "TRUE" here and " True " in the last
  // row show. An excluded point still stays in the table; sample_nied_image is what leaves it out.
  want[1] = {"TCG001", "黒磯", 37.0, 140.0, 5, 6, true};
  want[2] = {"HKD001", "", 43.0, 141.0, 7, 8, false};
  // The small x is just an unreadable number, so the point is kept with column 0.
  want[3] = {"SIT002", "", 35.9, 139.6, 0, 9, false};
  // A number must be readable as a whole and finite: "inf", "12abc" and a lone "+" all give 0, and
  // the leading 12 is not salvaged.
  want[4] = {"TKY001", "新宿", 0.0, 0.0, 0, 0, true};
  EXPECT_EQ(st::parse_nied_points(text), want);
  // "Type" anywhere in the first line makes it the header.
  EXPECT_TRUE(st::parse_nied_points("a,IBRH10,b,Typed name,,1,2,3,4").empty());
  // The same text as above, now on the second line: the blank line has used up the header's place,
  // so "Type" inside the name no longer matters.
  EXPECT_EQ(st::parse_nied_points("\na,IBRH10,b,Typed name,,1,2,3,4").size(), 1u);
}

TEST(StationTablesTest, ReadFailuresAreTheSystemsText) {
  const auto dir = std::filesystem::temp_directory_path() / "quorvel_station_tables";
  std::filesystem::create_directories(dir);
  EXPECT_EQ(st::load_nied_points(dir / "missing.csv").error(), "No such file or directory");
  {
    // In Latin-1 0xFC is a letter, but no UTF-8 sequence can contain that byte. The stream is a
    // temporary, so the file is flushed and closed at the end of this statement, before the loader
    // opens it.
    std::ofstream(dir / "latin1.csv", std::ios::binary) << "K,ABC,false,M\xFCnchen,,1,2,3,4\n";
  }
  EXPECT_EQ(st::load_nied_points(dir / "latin1.csv").error(), "stream did not contain valid UTF-8");
  // The path exists this time, so the message has to name the wrong kind of file and not a missing
  // one.
  EXPECT_EQ(st::read_station_file(dir).error(), "Is a directory");
  std::filesystem::remove_all(dir);
}

// [SECTION] colours

struct ColourCase {
  Rgb colour;
  // No position means the colour is not on the scale. The sample then has the value -3.0, level 0
  // and the text "-3".
  std::optional<double> nied;  // position
  double nied_value;
  std::uint8_t nied_level;
  const char* nied_text;
  std::optional<double> msil;
  // The value is ten times the position less 3, rounded to one decimal here and to two for
  // nied_value. Yellow at 0.5111 gives 2.111, so 2.1 and 2.11.
  double msil_value;
  std::uint8_t msil_level;
  const char* msil_text;
};

TEST(StationScaleTest, ColoursToSamples) {
  // The rows sit where the two scales part: pure red has slightly different positions, dark red
  // stops counting below 13 on the first scale but already at 20 on the second, and blue and
  // magenta are the bottom of the first scale and not on the second at all. The text for -0.03 is
  // "0", without a minus sign.
  const ColourCase cases[] = {
      {{255, 255, 0}, 0.5111, 2.11, 2, "2", 0.5111, 2.1, 2, "2"},
      {{255, 0, 0}, 0.8902, 5.90, 7, "6弱", 0.8876, 5.9, 7, "6弱"},
      {{20, 0, 0}, 1.0, 7.00, 9, "7", std::nullopt, -3.0, 0, "-3"},
      {{30, 0, 0}, 1.0, 7.00, 9, "7", 1.0, 7.0, 9, "7"},
      {{13, 0, 0}, 1.0, 7.00, 9, "7", std::nullopt, -3.0, 0, "-3"},
      {{12, 0, 0}, std::nullopt, -3.0, 0, "-3", std::nullopt, -3.0, 0, "-3"},
      {{10, 0, 0}, std::nullopt, -3.0, 0, "-3", std::nullopt, -3.0, 0, "-3"},
      {{128, 128, 128}, std::nullopt, -3.0, 0, "-3", std::nullopt, -3.0, 0, "-3"},
      {{0, 0, 0}, std::nullopt, -3.0, 0, "-3", std::nullopt, -3.0, 0, "-3"},
      {{0, 0, 255}, 0.0, -3.0, 0, "-3", std::nullopt, -3.0, 0, "-3"},
      {{255, 0, 255}, 0.0, -3.0, 0, "-3", std::nullopt, -3.0, 0, "-3"},
      {{0, 255, 0}, 0.2971, -0.03, 0, "0", 0.2971, 0.0, 0, "0"},
      {{255, 128, 0}, 0.7215, 4.22, 4, "4", 0.7215, 4.2, 4, "4"},
      {{0, 255, 255}, 0.1712, -1.29, 0, "-1", 0.1712, -1.3, 0, "-1"},
      {{255, 64, 64}, std::nullopt, -3.0, 0, "-3", std::nullopt, -3.0, 0, "-3"},  // too pale
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.colour.r) << "," << int(c.colour.g) << "," << int(c.colour.b));
    // Positions are checked apart from the samples because position 0.0 and no position both end
    // up as -3.0. Blue and black would look alike from the value alone.
    const auto nied = st::color_to_position(c.colour.r, c.colour.g, c.colour.b);
    const auto msil = st::color_to_position_snet(c.colour.r, c.colour.g, c.colour.b);
    ASSERT_EQ(nied.has_value(), c.nied.has_value());
    ASSERT_EQ(msil.has_value(), c.msil.has_value());
    if (nied) {
      // The table gives positions to four decimals, so the tolerance is half a unit of the last
      // one.
      EXPECT_NEAR(*nied, *c.nied, 5e-5);
    }
    if (msil) {
      EXPECT_NEAR(*msil, *c.msil, 5e-5);
    }

    const StationImage image = StationImage::from_rgb(1, 1, {c.colour.r, c.colour.g, c.colour.b});
    const NiedPoint np{"IBRH10", "", 36.6, 140.6, 0, 0, false};
    const auto ns = st::sample_nied_image(image, std::span(&np, 1));
    ASSERT_EQ(ns.size(), 1u);
    EXPECT_DOUBLE_EQ(ns[0].value, c.nied_value);
    EXPECT_EQ(ns[0].level, c.nied_level);
    EXPECT_EQ(ns[0].intensity_text, c.nied_text);
    EXPECT_EQ(ns[0].intensity_kind, tesk_core::IntensityKind::Jma);

    const SnetPoint sp{"N.S1N01", 40.0, 143.0, 0, 0};
    // A lower tile without rows leaves the upper one as the whole canvas, so the point at (0, 0)
    // reads the colour under test.
    const StationImage empty = StationImage::from_rgb(1, 0, {});
    const auto ss = st::sample_snet_canvas(image, empty, std::span(&sp, 1));
    ASSERT_EQ(ss.size(), 1u);
    EXPECT_DOUBLE_EQ(ss[0].value, c.msil_value);
    EXPECT_EQ(ss[0].level, c.msil_level);
    EXPECT_EQ(ss[0].intensity_text, c.msil_text);
  }
}

TEST(StationScaleTest, LevelBounds) {
  // Each lower bound belongs to the higher level: 0.49 is level 0 and 0.5 is level 1. From 4.5 to
  // 6.5 the steps are half as wide, which is why 7.0 is level 9.
  const std::pair<double, int> cases[] = {{-3.0, 0}, {0.49, 0}, {0.5, 1}, {1.5, 2}, {2.5, 3}, {3.5, 4}, {4.5, 5},
                                          {4.99, 5}, {5.0, 6}, {5.5, 7}, {6.0, 8}, {6.49, 8}, {6.5, 9}, {7.0, 9}};
  for (const auto& [value, level] : cases) EXPECT_EQ(st::jma_level(value), level) << value;
}

TEST(StationScaleTest, NiedSamplesKeepOrderSkipExcludedAndReadOutsideAsNone) {
  const StationImage image = StationImage::from_rgb(2, 1, {255, 255, 0, 255, 0, 0});
  const std::vector<NiedPoint> points = {
      {"A", "甲", 1.0, 2.0, 1, 0, false},
      {"B", "乙", 3.0, 4.0, 0, 0, true},
      {"C", "", 5.0, 6.0, 0, 0, false},
      {"D", "丁", 7.0, 8.0, 2, 0, false},  // one column past the edge
      {"E", "戊", 9.0, 10.0, 0, 1, false},  // one row below
  };
  const auto samples = st::sample_nied_image(image, points);
  // Only the excluded B is missing, so C moves up to index 1. D and E keep their samples although
  // they lie outside the picture.
  ASSERT_EQ(samples.size(), 4u);
  EXPECT_EQ(samples[0].code, "A");
  EXPECT_EQ(samples[0].name, "甲");
  EXPECT_DOUBLE_EQ(samples[0].value, 5.90);
  EXPECT_DOUBLE_EQ(samples[0].lat, 1.0);
  EXPECT_DOUBLE_EQ(samples[0].lon, 2.0);
  EXPECT_EQ(samples[1].code, "C");
  EXPECT_EQ(samples[1].name, "C");  // an empty name shows the code
  EXPECT_DOUBLE_EQ(samples[1].value, 2.11);
  EXPECT_EQ(samples[2].code, "D");
  // A pixel outside the picture reads black, which is not on the scale, hence the value for no
  // reading.
  EXPECT_DOUBLE_EQ(samples[2].value, -3.0);
  EXPECT_EQ(samples[2].level, 0);
  EXPECT_DOUBLE_EQ(samples[3].value, -3.0);
}

TEST(StationScaleTest, SnetCanvasJoinsTilesOfUnequalWidths) {
  // Upper 3 × 2, lower 2 × 2: the joined canvas is 3 × 4, its column 2 black
  // in the lower half.
  const std::vector<std::uint8_t> upper_px(3 * 2 * 3, 0);
  std::vector<std::uint8_t> up = upper_px;
  // Three bytes a pixel: i * 3 is the red byte, and green and blue stay 0.
  for (int i = 0; i < 6; ++i) up[i * 3] = 255;  // all red
  std::vector<std::uint8_t> low;
  for (int i = 0; i < 4; ++i) low.insert(low.end(), {255, 255, 0});  // all yellow
  const StationImage upper = StationImage::from_rgb(3, 2, up);
  const StationImage lower = StationImage::from_rgb(2, 2, low);
  const std::vector<SnetPoint> points = {
      {"U", 1, 2, 2, 1},  // upper, last column
      {"L", 3, 4, 1, 2},  // first row of the lower tile
      {"N", 5, 6, 2, 3},  // lower half, beyond the narrower tile
      {"B", 7, 8, 0, 4},  // below the canvas
      {"W", 9, 10, 3, 0},  // right of it
  };
  // A point's y counts down the joined canvas. The lower tile starts at the upper one's height, 2,
  // so L at y = 2 reads row 0 of the yellow tile.
  const auto samples = st::sample_snet_canvas(upper, lower, points);
  ASSERT_EQ(samples.size(), 5u);
  const double want[] = {5.9, 2.1, -3.0, -3.0, -3.0};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(samples[i].code, points[i].code);
    // These points carry no name of their own, so the code stands in for it.
    EXPECT_EQ(samples[i].name, points[i].code);
    EXPECT_DOUBLE_EQ(samples[i].value, want[i]) << points[i].code;
  }
}

// [SECTION] service answers

TEST(StationScaleTest, NiedLatestTime) {
  // Only the digits of latest_time count and the first 14 are kept, so separators vanish and
  // trailing milliseconds are cut. The value must be a string inside an object: the bare number
  // with the right 14 digits is refused.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {R"({"latest_time":"2024/01/01 09:00:05","request_time":"x"})", "20240101090005"},
      {R"({"latest_time":"20240101090005123"})", "20240101090005"},
      {R"({"latest_time":"2024/01/01 09:00:0"})", std::nullopt},  // 13 digits
      {R"({"latest_time":20240101090005})", std::nullopt},
      {R"({"latest":"2024/01/01 09:00:05"})", std::nullopt},
      {R"(["2024/01/01 09:00:05"])", std::nullopt},
      {"<html>", std::nullopt},
  };
  for (const auto& [body, want] : cases) EXPECT_EQ(st::nied_time_from_json(body), want) << body;
  // The folder is the date alone, the first eight of the 14 digits.
  EXPECT_EQ(st::nied_image_url("http://host", "20240101090005"),
            "http://host/data/map_img/RealTimeImg/jma_s/20240101/20240101090005.jma_s.gif");
}

// The monitor's times are Japan time: its images are dated by them, so that
// a monitor serving old images is seen to be stale.
TEST(StationScaleTest, NiedTimeIsJapanTime) {
  // Japan is nine hours ahead of UTC, so 09:00 on 1 January 1970 is exactly 0. The text must be 14
  // digits forming a real date and time: hour 24 and minute 60 are refused, not carried over.
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"20240101090005", 1'704'067'205'000},  // 2024-01-01 00:00:05 UTC
      {"20240229235959", 1'709'218'799'000},  // a leap day, 14:59:59 UTC
      {"19700101090000", 0},
      {"20230229000000", std::nullopt},  // no such day
      {"20240101240000", std::nullopt},
      {"20240101096000", std::nullopt},
      {"2024010109000", std::nullopt},
      {"2024010109000x", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [time, want] : cases) EXPECT_EQ(st::nied_time_ms(time), want) << time;
}

TEST(StationScaleTest, MsilLatestTime) {
  // The later entry wins, and if its time is missing, not a string or not 12 characters long,
  // there is no answer at all: the good entry before it is no fallback. Repeated byte-order marks
  // are stripped before parsing.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {R"([{"validtime":"202401010900"},{"validtime":"202401010901"}])", "202401010901"},
      {"\xEF\xBB\xBF\xEF\xBB\xBF" R"([{"validtime":"202401010901"}])", "202401010901"},
      {R"([{"validtime":"202401010900"},{"validtime":"20240101090"}])", std::nullopt},  // 11 bytes
      {R"([{"validtime":"202401010900"},{}])", std::nullopt},
      {R"([{"validtime":"202401010900"},{"validtime":202401010901}])", std::nullopt},
      {"[]", std::nullopt},
      {R"({"validtime":"202401010901"})", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& [body, want] : cases) EXPECT_EQ(st::snet_time_from_json(body), want) << body;
  EXPECT_EQ(st::snet_tile_url("https://host", "202401010901", true),
            "https://host/data/tiles/smoni/tileimage/202401010901/202401010901/5/28/11.png");
  // The time goes into the path twice and exactly as given, so its slash adds path levels. The
  // flag changes only the last number, 11 or 12.
  EXPECT_EQ(st::snet_tile_url("https://host", "a/b", false),
            "https://host/data/tiles/smoni/tileimage/a/b/a/b/5/28/12.png");
}

}  // namespace
