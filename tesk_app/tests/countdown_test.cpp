// The S-wave countdown at home: every way it is computed, cleared or kept.
#include "tesk_app/countdown.hpp"

#include "tesk_audio/countdown.hpp"
#include "tesk_core/estimate.hpp"
#include "tesk_util/geo.hpp"
#include "store_writers.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <iterator>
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
  // The store's warnings become `reports` (an event by its source and id),
  // and `countdown` counts at home, then takes its step.
  CountdownStep count(FrameCountdown& countdown, const std::vector<tesk_core::EewReport>& reports,
                      std::chrono::steady_clock::time_point start, std::optional<double> home_lat = kHomeLat,
                      std::optional<double> home_lon = kHomeLon) {
    snapshot.use_travel(&engine);
    snapshot.eews.clear();
    for (tesk_core::EewReport r : reports) {
      const auto same = std::ranges::find_if(refs, [&](const auto& k) { return k.first == r.source + "|" + r.event_id; });
      if (r.event_ref == tesk_core::kNoEventRef) {
        r.event_ref = same != refs.end() ? same->second : refs.emplace_back(r.source + "|" + r.event_id, refs.size() + 1).second;
      }
      snapshot.eews.push_back(std::move(r));
    }
    countdown.count_at_home(snapshot, home_lat, home_lon, start, start);
    return countdown.step(snapshot, &engine, home_lat, home_lon, start, start);
  }
  // The event id of the solution counted at home; empty for none.
  std::string counted() const { return snapshot.home_quake() ? snapshot.home_quake()->solution.event_id : ""; }
  bool cleared() const {
    return !snapshot.countdown_secs && snapshot.local_intensity_level == 0 && snapshot.local_intensity_text.empty() &&
           snapshot.local_intensity_kind == tesk_core::IntensityKind::Cn;  // the kind is left alone
  }

  tesk_util::ManualClock clock;
  tesk_core::AppSnapshot snapshot;
  tesk_travel::TravelEngine engine;
  std::vector<std::pair<std::string, tesk_core::EventRef>> refs;
};

TEST_F(CountdownTest, CountsTheSecondsLeftAndEstimatesTheIntensityAtHome) {
  tesk_core::FocusWriter::set(snapshot, quake_north_of_home(99.0));
  refresh_countdown(snapshot, &engine, kHomeLat, kHomeLon, std::nullopt);
  // 99 km at 5 km/s is 19.8 s; 10 s have passed.
  ASSERT_TRUE(snapshot.countdown_secs);
  EXPECT_EQ(*snapshot.countdown_secs, 10);
  const double d = tesk_util::haversine_km(140.0, snapshot.focused()->lat, kHomeLon, kHomeLat);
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
  tesk_core::EewReport no_origin = *snapshot.focused();
  no_origin.origin_ms = 0;
  tesk_core::FocusWriter::set(snapshot, no_origin);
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
    tesk_core::FocusWriter::set(snapshot, c.focus);
    refresh_countdown(snapshot, c.engine ? &engine : nullptr, c.lat, c.lon, c.elapsed);
    if (c.expect_kept) {
      EXPECT_EQ(snapshot.countdown_secs, 99) << c.name;
    } else {
      EXPECT_TRUE(cleared()) << c.name;
    }
  }
  // Just inside the margin of the spread limit: counted.
  tesk_core::FocusWriter::set(snapshot, quake_north_of_home(519, 3.0));
  refresh_countdown(snapshot, &engine, kHomeLat, kHomeLon, 1.0);
  EXPECT_EQ(snapshot.countdown_secs, 103);
}

