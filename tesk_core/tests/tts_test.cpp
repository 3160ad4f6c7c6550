/*
 * Checks the text handed to speech for early warnings and earthquake records. The first tests pin
 * the building blocks one at a time: the cleaned place, the agency's spoken name and the intensity
 * phrase. The later ones build whole reports and compare the finished script, so a change in one
 * block also shows up in the sentences that contain it. Most comparisons are exact, down to the
 * full-width punctuation, so any new wording has to be changed here too. No test depends on
 * another; each builds or copies its own reports.
 */
#include "tesk_core/tts.hpp"

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tesk_core/agency.hpp"

namespace {

using namespace tesk_core;
using namespace tesk_core::tts;

// Every run of separators collapses to one blank and the ends are trimmed: in "四川(乐山)|沐川" the ")"
// and "|" together leave a single blank. The ideographic space U+3000 and the no-break space
// U+00A0 count as white space. When nothing is left, the place is spoken as 未知地点, so a script
// never has a gap where its place belongs.
TEST(TtsPlace, BracketsBarsAndWhiteSpaceBecomeSingleBlanks) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"【速报】 石川县 能登地方 ", "速报 石川县 能登地方"},
      {"【】[]（）()|｜", "未知地点"},
      {"", "未知地点"},
      {" \u3000\t", "未知地点"},
      {"四川(乐山)|沐川", "四川 乐山 沐川"},
      {"a\u3000\u3000b\u00a0c", "a b c"},
      {"石川県能登地方", "石川県能登地方"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_place(c.in), c.out) << c.in;
}

// The second argument marks an early warning and the third a warning as opposed to a forecast. The
// third matters for JMA only together with the second: "p2pquake" with false, true stays the plain
// agency name. A province after the colon gets 地震局 appended, unless it already ends so, as 四川省地震局
// does; without a province the generic 地方地震局 is used.
TEST(TtsAgency, SpokenNames) {
  EXPECT_EQ(agency_tts_name("wolfx-jma-eew", true, true), "日本气象厅警报");
  EXPECT_EQ(agency_tts_name("wolfx-jma-eew", true, false), "日本气象厅预报");
  EXPECT_EQ(agency_tts_name("p2pquake", false, true), "日本气象厅");
  EXPECT_EQ(agency_tts_name("wolfx-cea-pr:Hubei", true, false), "Hubei地震局");
  EXPECT_EQ(agency_tts_name("cea-pr", true, false), "地方地震局");
  EXPECT_EQ(agency_tts_name("cea-pr:四川省地震局", false, false), "四川省地震局");
  EXPECT_EQ(agency_tts_name("wolfx-cea", true, false), "中国预警网");
  EXPECT_EQ(agency_tts_name("usgs", false, false), "美国地质调查局");
  EXPECT_EQ(agency_tts_name("fssn", false, false), "Fan Studio地震信息");
  EXPECT_EQ(agency_tts_name("peru", false, false), "秘鲁地震物理研究所");
  EXPECT_EQ(agency_tts_name("", false, false), "地震情报");
}

