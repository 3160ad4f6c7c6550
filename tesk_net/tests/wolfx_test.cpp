#include "tesk_net/adapter/wolfx.hpp"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/capture.hpp"
#include "tesk_core/estimate.hpp"
#include "tesk_core/intensity.hpp"
#include "tesk_core/state.hpp"
#include "tesk_net/adapter/p2pquake.hpp"
#include "tesk_net/hub.hpp"
#include "tesk_net/place.hpp"
#include "tesk_net/time_parse.hpp"
#include "tesk_util/num.hpp"

using namespace tesk_net::adapter;
using tesk_core::IntensityKind;
using tesk_net::testing::Capture;

namespace {

constexpr std::int64_t kWolfxT0 = 1'704'067'200'000;  // 2024-01-01T00:00:00Z

const char* kJmaEewMessage = R"({
  "type": "jma_eew", "Title": "緊急地震速報（予報）", "EventID": "20240101090000", "Serial": 3,
  "Hypocenter": " 石川県能登地方 ", "Magunitude": 6.1, "Depth": "10km", "Latitude": 37.5,
  "Longitude": 137.2, "OriginTime": "2024/01/01 09:00:00", "MaxIntensity": "5弱",
  "isFinal": false, "isCancel": false})";

tesk_config::WolfxSourceConfig all_on() {
  tesk_config::WolfxSourceConfig c;
  c.jma_eew = c.sc_eew = c.fj_eew = c.cq_eew = c.cenc_eew = c.cwa_eew = c.cenc_eqlist = c.jma_eqlist = true;
  return c;
}

}  // namespace

TEST(WolfxFrame, JmaWarningEndToEnd) {
  Capture cap;
  auto config = all_on();
  config.jma_eew = false;
  ingest_wolfx_frame(cap.tx, kJmaEewMessage, config);
  EXPECT_TRUE(cap.drain().empty());

  ingest_wolfx_frame(cap.tx, kJmaEewMessage, all_on());
  auto eews = cap.eews();
  ASSERT_EQ(eews.size(), 1u);
  const auto& r = eews[0];
  EXPECT_EQ(r.source, "wolfx-jma-eew");
  EXPECT_EQ(r.event_id, "20240101090000");
  EXPECT_EQ(r.serial, 3u);
  EXPECT_EQ(r.place, "石川県能登地方");
  EXPECT_DOUBLE_EQ(r.magnitude, 6.1);
  EXPECT_DOUBLE_EQ(r.depth_km, 10.0);
  EXPECT_EQ(r.origin_ms, kWolfxT0);
  EXPECT_EQ(r.intensity_kind, IntensityKind::Jma);
  EXPECT_EQ(r.intensity_text, "5弱");
  EXPECT_EQ(r.level, tesk_core::intensity::jma_shindo_level("5弱"));
  EXPECT_TRUE(r.is_warning);
  EXPECT_FALSE(r.is_final);
  EXPECT_FALSE(r.is_cancel);
  EXPECT_EQ(r.final_seen_ms, 0);
}

TEST(WolfxFrame, DispatchByTypeAndByKeys) {
  struct Case {
    const char* frame;
    bool cwa_on, jma_on;
    const char* want_source;  // nullptr: nothing sent
  };
  const char* eew_body = R"("Magnitude": 5, "Depth": 10, "Latitude": 30.5, "Longitude": 103.5)";
  const std::string typed_sc = fmt::format(R"({{"type": "sc_eew", "EventID": "a", {}}})", eew_body);
  const std::string typed_cenc = fmt::format(R"({{"type": "cenc_eew", "EventID": "a", {}}})", eew_body);
  const std::string untyped_cwa = fmt::format(R"({{"HypoCenter": "花蓮", "ReportNum": 2, {}}})", eew_body);
  const std::string untyped_both =
      fmt::format(R"({{"HypoCenter": "x", "ReportNum": 2, "Hypocenter": "y", "Serial": 1, {}}})", eew_body);
  const std::string heartbeat = R"({"type": "heartbeat", "EventID": "a"})";
  const std::string empty_type = fmt::format(R"({{"type": "", "Hypocenter": "y", "Serial": 1, {}}})", eew_body);
  const Case cases[] = {
      {typed_sc.c_str(), true, true, "wolfx-cea-pr:四川"},
      {typed_cenc.c_str(), true, true, "wolfx-cea"},
      {untyped_cwa.c_str(), true, true, "wolfx-cwa-eew"},
      {untyped_cwa.c_str(), false, true, nullptr},
      {untyped_both.c_str(), false, true, "wolfx-jma-eew"},
      {heartbeat.c_str(), true, true, nullptr},
      {empty_type.c_str(), true, true, "wolfx-jma-eew"},
      {"not json", true, true, nullptr},
      {"[1,2]", true, true, nullptr},
  };
  for (const Case& c : cases) {
    Capture cap;
    auto config = all_on();
    config.cwa_eew = c.cwa_on;
    config.jma_eew = c.jma_on;
    ingest_wolfx_frame(cap.tx, c.frame, config);
    const auto eews = cap.eews();
    if (c.want_source == nullptr) {
      EXPECT_TRUE(eews.empty()) << c.frame;
    } else {
      ASSERT_EQ(eews.size(), 1u) << c.frame;
      EXPECT_EQ(eews[0].source, c.want_source);
      EXPECT_EQ(eews[0].intensity_kind, tesk_core::intensity::intensity_kind_for_agency(c.want_source));
    }
  }
}

