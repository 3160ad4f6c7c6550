/*
 * Feeds sample service messages to the tesk adapter and checks what reaches the event channel:
 * early warnings, quake records, tsunami notices or nothing. Whole text frames go in through
 * ingest_tesk_frame, which takes kinds and items from the envelope, while single parsed items go
 * straight to dispatch_tesk_data with a kind. Both send through the tx of a Capture. Reading it
 * with drain, eews or records also empties it, so a later check sees only what was sent since the
 * previous one.
 */
#include "tesk_net/adapter/tesk.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/capture.hpp"
#include "support/log_capture.hpp"

using namespace tesk_net::adapter;
using tesk_net::testing::Capture;

namespace {

// A cancelled early warning carries no values, so it is the smallest item
// that always produces an event; a record needs magnitude and place.
const char* kCancelled = R"({"id": "e", "isCancel": true})";
const char* kRecord = R"({"magnitude": 3.0, "latitude": 30, "longitude": 103, "depth": 10, "placeName": "四川"})";

// Default settings, in which the cea switch is on. Callers keep the result in a local because the
// adapter takes a pointer to it.
tesk_config::TeskSourceConfig settings() { return {}; }

}  // namespace

TEST(TeskFrame, ControlFramesNeverDispatch) {
  Capture cap;
  const auto s = settings();
  // The payload is a complete record that would give an event if it were dispatched, so an empty
  // capture shows that the type alone stops the frame.
  for (const char* type : {"pong", "heartbeat", "error"}) {
    ingest_tesk_frame(cap.tx, fmt::format(R"({{"type": "{}", "Data": {}}})", type, kRecord), &s);
  }
  // Text that is not valid JSON must be swallowed without an event.
  ingest_tesk_frame(cap.tx, "{", &s);
  EXPECT_TRUE(cap.drain().empty());
}

// Error texts and kinds come from the service: each log line stays one line,
// whatever control characters they carry, and secrets are masked.
TEST(TeskFrame, ErrorAndDropWarningsStayOneEscapedLine) {
  tesk_test::LogCapture log;
  Capture cap;
  const auto s = settings();
  ingest_tesk_frame(cap.tx, R"({"type": "error"})", &s);
  // A message that is a number counts as no message, just like the missing one above.
  ingest_tesk_frame(cap.tx, R"({"type": "error", "message": 5})", &s);
  ingest_tesk_frame(cap.tx,
                    R"({"type": "error", "message": "busy token=abcdef123\n[tesk_net::adapter] forged\u001b[2K"})",
                    &s);
  // The kind holds a real line break but still ends in jma-eew, so it is classed as an early
  // warning. The item has no values, which forces the drop warning that prints the kind as its
  // agency.
  dispatch_tesk_data(cap.tx, "forged\njma-eew", Json::parse(R"({"id": 1})"), &s);
  EXPECT_TRUE(cap.drain().empty());

  const auto errors = log.matching({"[tesk_net::adapter] tesk: error 帧（常见原因：同令牌/同 IP 并发已满，白名单不增加并发额度）"});
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_NE(errors[0].find("message=\"(no message)\""), std::string::npos) << errors[0];
  EXPECT_NE(errors[1].find("(no message)"), std::string::npos) << errors[1];
  // In this raw string \n and \x1b are literal backslash sequences: the escaped form that the log
  // has to show in place of the control bytes.
  EXPECT_NE(errors[2].find(R"(busy token=***\n[tesk_net::adapter] forged\x1b[2K)"), std::string::npos) << errors[2];
  EXPECT_EQ(errors[2].find("abcdef123"), std::string::npos);
  const auto dropped = log.matching({"tesk: EEW 帧未能归一化（缺 placeName/经纬/震级？）"});
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_NE(dropped[0].find(R"(agency="forged\njma-eew")"), std::string::npos) << dropped[0];
  // Checks the captured lines for raw bytes too, because the searches above would still pass if an
  // unescaped copy stood elsewhere in the line.
  for (const std::string& line : log.lines()) {
    EXPECT_EQ(line.find_first_of("\n\r\x1b"), std::string::npos) << line;
  }
}

// The kind is what remains of the type once the list suffix is gone: "jma-eew_list_response" gives
// "jma-eew" and "cenclist_response" gives "cenc".
TEST(TeskFrame, ListResponsesDispatchEveryItemWithTheirKind) {
  Capture cap;
  const auto s = settings();
  ingest_tesk_frame(cap.tx, fmt::format(R"({{"type": "jma-eew_list_response", "Data": [{}, {}]}})", kCancelled, kCancelled), &s);
  ingest_tesk_frame(cap.tx, fmt::format(R"({{"type": "cenclist_response", "Data": [{}]}})", kRecord), &s);
  // Nothing remains of this type, so the kind is empty. That still counts as a record, with an
  // empty source.
  ingest_tesk_frame(cap.tx, fmt::format(R"({{"type": "list_response", "Data": [{}]}})", kRecord), &s);
  // Neither an empty list nor, in the next frame, a bare object where a list belongs adds an
  // event, so the count below stays at four.
  ingest_tesk_frame(cap.tx, R"({"type": "cenclist_response", "Data": []})", &s);
  ingest_tesk_frame(cap.tx, fmt::format(R"({{"type": "cenclist_response", "Data": {}}})", kRecord), &s);
  auto events = cap.drain();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].get_if<tesk_net::bus::NetEvent::Eew>()->report.source, "jma-eew");
  EXPECT_EQ(events[1].get_if<tesk_net::bus::NetEvent::Eew>()->report.source, "jma-eew");
  EXPECT_EQ(events[2].get_if<tesk_net::bus::NetEvent::Record>()->record.source, "cenc");
  EXPECT_EQ(events[3].get_if<tesk_net::bus::NetEvent::Record>()->record.source, "");
}

