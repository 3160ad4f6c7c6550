// Section behaviour beyond the shared reading rules: language codes, frame
// pacing, record filters, spread rows and what each section reads as.

#include "tesk_config/codec.hpp"

#include "support_docs.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tesk_config {
namespace {

// Exercises the configuration sections by value. Language, pacing and filter helpers are called on
// objects built in place, while spread rows and section tables go through read_base_document on
// the minimal TOML document. Inputs and expected results mostly stand in case tables walked by a
// loop that names the failing row. Spread rows are read from TOML and from a JSON tree, because
// the two readers differ in what they accept. Tests share no state, but within one test a filter
// object or tree is carried from step to step, so those steps depend on their order.
TEST(NormalizeUiLanguage, KnownSpellingsAfterTrimmingElseZhCn) {
  // Spellings are matched exactly once trimmed, with no case folding: "ja" is known but "JA" falls
  // back to zh-CN, and "en-GB" is known but "en-us" is not. Trimming covers the ideographic space
  // U+3000 too.
  const std::pair<const char*, const char*> cases[] = {
      {" ja ", "ja"},      {"japanese", "ja"}, {"jp", "ja"},          {"ja-JP", "ja"},       {"JA", "zh-CN"},
      {"Japanese", "zh-CN"}, {"en-GB", "en"},  {"english", "en"},     {"en-us", "zh-CN"},    {"zh-tw", "zh-TW"},
      {"zh_Hant", "zh-TW"}, {"zh_tw", "zh-CN"}, {"zh-HK", "zh-CN"},   {"", "zh-CN"},         {"\u3000en\u3000", "en"},
      {"zh_Hans", "zh-CN"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_ui_language(in), out) << in;
}

TEST(FramePacing, IntervalsByDeviceProfileAndRate) {
  struct Case {
    const char* device;
    const char* profile;
    std::uint32_t fps;
    std::uint64_t frame, idle, soft, wave;
  };
  // The rate is snapped to a step before it becomes an interval, so 105 gives 11 ms and 106 gives
  // 8 ms. The device "CPU" holds even a rate of 300 to 33 ms and wins over "extreme". Device and
  // profile are not trimmed: " cpu" is paced like "gpu", and " eco" like "normal".
  const Case cases[] = {
      {"gpu", "normal", 60, 17, 1000, 200, 17},
      {"gpu", "normal", 105, 11, 1000, 200, 11},
      {"gpu", "normal", 106, 8, 1000, 200, 8},
      {"gpu", "normal", 0, 33, 1000, 200, 33},
      {"gpu", "normal", 4294967295U, 3, 1000, 200, 3},
      {"CPU", "normal", 300, 33, 2000, 400, 100},
      {"CPU", "extreme", 144, 33, 2000, 400, 100},
      {" cpu", "normal", 60, 17, 1000, 200, 17},
      {"gpu", "Extreme", 144, 7, 7, 7, 7},
      {"gpu", "eco", 300, 3, 1500, 300, 100},
      {"gpu", "", 60, 17, 1000, 200, 17},
      {"gpu", " eco", 60, 17, 1000, 200, 17},
  };
  for (const auto& c : cases) {
    // Positional: device and profile are both text, so swapping them would still compile.
    const PerformanceConfig p{c.device, c.profile, c.fps};
    SCOPED_TRACE(std::string(c.device) + "/" + c.profile + "/" + std::to_string(c.fps));
    EXPECT_EQ(p.repaint_interval_ms(), c.frame);
    EXPECT_EQ(p.idle_repaint_ms(), c.idle);
    EXPECT_EQ(p.soft_repaint_ms(), c.soft);
    EXPECT_EQ(p.wave_repaint_ms(), c.wave);
  }
}

TEST(RecordFilters, DefaultSwitchesThresholdsAndSetters) {
  FiltersConfig f;
  // Without a switch or a stored magnitude the answer is a default, which is off for "other" and
  // on for "jma" in either case.
  EXPECT_FALSE(f.record_source_enabled("other"));
  EXPECT_TRUE(f.record_source_enabled("jma"));
  EXPECT_TRUE(f.record_source_enabled("JMA"));
  EXPECT_EQ(f.record_mag_threshold("jma"), 0.0);

  // Written straight into the map because set_record_mag never stores a negative. A negative
  // magnitude reads as switched off, and its threshold as 0 rather than -1.
  f.record_mag["cenc"] = -1.0;
  EXPECT_FALSE(f.record_source_enabled("cenc"));
  EXPECT_EQ(f.record_mag_threshold("cenc"), 0.0);
  f.set_record_source_enabled("cenc", true);
  EXPECT_TRUE(f.record_source_enabled("cenc"));  // an explicit switch wins

  const std::pair<double, double> stored[] = {
      {-2.5, 0.0}, {9.9, 9.9}, {-0.0, 0.0}, {std::nan(""), 0.0},
      {std::numeric_limits<double>::infinity(), 0.0}, {-std::numeric_limits<double>::infinity(), 0.0},
  };
  for (const auto& [in, out] : stored) {
    // The setter turns negatives, not-a-number and both infinities into 0 and keeps 9.9 as given.
    f.set_record_mag("usgs", in);
    const double v = f.record_mag.at("usgs");
    EXPECT_EQ(v, out) << in;
    // -0.0 compares equal to 0.0, so only the sign bit shows that the setter dropped the minus.
    EXPECT_FALSE(std::signbit(v)) << in;
  }
}

TEST(RecordFilters, LegacyMigration) {
  FiltersConfig f;
  f.record_mag = {{"cenc", -1.0}, {"jma", -3.0}, {"usgs", 4.0}};
  f.record_enabled = {{"jma", true}};
  f.migrate_legacy_record_off();
  // "cenc" at -1 gains an off switch, "jma" at -3 keeps its explicit on, and both magnitudes
  // become 0. "usgs" is positive and gains no switch, while "other" gets an off switch though
  // neither map held it.
  EXPECT_EQ(f.record_enabled, (std::unordered_map<std::string, bool>{{"cenc", false}, {"jma", true}, {"other", false}}));
  EXPECT_EQ(f.record_mag, (std::unordered_map<std::string, double>{{"cenc", 0.0}, {"jma", 0.0}, {"usgs", 4.0}}));
  // A second run must change nothing, since the migration may meet settings it has already
  // converted.
  const FiltersConfig once = f;
  f.migrate_legacy_record_off();
  EXPECT_EQ(f.record_enabled, once.record_enabled);
  EXPECT_EQ(f.record_mag, once.record_mag);

  FiltersConfig on;
  on.record_enabled = {{"other", true}};
  on.migrate_legacy_record_off();
  EXPECT_TRUE(on.record_source_enabled("other"));
}

TEST(RecordFilters, PlaceWhitelist) {
  FiltersConfig f;
  // The list is split at the ASCII bar, parts are trimmed, and a place hits when it contains a
  // part, case included. Blank parts must be dropped: an empty text is found in every place, so
  // "|" would otherwise hit "anything". The full-width bar does not split, so "东京｜大阪" is one part.
  const struct {
    const char* list;
    const char* place;
    bool hit;
  } cases[] = {
      {"东京 | | 大阪 ", "大阪府北部", true},
      {"东京 | | 大阪 ", "Osaka", false},
      {"|", "anything", false},
      {"  \u3000 ", "anything", false},
      {"tokyo", "Tokyo", false},
      {"东京｜大阪", "大阪府", false},
      {"东京｜大阪", "东京｜大阪湾", true},
      {"\u3000东京\u3000", "东京都", true},
  };
  for (const auto& c : cases) {
    f.place_whitelist = c.list;
    EXPECT_EQ(f.place_whitelist_hit(c.place), c.hit) << c.list << " / " << c.place;
  }
}

TEST(SpreadRows, ReadingFormConversion) {
  struct Case {
    std::string rows;  // TOML value of mag_spread_km
    std::string error;
    std::vector<MagSpreadPoint> expected;
  };
  // The array order is lower bound, upper bound, `magnitude`, distance. `magnitude` counts only
  // when the lower bound is absent, so 5 wins over 7, and a missing upper bound becomes 9.5. Rows
  // are neither sorted nor checked for a reversed range: 6.0 to 5.0 is kept. TOML ignores a fifth
  // element.
  const Case cases[] = {
      {"[{ magnitude = 6.0, max_km = 3000 }]", "", {{6.0, 9.5, 3000.0}}},
      {"[{ min_magnitude = 5, magnitude = 7, max_km = 1 }]", "", {{5.0, 9.5, 1.0}}},
      {"[[5.0, 6.0, 0.0, 1500]]", "", {{5.0, 6.0, 1500.0}}},
      {"[[5.0, 6.0, 0.0, 1500, 9]]", "", {{5.0, 6.0, 1500.0}}},
      {"[{ min_magnitude = 7.0, max_magnitude = 9.5, max_km = 6000 }, { min_magnitude = 6.0, max_magnitude = 5.0, max_km = 1000 }]",
       "",
       {{7.0, 9.5, 6000.0}, {6.0, 5.0, 1000.0}}},
      {"[[5.0, 6.0, 1500]]", "invalid length 3, expected struct Raw with 4 elements", {}},
      {"[{ min_magnitude = 5.0 }]", "missing field `max_km`", {}},
      {"[{ max_km = 5.0 }]", "missing field `min_magnitude`", {}},
      {"[5.0]", "invalid type: floating point `5`, expected struct Raw", {}},
      {"{ a = 1 }", "invalid type: map, expected a sequence", {}},
      {"[{ magnitude = nan, max_km = 1 }]", "invalid value: floating point `nan`, expected a finite f64", {}},
  };
  for (const auto& c : cases) {
    // Inserted after a key of [travel], because text appended to the document would land in its
    // last table, [sources.p2pquake].
    auto r = read_base_document(test::base_replacing("linear_last_resort = true",
                                                     "linear_last_resort = true\nmag_spread_km = " + c.rows));
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.rows << ": " << r.error().message;
      EXPECT_EQ(r->travel.mag_spread_km, c.expected) << c.rows;
    } else {
      ASSERT_FALSE(r) << c.rows;
      EXPECT_EQ(r.error().message, c.error) << c.rows;
    }
  }
  // In the JSON tree a null lower bound lets `magnitude` stand in; a null
  // distance is refused; a fifth element is refused.
  auto j = serialize_json(TravelConfig{});
  // The rest of the tree comes from a default record, so only this key can cause a failure. The
  // first row takes 5.5 from its third place.
  j["mag_spread_km"] = nlohmann::json::parse(R"([[null, 6.0, 5.5, 800], {"min_magnitude": null, "magnitude": 4, "max_km": 10}])");
  auto ok = deserialize_json<TravelConfig>(j);
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->mag_spread_km, (std::vector<MagSpreadPoint>{{5.5, 6.0, 800.0}, {4.0, 9.5, 10.0}}));
  // Nulls in both places count as absent, hence a missing field rather than a wrong type.
  j["mag_spread_km"] = nlohmann::json::parse(R"([{"min_magnitude": null, "magnitude": null, "max_km": 1}])");
  EXPECT_EQ(deserialize_json<TravelConfig>(j).error().message, "missing field `min_magnitude`");
  j["mag_spread_km"] = nlohmann::json::parse(R"([[null, 6.0, null, 800]])");
  EXPECT_EQ(deserialize_json<TravelConfig>(j).error().message, "missing field `min_magnitude`");
  j["mag_spread_km"] = nlohmann::json::parse(R"([{"min_magnitude": 1, "max_km": null}])");
  EXPECT_EQ(deserialize_json<TravelConfig>(j).error().message, "invalid type: null, expected f64");
  j["mag_spread_km"] = nlohmann::json::parse(R"([[1, 2, 3, 4, 5]])");
  EXPECT_EQ(deserialize_json<TravelConfig>(j).error().message, "invalid length 5, expected fewer elements in array");

