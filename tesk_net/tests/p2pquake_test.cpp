/*
 * Feeds report bodies to ingest_p2p_items and checks the records that come out. A Capture supplies
 * the sender, and reading it with records() or drain() also empties it, so one Capture can serve
 * several bodies in turn. The tests on single fields build their input with item(), while those on
 * report sequences use whole reports held as constants. Two tests go one step further and apply
 * the captured events to an AppSnapshot, where several reports of one quake must end as one row.
 * Input times are Japan time, and the expected display text is one hour behind them.
 */
#include "tesk_net/adapter/p2pquake.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "support/capture.hpp"
#include "tesk_core/prefecture.hpp"
#include "tesk_core/state.hpp"
#include "tesk_core/tts.hpp"
#include "tesk_net/hub.hpp"
#include "tesk_util/clock.hpp"

using namespace tesk_net::adapter;
using tesk_net::testing::Capture;

namespace {

// Arguments are pasted in as raw JSON, so a caller can pass a wrong type on purpose: "\"551\""
// becomes a string code and "null" a null time. A string value must bring its own quotes, as the
// default time does. The default scale of -1 means that no intensity is given.
std::string item(std::string_view code, std::string_view hypocenter, std::string_view max_scale = "-1",
                 std::string_view time = R"("2024/01/01 09:00:00")") {
  return fmt::format(R"({{"code": {}, "earthquake": {{"maxScale": {}, "time": {}, "hypocenter": {}}}}})", code,
                     max_scale, time, hypocenter);
}

const char* kKnown = R"({"name": "石川県能登地方", "latitude": 37.5, "longitude": 137.2, "depth": 10, "magnitude": 5.2})";
// The feed writes absent values as placeholders rather than leaving the keys out: an empty name,
// -200 for a coordinate, -1 for depth and magnitude.
const char* kMissing = R"({"name": "", "latitude": -200, "longitude": -200, "depth": -1, "magnitude": -1})";

}  // namespace

TEST(P2pItems, BodiesCodesAndOrder) {
  Capture cap;
  // A single object that is not wrapped in an array is read as a list of one.
  ingest_p2p_items(cap.tx, item("551", kKnown));
  EXPECT_EQ(cap.records().size(), 1u);
  // Only the second and the last of these six items count. 552 and 556 are other codes, and the
  // code has to be the integer 551: neither the string "551" nor the float 551.0 passes. The two
  // that remain keep their order in the body.
  ingest_p2p_items(cap.tx, fmt::format("[{}, {}, {}, {}, {}, {}]", item("552", kKnown), item("551", kKnown, "30"),
                                       item("556", kKnown), item("\"551\"", kKnown), item("551.0", kKnown),
                                       item("551", kKnown, "45")));
  const auto r = cap.records();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].intensity_text, "3");
  EXPECT_EQ(r[1].intensity_text, "5弱");
  EXPECT_EQ(r[0].source, "p2pquake");
  // 09:00 in Japan is 00:00 UTC, and the display text shows the same moment at UTC+8 as 08:00.
  EXPECT_EQ(r[0].origin_ms, 1'704'067'200'000);
  EXPECT_EQ(r[0].time_text, "2024-01-01 08:00");
  ingest_p2p_items(cap.tx, "[]");
  ingest_p2p_items(cap.tx, R"({"code": 551})");
  ingest_p2p_items(cap.tx, R"({"code": 551, "earthquake": {}})");
  // Uses drain() instead of records(), so that an event of any other kind would fail the check
  // too.
  EXPECT_TRUE(cap.drain().empty());
}