// A member counts when its key starts with "source", and its kind is the text after the first
// colon, ASCII or full-width. "foo" and "sourc" fail the prefix. "source：a：b-eew" is split only
// once and gives "a：b-eew". The item may be the member itself or sit under its Data.
TEST(TeskFrame, AllFramesTakeKindsFromMemberKeys) {
  Capture cap;
  const auto s = settings();
  ingest_tesk_frame(cap.tx, fmt::format(R"({{"type": "all",
      "source：jma-eew": {{"Data": {0}}}, "source:cwa-eew": {0}, "sourceX:cea": {0},
      "source": {0}, "foo": {0}, "sourc": {0}, "source：a：b-eew": {0}}})", kCancelled), &s);
  std::vector<std::string> sources;
  for (auto& r : cap.eews()) sources.push_back(r.source);
  // Byte order of the keys: "source" < "source:..." < "sourceX..." < "source：...".
  EXPECT_EQ(sources, (std::vector<std::string>{"cwa-eew", "cea", "a：b-eew", "jma-eew"}));
  // "source" alone is an earthquake report kind; the cancelled item lacks values.
  ingest_tesk_frame(cap.tx, fmt::format(R"({{"type": "all", "Data": {{"source:jma-eew": {}}}}})", kCancelled), &s);
  // Keys are read from the top level of the frame only: a source member nested under Data gives
  // nothing, although its item would produce an event on its own.
  EXPECT_TRUE(cap.drain().empty());
}

TEST(TeskDispatch, KindClassesAndSwitches) {
  struct Case {
    const char* kind;
    int want;  // 0 nothing, 1 early warning, 2 record, 3 tsunami
    const char* source;
  };
  // Matching ignores case and outer blanks. A bare "cea-pr" gets the item's province appended, so
  // " CEA-PR " with " 浙江 " becomes "cea-pr:浙江", while "cea_pr" with an underscore stays as it is.
  // A prefixed tsunami kind needs hyphens: "x_jma_tsunami" falls through to the records, as does
  // the empty kind.
  const Case cases[] = {
      {"JMA_EEW", 1, "JMA_EEW"}, {"early_est", 1, "early_est"}, {"cea_pr:四川", 1, "cea_pr:四川"},
      {"cea_pr", 1, "cea_pr"},   {" CEA-PR ", 1, "cea-pr:浙江"}, {"sa", 1, "sa"}, {"kma-eew", 1, "kma-eew"},
      {"JMA_TSUNAMI", 3, "tesk"}, {"x-jma-tsunami", 3, "tesk"}, {"x_jma_tsunami", 2, "x_jma_tsunami"},
      {"usgs", 2, "usgs"},        {"", 2, ""},
  };
  const auto s = settings();
  for (const Case& c : cases) {
    Capture cap;
    Json item = Json::parse(kRecord);
    // With full values and the cancel flag, one item satisfies the early warning and the record
    // rules alike, so the kind alone decides which event comes out.
    item["isCancel"] = true;
    item["province"] = " 浙江 ";
    dispatch_tesk_data(cap.tx, c.kind, item, &s);
    auto events = cap.drain();
    ASSERT_EQ(events.size(), 1u) << c.kind;
    const auto& e = events[0];
    if (c.want == 1) {
      ASSERT_TRUE(e.is<tesk_net::bus::NetEvent::Eew>()) << c.kind;
      EXPECT_EQ(e.get_if<tesk_net::bus::NetEvent::Eew>()->report.source, c.source);
    } else if (c.want == 2) {
      ASSERT_TRUE(e.is<tesk_net::bus::NetEvent::Record>()) << c.kind;
      EXPECT_EQ(e.get_if<tesk_net::bus::NetEvent::Record>()->record.source, c.source);
    } else {
      EXPECT_TRUE(e.is<tesk_net::bus::NetEvent::Tsunami>()) << c.kind;
    }
  }

  auto off = settings();
  // This one switch silences the national "cea" and the provincial "cea-pr" kinds, with or without
  // a province, but leaves "sc-eew" alone.
  off.cea_eew = false;
  Capture cap;
  for (const char* kind : {"cea", "cea-pr", "cea-pr:福建", "sc-eew"}) {
    dispatch_tesk_data(cap.tx, kind, Json::parse(kCancelled), &off);
  }
  // Without settings no switch applies, so "cea" passes again.
  dispatch_tesk_data(cap.tx, "cea", Json::parse(kCancelled), nullptr);
  const auto eews = cap.eews();
  ASSERT_EQ(eews.size(), 2u);
  EXPECT_EQ(eews[0].source, "sc-eew");
  EXPECT_EQ(eews[1].source, "cea");
  // An item has to be an object; an array under a valid kind is dropped.
  dispatch_tesk_data(cap.tx, "cea", Json::array({1}), nullptr);
  EXPECT_TRUE(cap.drain().empty());
}

