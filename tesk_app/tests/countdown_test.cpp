// The S-wave countdown at home: every way it is computed, cleared or kept.
#include "tesk_app/countdown.hpp"

#include "tesk_core/estimate.hpp"
#include "tesk_util/geo.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kNow = 1'760'000'000'000;
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// S at exactly 5 km/s on the surface at every depth, out to 3000 km; P at 7.
tesk_travel::TravelEngine straight_engine() {
  tesk_travel::TravelEngine e;
  e.primary.name = "test";
  e.primary.depths_km = {0, 700};
  e.primary.distances_km = {0, 3000};
  e.primary.p_times_s = {{0, 3000 / 7.0}, {0, 3000 / 7.0}};
  e.primary.s_times_s = {{0, 600}, {0, 600}};
  return e;
}

// Home at (140, 36); the epicentre `km` due north of it (1 degree ≈ 111.19 km).
tesk_core::EewReport quake_north_of_home(double km, double magnitude = 7.0) {
  tesk_core::EewReport r;
  r.source = "wolfx-jma-eew";
  r.event_id = "e";
  r.serial = 1;
  r.magnitude = magnitude;
  r.depth_km = 0;
  r.lon = 140.0;
  r.lat = 36.0 + km / (12742.0 / 2 * std::numbers::pi / 180.0);
  r.origin_ms = kNow - 10'000;
  r.intensity_kind = tesk_core::IntensityKind::Jma;
  return r;
}

constexpr double kHomeLat = 36.0;
constexpr double kHomeLon = 140.0;

class CountdownTest : public ::testing::Test {
 protected:
  CountdownTest() : snapshot(tesk_core::AppSnapshot::empty(clock)), engine(straight_engine()) {
    clock.set_ms(kNow);
  }
  // A countdown left from before, to see whether a call clears or keeps it.
  void stale_countdown() {
    snapshot.countdown_secs = 99;
    snapshot.local_intensity_level = 5;
    snapshot.local_intensity_text = "5弱";
    snapshot.local_intensity_kind = tesk_core::IntensityKind::Cn;
  }
  bool cleared() const {
    return !snapshot.countdown_secs && snapshot.local_intensity_level == 0 && snapshot.local_intensity_text.empty() &&
           snapshot.local_intensity_kind == tesk_core::IntensityKind::Cn;  // the kind is left alone
  }

  tesk_util::ManualClock clock;
  tesk_core::AppSnapshot snapshot;
  tesk_travel::TravelEngine engine;
};

TEST_F(CountdownTest, CountsTheSecondsLeftAndEstimatesTheIntensityAtHome) {
  snapshot.focused = quake_north_of_home(99.0);
  refresh_countdown(snapshot, &engine, kHomeLat, kHomeLon, std::nullopt);
  // 99 km at 5 km/s is 19.8 s; 10 s have passed.
  ASSERT_TRUE(snapshot.countdown_secs);
  EXPECT_EQ(*snapshot.countdown_secs, 10);
  const double d = tesk_util::haversine_km(140.0, snapshot.focused->lat, kHomeLon, kHomeLat);
  const auto est = tesk_core::estimate::estimate_at_site(tesk_core::IntensityKind::Jma, 7.0, 0, d);
  EXPECT_EQ(snapshot.local_intensity_kind, tesk_core::IntensityKind::Jma);
  EXPECT_EQ(snapshot.local_intensity_level, est.level);
  EXPECT_EQ(snapshot.local_intensity_text, est.text);

  // A given elapsed time wins over the origin; the ceiling of what is left.
  refresh_countdown(snapshot, &engine, kHomeLat, kHomeLon, 4.2);
  EXPECT_EQ(*snapshot.countdown_secs, 16);
  // The S wave has passed home but is still spreading: 0, not negative.
  refresh_countdown(snapshot, &engine, kHomeLat, kHomeLon, 30.0);
  EXPECT_EQ(*snapshot.countdown_secs, 0);
  // Without origin time, an elapsed time from the caller is enough.
  snapshot.focused->origin_ms = 0;
  refresh_countdown(snapshot, &engine, kHomeLat, kHomeLon, 5.0);
  EXPECT_EQ(*snapshot.countdown_secs, 15);
}