// JMA and CWA reports are on the JMA scale and become warnings by level; the
// provincial and CENC reports are on the CN scale and never do.
TEST(WolfxEew, ScaleAndWarningByKind) {
  struct Case {
    const char* type;
    IntensityKind kind;
    bool warning;
  };
  const Case cases[] = {
      {"jma_eew", IntensityKind::Jma, true}, {"cwa_eew", IntensityKind::Jma, true},
      {"sc_eew", IntensityKind::Cn, false},  {"fj_eew", IntensityKind::Cn, false},
      {"cq_eew", IntensityKind::Cn, false},  {"cenc_eew", IntensityKind::Cn, false},
  };
  for (const Case& c : cases) {
    Capture cap;
    ingest_wolfx_frame(cap.tx,
                       fmt::format(R"({{"type": "{}", "EventID": "k", "Magnitude": 7.5, "Depth": 10,
                                       "Latitude": 30, "Longitude": 120, "MaxIntensity": "6弱"}})",
                                   c.type),
                       all_on());
    const auto eews = cap.eews();
    ASSERT_EQ(eews.size(), 1u) << c.type;
    EXPECT_EQ(eews[0].intensity_kind, c.kind) << c.type;
    EXPECT_EQ(eews[0].is_warning, c.warning) << c.type;
  }
}

// Origin times: numbers are kept only above 0, digit texts are milliseconds.
TEST(WolfxEew, OriginTimeForms) {
  struct Case {
    const char* origin;
    std::int64_t want;
  };
  const Case cases[] = {
      {"0", 0}, {"-5", 0}, {"1.7e12", 1'700'000'000'000}, {R"("12345")", 12345},
      {"null", 0}, {R"("soon")", 0}, {"true", 0},
  };
  for (const Case& c : cases) {
    Capture cap;
    emit_wolfx_eew(cap.tx, Json::parse(fmt::format(R"({{"EventID": "o", "isCancel": true, "OriginTime": {}}})", c.origin)),
                   "wolfx-jma-eew");
    const auto eews = cap.eews();
    ASSERT_EQ(eews.size(), 1u) << c.origin;
    EXPECT_EQ(eews[0].origin_ms, c.want) << c.origin;
  }
}

TEST(WolfxEew, CancellationsFinalsAndMissingValues) {
  Capture cap;
  emit_wolfx_eew(cap.tx, Json::parse(R"({"EventID": "c", "isCancel": true, "isFinal": true})"), "wolfx-jma-eew");
  emit_wolfx_eew(cap.tx, Json::parse(R"({"EventID": "t", "Type": "取消報"})"), "wolfx-jma-eew");
  emit_wolfx_eew(cap.tx, Json::parse(R"({"EventID": "m", "Depth": 10, "Latitude": 1, "Longitude": 2})"),
                 "wolfx-jma-eew");
  emit_wolfx_eew(cap.tx, Json::parse(R"({"Serial": 1, "Magnitude": 5, "Depth": 1, "Latitude": 1, "Longitude": 2})"),
                 "wolfx-jma-eew");
  emit_wolfx_eew(cap.tx,
                 Json::parse(R"({"Hypocenter": "x", "Type": "最終報", "Magnitude": 5, "Depth": "ごく浅い",
                                 "Latitude": 1, "Longitude": 2, "OriginTime": -5})"),
                 "wolfx-jma-eew");
  // Non-finite values read like unreadable ones.
  emit_wolfx_eew(cap.tx, Json::parse(R"({"EventID": "n", "Magnitude": "nan", "Depth": 1, "Latitude": 1, "Longitude": 2})"),
                 "wolfx-jma-eew");
  emit_wolfx_eew(cap.tx,
                 Json::parse(R"({"EventID": "i", "Magnitude": "inf", "magnitude": 4, "Depth": 1, "Latitude": 1, "Longitude": 2})"),
                 "wolfx-jma-eew");
  auto eews = cap.eews();
  ASSERT_EQ(eews.size(), 4u);
  EXPECT_TRUE(eews[0].is_cancel);
  EXPECT_FALSE(eews[0].is_final);
  EXPECT_EQ(eews[0].magnitude, 0.0);
  EXPECT_EQ(eews[0].lat, 0.0);
  EXPECT_EQ(eews[0].place, "—");
  EXPECT_TRUE(eews[1].is_cancel);
  EXPECT_EQ(eews[2].event_id, "wolfx-unknown");
  EXPECT_TRUE(eews[2].is_final);
  EXPECT_EQ(eews[2].depth_km, 0.0);
  EXPECT_EQ(eews[2].origin_ms, 0);
  EXPECT_EQ(eews[3].event_id, "i");
  EXPECT_EQ(eews[3].magnitude, 4.0);
}

