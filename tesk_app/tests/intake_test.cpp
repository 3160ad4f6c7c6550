// Event intake: the audio gate, the store and the speech decisions.
#include "tesk_app/intake.hpp"

#include "tesk_audio/catalog.hpp"
#include "tesk_audio/router.hpp"
#include "tesk_core/eew_list.hpp"
#include "tesk_core/intensity.hpp"
#include "tesk_core/tts.hpp"
#include "tesk_net/bus.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using tesk_core::EewReport;
using tesk_net::bus::NetEvent;

constexpr std::int64_t kIntakeNow = 1'760'000'000'000;

// Records the file names the engine asks to play once.
class PlayedFiles final : public tesk_audio::player::SoundOutput {
 public:
  explicit PlayedFiles(std::vector<std::string>* out) : out_(out) {}
  void apply_volumes(bool, float, float) override {}
  void play_oneshot(const std::filesystem::path& path, tesk_audio::player::Lane, std::string_view) override {
    out_->push_back((path.parent_path().filename() / path.filename()).string());
  }
  void cut_alarms(std::string_view) override {}
  void set_countdown_loop(const std::optional<std::filesystem::path>&) override {}
  void play_preview(const std::filesystem::path&, float) override {}
  void warm(const std::filesystem::path&) override {}

 private:
  std::vector<std::string>* out_;
};

EewReport jma(std::uint32_t serial, double magnitude = 6.1, std::int64_t origin_ms = kIntakeNow - 20'000) {
  EewReport r;
  r.source = "wolfx-jma-eew";
  r.event_id = "20251012093000";
  r.serial = serial;
  r.place = "宮城県沖";
  r.magnitude = magnitude;
  r.depth_km = 40;
  r.lat = 38.2;
  r.lon = 142.1;
  r.origin_ms = origin_ms;
  r.intensity_text = "2";
  r.intensity_kind = tesk_core::IntensityKind::Jma;
  r.level = 2;
  return r;
}

// A report of a quake at 四川雅安市芦山县 on the Chinese scale, as Wolfx's
// Sichuan feed sends it.
EewReport sichuan_quake(std::uint32_t serial, double magnitude, std::int64_t origin_ms) {
  EewReport r = jma(serial, magnitude, origin_ms);
  r.source = "wolfx-cea-pr:四川";
  r.place = "四川雅安市芦山县";
  r.lat = 30.3;
  r.lon = 102.9;
  r.intensity_kind = tesk_core::IntensityKind::Cn;
  r.intensity_text = "6";
  r.level = 6;
  return r;
}

class IntakeTest : public ::testing::Test {
 protected:
  IntakeTest() : snapshot(tesk_core::AppSnapshot::empty(clock)) {
    clock.set_ms(kIntakeNow);
    const std::filesystem::path sound = std::filesystem::path(TESK_BUILD_RESOURCE_ROOT) / "media" / "sound";
    auto catalog = tesk_audio::catalog::SoundCatalog::load(sound / "catalog.json");
    EXPECT_TRUE(catalog.has_value());
    audio.emplace(std::move(*catalog), tesk_audio::router::Router(sound, "kova", "countdown"),
                  std::make_unique<PlayedFiles>(&played), false, 0.8F, 1.0F);
    audio_config.tts_enabled = true;
  }

  IntakeContext ctx(bool splash_over) {
    return IntakeContext{.audio = &*audio,
                         .audio_config = &audio_config,
                         .filters = &filters,
                         .splash_over = splash_over,
                         .speak = [this](std::string t) { spoken.push_back(std::move(t)); },
                         .clock = &clock};
  }
  void take(const EewReport& r, bool splash_over = true) {
    take_event(snapshot, NetEvent::Eew{r}, ctx(splash_over), memory);
  }

  tesk_util::ManualClock clock;
  tesk_core::AppSnapshot snapshot;
  std::vector<std::string> played;
  std::vector<std::string> spoken;
  std::optional<tesk_audio::AudioEngine> audio;
  tesk_config::AudioConfig audio_config;
  tesk_config::FiltersConfig filters;
  IntakeMemory memory;
};

