#include "tesk_net/adapter/wolfx.hpp"

#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/capture.hpp"
#include "tesk_core/estimate.hpp"
#include "tesk_core/intensity.hpp"
#include "tesk_net/place.hpp"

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
    EXPECT_FALSE(r.is_cancel);
  }

  // Present but not a depth: dropped as before, whatever the feed. A depth
  // given by the second key still counts, and a read depth is never unknown.
  Capture cap;
  const char* position = R"("EventID": "x", "Magunitude": 5, "Latitude": 30, "Longitude": 103)";
  for (const char* depth : {R"("Depth": "深い")", R"("Depth": "")", R"("Depth": [10])", R"("Depth": "inf")",
                            R"("Depth": null, "depth": "abc")"}) {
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
  EXPECT_EQ(r[0].time_text, "2024/01/01 09:00");  // unreadable time kept as written
  EXPECT_EQ(r[0].origin_ms, 0);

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
