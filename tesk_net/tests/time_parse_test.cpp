/*
 * Pins down how feed times become UTC milliseconds and how those are shown. parse_time_str reads
 * text, parse_origin_ms accepts a JSON value of any kind and gives 0 where it finds no time, and
 * format_time_text turns 0 into a dash. The last test joins parser and formatter in a round trip.
 */
#include "tesk_net/time_parse.hpp"

#include <optional>

#include <gtest/gtest.h>
#include "tesk_util/nlohmann_json.hpp"

using tesk_net::time_parse::format_time_text;
using tesk_net::time_parse::parse_origin_ms;
using tesk_net::time_parse::parse_time_str;

namespace {
constexpr std::int64_t kT0 = 1'704'067'200'000;  // 2024-01-01T00:00:00Z
}

TEST(TimeParse, LayoutsAndZones) {
  struct Case {
    const char* input;
    // nullopt marks text that is not a time; plain integers are returned unchanged.
    std::optional<std::int64_t> want;
  };
  // The layout decides the zone when none is written: slashes or a bare T mean UTC+9, dashes with
  // a space UTC+8, so 09:00 and 08:00 both give kT0. Digits alone are a number, never a compact
  // date. Fractions are cut to milliseconds.
  const Case cases[] = {
      {"12345", 12345},
      {"+5", 5},
      {"-5", -5},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"   ", std::nullopt},
      {"", std::nullopt},
      {"20240101090000", 20240101090000},
      {"1 2", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"-9223372036854775808", INT64_MIN},
      {"2024-01-01T00:00:00Z", kT0},
      {"2024-01-01T09:00:00+09:00", kT0},
      {"2023-12-31T19:00:00-05:00", kT0},
      {"2024-01-01T00:00:00.123456Z", kT0 + 123},
      {"2024-01-01T09:00:00", kT0},
      {"2024/01/01 09:00:00", kT0},
      {"2024/01/01 09:00:00.5", kT0 + 500},
      {"2024-01-01 08:00:00", kT0},
      {"2024-01-01 08:00:00.250", kT0 + 250},
      {"\u3000 2024-01-01 08:00:00 \n", kT0},
      {"2024-01-01T09:00:00.5", std::nullopt},
      {"2024-01-01 08:00", std::nullopt},
      {"2024年1月1日", std::nullopt},
      {"2024/02/30 00:00:00", std::nullopt},
      {"2024/13/01 00:00:00", std::nullopt},
      {"2024/01/01 24:00:00", std::nullopt},
      {"2024/01/01 09:00:00.", std::nullopt},
      {"2024/01/01 09:00:00Z", std::nullopt},
      {"2024/1/1 9:00:00", kT0},
      {"2024-02-29 08:00:00", kT0 + 59LL * 86'400'000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_time_str(c.input), c.want) << c.input;
  }
}

TEST(TimeParse, OriginFromJsonKinds) {
  using nlohmann::json;
  EXPECT_EQ(parse_origin_ms(json(1.7e12)), 1'700'000'000'000);
  // Fractions are cut toward zero, and values too large for the type stop at INT64_MAX.
  EXPECT_EQ(parse_origin_ms(json(-12.9)), -12);
  EXPECT_EQ(parse_origin_ms(json(1e300)), INT64_MAX);
  EXPECT_EQ(parse_origin_ms(json::parse("18446744073709551615")), INT64_MAX);
  EXPECT_EQ(parse_origin_ms(json(-7)), -7);
  EXPECT_EQ(parse_origin_ms(json("2024/01/01 09:00:00")), kT0);
  EXPECT_EQ(parse_origin_ms(json("soon")), 0);
  EXPECT_EQ(parse_origin_ms(json(true)), 0);
  EXPECT_EQ(parse_origin_ms(json(nullptr)), 0);
  EXPECT_EQ(parse_origin_ms(json::array({1})), 0);
}

TEST(TimeParse, DisplayTextIsChinaTimeToTheMinute) {
  EXPECT_EQ(format_time_text(kT0), "2024-01-01 08:00");
  EXPECT_EQ(format_time_text(kT0 + 59'999), "2024-01-01 08:00");
  EXPECT_EQ(format_time_text(kT0 + 60'000), "2024-01-01 08:01");
  // Sixteen hours after 08:00 is midnight, so the date has to roll over in China time, not in UTC.
  EXPECT_EQ(format_time_text(kT0 + 16 * 3'600'000), "2024-01-02 00:00");
  EXPECT_EQ(format_time_text(1), "1970-01-01 08:00");
  EXPECT_EQ(format_time_text(0), "—");
  EXPECT_EQ(format_time_text(-1), "—");
  EXPECT_EQ(format_time_text(INT64_MAX), "—");
  // Round trip over a spread of times: every minute text reads back.
  for (std::int64_t ms = kT0; ms < kT0 + 400LL * 86'400'000; ms += 7'777'777'777 / 1000) {
    // The shown text has no seconds and the parser requires them, hence the ":00". The dashed
    // layout is read as China time, matching the formatter, so only the part below a minute is
    // lost.
    const auto back = parse_time_str(format_time_text(ms) + ":00");
    ASSERT_TRUE(back.has_value()) << ms;
    EXPECT_EQ(*back, ms - ms % 60'000) << ms;
  }
}