// The spoken name of every family, keyed by the family's short key.
TEST(TtsAgency, EveryFamilyHasItsSpokenName) {
  const std::vector<std::pair<std::string_view, std::string_view>> names = {
      {"jma", "日本气象厅"},
      {"cea", "中国预警网"},
      {"cenc", "中国地震台网中心"},
      {"gq", "GlobalQuake预警"},
      {"usgs", "美国地质调查局"},
      {"cwa", "台湾中央气象署"},
      {"kma", "韩国气象厅"},
      {"early_est", "意大利Early-est"},
      {"ningxia", "宁夏地震局"},
      {"yunnan", "云南地震局"},
      {"shanxi", "山西地震局"},
      {"beijing", "北京地震局"},
      {"hko", "香港天文台"},
      {"emsc", "欧洲地中海地震中心"},
      {"sa", "美国ShakeAlert预警"},
      {"gfz", "德国地学研究中心"},
      {"bcsf", "法国国家地震局"},
      {"usp", "巴西圣保罗大学"},
      {"ingv", "意大利国家地球物理与火山研究所"},
      {"nrcan", "加拿大国家地震研究中心"},
      {"tmd", "泰国气象局"},
      {"mmd", "马来西亚气象局"},
      {"bmkg", "印尼气象气候与地球物理局"},
      {"geonet", "新西兰地质灾害监测网"},
      {"afad", "土耳其地震研究中心"},
      {"ipma", "葡萄牙气象研究所"},
      {"noa", "希腊国家天文台"},
      {"sed", "瑞士地震服务中心"},
      {"scsn", "南加州地震数据中心"},
      {"ipgp", "巴黎地球物理研究所"},
      {"infp", "罗马尼亚国家地球物理研究所"},
      {"isc", "国际地震中心"},
      {"knmi", "荷兰皇家气象研究所"},
      {"ncedc", "北加州地震数据中心"},
      {"lmu", "慕尼黑大学地震服务中心"},
      {"koeri", "土耳其坎迪利天文台"},
      {"gsras", "俄罗斯科学院地球物理局"},
      {"csn", "智利国家地震中心"},
      {"phivolcs", "菲律宾火山地震研究所"},
      {"ssn", "墨西哥地震服务中心"},
      {"ga", "澳大利亚地震局"},
      {"igepn", "厄瓜多尔国家地球物理研究所"},
      {"peru", "秘鲁地震物理研究所"},
      {"fssn", "Fan Studio地震信息"},
      {"other", "地震情报"},
  };
  // Ties the table to the family count, so a family added without a row here fails the test. The
  // loop would not notice the gap, since it visits only the rows that exist.
  ASSERT_EQ(names.size(), agency::kFamilyCount);
  for (const auto& [key, name] : names) {
    // Each short key is itself a source of its family ("early_est" reads as "early-est").
    ASSERT_EQ(agency::family_key(agency::agency_family(key)), key);
    EXPECT_EQ(agency_tts_name(key, false, false), name) << key;
  }
}

// A readable text wins over the level, and the level is the fallback when the text is empty or a
// placeholder such as "—", "-" or "?". With neither, the phrase is empty and the script ends
// without it. JMA levels run past the spoken numbers because 5 and 6 are split: level 5 is 5弱, 6
// is 5强, 7 is 6弱, 8 is 6强 and 9 is 7. Higher levels such as 200 are held at 7.
TEST(TtsIntensity, Phrases) {
  struct Case {
    bool cn;
    std::string text;
    int level;
    std::string phrase;
  };
  const std::vector<Case> cases = {
      {true, "Ⅴ", 5, "预估最大烈度5"},
      {true, "", 7, "预估最大烈度7"},
      {true, "—", 0, ""},
      {true, "", 0, ""},
      {true, " vi ", 0, "预估最大烈度6"},
      {true, "NaN", 0, ""},
      {true, "abc", 0, "预估最大烈度1"},
      {false, " 5弱 ", 5, "推定最大震度5弱"},
      {false, "6强", 0, "推定最大震度6强"},
      {false, "", 4, "推定最大震度4"},
      {false, "?", 3, "推定最大震度3"},
      // Without a text the level is spoken as its scale text, never as the bare level.
      {false, "", 5, "推定最大震度5弱"},
      {false, "-", 6, "推定最大震度5强"},
      {false, "?", 8, "推定最大震度6强"},
      {false, "—", 9, "推定最大震度7"},
      {false, "", 200, "推定最大震度7"},
      {false, "—", 0, ""},
      {false, "-", 0, ""},
      {false, "不明", 0, "推定最大震度不明"},
      {false, "7", 9, "推定最大震度7"},
      // One intensity is said one way, however the feed writes it (the JMA
      // list passes JMA's own texts on).
      {false, "5+", 6, "推定最大震度5强"},
      {false, "5強", 6, "推定最大震度5强"},
      {false, "6-", 7, "推定最大震度6弱"},
      {false, "6+", 8, "推定最大震度6强"},
      {false, "４", 4, "推定最大震度4"},
  };
  for (const auto& c : cases) {
    // The table keeps levels as int so that a failure prints a number; a std::uint8_t would be
    // streamed as a character. Rows must therefore stay within 0 to 255, or the cast would wrap
    // them.
    EXPECT_EQ(intensity_phrase(c.cn, c.text, static_cast<std::uint8_t>(c.level)), c.phrase)
        << c.cn << " '" << c.text << "' " << c.level;
  }
}

