/*
 * Feeds hand-written JSON envelopes to `ingest_pancakes_event` and checks which earthquake reports
 * and volcano notices come out on the bus. The helpers build or pass on an envelope, ingest it
 * into a `Capture` and return the first matching event, so an empty optional means the input was
 * dropped. Most cases pin a fallback: which key answers when an earlier one is missing or
 * unreadable, and what stands in when none does. One test carries the captured events on into an
 * `AppSnapshot` to check how successive reports merge. Two functions, `jma_volcano_coords` and
 * `pancakes_origin_ms`, are also called directly with tables of cases. The grid of place names is
 * shared by the whole process, so the test that loads it unloads it again.
 */
#include "tesk_net/adapter/pancakes.hpp"

#include <filesystem>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/capture.hpp"
#include "tesk_core/state.hpp"
#include "tesk_net/hub.hpp"
#include "tesk_net/place.hpp"

using namespace tesk_net::adapter;
using tesk_net::testing::Capture;

namespace {

tesk_config::PancakesSourceConfig config() { return {}; }

// `payload` is pasted into the envelope as raw JSON, so it needs its own braces. Only the first
// report is returned; a test that cares how many were sent has to use a `Capture` itself.
std::optional<tesk_core::EewReport> gq(const std::string& payload, std::string_view action = "update",
                                       tesk_config::PancakesSourceConfig c = config()) {
  Capture cap;
  ingest_pancakes_event(cap.tx, fmt::format(R"({{"source": "gq", "action": "{}", "payload": {}}})", action, payload), c);
  auto got = cap.eews();
  return got.empty() ? std::nullopt : std::optional(got[0]);
}

// Unlike `gq`, this takes the whole envelope, because a notice may also draw its fields from the
// top level beside `payload`.
std::optional<tesk_core::VolcanoNotice> volcano(const std::string& envelope) {
  Capture cap;
  ingest_pancakes_event(cap.tx, envelope, config());
  auto got = cap.take<tesk_net::bus::NetEvent::Volcano>();
  return got.empty() ? std::nullopt : std::optional(got[0].notice);
}

// Members without braces, so a test can put others in front. Its magnitude of 3.0 sits exactly on
// the default threshold and still passes.
const char* kQuake = R"("magnitude": 3.0, "latitude": 35.6, "longitude": 139.7, "depth": 30)";

}  // namespace

TEST(PancakesGq, SwitchesSourceAndThreshold) {
  auto off = config();
  off.gq = false;
  EXPECT_FALSE(gq(fmt::format("{{{}}}", kQuake), "update", off));
  // The source name is matched by case: "GQ" yields no event of any kind, hence `drain` rather
  // than a look at the earthquake reports alone.
  Capture cap;
  ingest_pancakes_event(cap.tx, fmt::format(R"({{"source": "GQ", "payload": {{{}}}}})", kQuake), config());
  EXPECT_TRUE(cap.drain().empty());

  // The default minimum is inclusive: 2.9 is dropped and 3.0 is kept.
  EXPECT_FALSE(gq(R"({"magnitude": 2.9, "latitude": 35.6, "longitude": 139.7, "depth": 30})"));
  EXPECT_TRUE(gq(R"({"magnitude": 3.0, "latitude": 35.6, "longitude": 139.7, "depth": 30})"));
  auto zero = config();
  zero.gq_min_magnitude = 0;
  EXPECT_TRUE(gq(R"({"magnitude": 0.1, "latitude": 35.6, "longitude": 139.7, "depth": 30})", "update", zero));
  // A minimum of 0 does not let an unreadable magnitude through: "nan" is refused before the
  // threshold could matter.
  EXPECT_FALSE(gq(R"({"magnitude": "nan", "latitude": 35.6, "longitude": 139.7, "depth": 30})", "update", zero));
  // An update needs `latitude` in lower case. The fallback for event ids, tested further down,
  // does accept `Latitude`.
  EXPECT_FALSE(gq(R"({"magnitude": 4, "Latitude": 35.6, "longitude": 139.7, "depth": 30})"));
  // An empty string is an unreadable depth, not a missing one, so the null in `depthKm` does not
  // save the report. In the next case "x" gives way to the 12 of the second key.
  EXPECT_FALSE(gq(R"({"magnitude": 4, "latitude": 35.6, "longitude": 139.7, "depth": "", "depthKm": null})"));
  EXPECT_EQ(gq(R"({"magnitude": 4, "latitude": 35.6, "longitude": 139.7, "depth": "x", "depthKm": 12})")->depth_km, 12);
}