// The provincial bureaus publish no focal depth: Sichuan sends a null,
// Fujian and Chongqing no key at all (and Fujian neither an ID nor a maximum
// intensity). Each such warning is kept at its position and magnitude, its
// depth unknown and taken as 10 km for the estimate; a depth that is there
// but unreadable still drops the warning.
TEST(WolfxEew, ProvincialWarningsWithoutDepthAreKept) {
  struct Case {
    const char* frame;
    const char* source;
    double lat, lon, magnitude;
    const char* intensity;  // nullptr: estimated from magnitude and the assumed depth
  };
  const Case kept[] = {
      {R"({"type": "sc_eew", "ID": 18571, "EventID": "202401010800.0001", "ReportTime": "2024-01-01 08:00:12",
          "ReportNum": 2, "OriginTime": "2024-01-01 08:00:00", "HypoCenter": "四川雅安市芦山县",
          "Latitude": 30.3, "Longitude": 102.9, "Magunitude": 5.1, "Depth": null, "MaxIntensity": 6})",
       "wolfx-cea-pr:四川", 30.3, 102.9, 5.1, "6"},
      {R"({"type": "fj_eew", "EventID": "FJ20240101080000", "ReportTime": "2024-01-01 08:00:20",
          "ReportNum": 1, "OriginTime": "2024-01-01 08:00:00", "HypoCenter": "台湾花莲县海域",
          "Latitude": 23.9, "Longitude": 121.7, "Magunitude": 6.0, "isFinal": false})",
       "wolfx-cea-pr:福建", 23.9, 121.7, 6.0, nullptr},
      {R"({"type": "cq_eew", "ID": 7, "EventID": "CQ20240101080000", "ReportNum": 1,
          "OriginTime": "2024-01-01 08:00:00", "HypoCenter": "重庆荣昌区", "Latitude": 29.4,
          "Longitude": 105.5, "Magunitude": 4.2, "Depth": null})",
       "wolfx-cea-pr:重庆", 29.4, 105.5, 4.2, nullptr},
  };
  for (const auto& c : kept) {
    SCOPED_TRACE(c.source);
    Capture cap;
    auto off = all_on();
    off.sc_eew = off.fj_eew = off.cq_eew = false;
    ingest_wolfx_frame(cap.tx, c.frame, off);
    EXPECT_TRUE(cap.drain().empty()) << "sent with its switch off";
    ingest_wolfx_frame(cap.tx, c.frame, all_on());
    const auto eews = cap.eews();
    ASSERT_EQ(eews.size(), 1u);
    const auto& r = eews[0];
    EXPECT_EQ(r.source, c.source);
    EXPECT_DOUBLE_EQ(r.lat, c.lat);
    EXPECT_DOUBLE_EQ(r.lon, c.lon);
    EXPECT_DOUBLE_EQ(r.magnitude, c.magnitude);
    EXPECT_EQ(r.origin_ms, kWolfxT0);
    EXPECT_TRUE(r.depth_unknown);
    EXPECT_DOUBLE_EQ(r.depth_km, tesk_core::kUnknownDepthKm);
    EXPECT_EQ(r.depth_label(), "调查中");
    const auto want = tesk_core::estimate::fill_intensity(
        IntensityKind::Cn, c.intensity ? std::optional<std::string_view>(c.intensity) : std::nullopt, c.magnitude,
        10.0);
    EXPECT_EQ(r.intensity_text, want.text);
    EXPECT_EQ(r.level, want.level);
    EXPECT_GT(r.level, 0);
    EXPECT_EQ(r.intensity_estimated, c.intensity == nullptr);
    EXPECT_FALSE(r.is_cancel);
  }

  // Present but neither a depth nor a word for an unknown one: dropped as
  // before, whatever the feed. A depth given by the second key still counts,
  // and a read depth is never unknown.
  Capture cap;
  const char* position = R"("EventID": "x", "Magunitude": 5, "Latitude": 30, "Longitude": 103)";
  for (const char* depth : {R"("Depth": "")", R"("Depth": [10])", R"("Depth": "inf")", R"("Depth": true)",
                            R"("Depth": null, "depth": {})"}) {
    emit_wolfx_eew(cap.tx, Json::parse(fmt::format("{{{}, {}}}", position, depth)), "wolfx-cea-pr:四川");
    EXPECT_TRUE(cap.drain().empty()) << depth;
  }
  emit_wolfx_eew(cap.tx, Json::parse(fmt::format(R"({{{}, "Depth": null, "depth": "12km"}})", position)),
                 "wolfx-cea-pr:四川");
  emit_wolfx_eew(cap.tx, Json::parse(fmt::format(R"({{{}, "Depth": 0}})", position)), "wolfx-cea-pr:四川");
  const auto eews = cap.eews();
  ASSERT_EQ(eews.size(), 2u);
  EXPECT_DOUBLE_EQ(eews[0].depth_km, 12.0);
  EXPECT_FALSE(eews[0].depth_unknown);
  EXPECT_DOUBLE_EQ(eews[1].depth_km, 0.0);
  EXPECT_FALSE(eews[1].depth_unknown);
  EXPECT_EQ(eews[1].depth_label(), "0km");
}