TEST(P2pItems, MissingValuesAndScaleCodes) {
  Capture cap;
  // With no place, no magnitude and no intensity there is nothing to show, so the item makes no
  // event. The scale of 30 below is enough on its own to make a record.
  ingest_p2p_items(cap.tx, item("551", kMissing));
  EXPECT_TRUE(cap.drain().empty());

  ingest_p2p_items(cap.tx, item("551", kMissing, "30"));
  auto unknown = cap.records();
  ASSERT_EQ(unknown.size(), 1u);
  EXPECT_TRUE(unknown[0].hypocenter_unknown);
  EXPECT_TRUE(unknown[0].magnitude_unknown);
  EXPECT_EQ(unknown[0].intensity_text, "3");
  EXPECT_EQ(unknown[0].level, 3);
  // Unknown numbers are stored as 0, not as the -200 and -1 from the feed. Zero is also a possible
  // real value, so code that uses these fields has to look at the unknown flags first.
  EXPECT_EQ(unknown[0].lat, 0.0);
  EXPECT_EQ(unknown[0].depth_km, 0.0);
  EXPECT_EQ(unknown[0].place, "调查中");

  struct Case {
    const char* scale;
    const char* text;
    // Levels count the steps of the Japanese scale, with 5 and 6 split in two: codes 45, 50, 55,
    // 60 and 70 become levels 5, 6, 7, 8 and 9.
    std::uint8_t level;
  };
  // A code that stands for no step, such as 46, still makes a record, with text "0" and level 0.
  // Only a missing scale, -1, lets the item above be dropped.
  for (const Case& c : {Case{"45", "5弱", 5}, {"50", "5强", 6}, {"55", "6弱", 7}, {"60", "6强", 8}, {"70", "7", 9},
                        {"46", "0", 0}, {"10", "1", 1},
                        // Integers beyond the signed range are still scale codes, unknown ones.
                        {"9223372036854775808", "0", 0}, {"18446744073709551615", "0", 0}}) {
    ingest_p2p_items(cap.tx, item("551", kMissing, c.scale));
    auto r = cap.records();
    ASSERT_EQ(r.size(), 1u) << c.scale;
    EXPECT_EQ(r[0].intensity_text, c.text) << c.scale;
    EXPECT_EQ(r[0].level, c.level) << c.scale;
  }
}

TEST(P2pItems, PlacesDepthsAndTimes) {
  struct Case {
    const char* hypocenter;
    const char* time;
    const char* place;
    double depth;
    const char* time_text;
  };
  // The first row has no name and gets a dash. In the second, blanks around the name are trimmed,
  // depth given as words becomes 0, and a time that cannot be parsed is shown as written. 不明 stays
  // there because the position is known, but turns into 调查中 in the third row, where the
  // coordinates are placeholders. A time that is not a string, such as 5 or null, gives a dash. In
  // the last row the key "Depth" is found despite its capital letter, and "50km" is read as 50.
  const Case cases[] = {
      {R"({"latitude": 35, "longitude": 139, "depth": -1, "magnitude": 3})", R"("2024/01/01 09:00:00")", "—", 0.0,
       "2024-01-01 08:00"},
      {R"({"name": " 不明 ", "latitude": 35, "longitude": 139, "depth": "ごく浅い", "magnitude": 3})", R"("later")",
       "不明", 0.0, "later"},
      {R"({"name": "不明", "latitude": -200, "longitude": -200, "magnitude": 3})", "5", "调查中", 0.0, "—"},
      {R"({"name": "茨城県南部", "Latitude": "36.1", "longitude": 140, "Depth": "50km", "magnitude": 4})", "null",
       "茨城県南部", 50.0, "—"},
  };
  for (const Case& c : cases) {
    Capture cap;
    // No row has a scale, yet each one makes a record, because a magnitude is given.
    ingest_p2p_items(cap.tx, item("551", c.hypocenter, "-1", c.time));
    auto r = cap.records();
    ASSERT_EQ(r.size(), 1u) << c.hypocenter;
    EXPECT_EQ(r[0].place, c.place) << c.hypocenter;
    EXPECT_EQ(r[0].depth_km, c.depth) << c.hypocenter;
    EXPECT_EQ(r[0].time_text, c.time_text) << c.hypocenter;
  }
}

