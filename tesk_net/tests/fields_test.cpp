/*
 * Pins down how loosely typed JSON fields from feeds become flags, numbers, ids and intensity
 * texts, and how those decide whether a report is a warning, an assumption or automatic. Most
 * checks are tables of input and expected result, with near misses beside the accepted spellings
 * so that a looser or stricter match fails. Key lists are tried in order, and the tests show which
 * values let the search move on to the next key.
 */
#include "tesk_net/adapter/fields.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "tesk_core/estimate.hpp"

using namespace tesk_net::adapter;
using tesk_core::IntensityKind;

namespace {
// String values need their own quotes inside the raw literal: R"("1")" is a JSON string, while "1"
// is a number.
Json j(const char* text) { return Json::parse(text); }
}  // namespace

TEST(FlagTrue, TrueLikeValues) {
  struct Case {
    const char* value;
    bool want;
  };
  // Numbers count when they are nonzero integers that fit a signed 64-bit value:
  // 9223372036854775807 is true, one written as 1.0 or the unsigned maximum is not. Strings are
  // trimmed, including the ideographic space U+3000, then matched against fixed spellings, so
  // "TRUE" passes and "tRUE" does not.
  const Case cases[] = {
      {R"("取消")", true},     {"1.0", false},        {"-3", true},         {"0", false},
      {R"("  TRUE ")", true},  {R"("tRUE")", false},  {R"("Yes")", false},  {R"("false")", false},
      {R"("最終報")", true},   {R"("cancelled")", true}, {"true", true},    {"false", false},
      {"null", false},         {"[1]", false},        {"18446744073709551615", false},
      {"9223372036854775807", true}, {R"("\u30001\u3000")", true},
  };
  for (const Case& c : cases) {
    const Json msg = Json::object({{"isCancel", j(c.value)}});
    EXPECT_EQ(flag_true(msg, {"isCancel"}), c.want) << c.value;
  }
  // A false first key does not end the search; "b" still sets the flag. A message that is not an
  // object has no flag.
  EXPECT_TRUE(flag_true(j(R"({"a": false, "b": "yes"})"), {"a", "b"}));
  EXPECT_FALSE(flag_true(j("[true]"), {"a"}));
}

TEST(JsonF64, NumbersUnitsAndPlaceholders) {
  struct Case {
    const char* value;
    std::optional<double> want;
  };
  // A trailing "km" or "KM" may repeat, but the mixed "Km" is refused. What remains must be a
  // complete decimal number: "5." and "+.5" pass, "1e" and "0x10" do not. Out-of-range exponents
  // still give a value, infinity or zero, rather than nullopt.
  const Case cases[] = {
      {"10", 10.0},          {"-2", -2.0},          {"2.5", 2.5},           {R"("10km")", 10.0},
      {R"(" 10 km ")", 10.0}, {R"("10KM")", 10.0},  {R"("10kmkm")", 10.0}, {R"("10Km")", std::nullopt},
      {R"("1e3")", 1000.0},  {R"("+.5")", 0.5},     {R"("5.")", 5.0},       {R"("")", std::nullopt},
      {R"("-")", std::nullopt}, {R"("—")", std::nullopt}, {R"("abc")", std::nullopt},
      {R"("10 m")", std::nullopt}, {R"("1,000")", std::nullopt}, {R"("1 0")", std::nullopt},
      {"true", std::nullopt}, {"null", std::nullopt}, {R"("1e")", std::nullopt},
      {R"(".")", std::nullopt}, {R"("1e999")", INFINITY}, {R"("1e-999")", 0.0},
      {R"("0x10")", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json_f64(j(c.value)), c.want) << c.value;
  }
  // NaN never equals itself, so it cannot go through the table's EXPECT_EQ.
  const auto nan = json_f64(Json("NaN"));
  ASSERT_TRUE(nan);
  EXPECT_TRUE(std::isnan(*nan));
  EXPECT_EQ(json_f64(Json("-inf")), -INFINITY);
}