// A depth the bureau writes as unknown ("不明", a dash, "under
// investigation", or any other word that is not a number) is a missing depth,
// on every early-warning stream.
TEST(WolfxEew, UnknownDepthWordsAreAMissingDepth) {
  const char* types[] = {"jma_eew", "cwa_eew", "sc_eew", "fj_eew", "cq_eew", "cenc_eew"};
  const char* words[] = {R"("Depth": "不明")", R"("Depth": "-")", R"("Depth": "—")", R"("Depth": "调查中")",
                         R"("Depth": "調査中")", R"("Depth": " 不明 ")", R"("Depth": "N/A")", R"("Depth": "深い")",
                         R"("depth": "不明")", R"("Depth": null, "depth": "调查中")"};
  for (const char* type : types) {
    for (const char* depth : words) {
      SCOPED_TRACE(testing::Message() << type << " " << depth);
      Capture cap;
      ingest_wolfx_frame(cap.tx,
                         fmt::format(R"({{"type": "{}", "EventID": "u", "Hypocenter": "x", "HypoCenter": "x",
                                         "Magunitude": 5.5, "Latitude": 30, "Longitude": 121, {}}})",
                                     type, depth),
                         all_on());
      const auto eews = cap.eews();
      ASSERT_EQ(eews.size(), 1u);
      EXPECT_TRUE(eews[0].depth_unknown);
      EXPECT_DOUBLE_EQ(eews[0].depth_km, tesk_core::kUnknownDepthKm);
      EXPECT_DOUBLE_EQ(eews[0].magnitude, 5.5);
    }
  }
  // A readable depth under the other key still answers.
  Capture cap;
  emit_wolfx_eew(cap.tx, Json::parse(R"({"EventID": "u", "Magnitude": 5, "Latitude": 30, "Longitude": 121,
                                         "Depth": "不明", "depth": "12km"})"),
                 "wolfx-jma-eew");
  const auto eews = cap.eews();
  ASSERT_EQ(eews.size(), 1u);
  EXPECT_FALSE(eews[0].depth_unknown);
  EXPECT_DOUBLE_EQ(eews[0].depth_km, 12.0);
}

// Chinese reports: China-time origins, no warning by level on the Cn scale,
// and the assumption read from the feed's own text even where the grid
// replaces the place.
TEST(WolfxEew, ChineseReportsZonesWarningsAndAssumptions) {
  tesk_net::place::load_from_dir(std::filesystem::path(TESK_BUILD_RESOURCE_ROOT) / "media" / "place");
  Capture cap;
  const char* body = R"("Magnitude": 7, "Depth": 10, "Latitude": 30.5, "Longitude": 103.5, "MaxIntensity": "10")";
  ingest_wolfx_frame(cap.tx,
                     fmt::format(R"({{"type": "sc_eew", "EventID": "a", "HypoCenter": "四川 震源仮定",
                                     "OriginTime": "2024-01-01 08:00:00", {}}})",
                                 body),
                     all_on());
  ingest_wolfx_frame(cap.tx,
                     fmt::format(R"({{"type": "cenc_eew", "EventID": "b", "Hypocenter": "四川汶川",
                                     "OriginTime": "2024-01-01 08:00:00.5", "isWarn": "1", {}}})",
                                 body),
                     all_on());
  tesk_net::place::load_from_dir("/nonexistent");
  auto eews = cap.eews();
  ASSERT_EQ(eews.size(), 2u);
  EXPECT_EQ(eews[0].source, "wolfx-cea-pr:四川");
  EXPECT_EQ(eews[0].origin_ms, kWolfxT0);
  EXPECT_EQ(eews[0].intensity_kind, IntensityKind::Cn);
  EXPECT_FALSE(eews[0].is_warning);
  EXPECT_TRUE(eews[0].is_assumption);
  EXPECT_EQ(eews[0].place, "中国四川");
  EXPECT_EQ(eews[1].origin_ms, kWolfxT0 + 500);
  EXPECT_TRUE(eews[1].is_warning);
  EXPECT_FALSE(eews[1].is_assumption);
  EXPECT_EQ(eews[1].place, "中国四川");
}

TEST(WolfxEew, SerialForms) {
  struct Case {
    const char* serial;
    std::uint32_t want;
  };
  const Case cases[] = {
      {R"("+12")", 12}, {R"("12a")", 1}, {R"("-1")", 1}, {R"("")", 1}, {"12.0", 1},
      {"null", 1},      {"4294967298", 2}, {"-3", 1}, {R"("18446744073709551616")", 1}, {"0", 0},
  };
  for (const Case& c : cases) {
    Capture cap;
    emit_wolfx_eew(cap.tx,
                   Json::parse(fmt::format(R"({{"EventID": "s", "Serial": {}, "ReportNum": 9, "isCancel": true}})",
                                           c.serial)),
                   "wolfx-jma-eew");
    auto eews = cap.eews();
    ASSERT_EQ(eews.size(), 1u);
    EXPECT_EQ(eews[0].serial, c.want) << c.serial;
  }
}