// P2PQuake writes the origin to the minute with "00" seconds: such a time is
// known to the minute only; one with other seconds did come with them. The
// list shows both to the minute.
TEST(P2pItems, TimesWrittenToTheMinuteAreKnownToTheMinute) {
  struct Case {
    const char* time;
    std::int64_t origin_ms;
    bool to_minute;
  };
  // 16:10 in Japan is 07:10 UTC, which is 1,704,093,000 seconds; the second row adds 9 seconds. A
  // time that cannot be read gives 0 and makes no claim about its precision.
  const Case cases[] = {
      {R"("2024/01/01 16:10:00")", 1'704'093'000'000, true},
      {R"("2024/01/01 16:10:09")", 1'704'093'009'000, false},
      {R"("later")", 0, false},
  };
  for (const Case& c : cases) {
    Capture cap;
    ingest_p2p_items(cap.tx, item("551", kKnown, "70", c.time));
    const auto r = cap.records();
    ASSERT_EQ(r.size(), 1u) << c.time;
    EXPECT_EQ(r[0].origin_ms, c.origin_ms) << c.time;
    EXPECT_EQ(r[0].origin_to_minute, c.to_minute) << c.time;
    // An unreadable time is shown as written, so the display text is compared only where a time
    // was parsed.
    if (c.origin_ms > 0) {
      EXPECT_EQ(r[0].time_text, "2024-01-01 15:10") << c.time;
    }
  }
}

// A report of a quake abroad gives no depth (-1) and no intensity in Japan
// (maxScale -1): the depth stays unknown, not "very shallow", and no
// intensity is made up for it.
TEST(P2pItems, AForeignReportKeepsItsDepthAndIntensityUnknown) {
  const std::string alaska = R"({"code": 551, "issue": {"type": "Foreign"}, "earthquake": {"maxScale": -1,
      "time": "2023/07/16 15:48:00", "domesticTsunami": "None", "foreignTsunami": "Unknown",
      "hypocenter": {"name": "アラスカ半島", "latitude": 54.4, "longitude": -160.7, "depth": -1,
                     "magnitude": 7.4}}})";
  Capture cap;
  ingest_p2p_items(cap.tx, alaska);
  auto r = cap.records();
  ASSERT_EQ(r.size(), 1u);
  // The depth and the position have separate flags: here the coordinates are known although the
  // depth is not. depth_km is 0 either way, so only the flag tells this report from a quake at the
  // surface.
  EXPECT_TRUE(r[0].depth_unknown);
  EXPECT_FALSE(r[0].hypocenter_unknown);
  EXPECT_EQ(r[0].depth_km, 0.0);
  EXPECT_EQ(r[0].level, 0);
  EXPECT_EQ(r[0].intensity_text, "—");
  EXPECT_DOUBLE_EQ(r[0].magnitude, 7.4);
  EXPECT_DOUBLE_EQ(r[0].lat, 54.4);

  struct Case {
    const char* name;
    const char* item;
    bool depth_unknown;
    // Null means that an estimate is expected. The test then asks only for a level above 0, so a
    // change in the estimating formula does not break it.
    const char* intensity;
  };
  // Two distinctions matter here. A depth of 0 is a real value while -1 means unknown, and an item
  // marked foreign loses only its estimate: a scale that the feed does give, such as 10, is kept.
  // The items have no time, which does not stop a record from being made.
  const Case cases[] = {
      // A domestic report without a scale still gets its estimate, as before.
      {"domestic, depth given", R"({"code": 551, "issue": {"type": "Destination"}, "earthquake": {"maxScale": -1,
          "hypocenter": {"latitude": 35, "longitude": 139, "depth": 40, "magnitude": 6.5}}})",
       false, nullptr},
      {"domestic, depth unknown", R"({"code": 551, "issue": {"type": "Destination"}, "earthquake": {"maxScale": -1,
          "hypocenter": {"latitude": 35, "longitude": 139, "depth": -1, "magnitude": 6.5}}})",
       true, nullptr},
      {"very shallow is a known depth", R"({"code": 551, "earthquake": {"maxScale": 30,
          "hypocenter": {"latitude": 35, "longitude": 139, "depth": 0, "magnitude": 4}}})",
       false, "3"},
      {"foreign with a scale keeps it", R"({"code": 551, "issue": {"type": "Foreign"}, "earthquake": {"maxScale": 10,
          "hypocenter": {"latitude": 54, "longitude": -160, "depth": 30, "magnitude": 8}}})",
       false, "1"},
      {"foreign, type in other case", R"({"code": 551, "issue": {"type": "foreign"}, "earthquake": {"maxScale": -1,
          "hypocenter": {"latitude": 54, "longitude": -160, "depth": 30, "magnitude": 8}}})",
       false, "—"},
  };
  for (const Case& c : cases) {
    ingest_p2p_items(cap.tx, c.item);
    auto got = cap.records();
    ASSERT_EQ(got.size(), 1u) << c.name;
    EXPECT_EQ(got[0].depth_unknown, c.depth_unknown) << c.name;
    if (c.intensity != nullptr) {
      EXPECT_EQ(got[0].intensity_text, c.intensity) << c.name;
    } else {
      EXPECT_GT(got[0].level, 0) << c.name << " keeps its estimate";
    }
  }
}