TEST_F(IntakeTest, JmaWarningSoundsAndIsSpokenOnce) {
  take(jma(1));
  EXPECT_EQ(played, std::vector<std::string>{"kova/issue.ogg"});
  ASSERT_EQ(spoken.size(), 1u);
  EXPECT_EQ(spoken[0], tesk_core::tts::build_eew_tts_script(snapshot.eews.front()));
  ASSERT_EQ(snapshot.eews.size(), 1u);

  // The same report again (a second feed, or a repeat): nothing new.
  take(jma(1));
  EXPECT_EQ(played.size(), 1u);
  EXPECT_EQ(spoken.size(), 1u);

  take(jma(2, 6.4));
  EXPECT_EQ(played.back(), "kova/update.ogg");
  EXPECT_EQ(spoken.size(), 2u);

  // A firm forecast above level 2 adds the caution cue, once per event.
  EewReport strong = jma(3, 6.4);
  strong.level = 4;
  strong.intensity_text = "4";
  take(strong);
  EXPECT_EQ(played, (std::vector<std::string>{"kova/issue.ogg", "kova/update.ogg", "kova/update.ogg",
                                              "kova/caution.ogg"}));
  strong.serial = 4;
  strong.is_assumption = true;
  take(strong);
  EXPECT_EQ(played.back(), "kova/update.ogg");
}

// What was spoken of an event goes with the event: a burst of quakes past
// the store's cap leaves memories only of the events it still holds.
TEST_F(IntakeTest, SpeechMemoriesAreDroppedWithTheirEvents) {
  for (int i = 0; i < 90; ++i) {
    EewReport r = jma(1, 6.1, kIntakeNow - 300'000 + i * 1'000);
    r.event_id = fmt::format("202510120{:05d}", i);
    take(r);
  }
  EXPECT_EQ(spoken.size(), 90u);
  ASSERT_EQ(snapshot.eews.size(), tesk_core::kMaxEews);
  EXPECT_EQ(memory.spoken_texts.size(), tesk_core::kMaxEews);
  EXPECT_EQ(memory.spoken_reports.size(), tesk_core::kMaxEews);
  for (const EewReport& e : snapshot.eews) EXPECT_TRUE(memory.spoken_texts.contains(e.event_ref)) << e.event_id;
}

TEST_F(IntakeTest, DuringTheSplashOnlyRememberedNeverSoundedLater) {
  take(jma(1), /*splash_over=*/false);
  EXPECT_TRUE(played.empty());
  EXPECT_TRUE(spoken.empty());
  EXPECT_EQ(snapshot.eews.size(), 1u);
  // After the splash, the same report makes no cue and no speech.
  take(jma(1));
  EXPECT_TRUE(played.empty());
  EXPECT_TRUE(spoken.empty());
}