TEST_F(CountdownTest, ClearedOrKeptWhenItCannotBeComputed) {
  struct Case {
    std::string name;
    bool engine;
    std::optional<tesk_core::EewReport> focus;
    std::optional<double> lat;
    std::optional<double> lon;
    std::optional<double> elapsed;
    bool expect_kept;
  };
  auto cancelled = quake_north_of_home(99);
  cancelled.is_cancel = true;
  auto assumed = quake_north_of_home(99);
  assumed.is_assumption = true;
  auto no_origin = quake_north_of_home(99);
  no_origin.origin_ms = 0;
  const std::vector<Case> cases = {
      {"no engine, no focus", false, std::nullopt, kHomeLat, kHomeLon, std::nullopt, false},
      {"no engine, no home", false, quake_north_of_home(99), std::nullopt, kHomeLon, std::nullopt, false},
      // Without tables nothing can be recomputed: the last value stays.
      {"no engine, focus and home", false, quake_north_of_home(99), kHomeLat, kHomeLon, std::nullopt, true},
      {"no focus", true, std::nullopt, kHomeLat, kHomeLon, std::nullopt, false},
      {"no home latitude", true, quake_north_of_home(99), std::nullopt, kHomeLon, std::nullopt, false},
      {"no home longitude", true, quake_north_of_home(99), kHomeLat, std::nullopt, std::nullopt, false},
      {"cancellation", true, cancelled, kHomeLat, kHomeLon, std::nullopt, false},
      {"assumption", true, assumed, kHomeLat, kHomeLon, std::nullopt, false},
      {"no origin, no elapsed", true, no_origin, kHomeLat, kHomeLon, std::nullopt, false},
      // M9 spreads to 7500 km, but a countdown stops at 2000 km.
      {"beyond 2000 km", true, quake_north_of_home(2050, 9.0), kHomeLat, kHomeLon, 1.0, false},
      // M3 spreads to 500 km: home may lie up to 525 km away.
      {"beyond the spread limit", true, quake_north_of_home(530, 3.0), kHomeLat, kHomeLon, 1.0, false},
      {"the wave has stopped spreading", true, quake_north_of_home(99, 3.0), kHomeLat, kHomeLon, 100.0, false},
  };
  for (const auto& c : cases) {
    stale_countdown();
    snapshot.focused = c.focus;
    refresh_countdown(snapshot, c.engine ? &engine : nullptr, c.lat, c.lon, c.elapsed);
    if (c.expect_kept) {
      EXPECT_EQ(snapshot.countdown_secs, 99) << c.name;
    } else {
      EXPECT_TRUE(cleared()) << c.name;
    }
  }
  // Just inside the margin of the spread limit: counted.
  snapshot.focused = quake_north_of_home(519, 3.0);
  refresh_countdown(snapshot, &engine, kHomeLat, kHomeLon, 1.0);
  EXPECT_EQ(snapshot.countdown_secs, 103);
}

TEST_F(CountdownTest, TravelTimesThatAreNoNumberGiveNoCountdownAndHugeOnesSaturate) {
  snapshot.focused = quake_north_of_home(99);
  // Tables that answer nothing and no straight-line fallback: infinite eta.
  tesk_travel::TravelEngine empty = engine;
  empty.primary.s_times_s = {{kNan, kNan}, {kNan, kNan}};
  stale_countdown();
  refresh_countdown(snapshot, &empty, kHomeLat, kHomeLon, 1.0);
  EXPECT_TRUE(cleared());

  // Far in the past (a clock gone wrong): the count saturates at the top.
  refresh_countdown(snapshot, &engine, kHomeLat, kHomeLon, -1e300);
  EXPECT_EQ(snapshot.countdown_secs, std::numeric_limits<std::int32_t>::max());
  // Elapsed time that is not a number: no countdown, and no crash.
  stale_countdown();
  refresh_countdown(snapshot, &engine, kHomeLat, kHomeLon, kNan);
  EXPECT_TRUE(cleared() || snapshot.countdown_secs == 0);
  // Endless time since the origin: the wave has long passed, never a negative count.
  stale_countdown();
  refresh_countdown(snapshot, &engine, kHomeLat, kHomeLon, kInf);
  EXPECT_TRUE(cleared() || snapshot.countdown_secs == 0);
}