// JMA's three reports of a 震度4 quake as P2PQuake lists them: the
// intensity flash, the hypocentre without intensities, then both; each with
// the time P2PQuake received it and JMA's issue time.
const char* kScalePrompt = R"({"code": 551, "time": "2024/01/01 16:20:14.351",
    "issue": {"type": "ScalePrompt", "time": "2024/01/01 16:20:00"},
    "earthquake": {"time": "2024/01/01 16:18:00", "maxScale": 40, "domesticTsunami": "Checking",
      "hypocenter": {"name": "", "latitude": -200, "longitude": -200, "depth": -1, "magnitude": -1}}})";
// The middle report names the place and the magnitude but has a scale of -1. By itself it can only
// get an estimated intensity, and that estimate must not replace the 40 observed in the flash.
const char* kDestination = R"({"code": 551, "time": "2024/01/01 16:21:32.908",
    "issue": {"type": "Destination", "time": "2024/01/01 16:21:00"},
    "earthquake": {"time": "2024/01/01 16:18:00", "maxScale": -1, "domesticTsunami": "None",
      "hypocenter": {"name": "石川県能登地方", "latitude": 37.3, "longitude": 136.8, "depth": 10, "magnitude": 4.6}}})";
const char* kDetailScale = R"({"code": 551, "time": "2024/01/01 16:23:05.120",
    "issue": {"type": "DetailScale", "time": "2024/01/01 16:23:00"},
    "earthquake": {"time": "2024/01/01 16:18:00", "maxScale": 40, "domesticTsunami": "None",
      "hypocenter": {"name": "石川県能登地方", "latitude": 37.3, "longitude": 136.8, "depth": 10, "magnitude": 4.6}}})";
constexpr std::int64_t k1600Jst = 1'704'092'400'000;  // 2024-01-01 16:00 in Japan