// A GlobalQuake update without any depth key (or with nulls) is kept with its
// depth unknown, estimated at 10 km; an unreadable depth still drops it.
TEST(PancakesGq, NoDepthIsUnknownNotDropped) {
  const char* position = R"("magnitude": 4.5, "latitude": 35.6, "longitude": 139.7)";
  for (const char* depth : {"", R"(, "depth": null)", R"(, "depth": null, "depthKm": null)"}) {
    const auto r = gq(fmt::format("{{{}{}}}", position, depth));
    ASSERT_TRUE(r) << depth;
    EXPECT_TRUE(r->depth_unknown);
    EXPECT_DOUBLE_EQ(r->depth_km, tesk_core::kUnknownDepthKm);
    EXPECT_DOUBLE_EQ(r->magnitude, 4.5);
    EXPECT_DOUBLE_EQ(r->lat, 35.6);
  }
  // Zero is a measured depth. The null in `depth` passes the question on to `depthKm`, and its 0
  // must not be taken for unknown.
  const auto measured = gq(fmt::format(R"({{{}, "depth": null, "depthKm": 0}})", position));
  ASSERT_TRUE(measured);
  EXPECT_FALSE(measured->depth_unknown);
  EXPECT_EQ(measured->depth_km, 0.0);
  // These values are present but are neither a usable number nor a word for an unknown depth, so
  // the whole report is dropped instead of being placed at the estimated depth.
  for (const char* depth : {R"("depthKm": "")", R"("depth": [30])", R"("depth": "nan")", R"("depth": true)"}) {
    EXPECT_FALSE(gq(fmt::format("{{{}, {}}}", position, depth))) << depth;
  }
  // A word for an unknown depth is a missing depth.
  for (const char* depth : {R"("depth": "不明")", R"("depth": "-")", R"("depth": "—")", R"("depth": "调查中")",
                            R"("depth": "N/A")", R"("depthKm": "deep")", R"("depth": null, "depthKm": "?")"}) {
    const auto r = gq(fmt::format("{{{}, {}}}", position, depth));
    ASSERT_TRUE(r) << depth;
    EXPECT_TRUE(r->depth_unknown) << depth;
    EXPECT_DOUBLE_EQ(r->depth_km, tesk_core::kUnknownDepthKm);
  }
  // A cancellation reads no depth at all.
  EXPECT_FALSE(gq(R"({"eventId": "ev"})", "cancelled")->depth_unknown);
}