// Returned by value, so each test can alter its own copy without affecting the others.
EewReport jma_warning() {
  return EewReport{.source = "wolfx-jma-eew", .event_id = "20240101161010", .serial = 3,
                   .place = "石川県能登地方", .magnitude = 6.1, .depth_km = 10.0, .lat = 37.5,
                   .lon = 137.2, .origin_ms = 1'704'093'010'000, .intensity_text = "5弱",
                   .intensity_kind = IntensityKind::Jma, .is_warning = true, .level = 5};
}

TEST(TtsScripts, EarlyWarnings) {
  EewReport r = jma_warning();
  EXPECT_EQ(build_eew_tts_script(r), "日本气象厅警报第3报，石川県能登地方发生6.1级地震。推定最大震度5弱");
  r.is_final = true;
  EXPECT_EQ(build_eew_tts_script(r), "日本气象厅警报最终报，石川県能登地方发生6.1级地震。推定最大震度5弱");
  r.is_final = false;
  r.is_warning = false;
  // Serial 0 means no report number, so the 第…报 part disappears. The text and the level both have
  // to be cleared below, as either one alone would still produce an intensity phrase.
  r.serial = 0;
  r.intensity_text = "";
  r.level = 0;
  EXPECT_EQ(build_eew_tts_script(r), "日本气象厅预报，石川県能登地方发生6.1级地震");

  // Magnitude 0.0 counts as not given: the sentence says only that an earthquake happened. Outside
  // JMA, 预警 is appended to the agency's name to mark an early warning.
  const EewReport cenc{.source = "cenc", .serial = 0, .place = "四川", .magnitude = 0.0,
                       .intensity_text = "—", .intensity_kind = IntensityKind::Cn, .level = 0};
  EXPECT_EQ(build_eew_tts_script(cenc), "中国地震台网中心预警，四川发生地震");

  EewReport final_cenc = cenc;
  final_cenc.serial = 4;
  final_cenc.is_final = true;  // not spoken outside the JMA family
  // Spoken with one decimal, so 5.04 becomes 5.0 and the zero is kept. The text is still "—" from
  // the copied report, so the phrase comes from level 6.
  final_cenc.magnitude = 5.04;
  final_cenc.level = 6;
  EXPECT_EQ(build_eew_tts_script(final_cenc), "中国地震台网中心预警第4报，四川发生5.0级地震。预估最大烈度6");

  // A name that already says 预警 is not doubled.
  const EewReport sa{.source = "sa", .serial = 2, .place = "【加州】", .magnitude = 4.45,
                     .intensity_kind = IntensityKind::Cn, .level = 0};
  EXPECT_EQ(build_eew_tts_script(sa), "美国ShakeAlert预警第2报，加州发生4.5级地震");

  const EewReport province{.source = "wolfx-cea-pr:云南", .serial = 1, .place = "云南大理",
                           .magnitude = 5.2, .intensity_kind = IntensityKind::Cn, .level = 7};
  EXPECT_EQ(build_eew_tts_script(province), "云南地震局预警第1报，云南大理发生5.2级地震。预估最大烈度7");
}

