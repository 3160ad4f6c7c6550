// Event intake: the audio gate, the store and the speech decisions.
#include "tesk_app/intake.hpp"

#include "tesk_audio/catalog.hpp"
#include "tesk_audio/router.hpp"
#include "tesk_core/tts.hpp"
#include "tesk_net/bus.hpp"

#include <gtest/gtest.h>

#include <filesystem>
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
  void play_oneshot(const std::filesystem::path& path) override {
    out_->push_back((path.parent_path().filename() / path.filename()).string());
  }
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
  SpeechMemory memory;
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

TEST(SpeechChange, WholeKilometresAndTenthsOfMagnitude) {
  EewReport a = jma(3);
  struct Case {
    const char* name;
    void (*change)(EewReport&);
    bool worthy;
  };
  const Case cases[] = {
      {"nothing", [](EewReport&) {}, false},
      {"depth 40.0 to 40.9", [](EewReport& r) { r.depth_km = 40.9; }, false},
      {"depth 40.0 to 41.0", [](EewReport& r) { r.depth_km = 41.0; }, true},
      {"depth NaN reads 0", [](EewReport& r) { r.depth_km = std::nan(""); }, true},
      {"magnitude +0.05", [](EewReport& r) { r.magnitude += 0.05; }, false},
      {"magnitude 6.1 to 6.2", [](EewReport& r) { r.magnitude = 6.2; }, true},
      {"magnitude 6.1 to 6.0", [](EewReport& r) { r.magnitude = 6.0; }, true},
      {"serial", [](EewReport& r) { r.serial = 4; }, true},
      {"event id", [](EewReport& r) { r.event_id += "x"; }, true},
      {"level", [](EewReport& r) { r.level = 5; }, true},
      {"intensity text", [](EewReport& r) { r.intensity_text = "5-"; }, true},
      {"place alone", [](EewReport& r) { r.place = "福島県沖"; }, false},
  };
  for (const auto& c : cases) {
    EewReport b = a;
    c.change(b);
    EXPECT_EQ(speech_worthy_change(b, a), c.worthy) << c.name;
  }
  // Depths far outside the 32-bit range saturate rather than wrap.
  EewReport deep = a;
  deep.depth_km = 1e300;
  EewReport deeper = a;
  deeper.depth_km = 1e301;
  EXPECT_FALSE(speech_worthy_change(deeper, deep));
  a.magnitude = 4.7;
  EewReport b = a;
  b.magnitude = 4.8;
  EXPECT_TRUE(speech_worthy_change(b, a)) << "4.7 to 4.8";
  b.magnitude = 4.75;
  EXPECT_FALSE(speech_worthy_change(b, a));
  a.magnitude = b.magnitude = 6.1;
  a.depth_km = 10.4;
  b.depth_km = 10.9;
  EXPECT_FALSE(speech_worthy_change(b, a));
  a.depth_km = 10.9;
  b.depth_km = 11.0;
  EXPECT_TRUE(speech_worthy_change(b, a));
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
  snapshot.pending_record = rec;
  take_pending_record(snapshot, ctx(true));
  EXPECT_FALSE(snapshot.pending_record.has_value());
  // Switching speech on later does not speak old records.
  audio_config.tts_enabled = true;
  take_pending_record(snapshot, ctx(true));
  EXPECT_TRUE(spoken.empty());

  snapshot.pending_record = rec;
  take_pending_record(snapshot, ctx(false));
  EXPECT_TRUE(spoken.empty());
  EXPECT_FALSE(snapshot.pending_record.has_value());

  snapshot.pending_record = rec;
  take_pending_record(snapshot, ctx(true));
  ASSERT_EQ(spoken.size(), 1u);
  EXPECT_EQ(spoken[0], tesk_core::tts::build_record_tts_script(rec));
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