// GlobalQuake numbers the revisions of an event from 1 and sends the archived
// report with `revisionId` 0: it must still end the event in the store, with
// its content but the highest report number the event reached.
TEST(PancakesGq, ArchivedReportEndsTheEventAfterUpdates) {
  static constexpr std::int64_t kOrigin = 1'715'709'001'000;
  // The three envelopes share one event id and origin time, which lets the store merge them.
  // `sent_s` counts seconds after the origin, and an archived envelope says so in both its action
  // and its status.
  const auto envelope = [](const char* action, int revision, double magnitude, int sent_s) {
    return fmt::format(
        R"({{"type": "event", "source": "gq", "action": "{}", "timestampMs": {},
             "payload": {{"eventId": "9b2f0c1e-5a77-4f4e-a0d5-3c1f2e7d8a90", "revisionId": {},
                          "originTimeMs": {}, "magnitude": {}, "depth": 12.4, "latitude": 35.71,
                          "longitude": 140.68, "region": "Near East Coast of Honshu, Japan",
                          "intensity": "IV", "status": "{}"}}}})",
        action, kOrigin + 1000 * sent_s, revision, kOrigin, magnitude,
        std::string_view(action) == "archived" ? "ARCHIVED" : "LIVE");
  };
  Capture cap;
  ingest_pancakes_event(cap.tx, envelope("update", 1, 4.4, 25), config());
  ingest_pancakes_event(cap.tx, envelope("update", 2, 4.6, 40), config());
  ingest_pancakes_event(cap.tx, envelope("archived", 0, 4.7, 180), config());

  // The clock stands 200 s after the origin, later than the last envelope at 180 s. The two differ
  // so that the check on `final_seen_ms` can tell the store's clock from the sender's timestamp.
  tesk_util::ManualClock clock(kOrigin + 200'000);
  auto store = tesk_core::AppSnapshot::empty(clock);
  // Order matters here: the archived report has to meet an event that already reached serial 2. On
  // its own, revision 0 would be read as serial 1.
  for (auto& event : cap.drain()) tesk_net::apply_event_filtered(store, std::move(event), nullptr);
  ASSERT_EQ(store.eews.size(), 1u);
  const auto& r = store.eews[0];
  EXPECT_TRUE(r.is_final);
  // The magnitude comes from the archived report (4.7), but the serial stays at the 2 of the
  // second update.
  EXPECT_EQ(r.serial, 2u);
  EXPECT_DOUBLE_EQ(r.magnitude, 4.7);
  EXPECT_EQ(r.final_seen_ms, clock.now_ms());
}

// A text id under a later key beats a number under an earlier one. Without a text id, an origin
// time or position gives "anon:origin:lat:lon" with three decimals. The bare number is used only
// when neither is there, and "unknown" comes last.
TEST(PancakesGq, EventIdRule) {
  struct Case {
    const char* ids;
    const char* want;
  };
  const Case cases[] = {
      {R"("eventId": 12345, "EventID": "abc")", "abc"},
      {R"("eventId": 12345, "originTimeMs": 1700000000000)", "anon:1700000000000:0.000:0.000"},
      {R"("eventId": 12345)", "12345"},
      {R"("eventId": 1234567.0)", "1234567"},
      {R"("eventId": 0)", "0"},
      {R"("eventId": 500000)", "500000"},
      {R"("eventId": -5, "id": "")", "unknown"},
      {"", "unknown"},
      // Non-finite coordinates are unreadable: the next key answers, else 0.
      {R"("eventId": 7, "latitude": "nan", "Latitude": 35, "longitude": "inf")", "anon:0:35.000:0.000"},
      {R"("eventId": 7, "latitude": "-inf", "longitude": "nan")", "7"},
  };
  for (const Case& c : cases) {
    Capture cap;
    const std::string payload = c.ids[0] == '\0' ? "{}" : fmt::format("{{{}}}", c.ids);
    // Sent as cancellations because these need no magnitude or position; as updates, the payloads
    // without them would be dropped before their id could be seen.
    ingest_pancakes_event(cap.tx, fmt::format(R"({{"source": "gq", "action": "cancelled", "payload": {}}})", payload),
                          config());
    auto got = cap.eews();
    ASSERT_EQ(got.size(), 1u) << c.ids;
    EXPECT_EQ(got[0].event_id, c.want) << c.ids;
  }
  // A position alone is enough for the anonymous form: the origin is written as 0 and the number 7
  // is passed over.
  auto with_position = gq(fmt::format(R"({{"eventId": 7, {}}})", kQuake));
  ASSERT_TRUE(with_position);
  EXPECT_EQ(with_position->event_id, "anon:0:35.600:139.700");
}