TEST_F(CountdownTest, FrameStepClearsForRecordsStationsAndNoFocusAndCountsFromTheWindowWithoutOrigin) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::time_point{} + 1000h;
  for (const std::string id : {"record:宮城県沖", "station:jma:1"}) {
    stale_countdown();
    auto pseudo = quake_north_of_home(99);
    pseudo.event_id = id;
    snapshot.focused = pseudo;
    countdown_frame_step(snapshot, &engine, kHomeLat, kHomeLon, start, start + 1s);
    EXPECT_TRUE(cleared()) << id;
  }
  // Nothing focused (a volcano picked): the countdown does not freeze.
  stale_countdown();
  snapshot.focused.reset();
  countdown_frame_step(snapshot, &engine, kHomeLat, kHomeLon, start, start + 1s);
  EXPECT_TRUE(cleared());

  auto no_origin = quake_north_of_home(99);
  no_origin.origin_ms = 0;
  snapshot.focused = no_origin;
  countdown_frame_step(snapshot, &engine, kHomeLat, kHomeLon, start, start + 7500ms);
  EXPECT_EQ(snapshot.countdown_secs, 13);
  snapshot.focused = quake_north_of_home(99);
  countdown_frame_step(snapshot, &engine, kHomeLat, kHomeLon, start, start + 7500ms);
  EXPECT_EQ(snapshot.countdown_secs, 10);
}

// A record or station held in the header while a warning is live: the
// warning the camera follows goes on counting; without one, or with another
// pseudo-report in its place, there is no countdown.
TEST_F(CountdownTest, FrameStepCountsTheLiveWarningBehindAHeldRecordOrStation) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::time_point{} + 1000h;
  const tesk_core::EewReport live = quake_north_of_home(99);
  for (const std::string id : {"record:宮城県沖", "station:jma:1"}) {
    auto pseudo = quake_north_of_home(400);
    pseudo.event_id = id;
    snapshot.focused = pseudo;
    stale_countdown();
    countdown_frame_step(snapshot, &engine, kHomeLat, kHomeLon, start, start + 1s, {}, &live);
    EXPECT_EQ(snapshot.countdown_secs, 10) << id;
    EXPECT_EQ(snapshot.local_intensity_kind, tesk_core::IntensityKind::Jma) << id;
    EXPECT_EQ(snapshot.focused->event_id, id) << "the header keeps what the user holds";

    stale_countdown();
    countdown_frame_step(snapshot, &engine, kHomeLat, kHomeLon, start, start + 1s, {}, &pseudo);
    EXPECT_TRUE(cleared()) << id;
  }
}


// Which live warning the countdown follows: the wave that reaches home next,
// within 2000 km and its magnitude's reach, still "next" while its count
// shows 0; none that cannot be counted.
TEST_F(CountdownTest, TheIncomingWarningIsTheWaveThatReachesHomeNext) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::time_point{} + 1000h;
  const auto report = [](std::string id, double km, double magnitude = 7.0) {
    auto r = quake_north_of_home(km, magnitude);
    r.event_id = std::move(id);
    return r;  // 10 s after its origin: the wave reaches home km / 5 - 10 s from now
  };
  auto cancelled = report("cancelled", 60);
  cancelled.is_cancel = true;
  auto assumed = report("assumed", 60);
  assumed.is_assumption = true;
  auto nowhere = report("nowhere", 60);
  nowhere.lat = kNan;
  // Another agency's warning, so that it is never taken for the same event.
  auto next = report("next", 100);
  next.source = "wolfx-cenc-eew";
  auto older = report("a", 100);  // an earlier report of event "a", placed nearer
  older.serial = 1;
  auto newer = report("a", 150);
  newer.serial = 2;
  struct Case {
    std::string name;
    std::vector<tesk_core::EewReport> live;
    std::string expect;  // empty: none
  };
  const std::vector<Case> cases = {
      {"nothing live", {}, ""},
      {"only a far one", {report("far", 2050, 9.0)}, ""},
      {"beyond its magnitude's reach", {report("small", 530, 3.0)}, ""},
      {"a near one beside far ones", {report("far", 2050, 9.0), report("near", 200), report("small", 530, 3.0)}, "near"},
      {"the earlier arrival of two", {report("later", 300), report("sooner", 200)}, "sooner"},
      {"arrived half a second ago: its 0 still shows", {report("arrived", 47.5), next}, "arrived"},
      {"arrived a second and a half ago", {report("arrived", 42.5), next}, "next"},
      {"cancelled, assumed or without position", {cancelled, assumed, nowhere, report("counted", 300)}, "counted"},
      {"an event's current report, not an older one", {older, newer, report("other", 300)}, "a"},
  };
  for (const auto& c : cases) {
    std::vector<const tesk_core::EewReport*> live;
    for (const auto& r : c.live) live.push_back(&r);
    const tesk_core::EewReport* got = incoming_warning(snapshot, &engine, kHomeLat, kHomeLon, live, start, start);
    EXPECT_EQ(got ? got->event_id : "", c.expect) << c.name;
    if (got != nullptr && c.name.starts_with("an event's")) {
      EXPECT_EQ(got->serial, 2u) << c.name;
    }
  }
  // Nothing is chosen without tables or home.
  const auto near = report("near", 200);
  const std::vector<const tesk_core::EewReport*> one{&near};
  EXPECT_EQ(incoming_warning(snapshot, nullptr, kHomeLat, kHomeLon, one, start, start), nullptr);
  EXPECT_EQ(incoming_warning(snapshot, &engine, std::nullopt, kHomeLon, one, start, start), nullptr);
}