TEST_F(CountdownTest, TravelTimesThatAreNoNumberGiveNoCountdownAndHugeOnesSaturate) {
  tesk_core::FocusWriter::set(snapshot, quake_north_of_home(99));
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
    tesk_core::FocusWriter::set(snapshot, pseudo);
    FrameCountdown().step(snapshot, &engine, kHomeLat, kHomeLon, start, start + 1s);
    EXPECT_TRUE(cleared()) << id;
  }
  // Nothing focused (a volcano picked): the countdown does not freeze.
  stale_countdown();
  tesk_core::FocusWriter::set(snapshot, std::nullopt);
  FrameCountdown().step(snapshot, &engine, kHomeLat, kHomeLon, start, start + 1s);
  EXPECT_TRUE(cleared());

  // A warning without origin time counts from the window's opening.
  auto no_origin = quake_north_of_home(99);
  no_origin.origin_ms = 0;
  FrameCountdown counts;
  snapshot.use_travel(&engine);
  snapshot.eews = {no_origin};
  snapshot.eews.front().event_ref = 1;
  counts.count_at_home(snapshot, kHomeLat, kHomeLon, start, start + 7500ms);
  EXPECT_EQ(counts.step(snapshot, &engine, kHomeLat, kHomeLon, start, start + 7500ms).source, CountdownSource::Incoming);
  EXPECT_EQ(snapshot.countdown_secs, 13);
}

// With a home and travel tables the focused report counts nothing of its
// own: a warning the quake counted at home leaves uncounted (GlobalQuake's
// beside a warning agency's that gives an arrival, say), focused or held
// behind a record or station, shows no countdown; one whose wave has passed
// home while it still spreads shows 0:00, which is never said.
TEST_F(CountdownTest, TheFocusedReportShowsOnlyTheZeroOfAWaveThatHasArrived) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::time_point{} + 1000h;
  const tesk_core::EewReport live = quake_north_of_home(99);
  for (const std::string id : {"", "record:宮城県沖", "station:jma:1"}) {
    auto pseudo = quake_north_of_home(400);
    pseudo.event_id = id;
    tesk_core::FocusWriter::set(snapshot, id.empty() ? live : pseudo);
    stale_countdown();
    const CountdownStep step = FrameCountdown().step(snapshot, &engine, kHomeLat, kHomeLon, start, start + 1s, &live);
    EXPECT_TRUE(cleared()) << id;
    EXPECT_EQ(audio_countdown(snapshot, step).seconds, std::nullopt) << id;
  }
  // Arrived at home is the count's answer, taken in the frame before.
  snapshot.use_travel(&engine);
  snapshot.upsert_eew(quake_north_of_home(30));  // its wave passed home 4 s ago
  FrameCountdown counts;
  counts.count_at_home(snapshot, kHomeLat, kHomeLon, start, start + 1s);
  tesk_core::FocusWriter::set(snapshot, snapshot.eews.front());
  stale_countdown();
  const CountdownStep step = counts.step(snapshot, &engine, kHomeLat, kHomeLon, start, start + 1s);
  EXPECT_EQ(snapshot.countdown_secs, 0);
  EXPECT_EQ(audio_countdown(snapshot, step).seconds, std::nullopt);
  // Without travel tables nothing is counted at home: a countdown computed
  // before stays with its focus.
  tesk_core::FocusWriter::set(snapshot, live);
  stale_countdown();
  FrameCountdown().step(snapshot, nullptr, kHomeLat, kHomeLon, start, start + 1s);
  EXPECT_EQ(snapshot.countdown_secs, 99);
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
  // Another agency's solution of the same quake.
  auto next = report("next", 100);
  next.source = "wolfx-cenc-eew";
  // 162.5 km from "arrived": another quake.
  auto elsewhere = report("elsewhere", -120);
  elsewhere.source = "wolfx-cenc-eew";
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
      // The quake's earliest solution says the wave has passed: the quake
      // is not counted, another quake is.
      {"arrived a second and a half ago", {report("arrived", 42.5), next}, ""},
      {"arrived a second and a half ago, another quake next", {report("arrived", 42.5), elsewhere}, "elsewhere"},
      {"cancelled, assumed or without position", {cancelled, assumed, nowhere, report("counted", 300)}, "counted"},
      {"an event's current report, not an older one", {older, newer, report("other", 300)}, "a"},
  };
  for (const auto& c : cases) {
    FrameCountdown countdown;
    EXPECT_EQ(count(countdown, c.live, start).source,
              c.expect.empty() ? CountdownSource::Focus : CountdownSource::Incoming)
        << c.name;
    EXPECT_EQ(counted(), c.expect) << c.name;
    if (c.name.starts_with("an event's")) {
      EXPECT_EQ(snapshot.home_quake()->solution.serial, 2u) << c.name;
    }
  }
  // Nothing is chosen without tables or home.
  const std::vector<tesk_core::EewReport> one{report("near", 200)};
  FrameCountdown countdown;
  EXPECT_EQ(count(countdown, one, start, std::nullopt).source, CountdownSource::Focus);
  EXPECT_EQ(counted(), "");
  snapshot.use_travel(nullptr);
  countdown.count_at_home(snapshot, kHomeLat, kHomeLon, start, start);
  EXPECT_EQ(countdown.step(snapshot, nullptr, kHomeLat, kHomeLon, start, start).source, CountdownSource::Focus);
  EXPECT_EQ(counted(), "");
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
  for (const auto& focus : std::vector<std::optional<tesk_core::EewReport>>{far, station, std::nullopt}) {
    stale_countdown();
    tesk_core::FocusWriter::set(snapshot, focus);
    tesk_core::HomeCountWriter::hand_focus(snapshot) = true;
    FrameCountdown countdown;
    EXPECT_EQ(count(countdown, {far, near}, start).source, CountdownSource::Incoming);
    EXPECT_EQ(snapshot.countdown_secs, 10);
    EXPECT_EQ(snapshot.local_intensity_kind, tesk_core::IntensityKind::Jma);
    EXPECT_EQ(snapshot.local_intensity_level,
              tesk_core::estimate::estimate_at_site(tesk_core::IntensityKind::Jma, 7.0, 0, 99.0).level);
  }
  // The near wave arrived 20 s ago and the header shows it: 0, from its focus.
  clock.set_ms(kNow + 20'000);
  FrameCountdown countdown;
  EXPECT_EQ(count(countdown, {far, near}, start).source, CountdownSource::Focus);
  tesk_core::FocusWriter::set(snapshot, snapshot.eews.back());
  EXPECT_EQ(countdown.step(snapshot, &engine, kHomeLat, kHomeLon, start, start).source, CountdownSource::Focus);
  EXPECT_EQ(snapshot.countdown_secs, 0);
}