TEST(P2pItems, EachReportCarriesItsIssueTimeAndWhetherItsIntensityWasObserved) {
  struct Case {
    std::string item;
    std::int64_t issued_ms;
    // True where the report has no scale of its own and its intensity was worked out, false where
    // maxScale came with it.
    bool estimated;
  };
  std::string without_issue_time = kDestination;
  // Cuts the issue time out of the copy. The search text has to match the constant exactly,
  // leading comma included: if it is not found, replace throws std::out_of_range.
  without_issue_time.replace(without_issue_time.find(R"(, "time": "2024/01/01 16:21:00")"),
                             std::string_view(R"(, "time": "2024/01/01 16:21:00")").size(), "");
  // Issue times count from 16:00, so 16:21 is 21 minutes later. Without an issue time the outer
  // time, 16:21:32.908, is used, which adds 32,908 ms. The last item has neither of the two and
  // gets 0.
  const Case cases[] = {
      {kScalePrompt, k1600Jst + 20 * 60'000, false},
      {kDestination, k1600Jst + 21 * 60'000, true},
      {kDetailScale, k1600Jst + 23 * 60'000, false},
      // No issue time: when P2PQuake received it.
      {without_issue_time, k1600Jst + 21 * 60'000 + 32'908, true},
      {item("551", kKnown), 0, true},
  };
  for (const Case& c : cases) {
    Capture cap;
    ingest_p2p_items(cap.tx, c.item);
    const auto r = cap.records();
    ASSERT_EQ(r.size(), 1u) << c.item;
    EXPECT_EQ(r[0].issued_ms, c.issued_ms) << c.item;
    EXPECT_EQ(r[0].intensity_estimated, c.estimated) << c.item;
  }
}

// The history lists the newest report first, every poll: the quake keeps one
// record, with the intensity observed, however far the sequence was when the
// program started.
TEST(P2pItems, AQuakesReportsInTheHistoryAreOneRecordWithTheIntensityObserved) {
  const std::string history_1 = fmt::format("[{}]", kScalePrompt);
  // The newest report comes first, so the hypocentre report is read before the flash that holds
  // the observed intensity. The result must not depend on which of them arrives first.
  const std::string history_2 = fmt::format("[{}, {}]", kDestination, kScalePrompt);
  const std::string history_3 = fmt::format("[{}, {}, {}]", kDetailScale, kDestination, kScalePrompt);
  struct Case {
    const char* name;
    std::vector<std::string> polls;
  };
  // The first case sees every stage as it appears. The others begin later, when one body already
  // holds several reports of the quake. Each case also polls some body twice, because reading a
  // known report again must change nothing.
  const Case cases[] = {
      {"running", {history_1, history_2, history_3, history_3}},
      {"started after the hypocentre", {history_2, history_2, history_3}},
      {"started after the final report", {history_3, history_3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tesk_util::ManualClock clock(k1600Jst + 25 * 60'000);
    // The store outlives the polls of one case, while each poll gets its own Capture. Rows
    // therefore build up as they would in a running program.
    auto store = tesk_core::AppSnapshot::empty(clock);
    for (const std::string& body : c.polls) {
      Capture cap;
      ingest_p2p_items(cap.tx, body);
      for (auto& event : cap.drain()) tesk_net::apply_event_filtered(store, std::move(event), nullptr);
      // Checked after every poll, not only at the end: at no stage may there be a second row or an
      // estimate in place of the observed 4.
      ASSERT_EQ(store.records.size(), 1u);
      EXPECT_EQ(store.records[0].intensity_text, "4");
      EXPECT_EQ(store.records[0].level, 4);
    }
    // Place and magnitude are compared only after the last poll, since the flash alone has
    // neither.
    EXPECT_EQ(store.records[0].place, "石川県能登地方");
    EXPECT_DOUBLE_EQ(store.records[0].magnitude, 4.6);
  }
}

// Two quakes flashed in one minute, as P2PQuake lists JMA's reports: each
// flash with its areas' prefectures and scales (`points`), each hypocentre
// report without intensities, each final with its stations.
const char* kNotoPrompt = R"({"code": 551, "time": "2024/01/01 16:19:31.120",
    "issue": {"type": "ScalePrompt", "time": "2024/01/01 16:19:00"},
    "earthquake": {"time": "2024/01/01 16:18:00", "maxScale": 50, "domesticTsunami": "Checking",
      "hypocenter": {"name": "", "latitude": -200, "longitude": -200, "depth": -1, "magnitude": -1}},
    "points": [{"pref": "石川県", "addr": "石川県能登", "isArea": true, "scale": 50},
               {"pref": "富山県", "addr": "富山県東部", "isArea": true, "scale": 40},
               {"pref": "新潟県", "addr": "新潟県上越", "isArea": true, "scale": 30}]})";
// Both flashes have the same origin minute and issue minute, and neither has a hypocentre. What
// tells the quakes apart is the scale and the prefectures under points: 福島県 appears only here, and
// 石川県 only in the other flash.
const char* kAizuPrompt = R"({"code": 551, "time": "2024/01/01 16:19:52.480",
    "issue": {"type": "ScalePrompt", "time": "2024/01/01 16:19:00"},
    "earthquake": {"time": "2024/01/01 16:18:00", "maxScale": 30, "domesticTsunami": "Checking",
      "hypocenter": {"name": "", "latitude": -200, "longitude": -200, "depth": -1, "magnitude": -1}},
    "points": [{"pref": "福島県", "addr": "福島県会津", "isArea": true, "scale": 30}]})";
// This report has no points and no scale. Its origin minute fits both flashes, so the minute alone
// cannot decide which intensity belongs to it; its place lies in 石川県, which only one of the
// flashes lists.
const char* kNotoDestination = R"({"code": 551, "time": "2024/01/01 16:21:10.301",
    "issue": {"type": "Destination", "time": "2024/01/01 16:21:00"},
    "earthquake": {"time": "2024/01/01 16:18:00", "maxScale": -1, "domesticTsunami": "None",
      "hypocenter": {"name": "石川県能登地方", "latitude": 37.5, "longitude": 137.2, "depth": 10, "magnitude": 5.5}}})";