TEST(TtsScripts, EarthquakeReports) {
  const EqRecord cenc{.source = "wolfx-cenc-eqlist", .place = "四川", .magnitude = 4.5, .lat = 30.0,
                      .lon = 103.0, .depth_km = 10.0, .origin_ms = 1'700'000'000'000,
                      .intensity_kind = IntensityKind::Cn, .level = 5};
  // 1'700'000'000 seconds is 2023-11-14 22:13:20 UTC; eight hours later it is 6:13:20 on the 15th.
  EXPECT_EQ(build_record_tts_script(cenc),
            "中国地震台网中心正式测定，2023年11月15日6时13分20秒，四川发生4.5级地震，震源深度10千米。预估最大烈度5");
  EqRecord automatic = cenc;
  automatic.is_automatic = true;
  // An origin of 0 means no time is known, and the whole time part is left out rather than read as
  // 1970.
  automatic.origin_ms = 0;
  automatic.level = 0;
  automatic.intensity_text = "";
  EXPECT_EQ(build_record_tts_script(automatic), "中国地震台网中心自动测定，四川发生4.5级地震，震源深度10千米");

  // Every agency's time is spoken in UTC+8, with no leading zeros; the
  // milliseconds are dropped, and the date rolls over at 16:00 UTC.
  const EqRecord jma{.source = "p2pquake", .place = "能登半島沖", .magnitude = 0.0,
                     .intensity_text = "3", .depth_km = 0.0,
                     .origin_ms = 1'704'124'800'999,  // 2024-01-01 16:00:00.999 UTC
                     .intensity_kind = IntensityKind::Jma, .level = 3};
  EXPECT_EQ(build_record_tts_script(jma),
            "日本气象厅地震速报，2024年1月2日0时0分0秒，能登半島沖发生地震，震源极浅。推定最大震度3");

  // An origin of 1 ms is the smallest that counts as a time, and it is spoken as 8:00:00 on the
  // first day of 1970. Magnitude 6.25 is an exact tie in binary and goes to the even digit, 6.2.
  // Depth 0 is said as a number here, while the JMA record above calls it 极浅.
  EqRecord usgs{.source = "usgs", .place = "Alaska", .magnitude = 6.25, .depth_km = 0.0,
                .origin_ms = 1, .intensity_kind = IntensityKind::Cn};
  EXPECT_EQ(build_record_tts_script(usgs),
            "美国地质调查局地震速报，1970年1月1日8时0分0秒，Alaska发生6.2级地震，震源深度0千米");
  usgs.level = 4;
  EXPECT_EQ(build_record_tts_script(usgs),
            "美国地质调查局地震速报，1970年1月1日8时0分0秒，Alaska发生6.2级地震，震源深度0千米。预估最大烈度4");
  usgs.level = 0;
  usgs.depth_km = -3.0;  // a negative depth adds nothing
  EXPECT_EQ(build_record_tts_script(usgs),
            "美国地质调查局地震速报，1970年1月1日8时0分0秒，Alaska发生6.2级地震");
  // Negative zero is not below zero, so it must be spoken as depth 0, and without a minus sign.
  usgs.depth_km = -0.0;
  EXPECT_EQ(build_record_tts_script(usgs),
            "美国地质调查局地震速报，1970年1月1日8时0分0秒，Alaska发生6.2级地震，震源深度0千米");

  // The unknown flags override the values: magnitude 5.0 is set but not spoken. A negative origin
  // is treated like a missing one.
  const EqRecord unknown{.source = "fssn", .place = "", .magnitude = 5.0, .origin_ms = -5,
                         .intensity_kind = IntensityKind::Cn, .magnitude_unknown = true,
                         .hypocenter_unknown = true};
  EXPECT_EQ(build_record_tts_script(unknown), "Fan Studio地震信息，未知地点发生地震，震级调查中，震源调查中");

  // A leap day and a date far from the epoch.
  const EqRecord leap{.source = "usgs", .place = "X", .depth_km = 1.5,
                      .origin_ms = 951'782'400'000,  // 2000-02-29 00:00:00 UTC
                      .intensity_kind = IntensityKind::Cn};
  EXPECT_EQ(build_record_tts_script(leap), "美国地质调查局地震速报，2000年2月29日8时0分0秒，X发生地震，震源深度2千米");
}

// What a feed does not know is said as unknown, never as a value: the
// placeholder magnitude of an assumed epicentre, the depth a report abroad
// does not give.
// A time known to the minute is said to the minute; a feed's real 0 second
// is still said.
TEST(TtsScripts, RecordTimesAreSaidAsPreciselyAsKnown) {
  struct Case {
    std::int64_t origin_ms;
    bool to_minute;
    const char* time;
  };
  // 1'704'093'000 seconds is 07:10:00 UTC, hence 15:10 in UTC+8. The first two rows share that
  // instant, so only the flag can decide whether 0秒 is said.
  const Case cases[] = {
      {1'704'093'000'000, true, "2024年1月1日15时10分"},     // 16:10 in Japan
      {1'704'093'000'000, false, "2024年1月1日15时10分0秒"},
      {1'704'093'009'000, false, "2024年1月1日15时10分9秒"},
  };
  for (const Case& c : cases) {
    EqRecord r;
    r.source = "p2pquake";
    r.place = "石川県能登地方";
    r.magnitude = 7.6;
    r.depth_km = 10;
    r.lat = 37.5;
    r.lon = 137.3;
    r.origin_ms = c.origin_ms;
    r.origin_to_minute = c.to_minute;
    r.intensity_text = "7";
    r.level = 9;
    EXPECT_EQ(build_record_tts_script(r),
              std::string("日本气象厅地震速报，") + c.time + "，石川県能登地方发生7.6级地震，震源深度10千米。推定最大震度7");
  }
}

