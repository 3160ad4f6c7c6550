// Link, tsunami and typhoon cues from scripted store changes.
#include "tesk_app/link_cues.hpp"
#include "tesk_app/tsunami_cues.hpp"
#include "tesk_app/typhoon_notice.hpp"

#include "support/recording_camera.hpp"
#include "tesk_core/typhoon.hpp"
#include "tesk_map/projection.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvel {
namespace {

using tesk_audio::cue::AudioCue;
using tesk_audio::cue::CueKind;
using tesk_audio::cue::TsunamiCueKind;
using tesk_core::LinkState;

// Short names keep a scripted row of five link states readable at a glance: {C, F, F, F, F} is the
// first link up and the other four failed.
constexpr LinkState C = LinkState::Connected;
constexpr LinkState G = LinkState::Connecting;  // "going"
constexpr LinkState F = LinkState::Failed;

struct LinkStep {
  LinkCues::States health;
  // False plays the splash: the step still has to take in the states but must return no cue.
  bool can_sound;
  std::optional<CueKind> expected;
};

TEST(LinkCues, ConnectedWhenTheFirstLinkComesUpAndFailedOncePerOutage) {
  const std::vector<LinkStep> script = {
      // Start-up during the splash: remembered, silent, never sounded later.
      {{G, F, F, F, F}, false, std::nullopt},
      {{C, F, F, F, F}, false, std::nullopt},
      {{C, C, F, F, F}, true, std::nullopt},  // a further link: nothing
      {{C, F, F, F, F}, true, std::nullopt},  // one link failing: nothing
      {{F, F, F, F, F}, true, CueKind::UiConnectFail},
      // Back-off: every retry passes Connecting and fails again. Once only.
      {{G, F, F, F, F}, true, std::nullopt},
      {{F, F, F, F, F}, true, std::nullopt},
      {{F, G, F, F, F}, true, std::nullopt},
      {{F, F, F, F, F}, true, std::nullopt},
      // Recovery: connected, and the next outage sounds again.
      {{F, C, F, F, F}, true, CueKind::UiConnectOk},
      {{F, C, F, G, F}, true, std::nullopt},
      {{F, F, F, F, F}, true, CueKind::UiConnectFail},
      {{C, F, F, F, F}, true, CueKind::UiConnectOk},
      {{C, F, F, F, F}, true, std::nullopt},  // no change
  };
  // One object lives through the whole script, so a row's expectation rests on the rows before it.
  // Row 6 is all failed like row 4 but stays silent, because the outage has already sounded and no
  // link has connected since.
  LinkCues cues;
  for (std::size_t i = 0; i < script.size(); ++i) {
    const auto got = cues.step(script[i].health, script[i].can_sound);
    EXPECT_EQ(got.has_value(), script[i].expected.has_value()) << "step " << i;
    if (got && script[i].expected) {
      EXPECT_EQ(got->kind, *script[i].expected) << "step " << i;
    }
    // The states must be stored in silent steps too. Rows 0 and 1 depend on it: the link that came
    // up under the splash is then old news at row 2, where sound is allowed.
    EXPECT_EQ(cues.remembered(), script[i].health);
  }
}

TEST(LinkCues, NothingEverConnectingSoundsTheFailureOnce) {
  LinkCues cues;
  EXPECT_EQ(cues.step({G, F, F, F, F}, true), std::nullopt);
  EXPECT_EQ(cues.step({F, F, F, F, F}, true), AudioCue::of(CueKind::UiConnectFail));
  for (int i = 0; i < 5; ++i) {
    // The retry is on the third link, not the one that tried first: the once-only rule covers the
    // outage as a whole, not a single link.
    EXPECT_EQ(cues.step({F, F, G, F, F}, true), std::nullopt);
    EXPECT_EQ(cues.step({F, F, F, F, F}, true), std::nullopt);
  }
}

tesk_core::TsunamiInfo notice(std::string grade, std::int64_t issued_ms, bool cancel = false) {
  tesk_core::TsunamiInfo t;
  t.grade = std::move(grade);
  t.issued_ms = issued_ms;
  t.is_cancel = cancel;
  return t;
}

TEST(TsunamiCues, KeysAndGrades) {
  EXPECT_EQ(tsunami_cue_key(std::nullopt), "");
  EXPECT_EQ(tsunami_cue_key(notice("Watch", 1'760'000'000'000)), "Watch|1760000000000");
  EXPECT_EQ(tsunami_cue_key(notice("", -5)), "|-5");
  // A cancellation drops grade and time: this notice gives the bare word, not "Warning|1".
  EXPECT_EQ(tsunami_cue_key(notice("Warning", 1, true)), "cancel");
  // The grade is read from the text before the first "|" and is case-sensitive: "Watch|Warning"
  // gives 2 and "Warning|1" gives 3, while "warning|1" is not recognised and falls to 1.
  const std::vector<std::pair<std::string, int>> grades = {
      {"MajorWarning|1", 3}, {"Major|1", 3}, {"Warning|1", 3}, {"Watch|1", 2}, {"Forecast|1", 1},
      {"|1", 1},             {"warning|1", 1}, {"Watch", 2},   {"Watch|Warning", 2}, {"", 1}};
  for (const auto& [key, grade] : grades) EXPECT_EQ(tsunami_cue_grade(key), grade) << key;
}

TEST(TsunamiCues, IssueUpdateCancelAndSilenceAfterwards) {
  struct Step {
    std::optional<tesk_core::TsunamiInfo> notice;
    bool can_sound;
    std::optional<AudioCue> expected;
  };
  // Update covers a new issue time as well as a new grade: Watch 100 to Watch 200 keeps grade 2,
  // then Warning at the same 200 raises it to 3. The last row has no notice to read, so its grade
  // 1 can only come from what the row before left behind.
  const std::vector<Step> script = {
      {notice("Watch", 100), true, AudioCue::tsunami(2, TsunamiCueKind::Issue)},
      {notice("Watch", 100), true, std::nullopt},
      {notice("Watch", 200), true, AudioCue::tsunami(2, TsunamiCueKind::Update)},
      {notice("Warning", 200), true, AudioCue::tsunami(3, TsunamiCueKind::Update)},
      {notice("Warning", 200, true), true, AudioCue::tsunami(3, TsunamiCueKind::Cancel)},
      {std::nullopt, true, std::nullopt},  // the cancellation pruned
      {notice("warning", 300), true, AudioCue::tsunami(1, TsunamiCueKind::Issue)},
      {std::nullopt, true, AudioCue::tsunami(1, TsunamiCueKind::Cancel)},  // expired and pruned
  };
  TsunamiCues cues;
  for (std::size_t i = 0; i < script.size(); ++i) {
    EXPECT_EQ(cues.step(script[i].notice, script[i].can_sound), script[i].expected) << "step " << i;
  }
}

TEST(TsunamiCues, ANoticeSeenDuringTheSplashNeverSoundsLater) {
  TsunamiCues cues;
  EXPECT_EQ(cues.step(notice("Major", 5), false), std::nullopt);
  EXPECT_EQ(cues.step(notice("Major", 5), true), std::nullopt);
  EXPECT_EQ(cues.key(), "Major|5");
  // Silence under the splash does not mute the end: the withdrawal still sounds, with grade 3
  // taken from the remembered "Major|5".
  EXPECT_EQ(cues.step(std::nullopt, true), AudioCue::tsunami(3, TsunamiCueKind::Cancel));
}

TEST(TyphoonNotice, ChimesAndFliesUnlessTheUserHoldsTheMapOrTyphoonsAreOff) {
  tesk_util::ManualClock clock(1'760'000'000'000);
  testing::RecordingCamera camera;
  auto snapshot = tesk_core::AppSnapshot::empty(clock);
  tesk_core::TyphoonInfo typhoon;
  typhoon.id = "202614";
  typhoon.lon = 128.0;
  typhoon.lat = 25.0;
  snapshot.typhoons = {typhoon};
  // A call consumes both the change flag and the camera request, so each round has to set them
  // again. The flag drives the chime, the request drives the flight.
  const auto arm = [&] {
    snapshot.typhoons_changed = true;
    snapshot.typhoon_camera = tesk_core::TyphoonFocus{128.0, 25.0, 300.0};
  };

  arm();
  auto r = take_typhoon_notice(snapshot, &camera, true, true);
  EXPECT_TRUE(r.notify);
  EXPECT_TRUE(r.flew);
  ASSERT_EQ(camera.flights.size(), 1u);
  EXPECT_EQ(camera.flights[0].lon, 128.0);
  EXPECT_FALSE(camera.flights[0].centered);
  EXPECT_LE(*camera.flights[0].zoom, 7.0);
  EXPECT_EQ(camera.flights[0].seconds, 1.0);
  EXPECT_FALSE(snapshot.typhoons_changed);
  EXPECT_FALSE(snapshot.typhoon_camera);
  // Empties the recorder, so the checks for no flight below see only their own round.
  camera.take();

  // Each failing condition drops the request; the chime still sounds.
  struct Case {
    bool manual;
    double zoom;
    bool show;
    bool feed;
    bool warning_followed;
  };
  // Each case breaks one condition of the working set {false, 6.0, true, true, false}, so a
  // failure points to its cause: map held, zoom down at 3.0, typhoons hidden, feed off, or a
  // warning being followed.
  for (const Case c : {Case{true, 6.0, true, true, false}, Case{false, 3.0, true, true, false},
                       Case{false, 6.0, false, true, false}, Case{false, 6.0, true, false, false},
                       Case{false, 6.0, true, true, true}}) {
    camera.manual = c.manual;
    camera.current_zoom = c.zoom;
    arm();
    r = take_typhoon_notice(snapshot, &camera, c.show, c.feed, c.warning_followed);
    EXPECT_TRUE(r.notify);
    EXPECT_FALSE(r.flew);
    EXPECT_TRUE(camera.take().empty());
    // Checked as well as the missing flight: a request left in place would still be pending at the
    // next call.
    EXPECT_FALSE(snapshot.typhoon_camera);
  }

  // A tiny or broken radius is fitted as 1 km: a close, finite zoom.
  camera.manual = false;
  camera.current_zoom = 6.0;
  // Only the request is set; the change flag is still clear from the last case. That is why a
  // flight is expected without a chime.
  snapshot.typhoon_camera = tesk_core::TyphoonFocus{128.0, 25.0, std::nan("")};
  r = take_typhoon_notice(snapshot, &camera, true, true);
  EXPECT_FALSE(r.notify);
  ASSERT_EQ(camera.flights.size(), 1u);
  // Exact equality shows the cap of 7.0 deciding, and it also rejects a NaN zoom, which equals
  // nothing.
  EXPECT_EQ(camera.flights[0].zoom, 7.0);
  camera.take();

  // The last typhoon gone: the list changed, but there is nothing to announce
  // (and no typhoon to frame).
  snapshot.typhoons.clear();
  snapshot.typhoons_changed = true;
  r = take_typhoon_notice(snapshot, &camera, true, true);
  EXPECT_FALSE(r.notify);
  EXPECT_FALSE(snapshot.typhoons_changed);
  EXPECT_TRUE(camera.take().empty());
}

// The season's first typhoon after an empty list chimes; the last one leaving
// does not; the list found at start-up stays silent, empty or not. Through
// the store, as the frame sees it.
TEST(TyphoonNotice, ChimesForATyphoonThatArrivesNotForTheLastThatLeaves) {
  tesk_util::ManualClock clock(1'760'000'000'000);
  testing::RecordingCamera camera;
  const auto typhoon = [](const char* id, double lon) {
    tesk_core::TyphoonInfo t;
    t.id = id;
    t.lon = lon;
    t.lat = 20.0;
    return t;
  };
  using List = std::vector<tesk_core::TyphoonInfo>;
  struct Step {
    List list;
    bool chime;
  };
  // In the second script the typhoon only moves from 130.0 to 131.0, and that chimes too: a
  // changed position counts, not just a new id.
  const std::vector<std::pair<const char*, std::vector<Step>>> scripts = {
      {"empty at start-up", {{{}, false}, {{typhoon("A", 130.0)}, true}, {{}, false}, {{typhoon("B", 140.0)}, true}}},
      {"a typhoon at start-up",
       {{{typhoon("A", 130.0)}, false}, {{typhoon("A", 131.0)}, true}, {{}, false}, {{typhoon("B", 140.0)}, true}}},
  };
  for (const auto& [name, steps] : scripts) {
    // A fresh snapshot per script, because the silence at start-up belongs to the first list a
    // snapshot receives.
    auto snapshot = tesk_core::AppSnapshot::empty(clock);
    for (std::size_t i = 0; i < steps.size(); ++i) {
      snapshot.replace_typhoons(steps[i].list);
      EXPECT_EQ(take_typhoon_notice(snapshot, &camera, true, true).notify, steps[i].chime) << name << ", step " << i;
    }
  }
}

// Two typhoons far apart (巴威 east of the Philippines, 美莎克 off Vietnam):
// the start-up flight centres between them and zooms out far enough that both
// are on screen, in the smallest window's map as in a large one.
TEST(TyphoonNotice, TheFlightShowsEveryTyphoonItAnnounces) {
  tesk_util::ManualClock clock(1'760'000'000'000);
  auto snapshot = tesk_core::AppSnapshot::empty(clock);
  const auto typhoon = [](const char* name, double lon, double lat) {
    tesk_core::TyphoonInfo t;
    t.id = name;
    t.name = name;
    t.lon = lon;
    t.lat = lat;
    return t;
  };
  const std::vector<tesk_core::TyphoonInfo> list = {typhoon("巴威", 147.1, 21.3), typhoon("美莎克", 108.8, 16.7)};
  for (const float side : {460.0F, 900.0F}) {
    testing::RecordingCamera camera;
    camera.view_side = side;
    snapshot.typhoons_changed = true;
    // The focus is worked out from the list alone; snapshot.typhoons stays empty here, so the test
    // asks only about the flight.
    snapshot.typhoon_camera = tesk_core::typhoon_focus_lonlat_radius(list);
    ASSERT_TRUE(take_typhoon_notice(snapshot, &camera, true, true).flew);
    ASSERT_EQ(camera.flights.size(), 1u);
    const auto& f = camera.flights[0];
    ASSERT_TRUE(f.zoom);
    EXPECT_LE(*f.zoom, 7.0);
    const ImRect view(0.0F, 0.0F, side, side);
    // Rebuilds the map view as it stands where the flight ends, to test real pixel positions. The
    // longitudes 108.8 and 147.1 are 38.3 degrees apart and the latitudes only 4.6, so width is
    // what the zoom must fit.
    const auto at = tesk_map::projection::ViewCtx::make(tesk_map::projection::ProjectionMode::Flat, view, f.lon,
                                                        f.lat, *f.zoom);
    for (const auto& t : list) {
      const auto p = at.project(t.lon, t.lat);
      ASSERT_TRUE(p);
      EXPECT_TRUE(view.Contains(*p)) << t.name << " at " << p->x << "," << p->y << " in a " << side
                                     << " px view, zoom " << *f.zoom;
    }
  }
}

}  // namespace
}  // namespace quorvel