// The incoming warning wins over the header's report, a far warning, a held
// station or nothing focused at all; its intensity estimate comes with it.
// Without one, the focused report's rule holds.
TEST_F(CountdownTest, FrameStepCountsTheIncomingWarningWhateverTheHeaderShows) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::time_point{} + 1000h;
  auto near = quake_north_of_home(99);
  near.event_id = "near";
  auto far = quake_north_of_home(1900, 3.0);
  far.event_id = "far";
  far.intensity_kind = tesk_core::IntensityKind::Cn;
  auto station = quake_north_of_home(400);
  station.event_id = "station:jma:1";
  const std::vector<const tesk_core::EewReport*> live{&far, &near};
  for (const auto& focus : std::vector<std::optional<tesk_core::EewReport>>{far, station, std::nullopt}) {
    stale_countdown();
    snapshot.focused = focus;
    EXPECT_EQ(countdown_frame_step(snapshot, &engine, kHomeLat, kHomeLon, start, start, live),
              CountdownSource::Incoming);
    EXPECT_EQ(snapshot.countdown_secs, 10);
    EXPECT_EQ(snapshot.local_intensity_kind, tesk_core::IntensityKind::Jma);
    EXPECT_EQ(snapshot.local_intensity_level,
              tesk_core::estimate::estimate_at_site(tesk_core::IntensityKind::Jma, 7.0, 0, 99.0).level);
  }
  // The near wave arrived 20 s ago and the header shows it: 0, from its focus.
  clock.set_ms(kNow + 20'000);
  snapshot.focused = near;
  EXPECT_EQ(countdown_frame_step(snapshot, &engine, kHomeLat, kHomeLon, start, start, live), CountdownSource::Focus);
  EXPECT_EQ(snapshot.countdown_secs, 0);
}

// What the audio countdown is ticked with: every value of an incoming wave,
// its 0 included; of the focused report's rule only what is still to come.
TEST_F(CountdownTest, TheAudioHearsAZeroOnlyFromTheWaveThatArrives) {
  struct Case {
    std::optional<std::int32_t> secs;
    CountdownSource source;
    std::optional<std::int32_t> heard;
  };
  const Case cases[] = {
      {12, CountdownSource::Incoming, 12}, {0, CountdownSource::Incoming, 0},
      {12, CountdownSource::Focus, 12},    {0, CountdownSource::Focus, std::nullopt},
      {std::nullopt, CountdownSource::Focus, std::nullopt},
  };
  for (const Case& c : cases) {
    snapshot.countdown_secs = c.secs;
    EXPECT_EQ(audio_countdown(snapshot, c.source), c.heard)
        << c.secs.value_or(-1) << (c.source == CountdownSource::Incoming ? " incoming" : " focus");
  }
}

}  // namespace
}  // namespace quorvel
