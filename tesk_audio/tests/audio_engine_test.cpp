#include "tesk_audio/audio_engine.hpp"

#include "support/log_capture.hpp"
#include "support/recording_output.hpp"
#include "support/sdl_env.hpp"
#include "support/sound_tree.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tesk_audio {
namespace {

using cue::AudioCue;
using cue::CueKind;
using test::OutputCall;

constexpr const char* kCatalog = R"({
  "version": 7, "routing": {"default_eew": "kova"},
  "packs": {
    "kova": {"events": {"issue": "kova/issue.ogg", "update": "kova/update.ogg", "final": "kova/final.ogg",
                        "cancel": "kova/cancel.ogg", "caution": "kova/caution.ogg", "warn": "kova/warn.ogg",
                        "tsunami2_issue": "kova/t2i.ogg", "tsunami3_issue": "kova/t3i.ogg",
                        "tsunami3_cancel": "kova/t3c.ogg"}},
    "alt": {"events": {"issue": "alt/issue.ogg"}},
    "eew": {"events": {"issue": "eew/issue.ogg"}},
    "countdown": {"events": {"0s": "countdown/0s.ogg", "1s": "countdown/1s.ogg", "30s": "countdown/30s.ogg",
                             "countdown_loop": "countdown/loop.ogg"}},
    "ui": {"events": {"notify": "ui/notify.ogg", "connect_ok": "ui/ok.ogg"}}
  }})";

class EngineTest : public ::testing::Test {
 protected:
  EngineTest() {
    for (const char* f : {"kova/issue.ogg", "kova/update.ogg", "kova/final.ogg", "kova/cancel.ogg",
                          "kova/caution.ogg", "kova/warn.ogg", "kova/t2i.ogg", "kova/t3i.ogg", "kova/t3c.ogg", "alt/issue.ogg", "eew/issue.ogg",
                          "countdown/0s.ogg", "countdown/1s.ogg", "countdown/30s.ogg", "countdown/loop.ogg",
                          "ui/notify.ogg", "ui/ok.ogg"}) {
      tree.file(f);
    }
  }

  AudioEngine make(bool with_output = true, const char* event_pack = "kova", const char* catalog = kCatalog) {
    std::unique_ptr<player::SoundOutput> out;
    if (with_output) out = std::make_unique<test::RecordingOutput>(&calls, &warmed);
    AudioEngine e(test::SoundTree::parse(catalog), router::Router(tree.dir(), event_pack, "countdown"),
                  std::move(out), false, 0.8f, 1.0f);
    calls.clear();
    return e;
  }

  // The files played once, in order, since the last call; clears the record.
  std::vector<std::string> played() {
    std::vector<std::string> out;
    for (const auto& c : calls) {
      if (c.kind == OutputCall::Kind::Oneshot) out.push_back(c.path);
      if (c.kind == OutputCall::Kind::Loop) out.push_back(c.path.empty() ? "loop stop" : "loop " + c.path);
    }
    calls.clear();
    return out;
  }

  test::LogCapture logs;
  test::SoundTree tree;
  std::vector<OutputCall> calls;
  std::vector<std::string> warmed;
};

using Files = std::vector<std::string>;

TEST_F(EngineTest, OneEventAcrossSerialsAndFeeds) {
  AudioEngine e = make();
  struct Report {
    AudioEngine::EventRef event;
    unsigned serial;
    bool is_final, is_cancel;
    Files expect;
  };
  const Report reports[] = {
      {1, 1, false, false, {"kova/issue.ogg"}},
      {1, 2, false, false, {"kova/update.ogg"}},
      {1, 2, false, false, {}},  // the same report again
      {1, 1, false, false, {}},  // an older one arriving late
      {1, 3, true, false, {"kova/final.ogg"}},
      {2, 1, false, false, {"kova/issue.ogg"}},  // another event: its own memory
      {1, 3, false, true, {"kova/cancel.ogg"}},
      {1, 3, false, true, {"kova/cancel.ogg"}},  // every cancellation sounds
      {1, 0, false, true, {"kova/cancel.ogg"}},  // and stores its serial, even lower
      {1, 1, false, false, {"kova/update.ogg"}},
  };
  int i = 0;
  for (const auto& r : reports) {
    e.on_eew(r.event, r.serial, r.is_final, r.is_cancel, false, false);
    EXPECT_EQ(played(), r.expect) << "report " << i++;
  }
}

