/*
 * Drives the fssn adapter with whole frames and single items, and checks the records that reach a
 * Capture. Item cases start from one valid item, kItem, and change a field or two, so a lost
 * record points at that change. Reading the capture also empties it, which is why one capture can
 * serve a whole loop.
 */
#include "tesk_net/adapter/fssn.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/capture.hpp"

using namespace tesk_net::adapter;
using tesk_net::testing::Capture;

namespace {
// Numbers are strings and the depth carries its unit, so the adapter has to parse them: "10km"
// becomes 10.0.
const char* kItem = R"({"magnitude": "5.2", "latitude": "30.1", "longitude": "103.2", "depth": "10km",
                        "placeName_zh": "四川雅安市芦山县", "shockTime": "2024-01-01 08:00:00"})";
}

TEST(FssnFrame, FrameKindsAndListCap) {
  Capture cap;
  ingest_fssn_frame(cap.tx, R"({"type": "heartbeat"})");
  // A good item does not save a wrong frame: pong is skipped, a list needs an array in Data, and a
  // report needs a single object.
  ingest_fssn_frame(cap.tx, fmt::format(R"({{"type": "pong", "Data": {}}})", kItem));
  ingest_fssn_frame(cap.tx, fmt::format(R"({{"type": "fssnlist_response", "Data": {}}})", kItem));
  ingest_fssn_frame(cap.tx, fmt::format(R"({{"type": "report", "Data": [{}]}})", kItem));
  EXPECT_TRUE(cap.drain().empty());

  // A missing or non-string type does not stop the frame; its Data object is still taken as an
  // item.
  ingest_fssn_frame(cap.tx, fmt::format(R"({{"Data": {}}})", kItem));
  ingest_fssn_frame(cap.tx, fmt::format(R"({{"type": 5, "Data": {}}})", kItem));
  EXPECT_EQ(cap.records().size(), 2u);

  Json list = {{"type", "fssnlist_response"}, {"Data", Json::array()}};
  for (int i = 0; i < 100; ++i) {
    Json item = Json::parse(kItem);
    // The index as place shows which end the cap cuts: items 0 to 79 stay, 80 to 99 are dropped.
    item["placeName_zh"] = std::to_string(i);
    list["Data"].push_back(item);
  }
  ingest_fssn_frame(cap.tx, list.dump());
  const auto records = cap.records();
  ASSERT_EQ(records.size(), 80u);
  EXPECT_EQ(records.front().place, "0");
  EXPECT_EQ(records.back().place, "79");
}

TEST(FssnItem, ValuesPlaceAndTime) {
  Capture cap;
  ingest_fssn_item(cap.tx, Json::parse(kItem));
  auto r = cap.records();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].source, "fssn");
  EXPECT_DOUBLE_EQ(r[0].magnitude, 5.2);
  EXPECT_DOUBLE_EQ(r[0].depth_km, 10.0);
  EXPECT_EQ(r[0].place, "四川雅安市芦山县");
  // The shock time is read as UTC+8, so 08:00 is midnight UTC, 1,704,067,200 seconds after the
  // epoch.
  EXPECT_EQ(r[0].origin_ms, 1'704'067'200'000);
  EXPECT_EQ(r[0].time_text, "2024-01-01 08:00");
  EXPECT_EQ(r[0].intensity_text, "—");
  EXPECT_EQ(r[0].level, 0);
  EXPECT_EQ(r[0].intensity_kind, tesk_core::IntensityKind::Cn);

  struct Case {
    const char* patch;  // merged into the item
    bool sent;
    const char* place;
    const char* time_text;
  };
  // Magnitude must be a finite number, while a depth text without digits still passes. A blank
  // placeName_zh falls back to the trimmed placeName, then to a dash. A time text that cannot be
  // parsed is shown unchanged, blanks included.
  const Case cases[] = {
      {R"({"magnitude": null})", false, "", ""},
      {R"({"magnitude": "—"})", false, "", ""},
      {R"({"magnitude": "inf"})", false, "", ""},
      {R"({"depth": null})", false, "", ""},
      {R"({"depth": "极浅"})", true, "四川雅安市芦山县", "2024-01-01 08:00"},
      {R"({"placeName_zh": "  ", "placeName": " 芦山 "})", true, "芦山", "2024-01-01 08:00"},
      {R"({"placeName_zh": null})", true, "—", "2024-01-01 08:00"},
      {R"({"shockTime": " soon "})", true, "四川雅安市芦山县", " soon "},
      {R"({"shockTime": 1704067200000})", true, "四川雅安市芦山县", "—"},
      {R"({"shockTime": "-5"})", true, "四川雅安市芦山县", "-5"},
  };
  for (const Case& c : cases) {
    Json item = Json::parse(kItem);
    item.merge_patch(Json::parse(c.patch));
    ingest_fssn_item(cap.tx, item);
    auto got = cap.records();
    ASSERT_EQ(got.size(), c.sent ? 1u : 0u) << c.patch;
    if (!c.sent) continue;
    EXPECT_EQ(got[0].place, c.place) << c.patch;
    EXPECT_EQ(got[0].time_text, c.time_text) << c.patch;
  }
}

TEST(FssnItem, PresentNullsAndTimesThatGiveNoOrigin) {
  // merge_patch deletes a key given as null, so these cases set the value.
  Capture cap;
  for (const char* key : {"magnitude", "latitude", "longitude", "depth"}) {
    Json item = Json::parse(kItem);
    item[key] = nullptr;
    ingest_fssn_item(cap.tx, item);
    // A boolean must not pass as the number 1.
    item[key] = true;
    ingest_fssn_item(cap.tx, item);
    EXPECT_TRUE(cap.drain().empty()) << key;
  }
  struct Case {
    Json shock;
    std::int64_t origin_ms;
    const char* time_text;
  };
  // The first value is the right origin in milliseconds, yet as a JSON number it is not used: the
  // record is sent with origin 0.
  const Case cases[] = {
      {Json(1704067200000), 0, "—"},
      {Json("not a time"), 0, "not a time"},
      {Json(""), 0, "—"},
      {Json(nullptr), 0, "—"},
  };
  for (const Case& c : cases) {
    Json item = Json::parse(kItem);
    item["shockTime"] = c.shock;
    ingest_fssn_item(cap.tx, item);
    auto got = cap.records();
    ASSERT_EQ(got.size(), 1u) << c.shock.dump();
    EXPECT_EQ(got[0].origin_ms, c.origin_ms) << c.shock.dump();
    EXPECT_EQ(got[0].time_text, c.time_text) << c.shock.dump();
  }
}