const char* kAizuDestination = R"({"code": 551, "time": "2024/01/01 16:21:41.772",
    "issue": {"type": "Destination", "time": "2024/01/01 16:21:00"},
    "earthquake": {"time": "2024/01/01 16:18:00", "maxScale": -1, "domesticTsunami": "None",
      "hypocenter": {"name": "福島県会津", "latitude": 37.4, "longitude": 139.8, "depth": 10, "magnitude": 3.9}}})";
// 石川県 is listed twice here, with 50 and 45, so one prefecture has to be reduced to its strongest
// scale. The list also holds 福島県 with 10, the prefecture of the other quake, so the final reports
// overlap where the flashes did not.
const char* kNotoDetail = R"({"code": 551, "time": "2024/01/01 16:23:20.015",
    "issue": {"type": "DetailScale", "time": "2024/01/01 16:23:00"},
    "earthquake": {"time": "2024/01/01 16:18:00", "maxScale": 50, "domesticTsunami": "None",
      "hypocenter": {"name": "石川県能登地方", "latitude": 37.5, "longitude": 137.2, "depth": 10, "magnitude": 5.5}},
    "points": [{"pref": "石川県", "addr": "輪島市鳳至町", "isArea": false, "scale": 50},
               {"pref": "石川県", "addr": "珠洲市正院町", "isArea": false, "scale": 45},
               {"pref": "富山県", "addr": "氷見市加納", "isArea": false, "scale": 40},
               {"pref": "新潟県", "addr": "上越市大手町", "isArea": false, "scale": 30},
               {"pref": "福島県", "addr": "会津若松市追手町", "isArea": false, "scale": 10}]})";
// Shares 福島県 and 新潟県 with the other final report, but with different scales: 30 and 10 here
// against 10 and 30 there.
const char* kAizuDetail = R"({"code": 551, "time": "2024/01/01 16:23:48.660",
    "issue": {"type": "DetailScale", "time": "2024/01/01 16:23:00"},
    "earthquake": {"time": "2024/01/01 16:18:00", "maxScale": 30, "domesticTsunami": "None",
      "hypocenter": {"name": "福島県会津", "latitude": 37.4, "longitude": 139.8, "depth": 10, "magnitude": 3.9}},
    "points": [{"pref": "福島県", "addr": "会津若松市追手町", "isArea": false, "scale": 30},
               {"pref": "新潟県", "addr": "阿賀町津川", "isArea": false, "scale": 10}]})";

TEST(P2pItems, AReportCarriesThePrefecturesItWasFeltIn) {
  Capture cap;
  // Records come out in body order: r[0] is the final report, r[1] the hypocentre report and r[2]
  // the flash.
  ingest_p2p_items(cap.tx, fmt::format("[{}, {}, {}]", kNotoDetail, kNotoDestination, kNotoPrompt));
  const auto r = cap.records();
  ASSERT_EQ(r.size(), 3u);
  using tesk_core::FeltPrefecture;
  namespace pref = tesk_core::prefecture;
  // By prefecture in code order, the strongest scale of each.
  EXPECT_EQ(r[0].felt, (std::vector<FeltPrefecture>{{pref::code_of("福島県"), 1},
                                                    {pref::code_of("新潟県"), 3},
                                                    {pref::code_of("富山県"), 4},
                                                    {pref::code_of("石川県"), 6}}));
  // The hypocentre report lists no points, so the list stays empty and nothing is filled in from
  // the other reports in the same body.
  EXPECT_TRUE(r[1].felt.empty());
  EXPECT_EQ(r[2].felt, (std::vector<FeltPrefecture>{
                           {pref::code_of("新潟県"), 3}, {pref::code_of("富山県"), 4}, {pref::code_of("石川県"), 6}}));

  // A place whose prefecture or scale reads as none is left out; 46 is
  // "5弱 or more, not yet received".
  ingest_p2p_items(cap.tx, R"({"code": 551, "earthquake": {"time": "2024/01/01 16:18:00", "maxScale": 46,
      "hypocenter": {"name": "", "latitude": -200, "longitude": -200, "depth": -1, "magnitude": -1}},
      "points": [{"pref": "石川県", "scale": 46}, {"pref": "どこか", "scale": 30}, {"pref": "富山県", "scale": 99},
                 {"pref": "新潟県", "scale": "30"}, {"scale": 40}, 7]})");
  const auto odd = cap.records();
  ASSERT_EQ(odd.size(), 1u);
  EXPECT_EQ(odd[0].felt, (std::vector<FeltPrefecture>{{pref::code_of("石川県"), 5}}));
}