// What the audio countdown is ticked with: every value of an incoming wave,
// its 0 included; of the focused report's rule only what is still to come;
// and whether its second began too long ago for its number to be said.
TEST_F(CountdownTest, TheAudioHearsAZeroOnlyFromTheWaveThatArrivesAndNoNumberLate) {
  struct Case {
    std::optional<std::int32_t> secs;
    CountdownSource source;
    double into_second_s;
    std::optional<std::int32_t> heard;
    bool late;
  };
  const Case cases[] = {
      {12, CountdownSource::Incoming, 0.1, 12, false},
      {0, CountdownSource::Incoming, 0.0, 0, false},
      {12, CountdownSource::Focus, 0.1, 12, false},
      {0, CountdownSource::Focus, 0.0, std::nullopt, false},
      {std::nullopt, CountdownSource::Focus, 0.0, std::nullopt, false},
      // Frames come at most 0.4 s apart while a count runs: its numbers are
      // never late. One taken over 0.7 s into a second is.
      {5, CountdownSource::Incoming, 0.4, 5, false},
      {5, CountdownSource::Incoming, 0.7, 5, true},
      {5, CountdownSource::Focus, 0.7, 5, true},
  };
  for (const Case& c : cases) {
    snapshot.countdown_secs = c.secs;
    const AudioCountdown heard = audio_countdown(snapshot, {.source = c.source, .into_second_s = c.into_second_s});
    const std::string name = fmt::format("{} {} {}", c.secs.value_or(-1),
                                         c.source == CountdownSource::Incoming ? "incoming" : "focus", c.into_second_s);
    EXPECT_EQ(heard.seconds, c.heard) << name;
    EXPECT_EQ(heard.late, c.late) << name;
  }
}