TEST(PancakesGq, CancelFinalSerialIntensityPlace) {
  auto cancel = gq(R"({"eventId": "ev"})", "cancelled");
  ASSERT_TRUE(cancel);
  EXPECT_TRUE(cancel->is_cancel);
  EXPECT_TRUE(cancel->is_final);
  // The largest 32-bit unsigned value, so no revision number can be higher than that of a
  // cancellation.
  EXPECT_EQ(cancel->serial, 4'294'967'295u);
  EXPECT_EQ(cancel->place, "—");

  // Either the status or the action can end an event, but the action has to be exactly "archived":
  // "archive" still gives a report, only not a final one.
  EXPECT_TRUE(gq(fmt::format(R"({{"status": "ARCHIVED", {}}})", kQuake))->is_final);
  EXPECT_FALSE(gq(fmt::format("{{{}}}", kQuake), "archive")->is_final);
  EXPECT_TRUE(gq(fmt::format("{{{}}}", kQuake), "archived")->is_final);

  // Revisions from 1 to 9999 are used as they are; 0, 10000 and the string "5" become 1. The
  // number is cut to 32 bits before that range is applied: 4294967298 - 4294967296 = 2, which is
  // in range. `updates` is never consulted, or some case would give 7.
  for (auto [rev, want] : {std::pair{"0", 1u}, {"10000", 1u}, {"9999", 9999u}, {"4294967298", 2u}, {"\"5\"", 1u}}) {
    auto r = gq(fmt::format(R"({{"revisionId": {}, "updates": 7, {}}})", rev, kQuake));
    EXPECT_EQ(r->serial, want) << rev;
  }
  // The word "null" counts as no intensity, the same as a missing value. The number 6 below is
  // turned into a Roman numeral on the Chinese scale.
  auto null_intensity = gq(fmt::format(R"({{"intensity": "null", {}}})", kQuake));
  EXPECT_EQ(null_intensity->intensity_text, "—");
  EXPECT_EQ(null_intensity->level, 0);
  auto numeric = gq(fmt::format(R"({{"intensity": 6, {}}})", kQuake));
  EXPECT_EQ(numeric->intensity_text, "Ⅵ");
  EXPECT_EQ(numeric->intensity_kind, tesk_core::IntensityKind::Cn);
}

TEST(PancakesGq, PlaceNamesComeFromTheShippedGrid) {
  // This fills the place data used by every later lookup in the process. The last line of the test
  // loads a folder that does not exist, which empties it again.
  tesk_net::place::load_from_dir(std::filesystem::path(TESK_BUILD_RESOURCE_ROOT) / "media" / "place");
  auto tokyo = gq(fmt::format(R"({{"region": "Near Tokyo", {}}})", kQuake));
  EXPECT_EQ(tokyo->place, "日本本州南岸近海");
  // A numeric region is not text, and the position 0, 0 is treated as no position, so neither the
  // feed nor the grid offers a name and the source's own name is used.
  auto number_region = gq(R"({"region": 123, "magnitude": 4, "latitude": 0, "longitude": 0, "depth": 10})");
  EXPECT_EQ(number_region->place, "GlobalQuake");
  tesk_net::place::load_from_dir("/nonexistent");
}

TEST(PancakesVolcano, NamesTitlesAndPositions) {
  // The label before the name is stripped together with the blank in front of it. The payload has
  // no position, so the coordinates come from the built-in table.
  auto labelled = volcano(R"({"source": "jma_volcano", "payload": {"volcanoName": " 火山名：桜島", "title": "噴火警報"}})");
  ASSERT_TRUE(labelled);
  EXPECT_EQ(labelled->name, "桜島");
  EXPECT_EQ(labelled->source, "jma-volcano");
  EXPECT_DOUBLE_EQ(labelled->lat, 31.593);
  EXPECT_DOUBLE_EQ(labelled->lon, 130.657);

  // An empty payload still gives a notice, with placeholder texts and zeros, rather than being
  // dropped.
  auto bare = volcano(R"({"source": "jma_volcano", "payload": {}})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->name, "火山情报");
  EXPECT_EQ(bare->title, "火山情报");
  EXPECT_EQ(bare->time_text, "—");
  EXPECT_EQ(bare->issued_ms, 0);
  EXPECT_EQ(bare->lat, 0.0);

  // With no `payload` at all, name and time are read from the envelope itself.
  auto envelope_only = volcano(R"({"source": "jma_volcano", "name": "硫黄島", "issuedAt": "2024-01-01T00:00:00Z"})");
  EXPECT_EQ(envelope_only->name, "硫黄島");
  EXPECT_DOUBLE_EQ(envelope_only->lat, 24.751);  // the Ogasawara island, not 薩摩硫黄島
  EXPECT_EQ(envelope_only->issued_ms, 1'704'067'200'000);

  // Name and position may come from different areas: the first one gives the name, while the
  // second is the first to hold coordinates. Those win over the table, which would place this
  // volcano at 31.934, 130.862.
  auto from_area = volcano(R"({"source": "jma_volcano", "payload": {"areas": [{"name": "霧島山（新燃岳）"},
                              {"name": "b", "lat": 1, "lng": 2}]}})");
  EXPECT_EQ(from_area->name, "霧島山（新燃岳）");
  EXPECT_DOUBLE_EQ(from_area->lat, 1.0);
  EXPECT_DOUBLE_EQ(from_area->lon, 2.0);

  // A non-finite position is no position: the table gives it.
  auto non_finite = volcano(R"({"source": "jma_volcano", "payload": {"volcanoName": "桜島", "lat": "nan", "lon": "inf"}})");
  EXPECT_DOUBLE_EQ(non_finite->lat, 31.593);
  EXPECT_DOUBLE_EQ(non_finite->lon, 130.657);

  EXPECT_EQ(jma_volcano_coords("霧島山（新燃岳）"), std::pair(31.934, 130.862));
  EXPECT_EQ(jma_volcano_coords(" 薩摩硫黄島 "), std::pair(30.793, 130.305));
  EXPECT_EQ(jma_volcano_coords("有珠山"), std::pair(42.544, 140.839));
  EXPECT_FALSE(jma_volcano_coords("Etna"));
  // A label followed only by separators leaves an empty name.
  EXPECT_EQ(strip_jma_volcano_name_label("火山名 ・: "), "");
  EXPECT_EQ(strip_jma_volcano_name_label(" 桜島 "), "桜島");
}

