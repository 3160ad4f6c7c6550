/*
 * Pins down which texts the integer and decimal parsers accept. The whole text has to be a number
 * in ASCII digits: blanks around it, hexadecimal forms and digits of other scripts give nullopt.
 * The two differ on size, since an integer out of range is refused while a decimal becomes
 * infinity or zero.
 */
#include "tesk_util/num.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

constexpr auto parse_i32 = tesk_util::num::parse_int<std::int32_t>;
constexpr auto parse_f64 = tesk_util::num::parse_decimal;

TEST(DecimalGrammar, Integers) {
  EXPECT_EQ(parse_i32("+40"), 40);
  EXPECT_EQ(parse_i32("-0"), 0);
  EXPECT_EQ(parse_i32("007"), 7);
  EXPECT_EQ(parse_i32("2147483647"), 2147483647);
  EXPECT_EQ(parse_i32("-2147483648"), std::numeric_limits<std::int32_t>::min());
  for (const std::string bad : {"2147483648", "-2147483649", "99999999999999999999", "", "+", "-",
                                " 1", "1 ", "1.0", "1e2", "٣", "４", "0x1", "+-1"}) {
    EXPECT_EQ(parse_i32(bad), std::nullopt) << bad;
  }
}

TEST(DecimalGrammar, Floats) {
  struct Case {
    std::string text;
    double value;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // 0.00001e400 is 1e395, still beyond the largest double of about 1.8e308. The exponent of the
  // 123 row does not fit in 32 bits and must still lead to zero.
  const std::vector<Case> good = {
      {"5", 5},       {"+5.5", 5.5},    {"-5.", -5},    {".25", 0.25},     {"1e3", 1000},
      {"1E+3", 1000}, {"25e-1", 2.5},   {"1e400", inf}, {"-1e400", -inf},  {"0.00001e400", inf},
      {"1e-400", 0},  {"123e-999999999999", 0}, {"INF", inf}, {"-infinity", -inf}, {"0", 0},
  };
  for (const auto& c : good) {
    const auto v = parse_f64(c.text);
    ASSERT_TRUE(v.has_value()) << c.text;
    EXPECT_EQ(*v, c.value) << c.text;
  }
  // NaN is unequal to itself, so it cannot be a row of the table above.
  ASSERT_TRUE(parse_f64("NaN").has_value());
  EXPECT_TRUE(std::isnan(*parse_f64("-nan")));
  for (const std::string bad : {"", ".", "+", "e5", "5e", "5e+", "1,5", " 5", "5 ", "0x10", "nan(1)",
                                "infin", "1.2.3", "1e5.5", "５"}) {
    EXPECT_EQ(parse_f64(bad), std::nullopt) << bad;
  }
}

}  // namespace