  // Written with exactly the three converted keys.
  const auto text = serialize_pretty(TravelConfig{"a", "b", true, {{6.0, 9.5, 3000.0}}});
  // The match pins key order, indentation and the ".0" of whole numbers, and the brace right after
  // `max_km` rules out a written `magnitude`.
  EXPECT_NE(text.find("{\n      \"min_magnitude\": 6.0,\n      \"max_magnitude\": 9.5,\n      \"max_km\": 3000.0\n    }"),
            std::string::npos)
      << text;
}

TEST(SectionValues, TablesAndTheirDefaults) {
  auto r = read_base_document(test::base_with("[window]\nmaximized = true\n[log]\nkeep_days = 0\nLevel = \"x\"\n"
                                              "[performance]\ntarget_fps = 37\ndevice = \"CPU\"\n"));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->window.width, 1280.0F);
  EXPECT_TRUE(r->window.maximized);
  EXPECT_EQ(r->log.keep_days, 0U);
  // Keys are case-sensitive: "Level" neither sets `level` nor makes the reading fail.
  EXPECT_EQ(r->log.level, "info");
  EXPECT_EQ(r->performance.target_fps, 37U);  // stored as read, snapped only where used
  EXPECT_EQ(r->performance.device, "CPU");
  // The minimal document has [audio] and [map] but neither of these keys, so both values are key
  // defaults.
  EXPECT_FALSE(r->audio.tts_enabled);
  EXPECT_EQ(r->map.basemap, "auto");
}

}  // namespace
}  // namespace tesk_config