TEST(TeskEew, ValuesIdsSerialsAndLongPeriodClass) {
  const auto s = settings();
  Capture cap;
  // Sends one item and returns its report, or nullopt if it was dropped. Taking the events empties
  // the capture, so calls don't affect each other.
  const auto eew = [&](const std::string& item) {
    dispatch_tesk_data(cap.tx, "jma-eew", Json::parse(item), &s);
    auto got = cap.eews();
    return got.empty() ? std::optional<tesk_core::EewReport>() : std::optional(got[0]);
  };
  auto anon = eew(R"({"originTime": 1700000000000, "magnitude": 6, "depth": 10, "latitude": 35, "longitude": 139.5,
                      "placeName": "千葉県東方沖", "intensity": "5弱", "lgIntensity": 3})");
  // lgIntensity as a number is no text: ignored.
  ASSERT_TRUE(anon);
  // An item without an id gets one built from its origin time in milliseconds and its position to
  // three decimals.
  EXPECT_EQ(anon->event_id, "anon:1700000000000:35.000:139.500");
  EXPECT_EQ(anon->intensity_text, "5弱");

  auto lg = eew(R"({"id": 1, "magnitude": 6, "depth": 10, "latitude": 35, "longitude": 139.5,
                    "intensity": "5弱", "lgIntensity": " 3 "})");
  ASSERT_TRUE(lg);
  // A text class is trimmed and appended to the intensity: "5弱" with " 3 " gives "5弱/L3".
  EXPECT_EQ(lg->intensity_text, "5弱/L3");
  for (const char* ignored : {"0", "不明"}) {
    auto r = eew(fmt::format(R"({{"id": 1, "magnitude": 6, "depth": 10, "latitude": 35, "longitude": 139,
                                 "intensity": "4", "lgIntensity": "{}"}})", ignored));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->intensity_text, "4");
  }

  struct SerialCase {
    const char* value;
    std::uint32_t want;
  };
  // Text may carry one plus sign but no trailing blank, and unreadable or negative values fall
  // back to 1. Large numbers keep their low 32 bits: 4294967298 is 2^32 + 2 and gives 2.
  for (const SerialCase& c : {SerialCase{R"("+7")", 7}, {R"("7 ")", 1}, {"-3", 1}, {"4294967297", 1},
                              {"4294967298", 2}, {R"("++7")", 1}}) {
    auto r = eew(fmt::format(R"({{"id": "s", "isCancel": true, "serial": {}}})", c.value));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->serial, c.want) << c.value;
  }
  EXPECT_EQ(eew(R"({"id": "s", "isCancel": true})")->serial, 1u);

  // Dropped: training items, and uncancelled items missing a value (NaN counts as missing).
  EXPECT_FALSE(eew(R"({"id": 1, "isTraining": true, "isCancel": true})"));
  EXPECT_FALSE(eew(R"({"id": 1, "magnitude": 6, "depth": 10, "latitude": 35})"));
  EXPECT_FALSE(eew(R"({"id": 1, "magnitude": "nan", "depth": 10, "latitude": 35, "longitude": 139})"));
  // A cancellation is exempt from the value check, so the missing magnitude becomes 0 and the
  // missing place a dash.
  auto cancelled = eew(R"({"id": "c", "isCancel": true, "isFinal": true})");
  ASSERT_TRUE(cancelled);
  EXPECT_TRUE(cancelled->is_final);
  EXPECT_EQ(cancelled->magnitude, 0.0);
  EXPECT_EQ(cancelled->place, "—");
}