TEST(WolfxList, ItemOrderAndCap) {
  const Json list = Json::parse(R"({"type": "jma_eqlist", "No10": 10, "No2": 2, "No1": 1, "noX": 0,
                                    "No+3": 3, "Nope": -1, "md5": "x"})");
  std::vector<Json> got;
  for (const Json* item : wolfx_eqlist_items(list)) got.push_back(*item);
  // "Nope" and "noX" read 0 and keep byte order ("Nope" < "noX").
  EXPECT_EQ(got, (std::vector<Json>{-1, 0, 1, 2, 3, 10}));
  EXPECT_TRUE(wolfx_eqlist_items(Json("x")).empty());

  Capture cap;
  Json many = Json::array();
  for (int i = 0; i < 60; ++i) {
    many.push_back({{"magnitude", 3.0}, {"latitude", 35}, {"longitude", 139}, {"depth", 10}, {"placeName", std::to_string(i)}});
  }
  ingest_wolfx_cenc_eqlist_value(cap.tx, many);
  const auto records = cap.records();
  ASSERT_EQ(records.size(), 50u);
  EXPECT_EQ(records.back().place, "49");
}

TEST(WolfxList, JmaItemsWithUnknownValues) {
  Capture cap;
  ingest_wolfx_jma_eqlist_value(cap.tx, Json::parse(R"([
    {"magnitude": "不明", "latitude": 35, "longitude": 139, "depth": 10, "location": "千葉県東方沖",
     "time": "2024/01/01 09:00"},
    {"latitude": 35, "longitude": 139, "depth": 10, "location": "skipped: no magnitude at all"},
    {"magnitude": 4.5, "latitude": "不明", "longitude": 139, "depth": 10, "time": "2024/01/01 09:00:00",
     "shindo": "3"},
    {"magnitude": -1, "latitude": 35, "longitude": 139, "depth": 10, "location": " 調査中 ", "shindo": 1},
    {"magnitude": "不明", "latitude": "不明", "location": "調査中", "shindo": "不明"},
    {"magnitude": 3.2, "latitude": 35, "longitude": 139, "location": "skipped: no depth"},
    "not an object"
  ])"));
  const auto r = cap.records();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].source, "wolfx-jma");
  EXPECT_TRUE(r[0].magnitude_unknown);
  EXPECT_FALSE(r[0].hypocenter_unknown);
  EXPECT_EQ(r[0].magnitude, 0.0);
  EXPECT_EQ(r[0].intensity_text, "调查中");
  EXPECT_EQ(r[0].place, "千葉県東方沖");
  EXPECT_EQ(r[0].time_text, "2024-01-01 08:00");  // a minute-only time is Japan time as well
  EXPECT_EQ(r[0].origin_ms, kWolfxT0);

  EXPECT_TRUE(r[1].hypocenter_unknown);
  EXPECT_EQ(r[1].lat, 0.0);
  EXPECT_EQ(r[1].depth_km, 0.0);
  EXPECT_EQ(r[1].place, "调查中");
  EXPECT_EQ(r[1].magnitude, 4.5);
  EXPECT_EQ(r[1].intensity_text, "3");
  EXPECT_EQ(r[1].origin_ms, kWolfxT0);
  EXPECT_EQ(r[1].time_text, "2024-01-01 08:00");

  // Both unknown: kept only for its intensity; the fifth item says nothing.
  EXPECT_TRUE(r[2].magnitude_unknown);
  EXPECT_TRUE(r[2].hypocenter_unknown);
  EXPECT_EQ(r[2].place, "调查中");
  EXPECT_EQ(r[2].intensity_text, "1");
}

// The JMA list as the service sends it: `time` to the minute beside
// `time_full` with seconds, both Japan time, numbers and depths as texts.
const char* kJmaListMessage = R"({"type": "jma_eqlist", "md5": "0f3c",
  "No1": {"Title": "震源・震度情報", "time_full": "2024/05/15 02:50:01", "time": "2024/05/15 02:50",
          "location": "千葉県東方沖", "magnitude": "4.1", "shindo": "3", "depth": "10km",
          "latitude": "35.7", "longitude": "140.7", "info": "この地震による津波の心配はありません。"},
  "No2": {"Title": "震源・震度情報", "time": "2024/05/14 23:07", "location": "石川県能登地方",
          "magnitude": "3.0", "shindo": "1", "depth": "ごく浅い", "latitude": "37.5", "longitude": "137.3"},
  "No3": {"Title": "震源・震度情報", "time_full": "", "time": "2024/05/14 08:15", "location": "トカラ列島近海",
          "magnitude": "2.8", "shindo": "1", "depth": "20km", "latitude": "29.4", "longitude": "129.5"},
  "No4": {"time_full": "2024/05/13 24:00:00", "time": "2024/05/13 23:59", "location": "x",
          "magnitude": "2.5", "shindo": "1", "depth": "10km", "latitude": "35", "longitude": "139"},
  "No5": {"time_full": "昨日", "time": "2024/5/3 7:05", "location": "y",
          "magnitude": "2.5", "shindo": "1", "depth": "10km", "latitude": "35", "longitude": "139"},
  "No6": {"time": "2024-05-03 07:05", "location": "z",
          "magnitude": "2.5", "shindo": "1", "depth": "10km", "latitude": "35", "longitude": "139"}})";