// JMA and the table may write one volcano with different forms of a
// character: 倶多楽 (U+5036) against the table's 俱多楽 (U+4FF1), the small ヶ
// of 駒ヶ岳 as a full-size ケ.
TEST(PancakesVolcano, NamesMatchTheTableThroughVariantForms) {
  struct Case {
    const char* text;
    std::pair<double, double> at;
  };
  const Case cases[] = {
      {"倶多楽", {42.488, 141.157}},       {"俱多楽", {42.488, 141.157}},
      {"北海道駒ケ岳", {42.063, 140.677}}, {"北海道駒ヵ岳", {42.063, 140.677}},
      {"北海道駒ヶ岳", {42.063, 140.677}}, {"櫻島", {31.593, 130.657}},
      {"薩摩硫黃島", {30.793, 130.305}},   {"三宅嶋", {34.079, 139.529}},
  };
  // The coordinates are compared exactly, so a near neighbour in the table cannot pass for the
  // right volcano.
  for (const Case& c : cases) EXPECT_EQ(jma_volcano_coords(c.text), c.at) << c.text;

  auto notice = volcano(R"({"source": "jma_volcano", "payload": {"volcanoName": "倶多楽", "title": "噴火予報"}})");
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->name, "倶多楽");  // shown as the agency wrote it
  EXPECT_DOUBLE_EQ(notice->lat, 42.488);
  EXPECT_DOUBLE_EQ(notice->lon, 141.157);

  // Folding never makes a name match that did not name the volcano.
  EXPECT_FALSE(jma_volcano_coords("ケ"));
  EXPECT_FALSE(jma_volcano_coords("浅間山"));
}