TEST_F(EngineTest, FirstReportIsIssueEvenWhenFinal) {
  AudioEngine e = make();
  e.on_eew(1, 5, true, false, false, false);
  EXPECT_EQ(played(), Files{"kova/issue.ogg"});
}

TEST_F(EngineTest, AtMostOneWarnAndOneCautionPerEvent) {
  AudioEngine e = make();
  // Warn on serials 1 and 2.
  e.on_eew(2, 1, false, false, true, false);
  EXPECT_EQ(played(), (Files{"kova/issue.ogg", "kova/warn.ogg"}));
  e.on_eew(2, 2, false, false, true, true);
  EXPECT_EQ(played(), Files{"kova/update.ogg"});  // no caution after a warn either

  // Caution, then warn, then caution again.
  e.on_eew(3, 1, false, false, false, true);
  EXPECT_EQ(played(), (Files{"kova/issue.ogg", "kova/caution.ogg"}));
  e.on_eew(3, 2, false, false, true, false);
  EXPECT_EQ(played(), (Files{"kova/update.ogg", "kova/warn.ogg"}));
  e.on_eew(3, 3, false, false, false, true);
  EXPECT_EQ(played(), Files{"kova/update.ogg"});

  // The same number again is a repeat, unless it brings the warning: then
  // the warning sounds, alone and once; a caution at the same number is a
  // repeat.
  e.on_eew(4, 4, false, false, false, false);
  played();
  e.on_eew(4, 4, false, false, false, true);
  EXPECT_EQ(played(), Files{});
  e.on_eew(4, 4, false, false, true, false);
  EXPECT_EQ(played(), Files{"kova/warn.ogg"});
  e.on_eew(4, 4, false, false, true, false);
  e.on_eew(4, 3, false, false, true, false);
  EXPECT_EQ(played(), Files{});
  e.on_eew(4, 5, false, false, true, false);
  EXPECT_EQ(played(), Files{"kova/update.ogg"});
  // A cancellation never warns.
  e.on_eew(5, 1, false, true, true, true);
  EXPECT_EQ(played(), Files{"kova/cancel.ogg"});
}

TEST_F(EngineTest, SeededReportsStaySilent) {
  AudioEngine e = make();
  e.seed_eew_seen(1, 3, /*warning=*/true);
  e.on_eew(1, 3, false, false, true, false);
  EXPECT_EQ(played(), Files{});
  e.on_eew(1, 4, false, false, true, false);
  EXPECT_EQ(played(), Files{"kova/update.ogg"});
  // A forecast seeded, then its number as a warning: the warning was never
  // heard.
  e.seed_eew_seen(2, 3);
  e.on_eew(2, 3, false, false, false, false);
  EXPECT_EQ(played(), Files{});
  e.on_eew(2, 3, false, false, true, false);
  EXPECT_EQ(played(), Files{"kova/warn.ogg"});

  // Seeding never lowers a stored serial and never touches the warn memory.
  e.on_eew(6, 5, false, false, true, false);
  played();
  e.seed_eew_seen(6, 2);
  e.on_eew(6, 5, false, false, false, false);
  EXPECT_EQ(played(), Files{});
  e.seed_eew_seen(6, 9);
  e.on_eew(6, 10, false, false, true, false);
  EXPECT_EQ(played(), Files{"kova/update.ogg"});
}

TEST_F(EngineTest, CountdownPlaysAnnouncementsAndLoop) {
  AudioEngine e = make();
  for (const int s : {31, 30, 30, 2, 1, 0}) e.tick_countdown(s);
  e.tick_countdown(std::nullopt);
  // 2s is not in the pack: silent, and the loop still restarts.
  EXPECT_EQ(played(), (Files{"loop countdown/loop.ogg", "countdown/30s.ogg", "loop countdown/loop.ogg",
                             "loop countdown/loop.ogg", "countdown/1s.ogg", "countdown/0s.ogg", "loop stop"}));
  // A countdown that disappears while the loop runs stops it.
  e.tick_countdown(12);
  e.tick_countdown(std::nullopt);
  EXPECT_EQ(played(), (Files{"loop countdown/loop.ogg", "loop stop"}));
}