TEST(TtsScripts, UnknownValuesAreSaidAsUnknown) {
  EewReport plum = jma_warning();
  plum.magnitude = 1.0;
  plum.is_assumption = true;
  EXPECT_EQ(build_eew_tts_script(plum), "日本气象厅警报第3报，石川県能登地方发生地震，震级调查中。推定最大震度5弱");

  EqRecord alaska{.source = "p2pquake", .place = "アラスカ半島", .magnitude = 7.4, .intensity_text = "—",
                  .lat = 54.4, .lon = -160.7, .depth_km = 0.0, .intensity_kind = IntensityKind::Jma};
  // Without this flag the depth of 0.0 would be spoken as 极浅, a claim the report never made.
  alaska.depth_unknown = true;
  EXPECT_EQ(build_record_tts_script(alaska), "日本气象厅地震速报，アラスカ半島发生7.4级地震，震源调查中");
}

// What the list shows of a depth is what is said of it: an unknown depth,
// whether the whole hypocentre is under investigation or only the depth is
// missing (a quake abroad), reads and sounds as under investigation.
TEST(TtsScripts, TheDepthIsSaidInTheWordingTheListShows) {
  struct Case {
    const char* name;
    EqRecord record;
    const char* label;
    const char* said;
  };
  const auto p2p = [](double lat, double lon, double depth_km) {
    return EqRecord{.source = "p2pquake", .place = "アラスカ半島", .magnitude = 7.4, .intensity_text = "—",
                    .lat = lat, .lon = lon, .depth_km = depth_km, .intensity_kind = IntensityKind::Jma};
  };
  // Not const, because the flags of the first two rows are set by index below; keep those rows
  // first when adding cases. The first and third rows hold the same values, so the flag alone
  // separates 调查中 from 极浅.
  std::vector<Case> cases = {
      {"abroad, no depth", p2p(54.4, -160.7, 0.0), "调查中", "，震源调查中"},
      {"hypocentre under investigation", p2p(0.0, 0.0, 0.0), "调查中", "，震源调查中"},
      {"very shallow", p2p(54.4, -160.7, 0.0), "极浅", "，震源极浅"},
      {"measured", p2p(54.4, -160.7, 35.0), "35km", "，震源深度35千米"},
  };
  cases[0].record.depth_unknown = true;
  cases[1].record.hypocenter_unknown = true;
  for (const Case& c : cases) {
    EXPECT_EQ(c.record.depth_label(), c.label) << c.name;
    const std::string script = build_record_tts_script(c.record);
    EXPECT_NE(script.find(c.said), std::string::npos) << c.name << ": " << script;
    EXPECT_EQ(script.find("不明"), std::string::npos) << c.name << ": " << script;
  }
}

// The largest 64-bit millisecond count leaves no room to add the eight hours of UTC+8 in
// milliseconds; doing so would overflow. The expected date, in the year 292278994, already
// includes that shift. Only the start of the script is compared, up to the comma after the time.
TEST(TtsScripts, ExtremeOriginTimesStillSpeakADate) {
  EqRecord far{.source = "usgs", .place = "X", .intensity_text = "—", .depth_km = -1.0,
               .origin_ms = std::numeric_limits<std::int64_t>::max(),
               .intensity_kind = IntensityKind::Cn};
  const std::string script = build_record_tts_script(far);
  EXPECT_TRUE(script.starts_with("美国地质调查局地震速报，292278994年8月17日15时12分55秒，")) << script;
}

}  // namespace
