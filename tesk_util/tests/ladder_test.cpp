/*
 * Runs tables of device names, as drivers and processors report them, through the two classifiers
 * of the ladder and compares the label and the score of each tier. One shared helper walks both
 * tables, so a processor row and a graphics row are judged alike. The last test calls the text
 * helpers directly, since a mistake in picking out a model number or a suffix would be hard to
 * tell from a wrong rule in the tables. Text that cannot be recognised is part of the contract
 * too: it must give a fallback tier or no number.
 */
#include "tesk_util/ladder.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace ladder = tesk_util::ladder;

namespace {

// One row: the name handed to a classifier and the tier expected for it. The strings are literals,
// so the pointers stay valid for the whole run.
struct TierCase {
  const char* name;
  const char* label;
  double score;
};

// Takes the classifier as a plain function pointer, so both must keep the signature that maps a
// string_view to a Tier. The checks are EXPECT rather than ASSERT: a failing row prints its device
// name and the rows after it still run.
void expect_tiers(ladder::Tier (*classify)(std::string_view), std::initializer_list<TierCase> cases) {
  for (const auto& c : cases) {
    const auto t = classify(c.name);
    // The label must match to the letter, Chinese text included. This needs a string class on the
    // Tier side, as two plain char pointers would be compared by address.
    EXPECT_EQ(t.label, c.label) << c.name;
    // Scores such as 60 x 0.82 - 10 are not exact in binary, hence a small tolerance in place of
    // equality.
    EXPECT_NEAR(t.score, c.score, 1e-9) << c.name;
  }
}

// Covers generations, suffixes and the order of the rules. The letter after the model moves the
// score even where the label stays the same: Ultra 7 gives 86 for 155H and 90 for 258V. A name
// that fits no rule, the empty one included, gets the entry-level tier with 36 instead of an
// error.
TEST(Ladder, ProcessorNames) {
  expect_tiers(ladder::classify_cpu,
               {
                   {"Intel(R) Core(TM) i7-12700H", "Intel 12 代标压 i7", 86.84},
                   {"Intel(R) Core(TM) i5-8250U CPU @ 1.60GHz", "Intel 8 代低压 i5", 53.76},
                   {"Intel(R) Core(TM) i3-1005G1 CPU", "Intel 10 代低压 i3", 50.16},
                   {"Intel(R) Core(TM) i9-13900K", "Intel 13 代桌面 i9", 100},
                   {"Intel(R) Core(TM) i5-7200U CPU", "Intel 7 代低压 i5", 40.32},  // older low-voltage factor
                   {"Intel(R) Core(TM) i7-2600K CPU", "Intel 2 代桌面 i7", 40},     // 4 digits, first two not 10..19
                   {"Intel(R) Core(TM) i7 CPU Q 720QM", "未识别 CPU（按入门估）", 36},
                   {"Intel(R) Core(TM) i7-720QM CPU", "Intel 1 代桌面 i7", 34},     // 3 digits
                   {"Intel(R) Core(TM) i3-15100", "Intel 15 代桌面 i3", 84},        // beyond the table: base 96
                   {"Intel i7-99 i5-8250U", "Intel 8 代低压 i5", 53.76},           // a short SKU tries the next tier
                   {"Intel i7-99999999999", "未识别 CPU（按入门估）", 36},           // a SKU beyond 32 bits
                   {"Intel(R) Core(TM) Ultra 7 155H", "Intel Core Ultra 7", 86},
                   {"Intel(R) Core(TM) Ultra 7 258V", "Intel Core Ultra 7", 90},
                   {"Intel(R) Core(TM) Ultra 9 285K", "Intel Core Ultra 9", 96},
                   {"Intel(R) Core(TM) Ultra 5 125U", "Intel Core Ultra 5", 78},
                   {"AMD Ryzen 7 5800H with Radeon Graphics", "Ryzen 7 5000", 86.64},
                   {"AMD Ryzen 5 3500U with Radeon Vega Mobile Gfx", "Ryzen 5 3000", 60.68},
                   {"AMD Ryzen 9 7950X 16-Core Processor", "Ryzen 9 7000", 100},
                   {"AMD Ryzen 3 1200 Quad-Core Processor", "Ryzen 3 1000", 39.2},  // "u" in Quad: 60 x 0.82 - 10
                   {"AMD Ryzen Processor", "未识别 CPU（按入门估）", 36},            // no model number
                   {"Apple M2", "Apple M1/M2", 76},
                   {"Apple M3 Max", "Apple Max", 96},
                   {"Apple M4 Pro", "Apple Pro / M2 Max", 90},
                   {"Apple M3", "Apple M3/M4", 84},
                   {"Intel(R) N100", "Intel N100/N200", 42},
                   {"Intel Pentium Silver N5030 CPU", "Pentium Silver / 赛扬 N", 22},
                   {"Intel(R) Pentium(R) Silver N5030 CPU", "Pentium / 赛扬", 24},  // "(r)" splits the words
                   {"Intel Pentium Gold 7505", "Pentium Gold", 36},
                   {"Intel(R) Celeron(R) N4020", "Pentium / 赛扬", 24},
                   {"Intel(R) Atom(TM) x5-Z8350", "Atom", 14},
                   {"Intel(R) Xeon(R) Gold 6248", "Xeon", 70},
                   {"AMD Ryzen Threadripper 3990X", "Ryzen 5 3000", 71.04},  // the Ryzen rule comes first
                   {"AMD Athlon Silver 3050U", "Athlon", 28},
                   {"AMD FX-8350 Eight-Core Processor", "AMD FX", 32},
                   {"AMD A10-9700 RADEON R7", "AMD A 系列", 22},
                   {"Loongson-3A5000", "未识别 CPU（按入门估）", 36},
                   {"", "未识别 CPU（按入门估）", 36},
               });
}

// The sums written out fit a place inside the range of a series of (last two digits - 30) / 60. So
// 3060 is halfway, 72 + 26 x 30/60 = 85; 1050 is a third of the way, 52 + 28 x 20/60; and 970 is
// two thirds, 44 + 26 x 40/60. The 3050 Ti gets 3 more for its suffix. Unknown adapters fall back
// to 30, while the basic display driver has a lower tier of its own.
TEST(Ladder, GraphicsNames) {
  expect_tiers(ladder::classify_gpu,
               {
                   {"NVIDIA GeForce RTX 3060 Laptop GPU", "NVIDIA RTX 3060", 85},
                   {"NVIDIA GeForce GTX 1660 SUPER", "NVIDIA GTX 1660 Ti/Super", 71},
                   {"NVIDIA GeForce RTX 3050 Ti Laptop GPU", "NVIDIA RTX 3050 Ti/Super", 72 + 26.0 / 3 + 3},
                   // Last two digits below 30: the bottom of the range, not its top.
                   {"NVIDIA GeForce GT 710", "NVIDIA GT 710", 16},
                   {"NVIDIA GeForce GT 1010", "NVIDIA GT 1010", 16},
                   {"NVIDIA GeForce RTX 2010", "NVIDIA RTX 2010", 66},
                   {"NVIDIA GeForce GTX 1050", "NVIDIA GTX 1050", 52 + 28.0 / 3},
                   {"NVIDIA GeForce GT 1030", "NVIDIA GT 1030", 38},
                   {"NVIDIA GeForce MX450", "NVIDIA MX 450", 46},
                   {"NVIDIA GeForce RTX 4090", "NVIDIA RTX 4090", 100},
                   {"NVIDIA GeForce GTX 970", "NVIDIA GTX 970", 44 + 26.0 * 2 / 3},
                   {"NVIDIA Quadro P2000", "NVIDIA 专业卡", 70},
                   {"NVIDIA RTX A2000", "NVIDIA 专业卡", 70},
                   {"NVIDIA Corporation Device 2684", "NVIDIA", 40},
                   {"Intel(R) UHD Graphics 620", "UHD Graphics 620", 48},
                   {"Intel(R) UHD Graphics 770", "UHD Graphics 770", 58},
                   {"Intel(R) UHD Graphics 605", "UHD Graphics 605", 46},
                   {"Intel(R) UHD Graphics", "UHD Graphics", 48},
                   {"Intel(R) HD Graphics 4000", "HD Graphics 4000", 24},
                   {"Intel(R) HD Graphics 5500", "HD Graphics 5500", 38},
                   {"Intel(R) HD Graphics 520", "HD Graphics 520", 16},
                   {"Intel(R) HD Graphics", "HD Graphics", 28},
                   {"Intel(R) Iris(R) Xe Graphics", "Iris Xe", 64},
                   {"Intel(R) Iris(R) Plus Graphics 655", "Iris", 54},
                   {"Intel(R) Arc(TM) A770 Graphics", "Intel Arc", 78},
                   {"Intel(R) Arc(TM) Graphics", "Intel Arc", 72},
                   {"Intel + NVIDIA GeForce GTX 1050", "NVIDIA GTX 1050", 52 + 28.0 / 3},  // Intel rules pass it on
                   {"AMD Radeon RX 580", "Radeon RX 580", 66},
                   {"AMD Radeon RX 6800 XT", "Radeon RX 6800", 76},
                   {"AMD Radeon RX 7900 XTX", "Radeon RX 7900", 84},
                   {"AMD Radeon RX 480", "Radeon RX 480", 60},
                   {"AMD Radeon RX Vega 56", "Radeon RX 56", 48},
                   {"AMD Radeon Vega 8 Graphics", "Radeon Vega", 48},
                   {"AMD Radeon(TM) Graphics", "Radeon 核显", 46},
                   {"AMD Radeon HD 7850", "早期 Radeon", 26},
                   {"AMD Custom GPU 0405", "未识别显卡（按入门核显估）", 30},
                   {"Microsoft Basic Render Driver", "基本显示驱动", 8},
                   {"unknown", "未识别显卡（按入门核显估）", 30},
               });
}

// The building blocks are checked on their own here, with no scores involved.
TEST(Ladder, TextHelpers) {
  EXPECT_TRUE(ladder::suffix_is_h("H"));
  EXPECT_TRUE(ladder::suffix_is_h("hk"));
  EXPECT_FALSE(ladder::suffix_is_h("U"));
  // Case does not matter, and a "u" wins over an "h" before it. "G" counts as low voltage as well,
  // which agrees with the i3-1005G1 row above.
  for (const char* s : {"U", "y", "G", "hu"}) EXPECT_TRUE(ladder::suffix_is_u(s)) << s;
  // A "G" followed by "H" must not count as low voltage, and neither must a missing suffix.
  for (const char* s : {"GH", "H", "K", ""}) EXPECT_FALSE(ladder::suffix_is_u(s)) << s;

  using O = std::optional<std::uint32_t>;
  EXPECT_EQ(ladder::trailing_model("i7-12700H"), O{12700});
  // The run 99 at the end is too short to be a model, so the last run that is long enough, 5678,
  // is taken and not the first.
  EXPECT_EQ(ladder::trailing_model("a 1234 b 5678 c 99"), O{5678});
  // Three digits are not enough for this helper.
  EXPECT_EQ(ladder::trailing_model("RX 580"), std::nullopt);
  // The largest value of 32 bits still passes; one more, as in the next line, gives no number.
  EXPECT_EQ(ladder::trailing_model("4294967295"), O{4294967295u});
  EXPECT_EQ(ladder::trailing_model("1234 then 4294967296"), std::nullopt);  // the last run decides
  EXPECT_EQ(ladder::trailing_model(""), std::nullopt);

  EXPECT_EQ(ladder::first_number_after("geforce rtx 3060", "rtx"), O{3060});
  // With the keyword present twice, the number after its first occurrence is taken.
  EXPECT_EQ(ladder::first_number_after("a rtx 1 rtx 2", "rtx"), O{1});
  // Words between the keyword and the digits are skipped, which is why the Vega 56 row above reads
  // "Radeon RX 56".
  EXPECT_EQ(ladder::first_number_after("rx vega 56", "rx"), O{56});
  // No keyword, no digits after it, and a number beyond 32 bits all give nullopt, so a caller
  // never gets a wrapped value.
  EXPECT_EQ(ladder::first_number_after("gtx 1050", "rtx"), std::nullopt);
  EXPECT_EQ(ladder::first_number_after("rtx ti", "rtx"), std::nullopt);
  EXPECT_EQ(ladder::first_number_after("rtx 99999999999", "rtx"), std::nullopt);
}

}  // namespace