// A near warning: its cues and the countdown's first number in one frame,
// then another report's chime. The warning and the tsunami cues play on
// lanes that neither the number nor a chime cuts; among alarms, a warning
// and a tsunami warning matter more than a caution and an advisory.
TEST_F(EngineTest, WarningAndTsunamiCuesPlayWhereNumbersAndChimesDoNotCutThem) {
  AudioEngine e = make();
  e.on_eew(7, 1, false, false, true, false);
  e.tick_countdown(1);
  e.on_eew(8, 1, false, false, false, false);
  e.play(AudioCue::tsunami(2, cue::TsunamiCueKind::Issue));
  e.on_eew(7, 2, false, false, false, false);
  e.on_eew(9, 1, false, false, false, true);
  e.play(AudioCue::of(CueKind::UiNotify));
  e.play(AudioCue::tsunami(3, cue::TsunamiCueKind::Issue));
  e.play(AudioCue::tsunami(3, cue::TsunamiCueKind::Cancel));
  // "file@lane" per one-shot.
  Files heard;
  for (const auto& c : calls) {
    if (c.kind != OutputCall::Kind::Oneshot) continue;
    const char* lane = c.lane == player::Lane::Alarm      ? "alarm"
                       : c.lane == player::Lane::Advisory ? "advisory"
                       : c.lane == player::Lane::Count    ? "count"
                                                          : "event";
    heard.push_back(c.path + "@" + lane);
  }
  EXPECT_EQ(heard, (Files{"kova/issue.ogg@event", "kova/warn.ogg@alarm", "countdown/1s.ogg@count",
                          "kova/issue.ogg@event", "kova/t2i.ogg@advisory", "kova/update.ogg@event",
                          "kova/issue.ogg@event", "kova/caution.ogg@advisory", "ui/notify.ogg@event",
                          "kova/t3i.ogg@alarm", "kova/t3c.ogg@advisory"}));
}

// A cancellation cuts the alarms of its own event, before its chime, and
// no other event's.
TEST_F(EngineTest, CancellationCutsItsOwnEventsAlarms) {
  AudioEngine e = make();
  e.on_eew(11, 1, false, false, true, false);
  e.on_eew(12, 1, false, false, false, true);
  e.on_eew(12, 2, false, false, true, false);
  e.play(AudioCue::tsunami(3, cue::TsunamiCueKind::Issue));
  ASSERT_EQ(calls.size(), 7u);
  const std::string a = calls[1].event;
  const std::string b = calls[3].event;
  EXPECT_EQ(calls[1].path, "kova/warn.ogg");
  EXPECT_EQ(calls[3].path, "kova/caution.ogg");
  EXPECT_EQ(calls[5].path, "kova/warn.ogg");
  EXPECT_FALSE(a.empty());
  EXPECT_NE(a, b);
  EXPECT_EQ(calls[5].event, b);
  EXPECT_EQ(calls[6].path, "kova/t3i.ogg");
  EXPECT_EQ(calls[6].event, "") << "a tsunami cue belongs to no quake";
  calls.clear();

  e.on_eew(12, 3, false, true, false, false);
  e.on_eew(11, 2, false, true, false, false);
  EXPECT_EQ(calls, (std::vector<OutputCall>{
                       {OutputCall::Kind::Cut, "", false, 0, 0, player::Lane::Event, b},
                       {OutputCall::Kind::Oneshot, "kova/cancel.ogg", false, 0, 0, player::Lane::Event, ""},
                       {OutputCall::Kind::Cut, "", false, 0, 0, player::Lane::Event, a},
                       {OutputCall::Kind::Oneshot, "kova/cancel.ogg", false, 0, 0, player::Lane::Event, ""},
                   }));
}

TEST_F(EngineTest, LoopStartWithoutFileLeavesRunningLoopAlone) {
  AudioEngine e = make();
  e.play(AudioCue::countdown_loop(true));
  std::filesystem::remove(tree.dir() / "countdown/loop.ogg");
  e.play(AudioCue::countdown_loop(true));
  EXPECT_EQ(played(), Files{"loop countdown/loop.ogg"});
}