TEST_F(IntakeTest, OtherFamiliesAreNotShownToTheAudioEngine) {
  EewReport cenc = jma(1);
  cenc.source = "wolfx-cenc-eew";
  cenc.event_id = "cenc-1";
  cenc.intensity_kind = tesk_core::IntensityKind::Cn;
  take(cenc);
  EXPECT_TRUE(played.empty());
  // A stale JMA report is only seeded: its next serial is an update, not a first report.
  EewReport stale = jma(1, 6.1, kIntakeNow - 700'000);
  stale.event_id = "old";
  take(stale);
  EXPECT_TRUE(played.empty());
  stale.serial = 2;
  stale.origin_ms = kIntakeNow - 1'000;
  take(stale);
  EXPECT_EQ(played, std::vector<std::string>{"kova/update.ogg"});
}

TEST_F(IntakeTest, CancellationSoundsButIsNeverSpoken) {
  take(jma(1));
  EewReport cancel = jma(2);
  cancel.is_cancel = true;
  take(cancel);
  EXPECT_EQ(played.back(), "kova/cancel.ogg");
  EXPECT_EQ(spoken.size(), 1u);
}

TEST_F(IntakeTest, SpeechOffOrMutedSpeaksNothing) {
  audio_config.tts_enabled = false;
  take(jma(1));
  audio_config.tts_enabled = true;
  audio_config.mute = true;
  take(jma(2, 6.5));
  EXPECT_TRUE(spoken.empty());
}

TEST(SpeechChange, WhatIsSaidAndTenthsOfMagnitude) {
  EewReport a = jma(3);
  a.level = 5;
  a.intensity_text = "5弱";
  struct Case {
    const char* name;
    void (*change)(EewReport&);
    bool worthy;
  };
  const Case cases[] = {
      {"nothing", [](EewReport&) {}, false},
      // The depth is not said: one feed gives none (10 km assumed), another
      // gives 12 km.
      {"depth 40 to 12 km", [](EewReport& r) { r.depth_km = 12; }, false},
      {"depth NaN", [](EewReport& r) { r.depth_km = std::nan(""); }, false},
      {"magnitude +0.05", [](EewReport& r) { r.magnitude += 0.05; }, false},
      {"magnitude 6.1 to 6.2", [](EewReport& r) { r.magnitude = 6.2; }, true},
      {"magnitude 6.1 to 6.0", [](EewReport& r) { r.magnitude = 6.0; }, true},
      {"serial", [](EewReport& r) { r.serial = 4; }, true},
      // Another feed's id of the same event.
      {"event id", [](EewReport& r) { r.event_id += "x"; }, false},
      {"level and text", [](EewReport& r) { r.level = 6; r.intensity_text = "5強"; }, true},
      {"the same intensity written another way", [](EewReport& r) { r.intensity_text = "5-"; }, false},
      {"place alone", [](EewReport& r) { r.place = "福島県沖"; }, false},
  };
  for (const auto& c : cases) {
    EewReport b = a;
    c.change(b);
    EXPECT_EQ(speech_worthy_change(b, a), c.worthy) << c.name;
  }
  a.magnitude = 4.7;
  EewReport b = a;
  b.magnitude = 4.8;
  EXPECT_TRUE(speech_worthy_change(b, a)) << "4.7 to 4.8";
  b.magnitude = 4.75;
  EXPECT_FALSE(speech_worthy_change(b, a));
}

TEST_F(IntakeTest, SameTextIsNotSpokenAgainEvenWhenTheReportDiffers) {
  take(jma(1));
  ASSERT_EQ(spoken.size(), 1u);
  // Another depth (a change worth speaking by itself) with the same text.
  EewReport next = jma(1);
  next.depth_km = 80;
  ASSERT_EQ(tesk_core::tts::build_eew_tts_script(next), spoken[0]);
  take(next);
  EXPECT_EQ(spoken.size(), 1u);
}

TEST_F(IntakeTest, PendingRecordIsEmptiedEveryFrame) {
  tesk_core::EqRecord rec;
  rec.source = "wolfx-cenc";
  rec.place = "四川宜宾";
  rec.time_text = "2025-10-12 09:30:00";
  rec.magnitude = 4.2;
  rec.origin_ms = kIntakeNow - 60'000;

  audio_config.tts_enabled = false;
  snapshot.pending_records = {rec};
  take_pending_records(snapshot, ctx(true));
  EXPECT_FALSE(!snapshot.pending_records.empty());
  // Switching speech on later does not speak old records.
  audio_config.tts_enabled = true;
  take_pending_records(snapshot, ctx(true));
  EXPECT_TRUE(spoken.empty());

  snapshot.pending_records = {rec};
  take_pending_records(snapshot, ctx(false));
  EXPECT_TRUE(spoken.empty());
  EXPECT_FALSE(!snapshot.pending_records.empty());

  snapshot.pending_records = {rec};
  take_pending_records(snapshot, ctx(true));
  ASSERT_EQ(spoken.size(), 1u);
  EXPECT_EQ(spoken[0], tesk_core::tts::build_record_tts_script(rec));
}

// A poll brings the newest quake first: every record set aside in a frame is
// said, the oldest origin first, in one text (the speech worker keeps only
// the newest of the texts queued while it speaks).
TEST_F(IntakeTest, EveryPendingRecordIsSpokenOldestFirst) {
  tesk_core::EqRecord older;
  older.source = "p2pquake";
  older.place = "石川県能登地方";
  older.time_text = "2025-10-12 09:30";
  older.magnitude = 5.5;
  older.origin_ms = kIntakeNow - 120'000;
  older.origin_to_minute = true;
  tesk_core::EqRecord newer = older;
  newer.place = "福島県会津";
  newer.magnitude = 3.9;
  newer.origin_ms = kIntakeNow - 60'000;
  snapshot.pending_records = {newer, older};
  take_pending_records(snapshot, ctx(true));
  EXPECT_TRUE(snapshot.pending_records.empty());
  EXPECT_EQ(spoken, (std::vector<std::string>{tesk_core::tts::build_record_tts_script(older) + "。" +
                                              tesk_core::tts::build_record_tts_script(newer)}));
}

// The own service's report of the JMA event `jma` numbers.
EewReport own_service(const EewReport& wolfx, const char* event_id) {
  EewReport r = wolfx;
  r.source = "jma-eew";
  r.event_id = event_id;
  r.place = "宮城県沖　";  // written its own way
  return r;
}

// One JMA quake from Wolfx and the own service, their reports interleaved
// in either order: the first report sounds once, the warning at most once,
// the cancellation once, whichever feed brings which report first and
// whether the own service writes JMA's event number or a number of its own.
TEST_F(IntakeTest, OneJmaQuakeFromTwoFeedsSoundsItsCuesOnce) {
  struct FeedReport {
    char feed;  // 'W' Wolfx, 'O' the own service
    std::uint32_t serial;
    bool warning;
    bool cancel;
  };
  struct Case {
    const char* name;
    std::vector<FeedReport> steps;
    std::vector<std::string> cues;
  };
  const std::vector<Case> cases = {
      {"the own service's later report first",
       {{'W', 1, true, false}, {'O', 2, true, false}, {'W', 2, true, false}, {'W', 3, true, false},
        {'O', 3, true, false}},
       {"kova/issue.ogg", "kova/warn.ogg", "kova/update.ogg", "kova/update.ogg"}},
      {"the own service leads throughout",
       {{'O', 1, false, false}, {'W', 1, false, false}, {'O', 2, true, false}, {'W', 2, true, false},
        {'W', 3, true, false}, {'O', 3, true, false}},
       {"kova/issue.ogg", "kova/update.ogg", "kova/warn.ogg", "kova/update.ogg"}},
      {"Wolfx leads, the warning comes later",
       {{'W', 1, false, false}, {'O', 1, false, false}, {'W', 2, false, false}, {'O', 3, true, false},
        {'W', 3, true, false}, {'W', 4, true, false}, {'O', 4, true, false}},
       {"kova/issue.ogg", "kova/update.ogg", "kova/update.ogg", "kova/warn.ogg", "kova/update.ogg"}},
      {"a cancellation from both feeds",
       {{'W', 1, false, false}, {'O', 2, false, false}, {'O', 3, false, true}, {'W', 2, false, false},
        {'W', 3, false, true}},
       {"kova/issue.ogg", "kova/update.ogg", "kova/cancel.ogg"}},
      {"a cancellation from both feeds, Wolfx first",
       {{'O', 1, false, false}, {'W', 2, false, true}, {'O', 2, false, true}, {'W', 2, false, true}},
       {"kova/issue.ogg", "kova/cancel.ogg"}},
      // JMA issues a warning under the number of the forecast it follows.
      {"a forecast's number comes again as a warning from the other feed",
       {{'W', 1, false, false}, {'O', 1, true, false}, {'W', 1, true, false}, {'W', 2, true, false}},
       {"kova/issue.ogg", "kova/warn.ogg", "kova/update.ogg"}},
      {"the other order: the warning first, the forecast of its number later",
       {{'O', 1, true, false}, {'W', 1, false, false}, {'W', 1, true, false}},
       {"kova/issue.ogg", "kova/warn.ogg"}},
      {"the warning from the feed that yields to the other",
       {{'O', 1, false, false}, {'W', 1, true, false}, {'O', 1, false, false}, {'O', 2, true, false}},
       {"kova/issue.ogg", "kova/warn.ogg", "kova/update.ogg"}},
      {"one feed sends its number again as a warning",
       {{'W', 3, false, false}, {'W', 3, true, false}, {'W', 3, true, false}},
       {"kova/issue.ogg", "kova/warn.ogg"}},
      {"one feed's warning, then its number again as a forecast",
       {{'W', 3, true, false}, {'W', 3, false, false}, {'W', 3, true, false}},
       {"kova/issue.ogg", "kova/warn.ogg"}},
  };
  for (const char* own_id : {"20251012093000", "jma-8812"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", own service id " + own_id);
      snapshot = tesk_core::AppSnapshot::empty(clock);
      memory = {};
      played.clear();
      const std::filesystem::path sound = std::filesystem::path(TESK_BUILD_RESOURCE_ROOT) / "media" / "sound";
      audio.emplace(*tesk_audio::catalog::SoundCatalog::load(sound / "catalog.json"),
                    tesk_audio::router::Router(sound, "kova", "countdown"), std::make_unique<PlayedFiles>(&played),
                    false, 0.8F, 1.0F);
      bool warned = false;
      for (const auto& step : c.steps) {
        EewReport r = jma(step.serial);
        r.is_warning = step.warning;
        r.is_cancel = step.cancel;
        if (step.feed == 'O') r = own_service(r, own_id);
        take(r);
        warned = (warned || step.warning) && !step.cancel;
      }
      EXPECT_EQ(played, c.cues);
      ASSERT_EQ(snapshot.eews.size(), 1u);
      // What sounded is what is shown.
      EXPECT_EQ(snapshot.eews.front().is_warning, warned);
    }
  }
}