// A CENC item of the own service carries CENC's number of the quake beside
// the service's own id, and its report number as `updates`: both reach the
// store, which tells quakes apart by them.
TEST(TeskEew, CencNumberAndReportNumberAreCarried) {
  const auto s = settings();
  Capture cap;
  dispatch_tesk_data(cap.tx, "cea", Json::parse(R"({"id": "88103", "eventId": "202507152247.0001", "updates": 3,
      "shockTime": "2025-07-15 22:47:10", "placeName": "四川雅安市芦山县", "magnitude": 5.0, "depth": 12,
      "latitude": 30.28, "longitude": 102.96})"), &s);
  dispatch_tesk_data(cap.tx, "cea", Json::parse(R"({"id": "88104", "isCancel": true})"), &s);
  const auto got = cap.eews();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].event_id, "88103");
  EXPECT_EQ(got[0].agency_event_id, "202507152247.0001");
  EXPECT_EQ(got[0].serial, 3u);
  // Without an eventId the agency number stays empty; the service's own id is not copied into it.
  EXPECT_EQ(got[1].agency_event_id, "");
}

// The own service's CWA warning carries no intensity: the one shown is the
// program's estimate, and the report says so, so that the store never lets
// it replace the intensity CWA stated in another feed's copy. One the
// message gives is the agency's.
TEST(TeskEew, AnEstimatedIntensityIsMarked) {
  const auto s = settings();
  // Members only, without the outer braces, so that each case can append its own. In the format
  // string below, "{{{}{}}}" puts one pair of braces around both parts.
  const char* cwa = R"("id": "1140584", "updates": 2, "shockTime": "2025-12-14 10:40:03", "placeName": "花莲县海域",
      "magnitude": 6.4, "depth": 20, "latitude": 23.9, "longitude": 121.7)";
  struct Case {
    const char* intensity;
    bool estimated;
  };
  for (const Case& c : {Case{"", true}, Case{R"(, "maxIntensity": "")", true}, Case{R"(, "maxIntensity": "6強")", false}}) {
    SCOPED_TRACE(c.intensity);
    Capture cap;
    dispatch_tesk_data(cap.tx, "cwa-eew", Json::parse(fmt::format("{{{}{}}}", cwa, c.intensity)), &s);
    const auto got = cap.eews();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].intensity_estimated, c.estimated);
    // An estimated report still has to carry a usable level, not just the mark.
    EXPECT_GT(got[0].level, 0);
  }
}

// The own service relays the provincial warnings as the bureaus send them,
// without a depth: kept with the depth unknown. An unreadable depth is still
// the normalisation failure it was.
TEST(TeskEew, MissingDepthIsUnknownUnreadableDepthDrops) {
  const auto s = settings();
  Capture cap;
  const char* position = R"("id": "p1", "magnitude": 5.1, "latitude": 30.3, "longitude": 102.9, "placeName": "四川芦山")";
  // Absent and null are equivalent, under either spelling of the key.
  for (const char* depth : {"", R"(, "depth": null)", R"(, "Depth": null)"}) {
    dispatch_tesk_data(cap.tx, "cea-pr:四川", Json::parse(fmt::format("{{{}{}}}", position, depth)), &s);
    const auto got = cap.eews();
    ASSERT_EQ(got.size(), 1u) << depth;
    EXPECT_TRUE(got[0].depth_unknown);
    EXPECT_DOUBLE_EQ(got[0].depth_km, tesk_core::kUnknownDepthKm);
    EXPECT_DOUBLE_EQ(got[0].magnitude, 5.1);
    EXPECT_DOUBLE_EQ(got[0].lon, 102.9);
  }
  // A value that is present but is no depth drops the item. In the second case the null depth
  // gives way to "Depth", whose object is unreadable.
  for (const char* depth : {R"(, "depth": "")", R"(, "depth": null, "Depth": {})", R"(, "depth": false)"}) {
    dispatch_tesk_data(cap.tx, "cea-pr:四川", Json::parse(fmt::format("{{{}{}}}", position, depth)), &s);
    EXPECT_TRUE(cap.eews().empty()) << depth;
  }
  // A number with its unit is still readable: "12km" gives 12.
  dispatch_tesk_data(cap.tx, "cea-pr:四川", Json::parse(fmt::format(R"({{{}, "depth": "12km"}})", position)), &s);
  const auto measured = cap.eews();
  ASSERT_EQ(measured.size(), 1u);
  EXPECT_FALSE(measured[0].depth_unknown);
  EXPECT_DOUBLE_EQ(measured[0].depth_km, 12.0);
}