TEST_F(EngineTest, OtherCuesAndPackChanges) {
  AudioEngine e = make();
  e.play(AudioCue::of(CueKind::UiNotify));
  e.play(AudioCue::tsunami(2, cue::TsunamiCueKind::Issue));
  e.play(AudioCue::of(CueKind::UiConnectFail));  // not in the pack: silent
  EXPECT_EQ(played(), (Files{"ui/notify.ogg", "kova/t2i.ogg"}));

  e.set_packs("alt", "none");
  e.play(AudioCue::of(CueKind::Issue));
  e.tick_countdown(1);  // the countdown pack is gone: silent
  EXPECT_EQ(played(), Files{"alt/issue.ogg"});
  EXPECT_TRUE(logs.warnings().empty());
}

TEST_F(EngineTest, VolumesAreClampedAndMuteSilencesBoth) {
  AudioEngine e = make();
  e.set_volumes(1.5f, -0.2f);
  EXPECT_EQ(e.master_volume(), 1.0f);
  EXPECT_EQ(e.countdown_volume(), 0.0f);
  e.set_mute(true);
  e.set_volumes(0.3f, 0.6f);
  e.set_mute(false);
  EXPECT_EQ(calls, (std::vector<OutputCall>{{OutputCall::Kind::Volumes, "", false, 1.0f, 0.0f},
                                            {OutputCall::Kind::Volumes, "", true, 1.0f, 0.0f},
                                            {OutputCall::Kind::Volumes, "", true, 0.3f, 0.6f},
                                            {OutputCall::Kind::Volumes, "", false, 0.3f, 0.6f}}));
  // A broken (NaN) volume changes nothing.
  calls.clear();
  e.set_volumes(std::nanf(""), 0.5f);
  EXPECT_EQ(e.master_volume(), 0.3f);
  EXPECT_EQ(e.countdown_volume(), 0.5f);

  // Muted cues are still resolved and started, at volume zero, so unmuting
  // mid-sound is heard and a muted warning still counts as heard.
  e.set_mute(true);
  calls.clear();
  e.on_eew(10, 1, false, false, true, false);
  e.tick_countdown(10);
  EXPECT_EQ(played(), (Files{"kova/issue.ogg", "kova/warn.ogg", "loop countdown/loop.ogg"}));
  e.set_mute(false);
  e.on_eew(10, 2, false, false, true, false);
  EXPECT_EQ(played(), (Files{"kova/update.ogg"}));
}

TEST_F(EngineTest, PreviewUsesItsOwnValuesAndLeavesLiveOnes) {
  AudioEngine e = make();
  e.preview_issue({"alt", "countdown", 0.25f, 0.9f, false});
  e.preview_issue({"kova", "countdown", 0.9f, 0.9f, true});
  e.play(AudioCue::of(CueKind::Issue));
  EXPECT_EQ(calls, (std::vector<OutputCall>{{OutputCall::Kind::Preview, "alt/issue.ogg", false, 0.25f, 0},
                                            {OutputCall::Kind::Preview, "kova/issue.ogg", false, 0.0f, 0},
                                            {OutputCall::Kind::Oneshot, "kova/issue.ogg"}}));
  EXPECT_EQ(e.router().event_pack(), "kova");
  EXPECT_EQ(e.master_volume(), 0.8f);
  EXPECT_FALSE(e.mute());
}

TEST_F(EngineTest, WarmsThePacksInUse) {
  AudioEngine e = make();
  // Built before `make` cleared the calls: the warmed list holds kova, eew, ui
  // and countdown, but not the unused "alt".
  EXPECT_EQ(std::count(warmed.begin(), warmed.end(), "kova/warn.ogg"), 1);
  EXPECT_EQ(std::count(warmed.begin(), warmed.end(), "countdown/loop.ogg"), 1);
  EXPECT_EQ(std::count(warmed.begin(), warmed.end(), "ui/notify.ogg"), 1);
  EXPECT_EQ(std::count(warmed.begin(), warmed.end(), "eew/issue.ogg"), 1);
  EXPECT_EQ(std::count(warmed.begin(), warmed.end(), "alt/issue.ogg"), 0);
  e.set_packs("alt", "countdown");
  EXPECT_EQ(std::count(warmed.begin(), warmed.end(), "alt/issue.ogg"), 1);
}