// A second quake of the same agency, or of another provincial network at
// the same origin second, is spoken while the first is live, in either
// order of arrival.
TEST_F(IntakeTest, EveryLiveQuakeIsSpokenWhateverItsAgencyReportedMeanwhile) {
  EewReport newer = jma(1);
  newer.event_id = "20251012093020";
  newer.origin_ms = kIntakeNow - 10'000;
  newer.place = "岩手県内陸北部";
  newer.lat = 39.8;
  newer.lon = 141.1;
  EewReport older = jma(1);
  older.event_id = "20251012093000";
  older.origin_ms = kIntakeNow - 30'000;
  older.place = "青森県東方沖";
  older.lat = 40.9;
  older.lon = 143.2;
  older.magnitude = 7.2;

  EewReport sichuan = sichuan_quake(1, 5.1, kIntakeNow - 15'000);
  sichuan.event_id = "20251012092945.0001_1";
  EewReport fujian = sichuan;
  fujian.source = "wolfx-cea-pr:福建";
  fujian.event_id = "20251012092945_1";
  fujian.place = "福建漳州市龙海区";
  fujian.lat = 24.4;
  fujian.lon = 117.8;
  fujian.magnitude = 4.4;

  struct Case {
    const char* name;
    EewReport first, second;
  };
  const Case cases[] = {
      {"an older JMA quake after a newer one", newer, older},
      {"a newer JMA quake after an older one", older, newer},
      {"Fujian while Sichuan is live", sichuan, fujian},
      {"Sichuan while Fujian is live", fujian, sichuan},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    snapshot = tesk_core::AppSnapshot::empty(clock);
    memory = {};
    spoken.clear();
    take(c.first);
    take(c.second);
    ASSERT_EQ(snapshot.eews.size(), 2u);
    EXPECT_EQ(spoken, (std::vector<std::string>{tesk_core::tts::build_eew_tts_script(c.first),
                                                tesk_core::tts::build_eew_tts_script(c.second)}));
    // Each quake's next report is spoken too; the other's memory is untouched.
    EewReport next = c.second;
    next.serial = 2;
    next.magnitude += 0.3;
    take(next);
    EewReport first_again = c.first;
    first_again.serial = 1;
    take(first_again);
    ASSERT_EQ(spoken.size(), 3u);
    EXPECT_EQ(spoken.back(), tesk_core::tts::build_eew_tts_script(next));
  }
}

// Wolfx and the own service write one provincial report's place their own
// way: a report of an event already spoken at that serial is not spoken
// again; the next serial is, from either feed.
TEST_F(IntakeTest, OneReportInTwoFeedsWritingsIsSpokenOnce) {
  EewReport wolfx = sichuan_quake(1, 5.1, kIntakeNow - 15'000);
  wolfx.event_id = "20251012092945.0001_1";
  wolfx.place = "中国四川";
  EewReport own = wolfx;
  own.source = "cea-pr:四川";
  own.event_id = "88457";
  own.place = "四川雅安市芦山县";
  ASSERT_NE(tesk_core::tts::build_eew_tts_script(own), tesk_core::tts::build_eew_tts_script(wolfx));

  for (const bool wolfx_first : {true, false}) {
    SCOPED_TRACE(wolfx_first ? "Wolfx first" : "the own service first");
    snapshot = tesk_core::AppSnapshot::empty(clock);
    memory = {};
    spoken.clear();
    take(wolfx_first ? wolfx : own);
    take(wolfx_first ? own : wolfx);
    ASSERT_EQ(snapshot.eews.size(), 1u);
    ASSERT_EQ(spoken.size(), 1u);
    EewReport next = wolfx_first ? wolfx : own;
    next.serial = 2;
    next.magnitude = 5.4;
    take(next);
    ASSERT_EQ(spoken.size(), 2u);
    EXPECT_EQ(spoken.back(), tesk_core::tts::build_eew_tts_script(next));
  }
}

// One CENC quake relayed by Wolfx and by the own service, the own
// service's report 1 (its origin 12 s late, as Wolfx's report 1 had it)
// coming after Wolfx's corrected report 2, with or without CENC's number;
// and the same with Sichuan's network. "第1报" is spoken once.
TEST_F(IntakeTest, OneQuakeThroughTwoFeedsOfOneAgencyIsSpokenOnceAtEachNumber) {
  struct Pair {
    const char* name;
    std::string wolfx_source, wolfx_id, own_source, own_number;
  };
  const Pair pairs[] = {
      {"CENC with eventId", "wolfx-cea", "202510120930.0001", "cea", "202510120930.0001"},
      {"CENC without eventId", "wolfx-cea", "202510120930.0001", "cea", ""},
      // Wolfx writes Sichuan's number to the second, the own service to the
      // minute.
      {"Sichuan with eventId", "wolfx-cea-pr:四川", "20251012093007.0001_{}", "cea-pr:四川", "202510120930.0001"},
      {"Sichuan without eventId", "wolfx-cea-pr:四川", "20251012093007.0001_{}", "cea-pr:四川", ""},
  };
  const std::int64_t origin = kIntakeNow - 20'000;
  const auto report = [&](std::string source, std::string id, std::string number, std::uint32_t n) {
    EewReport r = sichuan_quake(n, n == 1 ? 5.0 : 5.1, n == 1 ? origin + 12'000 : origin);
    r.source = std::move(source);
    r.event_id = std::move(id);
    r.agency_event_id = std::move(number);
    return r;
  };
  for (const Pair& p : pairs) {
    SCOPED_TRACE(p.name);
    snapshot = tesk_core::AppSnapshot::empty(clock);
    memory = {};
    spoken.clear();
    for (std::uint32_t n = 1; n <= 2; ++n) {
      take(report(p.wolfx_source, fmt::format(fmt::runtime(p.wolfx_id), n), "", n));
    }
    for (std::uint32_t n = 1; n <= 2; ++n) take(report(p.own_source, std::to_string(88100 + n), p.own_number, n));
    ASSERT_EQ(snapshot.eews.size(), 1u);
    ASSERT_EQ(spoken.size(), 2u);
    EXPECT_NE(spoken[0].find("第1报"), std::string::npos) << spoken[0];
    EXPECT_NE(spoken[1].find("第2报"), std::string::npos) << spoken[1];
  }
}

// The second feed's report of a quake differs only where nothing is said:
// one feed gives no depth (10 km assumed), the other 12 km, and each writes
// the place its own way. "第2报" is said once, whichever feed comes first.
TEST_F(IntakeTest, ASecondFeedsReportThatSaysNothingNewIsNotSaidAgain) {
  const std::int64_t origin = kIntakeNow - 20'000;
  const auto report = [&](bool wolfx, std::uint32_t n) {
    EewReport r = sichuan_quake(n, n == 1 ? 5.0 : 5.1, origin);
    if (wolfx) {
      r.event_id = fmt::format("20251012093000.0001_{}", n);
      r.depth_km = tesk_core::kUnknownDepthKm;
      r.depth_unknown = true;
    } else {
      r.source = "cea-pr:四川";
      r.event_id = fmt::format("fs-{}", 88100 + n);
      r.agency_event_id = "20251012093000.0001";
      r.place = "四川省雅安市芦山县";
      r.depth_km = 12;
    }
    return r;
  };
  for (bool wolfx_first : {true, false}) {
    SCOPED_TRACE(wolfx_first ? "Wolfx first" : "the own service first");
    snapshot = tesk_core::AppSnapshot::empty(clock);
    memory = {};
    spoken.clear();
    take(report(wolfx_first, 1));
    take(report(wolfx_first, 2));
    take(report(!wolfx_first, 2));
    ASSERT_EQ(snapshot.eews.size(), 1u);
    const auto second = std::count_if(spoken.begin(), spoken.end(),
                                      [](const std::string& t) { return t.find("第2报") != std::string::npos; });
    EXPECT_EQ(second, 1) << fmt::format("{}", fmt::join(spoken, " / "));
  }
}

// One CWA warning relayed by Wolfx, which passes on CWA's intensity, and by
// the own service, whose message carries none, so that its adapter
// estimates one (6弱 where CWA said 6強). Each report number is said once,
// with CWA's intensity where a copy of that number stated it before, else
// with the estimate; the card shows the estimate only until a copy of that
// number states CWA's (an earlier number's intensity is not this one's),
// and the own service's copy, which the store prefers, keeps its place with
// CWA's intensity.
TEST_F(IntakeTest, ACwaWarningThroughTwoFeedsIsSaidOnceWithCwasIntensity) {
  const std::int64_t origin = kIntakeNow - 20'000;
  const auto report = [&](bool wolfx, std::uint32_t n) {
    EewReport r = jma(n, 6.2 + 0.1 * n, origin);
    r.source = wolfx ? "wolfx-cwa-eew" : "cwa-eew";
    r.event_id = "1140584";
    r.place = "花莲县海域";
    r.lat = 23.9;
    r.lon = 121.7;
    r.depth_km = 20;
    r.is_warning = true;
    r.intensity_text = wolfx ? "6強" : "6弱";
    r.level = tesk_core::intensity::jma_shindo_level(r.intensity_text);
    r.intensity_estimated = !wolfx;
    return r;
  };
  struct Order {
    const char* name;
    std::vector<std::pair<bool, std::uint32_t>> sent;  // from Wolfx, report number
  };
  const Order orders[] = {
      {"Wolfx first", {{true, 1}, {false, 1}, {true, 2}, {false, 2}, {true, 3}, {false, 3}}},
      {"the own service first", {{false, 1}, {true, 1}, {false, 2}, {true, 2}, {false, 3}, {true, 3}}},
      {"the own service a report ahead", {{true, 1}, {false, 1}, {false, 2}, {true, 2}, {false, 3}, {true, 3}}},
  };
  for (const Order& o : orders) {
    SCOPED_TRACE(o.name);
    snapshot = tesk_core::AppSnapshot::empty(clock);
    memory = {};
    spoken.clear();
    std::set<std::uint32_t> stated;  // the numbers whose intensity Wolfx stated
    std::uint32_t own_at = 0;  // the own service's latest report number
    for (const auto& [wolfx, n] : o.sent) {
      take(report(wolfx, n));
      ASSERT_EQ(snapshot.eews.size(), 1u);
      // Before CWA's intensity at this number comes, the estimate is all there is.
      if (wolfx) stated.insert(n);
      EXPECT_EQ(snapshot.eews[0].intensity_text, stated.contains(snapshot.eews[0].serial) ? "6強" : "6弱")
          << (wolfx ? "Wolfx's " : "the own service's ") << n;
      if (!wolfx) own_at = n;
      if (own_at == n) {
        EXPECT_EQ(snapshot.eews[0].source, "cwa-eew") << (wolfx ? "Wolfx's " : "the own service's ") << n;
      }
    }
    for (std::uint32_t n = 1; n <= 3; ++n) {
      const std::string said = "第" + std::to_string(n) + "报";
      const auto count = std::count_if(spoken.begin(), spoken.end(),
                                       [&](const std::string& t) { return t.find(said) != std::string::npos; });
      EXPECT_EQ(count, 1) << said << ": " << fmt::format("{}", fmt::join(spoken, " / "));
    }
    // Report 3 said as the first copy of it came: with CWA's intensity
    // from Wolfx, with the estimate from the own service.
    const bool wolfx_first_at_3 =
        std::ranges::find_if(o.sent, [](const auto& x) { return x.second == 3; })->first;
    EXPECT_EQ(spoken.back(), tesk_core::tts::build_eew_tts_script(report(wolfx_first_at_3, 3)));
  }
}

TEST_F(IntakeTest, EveryQueuedEventIsTakenInOneDrain) {
  auto [tx, rx] = tesk_net::bus::channel();
  tesk_net::NetHub hub({}, std::move(rx));
  for (std::uint32_t i = 1; i <= 500; ++i) {
    EewReport r = jma(1);
    r.event_id = "ev" + std::to_string(i);
    ASSERT_TRUE(tx.send(NetEvent::Eew{r}));
  }
  tesk_net::bus::emit_health(tx, "wolfx", tesk_core::LinkState::Connected);
  EXPECT_EQ(drain_events(hub, snapshot, ctx(false), memory), 501u);
  EXPECT_EQ(std::get<tesk_net::bus::TryRecvError>(hub.try_recv()), tesk_net::bus::TryRecvError::Empty);
  EXPECT_FALSE(snapshot.eews.empty());
  // Queued before the window opened: seen, never sounded.
  EXPECT_TRUE(played.empty());
}

}  // namespace
}  // namespace quorvel