// A time_full that does not read (empty, an hour of 24, a word) leaves the
// minute-only time to answer; a dash layout without seconds is no JMA time.
TEST(WolfxList, JmaListTimesAreJapanTimeWithOrWithoutSeconds) {
  Capture cap;
  ingest_wolfx_frame(cap.tx, kJmaListMessage, all_on());
  const auto r = cap.records();
  ASSERT_EQ(r.size(), 6u);
  struct Want {
    std::int64_t origin_ms;
    const char* time_text;
    bool to_minute;  // no `time_full` read: the origin is known to the minute only
  };
  const Want want[] = {
      {1'715'709'001'000, "2024-05-15 01:50", false},  // 02:50:01 in Japan, from time_full
      {1'715'695'620'000, "2024-05-14 22:07", true},
      {1'715'642'100'000, "2024-05-14 07:15", true},
      {1'715'612'340'000, "2024-05-13 22:59", true},
      {1'714'687'500'000, "2024-05-03 06:05", true},
      {0, "2024-05-03 07:05", false},
  };
  for (std::size_t i = 0; i < r.size(); ++i) {
    SCOPED_TRACE(r[i].place);
    EXPECT_EQ(r[i].source, "wolfx-jma");
    EXPECT_EQ(r[i].origin_ms, want[i].origin_ms);
    EXPECT_EQ(r[i].time_text, want[i].time_text);
    EXPECT_EQ(r[i].origin_to_minute, want[i].to_minute);
    if (r[i].origin_ms > 0) {
      EXPECT_EQ(r[i].time_text, tesk_net::time_parse::format_time_text(r[i].origin_ms));
    }
  }
  EXPECT_DOUBLE_EQ(r[0].magnitude, 4.1);
  EXPECT_DOUBLE_EQ(r[0].depth_km, 10.0);
  EXPECT_EQ(r[0].intensity_text, "3");
}

// The same quake from P2PQuake (seconds given as 00) and from the JMA list is
// one record, placed by its time among the records of other feeds.
TEST(WolfxList, JmaListAndP2pQuakeReportOneQuake) {
  const char* p2p = R"([{"code": 551, "time": "2024/05/15 02:53:14.351", "issue": {"type": "DetailScale"},
    "earthquake": {"time": "2024/05/15 02:50:00", "maxScale": 30, "domesticTsunami": "None",
      "hypocenter": {"name": "千葉県東方沖", "latitude": 35.7, "longitude": 140.7, "depth": 10,
                     "magnitude": 4.1}}}])";
  const char* cenc = R"({"No0": {"type": "reviewed", "time": "2024-05-15 02:00:00", "placeName": "四川",
                                 "magnitude": "3.4", "depth": "10", "latitude": "30.1", "longitude": "103.2"},
                         "No1": {"type": "reviewed", "time": "2024-05-15 01:00:00", "placeName": "云南",
                                 "magnitude": "3.1", "depth": "8", "latitude": "25.1", "longitude": "101.2"}})";
  for (bool list_first : {true, false}) {
    SCOPED_TRACE(list_first ? "list first" : "P2PQuake first");
    Capture cap;
    ingest_wolfx_cenc_eqlist_value(cap.tx, Json::parse(cenc));
    if (list_first) ingest_wolfx_frame(cap.tx, kJmaListMessage, all_on());
    ingest_p2p_items(cap.tx, p2p);
    if (!list_first) ingest_wolfx_frame(cap.tx, kJmaListMessage, all_on());

    tesk_util::ManualClock clock(1'715'709'001'000 + 3'600'000);
    auto store = tesk_core::AppSnapshot::empty(clock);
    for (auto& event : cap.drain()) tesk_net::apply_event_filtered(store, std::move(event), nullptr);

    std::vector<std::string> places;
    for (const auto& r : store.records) places.push_back(r.place);
    // Newest first: the 02:00 China-time report (18:00 UTC), the quake at
    // 17:50 UTC, the 01:00 China-time report, the older list items, and the
    // one item whose time does not read last.
    EXPECT_EQ(places, (std::vector<std::string>{"四川", "千葉県東方沖", "云南", "石川県能登地方", "トカラ列島近海",
                                                "x", "y", "z"}));
    const auto quake = std::find_if(store.records.begin(), store.records.end(),
                                    [](const auto& r) { return r.place == "千葉県東方沖"; });
    ASSERT_NE(quake, store.records.end());
    EXPECT_NEAR(static_cast<double>(quake->origin_ms), 1'715'709'000'000.0, 1000.0);
    EXPECT_EQ(quake->time_text, "2024-05-15 01:50");
  }
}