TEST(JsonIdString, KeysInOrderWithHalfEvenRounding) {
  const Keys keys = {"EventID", "ID", "id"};
  // An empty string counts as missing, so the search goes on from EventID to ID.
  EXPECT_EQ(json_id_string(j(R"({"EventID": "", "ID": 42})"), keys), "42");
  EXPECT_EQ(json_id_string(j(R"({"id": -5})"), keys), "-5");
  // Ties go to the even neighbour: 3.5 becomes 4 but 2.5 becomes 2, where rounding half up would
  // give 3.
  EXPECT_EQ(json_id_string(j(R"({"id": 3.5})"), keys), "4");
  EXPECT_EQ(json_id_string(j(R"({"id": 2.5})"), keys), "2");
  EXPECT_EQ(json_id_string(j(R"({"id": 12.7})"), keys), "13");
  EXPECT_EQ(json_id_string(j(R"({"id": 2.0})"), keys), "2");
  // Ids keep their surrounding spaces, unlike the intensity text below, which is trimmed.
  EXPECT_EQ(json_id_string(j(R"({"EventID": " a ", "id": 1})"), keys), " a ");
  EXPECT_EQ(json_id_string(j(R"({"EventID": null, "ID": true, "id": {}})"), keys), std::nullopt);
  EXPECT_EQ(json_id_string(j(R"({"other": 1})"), keys), std::nullopt);
}

TEST(JsonIntensityRaw, NumbersAsShortestPlainText) {
  const Keys keys = {"MaxIntensity", "intensity"};
  // A string of spaces is passed over here, so the second key supplies the value.
  EXPECT_EQ(json_intensity_raw(j(R"({"MaxIntensity": "  ", "intensity": 4})"), keys), "4");
  EXPECT_EQ(json_intensity_raw(j(R"({"MaxIntensity": 5.5})"), keys), "5.5");
  EXPECT_EQ(json_intensity_raw(j(R"({"MaxIntensity": -1})"), keys), "-1");
  EXPECT_EQ(json_intensity_raw(j(R"({"MaxIntensity": 5.0})"), keys), "5");
  // Large values are written out in full digits, without an exponent, and 5.0 loses its fraction.
  EXPECT_EQ(json_intensity_raw(j(R"({"MaxIntensity": 1e21})"), keys), "1000000000000000000000");
  EXPECT_EQ(json_intensity_raw(j(R"({"MaxIntensity": " 5弱 "})"), keys), "5弱");
  EXPECT_EQ(json_intensity_raw(j(R"({"MaxIntensity": null})"), keys), std::nullopt);
}

TEST(TextTests, InvestigatingAndVeryShallow) {
  for (const char* yes : {" 不明 ", "-", "?", "—", "null", "N/A", "n/a", "无", "なし", "調査中", "调查中"}) {
    EXPECT_TRUE(is_investigating_text(yes)) << yes;
  }
  // The whole trimmed text must match with its exact case: "null" counts but "NULL" does not, and
  // a longer sentence starting with 不明 does not either.
  for (const char* no : {"", "unknown", "NULL", "不明です"}) EXPECT_FALSE(is_investigating_text(no)) << no;

  // The Japanese wording may sit inside a longer text, as in 深さごく浅い. The English one ignores case
  // and allows a trailing km, but "very shallowx" fails.
  for (const char* yes : {"ごく浅い", "极浅", "極浅 km", "very shallow", "VERY\u3000SHALLOW", "Very Shallow km",
                          "深さごく浅い", "極浅い"}) {
    EXPECT_TRUE(is_very_shallow_depth_text(yes)) << yes;
  }
  for (const char* no : {"10km", "浅い", "shallow", "very shallowx", ""}) {
    EXPECT_FALSE(is_very_shallow_depth_text(no)) << no;
  }
}

TEST(FieldLooksUnknown, PerValueKind) {
  struct Case {
    const char* object;
    bool want;
  };
  // A key that is present but null is unknown, while an absent key is not. Text that yields
  // neither a depth nor a very shallow wording is unknown too, except when it is empty or only a
  // unit.
  const Case cases[] = {
      {R"({"depth": null})", true},       {R"({"depth": "不明"})", true},  {R"({"depth": "deep"})", true},
      {R"({"depth": ""})", false},        {R"({"depth": "ごく浅い"})", false}, {R"({"depth": "10km"})", false},
      {R"({"depth": 10})", false},        {R"({"other": null})", false},   {R"({"depth": "km"})", false},
      {R"({"depth": [1]})", false},
  };
  for (const Case& c : cases) EXPECT_EQ(field_looks_unknown(j(c.object), {"depth"}), c.want) << c.object;
  EXPECT_TRUE(field_looks_unknown(j(R"({"a": 1, "b": null})"), {"a", "b"}));
}