// A count taken up mid-second says how far into its second it is; one that
// runs on from the last frame does not, so a late frame on a busy machine
// still says its number.
TEST_F(CountdownTest, OnlyACountTakenUpMidSecondIsLate) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::time_point{} + 1000h;
  const auto near = quake_north_of_home(76.5);  // 15.3 s after its origin, 10 s ago
  FrameCountdown countdown;
  clock.set_ms(kNow + 1'000);  // 4.3 s left
  const auto first = count(countdown, {near}, start);
  EXPECT_NEAR(first.into_second_s, 0.7, 1e-6);
  EXPECT_TRUE(audio_countdown(snapshot, first).late);
  clock.set_ms(kNow + 2'900);  // 2.4 s left, the frame 1.9 s late
  const auto next = count(countdown, {near}, start);
  EXPECT_EQ(snapshot.countdown_secs, 3);
  EXPECT_EQ(next.into_second_s, 0.0);
  EXPECT_FALSE(audio_countdown(snapshot, next).late);
}

// Reports live from a time on, in place of an earlier one of their event
// (their `event_ref`, as the store names it).
struct Live {
  std::int64_t from_ms;  // after t0
  tesk_core::EewReport report;
};

// One quake from several agencies, offshore: their epicentres 78 km apart
// along the line to home, or GlobalQuake's first solutions 17 s late and
// 70 km further out beside JMA's, corrected 66 s after the origin. Counted
// down once, to the earliest arrival of a warning agency's solution, and
// never back up; a second quake 40 s later and 118 km further is counted on
// its own.
TEST_F(CountdownTest, OneQuakeFromSeveralAgenciesIsCountedDownOnce) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::time_point{} + 1000h;
  const std::int64_t t0 = kNow;
  const auto report = [&](std::string source, tesk_core::EventRef ref, double km_north, std::int64_t origin_after_ms) {
    auto r = quake_north_of_home(km_north);
    r.source = std::move(source);
    r.event_ref = ref;
    r.origin_ms = t0 + origin_after_ms;
    return r;
  };
  struct Case {
    const char* name;
    std::vector<Live> reports;
    int zeros;
  };
  const std::vector<Case> cases = {
      {"JMA and CENC 78 km apart", {{1'000, report("wolfx-jma-eew", 1, 150, 0)},
                                    {3'000, report("wolfx-cea", 2, 228, 2'000)}}, 1},
      {"GlobalQuake's revisions beside JMA",
       {{1'000, report("wolfx-jma-eew", 1, 150, 0)},
        {20'000, report("gq", 2, 220, 17'000)},
        {22'500, report("gq", 2, 222, 18'000)},
        {66'000, report("gq", 2, 155, 1'000)}},
       1},
      {"GlobalQuake first, JMA after it",
       {{20'000, report("gq", 2, 220, 17'000)}, {21'000, report("wolfx-jma-eew", 1, 150, 0)}}, 1},
      {"a second quake 40 s later, 118 km further", {{1'000, report("wolfx-jma-eew", 1, 100, 0)},
                                                      {41'000, report("gq", 2, 218, 40'000)}}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameCountdown countdown;
    tesk_audio::countdown::CountdownMachine machine;
    std::vector<std::int32_t> said;
    for (std::int64_t ms = 0; ms <= 120'000; ms += 100) {
      clock.set_ms(t0 + ms);
      std::vector<tesk_core::EewReport> live;
      for (const Live& l : c.reports) {
        if (l.from_ms > ms) continue;
        const auto same = std::ranges::find(live, l.report.event_ref, &tesk_core::EewReport::event_ref);
        if (same != live.end()) {
          *same = l.report;
        } else {
          live.push_back(l.report);
        }
      }
      const AudioCountdown heard = audio_countdown(snapshot, count(countdown, live, start));
      for (const auto& cue : machine.tick(heard.seconds, heard.late)) {
        if (cue.kind == tesk_audio::cue::CueKind::Countdown) said.push_back(cue.seconds);
      }
    }
    EXPECT_EQ(std::ranges::count(said, 0), c.zeros) << fmt::format("{}", fmt::join(said, " "));
    // Between two 0s the numbers only fall.
    for (std::size_t i = 1; i < said.size(); ++i) {
      if (said[i - 1] != 0) {
        EXPECT_LT(said[i], said[i - 1]) << fmt::format("{}", fmt::join(said, " "));
      }
    }
  }
}

// After a quake's wave has reached home, its reports from other agencies are
// not counted again, nor shown counting in the header; an event that one of
// its agencies names anew is another quake, and is counted.
TEST_F(CountdownTest, AnArrivedQuakeIsNotCountedAgainButAnAgencysNewEventIs) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::time_point{} + 1000h;
  const auto report = [](std::string source, std::string id, double km, std::int64_t origin_ms) {
    auto r = quake_north_of_home(km, 6.0);
    r.source = std::move(source);
    r.event_id = std::move(id);
    r.origin_ms = origin_ms;
    return r;
  };
  // JMA's wave arrives 2 s from now, CENC's 2 s later.
  const auto jma = report("wolfx-jma-eew", "e1", 60, kNow - 10'000);
  const auto cenc = report("wolfx-cea", "c1", 70, kNow - 10'000);
  std::vector<tesk_core::EewReport> live{jma, cenc};
  FrameCountdown countdown;
  const auto step_at = [&](std::int64_t ms) {
    clock.set_ms(kNow + ms);
    return count(countdown, live, start);
  };
  EXPECT_EQ(step_at(0).source, CountdownSource::Incoming);
  EXPECT_EQ(snapshot.countdown_secs, 2);
  EXPECT_EQ(step_at(2'000).source, CountdownSource::Incoming);
  EXPECT_EQ(snapshot.countdown_secs, 0);
  EXPECT_EQ(step_at(2'900).source, CountdownSource::Incoming);
  EXPECT_EQ(snapshot.countdown_secs, 0);
  // Its second over, with CENC's report 0.9 s from its own arrival in the header.
  tesk_core::HomeCountWriter::hand_focus(snapshot) = true;
  tesk_core::FocusWriter::set(snapshot, snapshot.eews.back());
  EXPECT_EQ(step_at(3'100).source, CountdownSource::Focus);
  EXPECT_EQ(snapshot.countdown_secs, 0);
  EXPECT_EQ(countdown.arrived_count(), 1u);

  // JMA names a new event 60 km further, its wave 12 s after the first: a
  // quake of its own. GlobalQuake's report of it, alone, is taken for the
  // first quake; beside JMA's new event it joins that one, counted from JMA's.
  live.push_back(report("gq", "g1", 120, kNow - 10'000));
  EXPECT_EQ(step_at(3'200).source, CountdownSource::Focus);
  EXPECT_EQ(snapshot.countdown_secs, 0);
  live.push_back(report("wolfx-jma-eew", "e2", 120, kNow - 10'000));
  EXPECT_EQ(step_at(3'300).source, CountdownSource::Incoming);
  EXPECT_EQ(counted(), "e2");
  EXPECT_EQ(snapshot.countdown_secs, 11);

  // Forgotten once no report of it can be live any more.
  live = {};
  step_at(30 * 60'000);
  EXPECT_EQ(countdown.arrived_count(), 0u);
}

// A new home forgets the waves that reached the old one: there, the quake
// is counted again.
TEST_F(CountdownTest, ArrivalsAtTheOldHomeAreForgottenWithANewOne) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::time_point{} + 1000h;
  auto jma = quake_north_of_home(60, 6.0);
  jma.origin_ms = kNow - 10'000;
  auto cenc = jma;
  cenc.source = "wolfx-cea";
  cenc.event_id = "c1";
  cenc.lat = quake_north_of_home(70).lat;
  FrameCountdown countdown;
  for (const std::int64_t ms : {0, 2'000, 3'100}) {
    clock.set_ms(kNow + ms);
    count(countdown, {jma, cenc}, start);
  }
  ASSERT_EQ(countdown.arrived_count(), 1u);
  ASSERT_TRUE(snapshot.home_quake());
  EXPECT_EQ(snapshot.home_quake()->phase, tesk_core::CountedQuake::Phase::After);
  // 50 km further south: both waves are still on their way.
  const double south = kHomeLat - 50.0 / (12742.0 / 2 * std::numbers::pi / 180.0);
  EXPECT_EQ(count(countdown, {jma, cenc}, start, south).source, CountdownSource::Incoming);
  EXPECT_EQ(countdown.arrived_count(), 0u);
  EXPECT_EQ(counted(), "e");
  EXPECT_EQ(snapshot.countdown_secs, 9);
}

}  // namespace
}  // namespace quorvel
