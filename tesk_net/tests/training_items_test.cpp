// Drill and test messages of the feeds: dropped with a warning line, never
// shown, sounded or counted as a live warning, while a real warning in the
// same stream still passes.

#include <functional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/capture.hpp"
#include "support/log_capture.hpp"
#include "tesk_net/adapter/tesk.hpp"
#include "tesk_net/adapter/wolfx.hpp"

using namespace tesk_net::adapter;
using tesk_net::testing::Capture;

namespace {

tesk_config::WolfxSourceConfig wolfx_all_on() {
  tesk_config::WolfxSourceConfig c;
  c.jma_eew = c.sc_eew = c.fj_eew = c.cq_eew = c.cenc_eew = c.cwa_eew = c.cenc_eqlist = c.jma_eqlist = true;
  return c;
}

// A JMA warning as Wolfx writes it; `marks` are the members that decide
// whether it is a drill, so that the training and the real message of a row
// differ in nothing else.
std::string wolfx_jma(std::string_view type_member, std::string_view event_id, std::string_view place,
                      std::string_view marks) {
  return fmt::format(
      R"({{{}"Title": "緊急地震速報（予報）", "EventID": "{}", "Serial": 2,
          "AnnouncedTime": "2024/01/01 16:10:20", "OriginTime": "2024/01/01 16:10:09", "Hypocenter": "{}", "Latitude": 34.7, "Longitude": 135.5,
          "Magunitude": 6.5, "Depth": 10, "MaxIntensity": "5強", "isSea": false, "isAssumption": false,
          "isWarn": true, "isFinal": false, "isCancel": false, {}}})",
      type_member, event_id, place, marks);
}

std::string wolfx_cwa(std::string_view marks) {
  return fmt::format(R"({{"ID": 77, "ReportNum": 1, "OriginTime": "2024-01-01 16:10:09",
                          "HypoCenter": "花蓮縣近海", "Latitude": 23.9, "Longitude": 121.7, "Magunitude": 5.8, "Depth": 20,
                          "MaxIntensity": "4", {}}})",
                     marks);
}

std::string tesk_item(std::string_view marks) {
  return fmt::format(R"({{"type": "jma-eew", "Data": {{"id": "20240101161009", "magnitude": 6.5, "depth": 10,
                          "latitude": 34.7, "longitude": 135.5, "placeName": "大阪府北部", {}}}}})",
                     marks);
}

}  // namespace

TEST(TrainingItems, DroppedWithTheFeedsWarningRealOneStillSent) {
  using Feed = std::function<void(const tesk_net::bus::EventSender&, const std::string&)>;
  const auto config = wolfx_all_on();
  const tesk_config::TeskSourceConfig tesk_settings;
  const Feed wolfx = [&](const auto& tx, const std::string& text) { ingest_wolfx_frame(tx, text, config); };
  const Feed wolfx_cwa_stream = [](const auto& tx, const std::string& text) { ingest_wolfx_cwa_eew(tx, text); };
  const Feed tesk = [&](const auto& tx, const std::string& text) { ingest_tesk_frame(tx, text, &tesk_settings); };

  constexpr std::string_view kTyped = R"("type": "jma_eew", )";
  constexpr const char* kWolfxLine = "wolfx: EEW 帧未能归一化（缺 placeName/经纬/震级？）";
  constexpr const char* kTeskLine = "tesk: EEW 帧未能归一化（缺 placeName/经纬/震级？）";
  const auto issue = [](std::string_view status) {
    return fmt::format(R"("Issue": {{"Source": "大阪", "Status": "{}"}})", status);
  };
  struct Case {
    const char* name;
    Feed feed;
    std::string training;
    std::string real;
    const char* line;    // the warning's message, the feed named first
    const char* agency;  // its `agency` field
  };
  const Case cases[] = {
      {"wolfx jma_eew isTraining", wolfx,
       wolfx_jma(kTyped, "T20240101161009", "訓練", issue("通常") + R"(, "isTraining": true)"),
       wolfx_jma(kTyped, "20240101161009", "大阪府北部", issue("通常") + R"(, "isTraining": false)"), kWolfxLine,
       "wolfx-jma-eew"},
      // JMA's own status of the message, for a drill or a test telegram that
      // does not set the flag.
      {"wolfx jma_eew status 訓練", wolfx,
       wolfx_jma(kTyped, "T1", "訓練", issue(" 訓練 ") + R"(, "isTraining": false)"),
       wolfx_jma(kTyped, "R1", "大阪府北部", issue("通常") + R"(, "isTraining": false)"), kWolfxLine,
       "wolfx-jma-eew"},
      {"wolfx jma_eew status 試験", wolfx, wolfx_jma(kTyped, "T2", "大阪府北部", issue("試験")),
       wolfx_jma(kTyped, "R2", "大阪府北部", issue("通常")), kWolfxLine, "wolfx-jma-eew"},
      // A drill's cancellation must not cancel anything either.
      {"wolfx jma_eew training cancel", wolfx,
       R"({"type": "jma_eew", "EventID": "T3", "Hypocenter": "訓練", "isCancel": true, "isTraining": "true"})",
       R"({"type": "jma_eew", "EventID": "R3", "Hypocenter": "大阪", "isCancel": true, "isTraining": "false"})",
       kWolfxLine, "wolfx-jma-eew"},
      {"wolfx untyped jma", wolfx, wolfx_jma("", "T4", "訓練", R"("isTraining": 1)"),
       wolfx_jma("", "R4", "大阪府北部", R"("isTraining": 0)"), kWolfxLine, "wolfx-jma-eew"},
      {"wolfx cwa stream", wolfx_cwa_stream, wolfx_cwa(R"("EventID": "T5", "isTraining": true)"),
       wolfx_cwa(R"("EventID": "R5", "isTraining": false)"), kWolfxLine, "wolfx-cwa-eew"},
      {"tesk isTraining", tesk, tesk_item(R"("isTraining": true)"), tesk_item(R"("isTraining": false)"), kTeskLine,
       "jma-eew"},
      {"tesk training", tesk, tesk_item(R"("training": "yes")"), tesk_item(R"("training": "no")"), kTeskLine,
       "jma-eew"},
  };

  // Every row runs, whichever fails first.
  const auto check = [](const Case& c) {
    SCOPED_TRACE(c.name);
    tesk_test::LogCapture log;
    Capture cap;
    c.feed(cap.tx, c.training);
    EXPECT_TRUE(cap.drain().empty());
    const auto warned = log.matching({"warning [tesk_net::adapter] ", c.line});
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_TRUE(warned[0].ends_with(fmt::format(" agency={}", c.agency))) << warned[0];

    c.feed(cap.tx, c.real);
    const auto eews = cap.eews();
    ASSERT_EQ(eews.size(), 1u);
    EXPECT_EQ(eews[0].place.find("訓練"), std::string::npos) << eews[0].place;
    EXPECT_FALSE(eews[0].event_id.starts_with("T")) << eews[0].event_id;
    EXPECT_EQ(log.matching({c.line}).size(), 1u);
  };
  for (const Case& c : cases) check(c);
}