// A table name counts where it begins a name: "桜島南岳" and "霧島山新燃岳",
// a volcano followed by its crater without brackets, are 桜島 and 霧島山. A
// name that only ends another or sits inside it is another volcano: 渡島大島
// (off Hokkaido) holds 大島 (Izu Oshima) and 薩摩硫黄島 holds 硫黄島. A name
// set off by blanks, brackets or punctuation still counts.
TEST(PancakesVolcano, ANameCountsWhereItBeginsAName) {
  struct Case {
    const char* text;
    std::optional<std::pair<double, double>> at;
  };
  // Where a volcano and its crater are both named, the volcano's entry wins: 霧島山（新燃岳） gives
  // 31.934, while （新燃岳） alone gives the crater's own 31.909. 大島 and 伊豆大島 are separate entries with
  // slightly different positions.
  const Case cases[] = {
      // Begins the name: a crater or a place after it.
      {"桜島南岳", std::pair(31.593, 130.657)},
      {"霧島山新燃岳", std::pair(31.934, 130.862)},
      {"噴火警報：霧島山新燃岳", std::pair(31.934, 130.862)},
      {"硫黄島沖", std::pair(24.751, 141.289)},
      {"白山ABC", std::pair(36.155, 136.771)},
      {"櫻島南岳", std::pair(31.593, 130.657)},
      // Ends it or sits inside it.
      {"渡島大島", std::nullopt},
      {"渡嶋大嶋", std::nullopt},
      {"中之島白山", std::nullopt},
      {"奄美大島沖", std::nullopt},
      {"西桜島南岳", std::nullopt},
      // The whole name, alone or set off.
      {"大島", std::pair(34.722, 139.398)},
      {"伊豆大島", std::pair(34.724, 139.394)},
      {"薩摩硫黄島", std::pair(30.793, 130.305)},
      {"硫黄島", std::pair(24.751, 141.289)},
      {"大島（三原山）", std::pair(34.722, 139.398)},
      {"噴火警報・予報：大島", std::pair(34.722, 139.398)},
      {"桜島 降灰予報（定時）", std::pair(31.593, 130.657)},
      {"桜島の噴火に関する情報", std::pair(31.593, 130.657)},
      {"霧島山（新燃岳）", std::pair(31.934, 130.862)},
      {"（新燃岳）", std::pair(31.909, 130.886)},
      {"櫻島", std::pair(31.593, 130.657)},
  };
  for (const Case& c : cases) EXPECT_EQ(jma_volcano_coords(c.text), c.at) << c.text;

  // The whole notice: listed, without a marker of another volcano.
  auto notice = volcano(R"({"source": "jma_volcano", "payload": {"volcanoName": "渡島大島", "title": "噴火警報"}})");
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->name, "渡島大島");
  EXPECT_DOUBLE_EQ(notice->lat, 0.0);
  EXPECT_DOUBLE_EQ(notice->lon, 0.0);
  // A crater after the name: the volcano's marker.
  notice = volcano(R"({"source": "jma_volcano", "payload": {"volcanoName": "霧島山新燃岳", "title": "噴火警報"}})");
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->name, "霧島山新燃岳");
  EXPECT_DOUBLE_EQ(notice->lat, 31.934);
  EXPECT_DOUBLE_EQ(notice->lon, 130.862);
}

TEST(PancakesOrigin, KeysInOrder) {
  struct Case {
    const char* payload;
    std::int64_t want;
  };
  // `originTimeMs` comes before the text forms. A bad `originTimeIso` gives 0 even with a good
  // `time` beside it. Whole numbers pass unchanged, negative ones too, but a fraction or a value
  // beyond the signed 64-bit range, such as 2^64 - 1, gives 0.
  const Case cases[] = {
      {R"({"originTimeMs": 5, "originTime": "2024-01-01T00:00:00Z"})", 5},
      {R"({"originTimeIso": "2024-01-01T00:00:00Z"})", 1'704'067'200'000},
      {R"({"originTimeIso": "junk", "time": "2024-01-01T00:00:00Z"})", 0},
      {R"({"originTime": 1700000000000})", 1'700'000'000'000},
      {R"({"originTime": -7})", -7},
      {R"({"originTime": 18446744073709551615})", 0},
      {R"({"originTimeMs": 1.5})", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(pancakes_origin_ms(Json::parse(c.payload)), c.want) << c.payload;
}