// Home 金沢, P2PQuake only: each quake's located report is said with its own
// flash's intensity, and each quake keeps its row, running or restarted.
TEST(P2pItems, TwoQuakesFlashedInOneMinuteAreSaidWithTheirOwnIntensities) {
  // In order of issue, with the two quakes taking turns. A program that simply joined a report to
  // the latest one before it would mix them up.
  const std::vector<const char*> issued{kNotoPrompt, kAizuPrompt, kNotoDestination, kAizuDestination, kNotoDetail,
                                        kAizuDetail};
  // The same six reports must lead to the same rows and the same speech whether they arrive one by
  // one or all together.
  for (bool restarted : {false, true}) {
    SCOPED_TRACE(restarted ? "the whole history at once" : "polled as JMA issued them");
    tesk_util::ManualClock clock(k1600Jst + 25 * 60'000);
    auto store = tesk_core::AppSnapshot::empty(clock);
    std::vector<std::string> history;
    std::vector<std::string> spoken;
    for (std::size_t i = 0; i < issued.size(); ++i) {
      // Each new report goes to the front, as in the real history, so every poll repeats all the
      // earlier ones behind it.
      history.insert(history.begin(), issued[i]);
      // The restarted run only collects until the sixth report is in, then ingests the whole
      // history as a single body.
      if (restarted && i + 1 < issued.size()) continue;
      Capture cap;
      ingest_p2p_items(cap.tx, fmt::format("[{}]", fmt::join(history, ", ")));
      for (auto& event : cap.drain()) tesk_net::apply_event_filtered(store, std::move(event), nullptr);
      auto said = std::move(store.pending_records);
      // A vector that has been moved from holds an unspecified value, so it is cleared explicitly
      // before the next poll adds to it.
      store.pending_records.clear();
      // Both quakes have the same origin, 16:18, so they compare equal here. A stable sort leaves
      // them in the order in which the store queued them.
      std::stable_sort(said.begin(), said.end(), [](const auto& a, const auto& b) { return a.origin_ms < b.origin_ms; });
      for (const auto& r : said) spoken.push_back(tesk_core::tts::build_record_tts_script(r));
    }
    // Six reports, and in the running case many repeats, must leave one row for each quake.
    ASSERT_EQ(store.records.size(), 2u);
    for (const auto& row : store.records) {
      EXPECT_FALSE(row.hypocenter_unknown);
      // Levels 6 and 3 are the scales 50 and 30 of each quake's own reports. If the flashes were
      // swapped, the two levels would be swapped as well.
      EXPECT_EQ(row.level, row.place == "石川県能登地方" ? 6 : 3) << row.place;
    }
    // Texts that name neither place are passed over. These checks alone would also pass if nothing
    // had been said, which is why the counts below are needed.
    for (const std::string& text : spoken) {
      if (text.find("石川県能登地方") != std::string::npos) {
        EXPECT_TRUE(text.ends_with("推定最大震度5强")) << text;
      }
      if (text.find("福島県会津") != std::string::npos) {
        EXPECT_TRUE(text.ends_with("推定最大震度3")) << text;
      }
    }
    const auto said_of = [&](const char* place) {
      return std::count_if(spoken.begin(), spoken.end(),
                           [&](const std::string& t) { return t.find(place) != std::string::npos; });
    };
    // Exactly one announcement for each place: the final report repeats the place and the
    // intensity already spoken, and must not be read out again.
    EXPECT_EQ(said_of("石川県能登地方"), 1);
    EXPECT_EQ(said_of("福島県会津"), 1);
  }
}
