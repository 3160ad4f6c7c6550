/*
 * Checks how intensity texts and numbers are read, written and moved between the JMA and Chinese
 * scales. Readers turn a feed's text into a level, writers turn a level or an instrumental value
 * into the one accepted text, and the loops in the middle confirm that the two directions agree.
 * Other tests cover which texts count as real readings, when two texts mean the same, and what a
 * user's scale preference does to a report. Most are tables of input and expected result, so a new
 * edge case is usually one more row.
 */
#include "tesk_core/intensity.hpp"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace tesk_core::intensity;
using tesk_core::IntensityKind;

struct TextCase {
  std::string text;
  int level;
};

// JMA levels run from 0 to 9, because 5 and 6 are split: 5弱 is 5, 5强 is 6, 6弱 is 7, 6强 is 8 and 7
// is 9. A bare "7" therefore reads as the intensity and gives 9, while a bare "6" gives level 6,
// the level of 5强. Two-digit codes are looked up as codes: "55" gives 7, "46" gives 0. A
// full-width digit is read only when it stands alone.
TEST(JmaShindoLevel, ReadsEveryWrittenFormAndScaleCode) {
  const std::vector<TextCase> cases = {
      {"5弱", 5}, {"5強", 6}, {"5强", 6}, {"6强", 8}, {"6弱", 7}, {" 6- ", 7}, {"\u30006+\u3000", 8},
      {"5−", 5},  {"6−", 7},  {"７", 9},  {"０", 0},  {"４", 4},  {"7", 9},    {"4", 4},
      {"45", 5},  {"55", 7},  {"70", 9},  {"10", 1},  {"60", 8},  {"+40", 4},  {"040", 4},
      {"5", 5},   {"6", 6},   {"8", 8},   {"9", 9},   {"+5", 5},
      // Unreadable or out of the scale: 0.
      {"-1", 0},  {"46", 0},  {"100", 0}, {"abc", 0}, {"", 0},    {"+", 0},    {"-", 0},
      {"５弱", 0}, {"5 弱", 0}, {"4.5", 0}, {"99999999999", 0}, {"2147483648", 0}, {"-2147483649", 0},
      {"++4", 0}, {"弱", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(jma_shindo_level(c.text), c.level) << "text: " << c.text;
}

// Decimals round to the nearest level with halves going up, then clamp to 1 to 12: "4.49" gives 4,
// "4.5" gives 5, "13.7" gives 12. Numbers too large or too small for a double clamp the same way,
// to 12 and 1. Unreadable text also gives 1, so 0 is left to mean not-a-number.
TEST(CnIntensityLevel, ReadsNumeralsDigitsAndDecimals) {
  const std::vector<TextCase> cases = {
      {"Ⅻ", 12},   {"Ⅰ", 1},   {" Ⅴ ", 5},  {"viii", 8}, {"xi", 11}, {"IV", 4}, {"XII", 12},
      {"12", 12},  {"1", 1},   {"0", 1},    {"5.5", 6},  {"4.5", 5}, {"4.49", 4}, {"13.7", 12},
      {"-2", 1},   {"+7", 7},  {"7.", 7},   {".9", 1},   {"6e0", 6}, {"1e300", 12},
      {"1e99999", 12}, {"inf", 12}, {"-Infinity", 1}, {"1e-400", 1},
      // Not a number: 1; not-a-number: 0.
      {"abc", 1},  {"", 1},    {"XIII", 1}, {"5 5", 1},  {"0x10", 1}, {"1,5", 1}, {"e5", 1},
      {"5e", 1},   {"nan(1)", 1}, {"NaN", 0}, {"-nan", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(cn_intensity_level(c.text), c.level) << "text: " << c.text;
}

// What a feed wrote is a reading of the report's scale only when the level
// function reads it; the badge of a level-0 report depends on it.
TEST(IsScaleReading, OnlyTextsTheLevelFunctionReads) {
  // The level alone can't answer this: JMA "0" and "unknown" both read as level 0, and Chinese "1"
  // and "abc" both as level 1.
  struct Case {
    IntensityKind kind;
    std::string text;
    bool reading;
  };
  const IntensityKind J = IntensityKind::Jma;
  const IntensityKind C = IntensityKind::Cn;
  const std::vector<Case> cases = {
      // A reported intensity 0 in every written form.
      {J, "0", true}, {J, " ０ ", true}, {J, "00", true}, {J, "+0", true},
      {J, "5弱", true}, {J, "6-", true}, {J, "7", true}, {J, "45", true}, {J, "9", true},
      // The instrumental bands below 0, as station rows and the legend write
      // them: readings of level 0.
      {J, "-1", true}, {J, "-2", true}, {J, "-3", true}, {J, " -2 ", true},
      // Texts the JMA level function only falls back on.
      {J, "", false}, {J, "  ", false}, {J, "+", false}, {J, "-", false}, {J, "//", false},
      {J, "unknown", false}, {J, "不明です", false}, {J, "不明", false}, {J, "なし", false},
      {J, "—", false}, {J, "-4", false}, {J, "-1.5", false}, {J, "46", false}, {J, "0.4", false},
      {J, "Ⅰ", false}, {J, "５弱", false},
      // The Chinese scale reads numerals and numbers ("0" is clamped to Ⅰ).
      {C, "Ⅰ", true}, {C, " viii ", true}, {C, "12", true}, {C, "0", true}, {C, "0.4", true},
      {C, "-2", true}, {C, "inf", true},
      {C, "", false}, {C, "//", false}, {C, "unknown", false}, {C, "不明", false},
      {C, "—", false}, {C, "NaN", false}, {C, "XIII", false}, {C, "5弱", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_scale_reading(c.kind, c.text), c.reading)
        << (c.kind == J ? "jma" : "cn") << " \"" << c.text << '"';
  }
}

TEST(IntensityTexts, RomanAndCanonicalTexts) {
  EXPECT_EQ(cn_intensity_text(0), "Ⅰ");
  EXPECT_EQ(cn_intensity_text(1), "Ⅰ");
  EXPECT_EQ(cn_intensity_text(2), "Ⅱ");
  EXPECT_EQ(cn_intensity_text(11), "Ⅺ");
  EXPECT_EQ(cn_intensity_text(12), "Ⅻ");
  EXPECT_EQ(cn_intensity_text(255), "Ⅻ");
  EXPECT_EQ(jma_level_text(5), "5弱");
  EXPECT_EQ(jma_level_text(8), "6强");
  EXPECT_EQ(jma_level_text(9), "7");
  EXPECT_EQ(jma_level_text(200), "7");
  // Every numeral reads back to its level.
  for (int level = 1; level <= 12; ++level) {
    // Starts at 1 because level 0 is also written Ⅰ, which reads back as 1. The JMA loop below can
    // start at 0, since its "0" is a text of its own.
    EXPECT_EQ(cn_intensity_level(cn_intensity_text(static_cast<std::uint8_t>(level))), level);
  }
  for (int level = 0; level <= 9; ++level) {
    EXPECT_EQ(jma_shindo_level(jma_level_text(static_cast<std::uint8_t>(level))), level);
  }
}

// Pairs an instrumental value with its text, for the two display tests further down.
struct ValueCase {
  double value;
  std::string text;
};

constexpr double kNotANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

TEST(ComparableIntensityText, OneTextPerReadingAndOneForEveryPlaceholder) {
  struct Case {
    IntensityKind kind;
    std::string text;
    std::string comparable;
  };
  // Spellings of one reading come out the same: "5強" and "5+" both give 5强, and the code "55"
  // gives 6弱. "-2" keeps its sign although its level is 0, so it stays distinct from "0". Text
  // that is neither a reading nor a known placeholder comes back unchanged, as "5弱以上" does.
  const std::vector<Case> cases = {
      {IntensityKind::Jma, "5強", "5强"},   {IntensityKind::Jma, "5+", "5强"},   {IntensityKind::Jma, "5-", "5弱"},
      {IntensityKind::Jma, "6−", "6弱"},    {IntensityKind::Jma, "6強", "6强"},  {IntensityKind::Jma, "７", "7"},
      {IntensityKind::Jma, " ０ ", "0"},    {IntensityKind::Jma, "-2", "-2"},   {IntensityKind::Jma, "55", "6弱"},
      {IntensityKind::Jma, "不明", "调查中"}, {IntensityKind::Jma, "調査中", "调查中"},
      {IntensityKind::Jma, "5弱以上", "5弱以上"},
      {IntensityKind::Cn, "V", "Ⅴ"},        {IntensityKind::Cn, "5", "Ⅴ"},     {IntensityKind::Cn, "Ⅴ", "Ⅴ"},
      {IntensityKind::Cn, "调查中", "调查中"}, {IntensityKind::Cn, "NaN", "NaN"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(comparable_intensity_text(c.kind, c.text), c.comparable) << c.text;
  }
}

TEST(InstrumentalDisplayText, BandsAndBoundaries) {
  // Below 4.5 the value rounds to a whole number with halves going away from zero, so 0.5 gives 1
  // and -0.5 gives -1. From 4.5 the bands are half a unit wide, each including its lower end, up
  // to 7 at 6.5. The floor is tested before rounding: -3.01 would round to -3 but gets the dash.
  const std::vector<ValueCase> cases = {
      {-3.0, "-3"}, {-3.01, "—"}, {-2.5, "-3"}, {-0.5, "-1"}, {-0.4, "0"}, {0.0, "0"},
      {0.49, "0"},  {0.5, "1"},   {1.49, "1"},  {1.5, "2"},   {4.49, "4"}, {4.5, "5弱"},
      {4.99, "5弱"}, {5.0, "5强"}, {5.5, "6弱"}, {6.0, "6强"}, {6.49, "6强"}, {6.5, "7"},
      {100.0, "7"}, {kNotANumber, "—"},  {kInfinity, "—"},  {-kInfinity, "—"},
  };
  for (const auto& c : cases) EXPECT_EQ(instrumental_display_text(c.value), c.text) << c.value;
}

TEST(InstrumentalHalfStepText, RoundsToHalfStepsCappedAtSeven) {
  // The expected texts follow from doubling, rounding with halves away from zero, and halving:
  // 3.25 becomes 6.5, then 7, then 3.5; -2.75 becomes -5.5, then -6, then -3. A result of zero has
  // no minus sign, as -0.2 shows. The mark for no value is a plain hyphen here, not the long dash
  // of the test above.
  const std::vector<ValueCase> cases = {
      {3.24, "3"},  {3.25, "3.5"}, {3.74, "3.5"}, {3.75, "4"}, {9.0, "7"},  {7.0, "7"},
      {6.9, "7"},   {-3.0, "-3"},  {-2.7, "-2.5"}, {-2.75, "-3"}, {-0.2, "0"}, {-3.5, "-"}, {kNotANumber, "-"},
      {kInfinity, "-"},  {0.0, "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(instrumental_half_step_text(c.value), c.text) << c.value;
}

TEST(PreferIntensityScale, ReexpressesOnThePreferredScale) {
  struct Case {
    IntensityKind kind;
    int level;
    std::string text;
    std::string preference;
    ScaledIntensity want;
  };
  const auto J = IntensityKind::Jma;
  const auto C = IntensityKind::Cn;
  // From Chinese to JMA the level drops by one and stops at 9: 6 gives 5, 10 gives 9, 200 gives 9,
  // and 0 stays 0. The other direction doesn't exist, so a JMA report stays JMA under "cn". A
  // recognised preference, matched without regard to case or outer spaces, also clamps the level
  // and rewrites the text. Any other word leaves the level alone, even 12 on the JMA scale, and
  // fills in the text only when it is blank.
  const std::vector<Case> cases = {
      {J, 6, "5强", "cn", {J, 6, "5强"}},          // a JMA report keeps its own scale
      {J, 12, "", "cn", {J, 9, "7"}},
      {J, 3, "  ", "cn", {J, 3, "3"}},
      {C, 1, "Ⅰ", " JMA ", {J, 0, "0"}},
      {C, 12, "", "jma", {J, 9, "7"}},
      {C, 0, "x", "jma", {J, 0, "0"}},
      {C, 5, "Ⅴ", "jma", {J, 4, "4"}},
      {C, 6, "", "jma", {J, 5, "5弱"}},
      {C, 9, "", "jma", {J, 8, "6强"}},
      {C, 10, "", "jma", {J, 9, "7"}},
      {C, 200, "", "jma", {J, 9, "7"}},
      {J, 7, "whatever", "jma", {J, 7, "6弱"}},    // the given text is not used
      {J, 30, "", "jma", {J, 9, "7"}},
      {C, 0, "any", "cn", {C, 1, "Ⅰ"}},
      {C, 15, "Ⅻ", "Cn", {C, 12, "Ⅻ"}},
      {C, 7, "7度", "cn", {C, 7, "Ⅶ"}},
      {C, 0, " ", "auto", {C, 0, "Ⅰ"}},
      {C, 4, " 4 ", "auto", {C, 4, " 4 "}},        // own text kept untrimmed
      {J, 12, "", "", {J, 12, "7"}},
      {J, 2, "2", "jmaa", {J, 2, "2"}},
      {C, 3, "", "\u3000cn\u3000", {C, 3, "Ⅲ"}},
  };
  for (const auto& c : cases) {
    // The table holds plain ints; the cast is lossless because its largest level, 200, fits in a
    // byte.
    EXPECT_EQ(prefer_intensity_scale(c.kind, static_cast<std::uint8_t>(c.level), c.text, c.preference),
              c.want)
        << "level " << c.level << " text '" << c.text << "' preference '" << c.preference << "'";
  }
}

TEST(IntensityKindForAgency, JmaAndCwaUseTheJmaScale) {
  EXPECT_EQ(intensity_kind_for_agency("wolfx-jma-eew"), IntensityKind::Jma);
  EXPECT_EQ(intensity_kind_for_agency("p2pquake"), IntensityKind::Jma);
  EXPECT_EQ(intensity_kind_for_agency("wolfx-cwa-eew"), IntensityKind::Jma);
  EXPECT_EQ(intensity_kind_for_agency("wolfx-cenc-eqlist"), IntensityKind::Cn);
  EXPECT_EQ(intensity_kind_for_agency("usgs"), IntensityKind::Cn);
  // An unknown or empty source falls to the Chinese scale, so a new agency that reports on the JMA
  // scale has to be recognised explicitly.
  EXPECT_EQ(intensity_kind_for_agency(""), IntensityKind::Cn);
}

}  // namespace