// The quake's number, where an item carries one, tells neighbours apart.
TEST(WolfxList, JmaItemsKeepTheQuakeNumber) {
  struct Case {
    const char* number;
    const char* kept;
  };
  const Case cases[] = {{R"("EventID": "20240101161009",)", "20240101161009"},
                        {R"("EventID": 20240101161009,)", "20240101161009"},
                        {R"("EventID": " ",)", ""},
                        {"", ""}};
  for (const Case& c : cases) {
    Capture cap;
    ingest_wolfx_jma_eqlist_value(cap.tx, Json::parse(fmt::format(R"({{"No1": {{{} "time": "2024/01/01 16:10",
        "location": "石川県能登地方", "magnitude": "7.6", "shindo": "7", "depth": "10km", "latitude": "37.5",
        "longitude": "137.3"}}}})", c.number)));
    const auto r = cap.records();
    ASSERT_EQ(r.size(), 1u) << c.number;
    EXPECT_EQ(r[0].quake_number, c.kept) << c.number;
  }
}

// The JMA list's stream sends its list as it stands right after it
// connects. Its first message since the start holds what was said before a
// restart: shown, not said. A later message's new quake is said, also the
// quake that came while the stream was away and is first listed when it
// reconnects; what was said is not said again.
namespace {

// Gives the store what the adapter sent; the records it set aside to be
// said, as place and magnitude.
std::vector<std::string> take_into(tesk_core::AppSnapshot& store, Capture& cap) {
  for (auto& event : cap.drain()) tesk_net::apply_event_filtered(store, std::move(event), nullptr);
  std::vector<std::string> said;
  for (const auto& r : store.pending_records) said.push_back(r.place + " M" + tesk_util::num::shortest(r.magnitude));
  store.pending_records.clear();
  return said;
}

}  // namespace