TEST_F(EngineTest, WithoutDeviceLogsWhatItWouldPlay) {
  AudioEngine e = make(false);
  EXPECT_FALSE(e.has_output());
  e.set_mute(true);  // ignored without a device
  e.set_volumes(0.1f, 0.1f);
  EXPECT_FALSE(e.mute());
  EXPECT_EQ(e.master_volume(), 0.8f);

  e.play(AudioCue::of(CueKind::UiNotify));
  const auto lines = logs.starting_with("would play");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].target, "tesk_audio");
  EXPECT_EQ(lines[0].level, spdlog::level::debug);
  EXPECT_EQ(lines[0].message, "would play (no device) other=UiNotify path=" + (tree.dir() / "ui/notify.ogg").string());

  // Decisions still run: the same report stays silent the second time.
  e.on_eew(11, 1, false, false, false, false);
  e.on_eew(11, 1, false, false, false, false);
  e.tick_countdown(12);  // loop start: nothing to log without a device
  EXPECT_EQ(logs.starting_with("would play").size(), 2u);
}

// Cues are logged only at debug level, so the default level must say once
// that none will be heard.
TEST_F(EngineTest, WithoutDeviceSaysOnceAtInfoThatNoCueIsPlayed) {
  constexpr std::string_view kNotice = "no sound device: cues are not played (each is logged at debug level)";
  {
    AudioEngine e = make(true);
    e.play(AudioCue::of(CueKind::UiNotify));
  }
  EXPECT_TRUE(logs.starting_with("no sound device").empty());
  {
    AudioEngine e = make(false);
    e.play(AudioCue::of(CueKind::UiNotify));
    e.on_eew(11, 1, false, false, true, true);
  }
  const auto notices = logs.starting_with("no sound device");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].message, kNotice);
  EXPECT_EQ(notices[0].level, spdlog::level::info);
  EXPECT_EQ(notices[0].target, "tesk_audio");
}

TEST_F(EngineTest, WarnsOnceWhenNoEventPackCanSound) {
  {
    AudioEngine e = make(true, "mine", R"({"version":1,"routing":{"default_eew":"gone"},"packs":{"kova":{}}})");
    const auto w = logs.warnings();
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].message, "audio event pack missing, warning cues are silent pack=gone configured=mine");
    e.on_eew(11, 1, false, false, true, true);  // silent, and no more lines
    EXPECT_EQ(logs.warnings().size(), 1u);
  }
  {
    // No route either: the built-in pack is the last hope, and it is missing too.
    make(false, "mine", R"({"version":1,"routing":{},"packs":{"eew":{"events":{"issue":"eew/issue.ogg"}}}})");
    const auto w = logs.warnings();
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[1].message, "audio event pack missing, warning cues are silent pack=kova configured=mine");
  }
  // A configured pack that exists, or a route to one, is fine.
  const auto before = logs.warnings().size();
  make(true, "alt");
  make(true, "nope");
  EXPECT_EQ(logs.warnings().size(), before);
}

TEST_F(EngineTest, CatalogLoadedLineShowsRoutingInDebugForm) {
  test::AudioDriver driver{"no-such-driver"};
  const auto path = tree.file("c.json", R"({"version": 12, "routing": {"default_eew": "kova", "z": "a\"b\nc"},
                                            "packs": {"kova": {}}})");
  ASSERT_TRUE(AudioEngine::from_catalog(path, tree.dir(), "kova", "countdown", 0.8f, 1.0f, false).has_value());
  const auto lines = logs.starting_with("audio catalog loaded");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].target, "tesk_audio");
  EXPECT_EQ(lines[0].level, spdlog::level::info);
  // Escaped, so the line stays one line whatever the catalog holds.
  EXPECT_EQ(lines[0].message, R"(audio catalog loaded version=12 routing={"default_eew": "kova", "z": "a\"b\nc"})");
}

TEST_F(EngineTest, FromCatalogErrorsCarryTheirContext) {
  const auto missing = tree.dir() / "none.json";
  auto e = AudioEngine::from_catalog(missing, tree.dir(), "kova", "countdown", 0.8f, 1.0f, false);
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error().chain(), (std::vector<std::string>{"load catalog " + missing.string(), "read " + missing.string(),
                                                         "No such file or directory"}));
  auto bad = AudioEngine::from_catalog(tree.file("c.json", "{}"), tree.dir(), "kova", "countdown", 0.8f, 1.0f, false);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().display(),
            "load catalog " + (tree.dir() / "c.json").string() + ": missing field `version` at line 1 column 2");
}

}  // namespace
}  // namespace tesk_audio