TEST(FillRecordIntensity, UnknownMagnitudeNeverEstimates) {
  using tesk_core::estimate::fill_intensity;
  // The true argument marks the magnitude as unknown; 6.0 and 10.0 are still passed, so an
  // estimate made from them by mistake would change the text or level.
  const auto check = [](std::optional<std::string_view> raw, std::string_view text, std::uint8_t level) {
    const auto got = fill_record_intensity(IntensityKind::Jma, raw, true, 6.0, 10.0);
    EXPECT_EQ(got.text, text);
    EXPECT_EQ(got.level, level);
  };
  check(std::nullopt, "调查中", 0);
  check("   ", "调查中", 0);
  // Missing, blank and 調査中 all become 调查中, while other placeholders keep their own wording,
  // trimmed.
  check("調査中", "调查中", 0);
  check(" 不明 ", "不明", 0);
  check("-", "-", 0);
  // A real intensity is used even with the magnitude unknown; only the estimate is held back.
  EXPECT_EQ(fill_record_intensity(IntensityKind::Jma, " 3 ", true, 6.0, 10.0),
            fill_intensity(IntensityKind::Jma, "3", 6.0, 10.0));
  // With the magnitude known, a missing intensity is estimated.
  EXPECT_EQ(fill_record_intensity(IntensityKind::Jma, std::nullopt, false, 6.0, 10.0),
            fill_intensity(IntensityKind::Jma, std::nullopt, 6.0, 10.0));
  // Guards the equality above: both sides giving the placeholder would satisfy it without any
  // estimate.
  EXPECT_NE(fill_record_intensity(IntensityKind::Jma, std::nullopt, false, 6.0, 10.0).text, "调查中");
}

TEST(Classifiers, WarningAssumptionAutomatic) {
  EXPECT_TRUE(eew_is_warn(j(R"({"Title": "緊急地震速報（警報）"})"), 0, IntensityKind::Cn));
  // For Jma the level alone decides from 5 upwards; for Cn even 9 is not enough without a warning
  // text or flag.
  EXPECT_TRUE(eew_is_warn(j("{}"), 5, IntensityKind::Jma));
  EXPECT_FALSE(eew_is_warn(j("{}"), 4, IntensityKind::Jma));
  EXPECT_FALSE(eew_is_warn(j("{}"), 9, IntensityKind::Cn));
  EXPECT_FALSE(eew_is_warn(j(R"({"title": 1, "infoTypeName": "警報"})"), 4, IntensityKind::Jma));
  EXPECT_TRUE(eew_is_warn(j(R"({"title": 1, "infoTypeName": "警報"})"), 5, IntensityKind::Jma));
  EXPECT_TRUE(eew_is_warn(j(R"({"alertflg": "WARNING"})"), 0, IntensityKind::Cn));
  EXPECT_FALSE(eew_is_warn(j(R"({"alertflg": "warnings"})"), 0, IntensityKind::Cn));
  EXPECT_TRUE(eew_is_warn(j(R"({"isWarn": 1})"), 0, IntensityKind::Cn));

  EXPECT_TRUE(eew_is_assumption(j(R"({"isPLUM": true})"), "x"));
  EXPECT_TRUE(eew_is_assumption(j("{}"), "震源仮定"));
  EXPECT_TRUE(eew_is_assumption(j(R"({"hypocenter": "调查中"})"), "x"));
  // The first key present decides even when its value is not text: Hypocenter is 5, so the
  // lowercase key, which was enough in the line above, is not consulted.
  EXPECT_FALSE(eew_is_assumption(j(R"({"Hypocenter": 5, "hypocenter": "調査中"})"), "x"));

  EXPECT_TRUE(cenc_is_auto("wolfx-cenc", j(R"({"type": "  Automatic "})")));
  EXPECT_FALSE(cenc_is_auto("wolfx-cenc", j(R"({"type": "reviewed"})")));
  // The source is checked as well as the type, so "auto" under wolfx-jma does not count.
  EXPECT_FALSE(cenc_is_auto("wolfx-jma", j(R"({"type": "auto"})")));
  EXPECT_TRUE(cenc_is_auto("BeiJing", j(R"({"infoType": "自动测定"})")));
  EXPECT_FALSE(cenc_is_auto("cenc", j(R"({"type": 1, "Type": "auto"})")));
}