TEST(WolfxList, TheFirstListSinceTheStartIsShownNotSaid) {
  // 16:20 in Japan, the list's quakes at 16:12 and 16:17, then 16:19 and
  // (brought when the stream comes back) 16:21.
  constexpr std::int64_t k1620Jst = 1'704'093'600'000;
  const auto item = [](int no, int minute, int second, const char* place, const char* magnitude, const char* shindo) {
    return fmt::format(R"("No{}": {{"Title": "震源・震度情報", "time_full": "2024/01/01 16:{:02}:{:02}",)"
                       R"( "time": "2024/01/01 16:{:02}", "location": "{}", "magnitude": "{}", "shindo": "{}",)"
                       R"( "depth": "10km", "latitude": "37.5", "longitude": "137.2"}})",
                       no, minute, second, minute, place, magnitude, shindo);
  };
  const std::string q12 = item(2, 12, 31, "石川県能登地方", "4.1", "3");
  const std::string q17 = item(1, 17, 5, "石川県能登地方", "4.6", "4");
  const auto list = [](std::vector<std::string> items) {
    return fmt::format(R"({{"type": "jma_eqlist", "md5": "5c2e", {}}})", fmt::join(items, ", "));
  };
  const std::string at_start = list({q17, q12});
  const std::string later = list({item(1, 19, 44, "能登半島沖", "5.0", "4"), item(2, 17, 5, "石川県能登地方", "4.6", "4"),
                                  item(3, 12, 31, "石川県能登地方", "4.1", "3")});
  const std::string after_gap =
      list({item(1, 21, 2, "石川県能登地方", "3.9", "3"), item(2, 19, 44, "能登半島沖", "5.0", "4"),
            item(3, 17, 5, "石川県能登地方", "4.6", "4"), item(4, 12, 31, "石川県能登地方", "4.1", "3")});

  tesk_util::ManualClock clock(k1620Jst);
  auto store = tesk_core::AppSnapshot::empty(clock);
  Capture cap;
  WolfxFeedStart start;
  const auto take = [&](const std::string& frame) {
    ingest_wolfx_frame(cap.tx, frame, all_on(), &start);
    return take_into(store, cap);
  };
  // A frame of another kind before it does not stand for the list.
  ingest_wolfx_frame(cap.tx, kJmaEewMessage, all_on(), &start);
  cap.drain();

  EXPECT_EQ(take(at_start), std::vector<std::string>{});
  EXPECT_EQ(store.records.size(), 2u);
  // The same list again, as the answer to the program's query.
  EXPECT_EQ(take(at_start), std::vector<std::string>{});
  clock.advance_ms(60'000);
  EXPECT_EQ(take(later), std::vector<std::string>{"能登半島沖 M5"});
  EXPECT_EQ(store.records.size(), 3u);
  // The stream reconnects: its list again holds the quake of the gap.
  clock.advance_ms(120'000);
  EXPECT_EQ(take(after_gap), std::vector<std::string>{"石川県能登地方 M3.9"});
  EXPECT_EQ(take(after_gap), std::vector<std::string>{});
  EXPECT_EQ(store.records.size(), 4u);
}

TEST(WolfxList, TheFirstCencListSinceTheStartIsShownNotSaidWhicheverWayItComes) {
  // 08:20 in China, the list's quakes at 08:12 and 08:17, then one at 08:19.
  constexpr std::int64_t k0820Cst = 1'704'068'400'000;
  const auto item = [](int no, int minute, int second, const char* place, const char* magnitude) {
    return fmt::format(R"("No{}": {{"type": "reviewed", "time": "2024-01-01 08:{:02}:{:02}", "placeName": "{}",)"
                       R"( "magnitude": "{}", "depth": "10", "latitude": "30.1", "longitude": "103.2"}})",
                       no, minute, second, place, magnitude);
  };
  const auto list = [](std::vector<std::string> items) {
    return fmt::format(R"({{"type": "cenc_eqlist", "md5": "9f1b", {}}})", fmt::join(items, ", "));
  };
  const std::string at_start = list({item(1, 17, 5, "四川雅安市芦山县", "3.4"), item(2, 12, 31, "四川阿坝州汶川县", "3.1")});
  const std::string later = list({item(1, 19, 44, "四川甘孜州泸定县", "4.2"), item(2, 17, 5, "四川雅安市芦山县", "3.4"),
                                  item(3, 12, 31, "四川阿坝州汶川县", "3.1")});

  for (const bool poll_first : {true, false}) {
    SCOPED_TRACE(poll_first ? "the poll answers first" : "the stream answers first");
    tesk_util::ManualClock clock(k0820Cst);
    auto store = tesk_core::AppSnapshot::empty(clock);
    Capture cap;
    WolfxFeedStart start;
    // The two ways the list comes: the stream's message, and the poll's
    // answer, which is the list without the message's type.
    const auto by_stream = [&](const std::string& frame) { ingest_wolfx_frame(cap.tx, frame, all_on(), &start); };
    const auto by_poll = [&](const std::string& frame) {
      auto doc = Json::parse(frame);
      doc.erase("type");
      ingest_wolfx_cenc_eqlist_value(cap.tx, doc, start.first_cenc_list());
    };
    const auto take = [&](const std::string& frame, bool poll) {
      if (poll) {
        by_poll(frame);
      } else {
        by_stream(frame);
      }
      return take_into(store, cap);
    };
    // The JMA list's first message does not stand for the CENC list's.
    ingest_wolfx_frame(cap.tx, kJmaListMessage, all_on(), &start);
    cap.drain();

    EXPECT_EQ(take(at_start, poll_first), std::vector<std::string>{});
    EXPECT_EQ(store.records.size(), 2u);
    // The other way's first answer holds the same list: nothing new.
    EXPECT_EQ(take(at_start, !poll_first), std::vector<std::string>{});
    clock.advance_ms(30'000);
    EXPECT_EQ(take(later, !poll_first), std::vector<std::string>{"四川甘孜州泸定县 M4.2"});
    EXPECT_EQ(take(later, poll_first), std::vector<std::string>{});
    EXPECT_EQ(store.records.size(), 3u);
  }
}

TEST(WolfxList, CencItemsNeedEveryValue) {
  Capture cap;
  ingest_wolfx_cenc_eqlist_value(cap.tx, Json::parse(R"({"No1": {"type": "automatic", "magnitude": 3.1,
      "latitude": 30.1, "longitude": 103.2, "depth": 10, "placeName": "四川雅安市", "time": "2024-01-01 08:00:00"},
      "No2": {"magnitude": 3.1, "latitude": 30.1, "longitude": 103.2, "placeName": "no depth"},
      "No3": {"magnitude": -0.5, "latitude": 30.1, "longitude": 103.2, "depth": "极浅"}})"));
  const auto r = cap.records();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_TRUE(r[0].is_automatic);
  EXPECT_EQ(r[0].intensity_kind, IntensityKind::Cn);
  EXPECT_EQ(r[0].place, "四川雅安市");
  EXPECT_EQ(r[0].origin_ms, kWolfxT0);
  EXPECT_FALSE(r[1].is_automatic);
  EXPECT_EQ(r[1].magnitude, -0.5);
  EXPECT_EQ(r[1].place, "—");
  EXPECT_EQ(r[1].time_text, "—");
}

TEST(WolfxCwaStream, SkipsOnlyControlFrames) {
  Capture cap;
  ingest_wolfx_cwa_eew(cap.tx, R"({"type": "heartbeat", "EventID": "a", "isCancel": true})");
  ingest_wolfx_cwa_eew(cap.tx, R"({"type": "pong", "EventID": "a", "isCancel": true})");
  ingest_wolfx_cwa_eew(cap.tx, R"({"type": "cwa_eew", "EventID": "a", "isCancel": true})");
  ingest_wolfx_cwa_eew(cap.tx, R"({"EventID": "b", "isCancel": true})");
  const auto eews = cap.eews();
  ASSERT_EQ(eews.size(), 2u);
  EXPECT_EQ(eews[0].source, "wolfx-cwa-eew");
}