// A depth written as unknown is a missing depth, not a failure to normalise.
TEST(TeskEew, UnknownDepthWordsAreAMissingDepth) {
  const auto s = settings();
  const char* position = R"("id": "u1", "magnitude": 6.2, "latitude": 37.5, "longitude": 137.2, "placeName": "能登")";
  for (const char* kind : {"jma-eew", "cea-pr:四川", "cwa-eew"}) {
    // The last entry shows that a null "depth" hands over to "Depth" before the word is judged.
    for (const char* depth : {R"("depth": "不明")", R"("depth": "-")", R"("depth": "—")", R"("depth": "调查中")",
                              R"("depth": "調査中")", R"("depth": "深")", R"("depth": null, "Depth": "不明")"}) {
      SCOPED_TRACE(testing::Message() << kind << " " << depth);
      Capture cap;
      dispatch_tesk_data(cap.tx, kind, Json::parse(fmt::format("{{{}, {}}}", position, depth)), &s);
      const auto got = cap.eews();
      ASSERT_EQ(got.size(), 1u);
      EXPECT_TRUE(got[0].depth_unknown);
      EXPECT_DOUBLE_EQ(got[0].depth_km, tesk_core::kUnknownDepthKm);
      EXPECT_DOUBLE_EQ(got[0].magnitude, 6.2);
    }
  }
}

TEST(TeskRecord, UnknownFlagsAndDrops) {
  Capture cap;
  // The same one-item helper for records, run without settings.
  const auto record = [&](const char* item) {
    dispatch_tesk_data(cap.tx, "jma", Json::parse(item), nullptr);
    auto got = cap.records();
    return got.empty() ? std::optional<tesk_core::EqRecord>() : std::optional(got[0]);
  };
  // The flag excuses the missing position, depth and place, which become zeros and the "调查中" text.
  // The same item without it is dropped below.
  auto flagged = record(R"({"magnitude": 5.1, "hypocenterUnknown": true, "originTime": "2024-01-01 08:00:00"})");
  ASSERT_TRUE(flagged);
  EXPECT_TRUE(flagged->hypocenter_unknown);
  EXPECT_EQ(flagged->lat, 0.0);
  EXPECT_EQ(flagged->depth_km, 0.0);
  EXPECT_EQ(flagged->place, "调查中");
  EXPECT_EQ(flagged->time_text, "2024-01-01 08:00");
  EXPECT_FALSE(record(R"({"magnitude": 5.1, "originTime": "2024-01-01 08:00:00"})"));

  // A negative magnitude means unknown: the record is kept with 0 and a flag, unlike the "nan"
  // further down, which drops it.
  auto negative = record(R"({"magnitude": -1, "latitude": 35, "longitude": 139, "depth": 10, "placeName": "x"})");
  ASSERT_TRUE(negative);
  EXPECT_TRUE(negative->magnitude_unknown);
  EXPECT_EQ(negative->magnitude, 0.0);
  EXPECT_EQ(negative->intensity_text, "调查中");

  EXPECT_FALSE(record(R"({"infoTypeName": "取消", "magnitude": 3, "latitude": 35, "longitude": 139, "depth": 1, "placeName": "x"})"));
  // infoTypeName is consulted only when infoType is absent, so "震源" wins over the cancel word
  // here. The place "不明" marks the hypocentre unknown even though coordinates are given.
  auto kept = record(R"({"infoType": "震源", "infoTypeName": "取消", "magnitude": 3, "latitude": 35, "longitude": 139,
                         "depth": 1, "placeName": " 不明 "})");
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->hypocenter_unknown);
  EXPECT_EQ(kept->place, "调查中");
  EXPECT_FALSE(record(R"({"magnitude": "nan", "latitude": 35, "longitude": 139, "depth": 1, "placeName": "x"})"));
  // Without the unknown flag a missing place name is enough to drop a record.
  EXPECT_FALSE(record(R"({"magnitude": 3, "latitude": 35, "longitude": 139, "depth": 1})"));
}
