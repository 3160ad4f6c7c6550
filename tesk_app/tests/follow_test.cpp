// Camera focus and following as timelines on a simulated clock.
#include "tesk_app/follow.hpp"

#include "support/recording_camera.hpp"
#include "tesk_core/eew_list.hpp"
#include "tesk_ui/event_header.hpp"
#include "store_writers.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::Flight;
using testing::RecordingCamera;
using tesk_core::EewReport;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kFollowNow = 1'760'000'000'000;
const Clock::time_point kT0 = Clock::time_point{} + 1000h;

EewReport quake(std::string id, double lon, double lat, std::int64_t origin_ms, std::uint32_t serial = 1) {
  EewReport r;
  r.source = "wolfx-jma-eew";
  // As the store would name it: one reference per event id here.
  r.event_ref = std::hash<std::string>{}(id) | 1;
  r.event_id = std::move(id);
  r.serial = serial;
  r.magnitude = 6.0;
  r.depth_km = 10;
  r.lat = lat;
  r.lon = lon;
  r.origin_ms = origin_ms;
  return r;
}

tesk_core::EqRecord record(std::string place, double lon, double lat, std::int64_t origin_ms) {
  tesk_core::EqRecord r;
  r.source = "p2pquake";
  r.place = std::move(place);
  r.lat = lat;
  r.lon = lon;
  r.magnitude = 4.5;
  r.origin_ms = origin_ms;
  return r;
}

Flight eew_flight(const EewReport& e) { return Flight{e.lon, e.lat, 11.0, 0.9, false}; }

class FollowTest : public ::testing::Test {
 protected:
  FollowTest() : snapshot(tesk_core::AppSnapshot::empty(clock)) { clock.set_ms(kFollowNow); }

  // One frame's step 9 with `live` as this frame's live warnings.
  void frame(CameraFollow& f, const std::vector<EewReport>& live, Clock::duration at, bool auto_follow = true) {
    std::vector<const EewReport*> ptrs;
    for (const auto& r : live) ptrs.push_back(&r);
    f.focus_and_follow(snapshot, camera, ptrs, auto_follow, kT0 + at);
  }

  // An empty store and no flights, for the next case of a table.
  void start_over() {
    snapshot = tesk_core::AppSnapshot::empty(clock);
    camera.take();
  }

  tesk_util::ManualClock clock;
  tesk_core::AppSnapshot snapshot;
  RecordingCamera camera;
};

TEST_F(FollowTest, FirstFocusWaitsThenFliesToTheLatestWarningOrRecordOrGivesUp) {
  {
    CameraFollow f(kT0, kT0, true);
    const EewReport a = quake("a", 142.0, 38.0, kFollowNow - 5'000);
    snapshot.eews = {a};
    frame(f, {a}, 1100ms);
    EXPECT_TRUE(camera.take().empty());
    EXPECT_TRUE(f.first_focus_pending());
    frame(f, {a}, 1200ms);
    EXPECT_EQ(camera.take(), std::vector<Flight>{eew_flight(a)});
    EXPECT_FALSE(f.first_focus_pending());
    ASSERT_TRUE(f.followed_event());
    ASSERT_TRUE(snapshot.focused());
    EXPECT_EQ(snapshot.focused()->event_id, "a");
    EXPECT_EQ(f.followed_event()->event_ref, snapshot.focused()->event_ref);
    // Following takes over from the next frame: the same event is not flown to again.
    frame(f, {a}, 1300ms);
    EXPECT_TRUE(camera.take().empty());
  }
  {
    snapshot = tesk_core::AppSnapshot::empty(clock);
    snapshot.records = {record("石川県能登地方", 137.2, 37.5, kFollowNow - 60'000)};
    CameraFollow f(kT0, kT0, true);
    frame(f, {}, 1500ms);
    EXPECT_EQ(camera.take(), (std::vector<Flight>{{137.2, 37.5, 8.5, 1.0, true}}));
    EXPECT_EQ(f.last_record_key(), tesk_core::record_key(snapshot.records[0]));
    EXPECT_EQ(snapshot.focus_kind(), tesk_core::ListKind::Record);
  }
  {
    snapshot = tesk_core::AppSnapshot::empty(clock);
    CameraFollow f(kT0, kT0, true);
    frame(f, {}, 3900ms);
    EXPECT_TRUE(f.first_focus_pending());
    frame(f, {}, 4000ms);
    EXPECT_FALSE(f.first_focus_pending());
    EXPECT_TRUE(camera.take().empty());
  }
}

TEST_F(FollowTest, FollowingFliesToNewEventsRotatesEveryTenSecondsAndYieldsToTheUser) {
  CameraFollow f(kT0, kT0, false);
  const EewReport a = quake("a", 142.0, 38.0, kFollowNow - 30'000);
  const EewReport a2 = quake("a", 142.1, 38.1, kFollowNow - 30'000, 2);
  const EewReport b = quake("b", 130.0, 32.0, kFollowNow - 20'000);
  const EewReport c = quake("c", 125.0, 24.0, kFollowNow - 10'000);

  // One live event: flown to once, the user's hand released.
  camera.manual = true;
  frame(f, {a}, 5s);
  EXPECT_EQ(camera.take(), std::vector<Flight>{eew_flight(a)});
  EXPECT_FALSE(camera.manual);
  frame(f, {a}, 5100ms);
  EXPECT_TRUE(camera.take().empty());

  // The focus cleared (a volcano row picked) or moved to a record: the one
  // live warning takes it back, without a flight.
  for (const bool cleared : {true, false}) {
    if (cleared) {
      tesk_core::FocusWriter::set(snapshot, std::nullopt);
    } else {
      EewReport pseudo = a;
      pseudo.event_id = "record:p2pquake:1";
      tesk_core::FocusWriter::set(snapshot, pseudo);
    }
    frame(f, {a}, 5200ms);
    EXPECT_TRUE(camera.take().empty());
    ASSERT_TRUE(snapshot.focused()) << cleared;
    EXPECT_EQ(snapshot.focused()->event_id, "a") << cleared;
    EXPECT_EQ(snapshot.focus_kind(), tesk_core::ListKind::Eew);
  }

  // A new report number of the same event: the focus moves, the camera stays.
  frame(f, {a2}, 6s);
  EXPECT_TRUE(camera.take().empty());
  EXPECT_EQ(snapshot.focused()->serial, 2u);
  EXPECT_EQ(f.followed_event()->serial, 2u);

  // A second and third event while the first is live: each flown to at once.
  camera.manual = true;
  frame(f, {a2, b}, 7s);
  EXPECT_EQ(camera.take(), std::vector<Flight>{eew_flight(b)});
  EXPECT_FALSE(camera.manual);
  EXPECT_EQ(f.rotation_index(), 1u);
  frame(f, {a2, b, c}, 8s);
  EXPECT_EQ(camera.take(), std::vector<Flight>{eew_flight(c)});
  EXPECT_EQ(f.next_rotation_at(), kT0 + 18s);

  // Rotation in list order, wrapping around, every 10 s.
  frame(f, {a2, b, c}, 17900ms);
  EXPECT_TRUE(camera.take().empty());
  frame(f, {a2, b, c}, 18s);
  EXPECT_EQ(camera.take(), std::vector<Flight>{eew_flight(a2)});
  frame(f, {a2, b, c}, 28s);
  EXPECT_EQ(camera.take(), std::vector<Flight>{eew_flight(b)});
  frame(f, {a2, b, c}, 38s);
  EXPECT_EQ(camera.take(), std::vector<Flight>{eew_flight(c)});
  frame(f, {a2, b, c}, 48s);
  EXPECT_EQ(camera.take(), std::vector<Flight>{eew_flight(a2)});
  EXPECT_EQ(snapshot.focused()->event_id, "a");

  // The user takes the map: no rotation however long...
  camera.manual = true;
  frame(f, {a2, b, c}, 70s);
  EXPECT_TRUE(camera.take().empty());
  EXPECT_TRUE(camera.manual);
  // ...until a new event comes, which is flown to and releases the hand.
  const EewReport d = quake("d", 150.0, 45.0, kFollowNow - 1'000);
  frame(f, {a2, b, c, d}, 71s);
  EXPECT_EQ(camera.take(), std::vector<Flight>{eew_flight(d)});
  EXPECT_FALSE(camera.manual);
}

// What the user does in a frame, as the sidebar and the shell do it, and
// what the frame must show afterwards. Warnings reach the store as the feeds'
// events do, so its own focusing takes part.
const char* tab_name(tesk_core::ListKind kind) {
  switch (kind) {
    case tesk_core::ListKind::Record: return "the reports tab";
    case tesk_core::ListKind::Eew: return "the warnings tab";
    case tesk_core::ListKind::Station: return "the stations tab";
    case tesk_core::ListKind::Volcano: return "the volcanoes tab";
  }
  return "no tab";
}

struct Step {
  const char* what;
  Clock::duration at;
  std::function<void()> act;
  tesk_core::ListKind tab;
  std::string focused;
  std::optional<EewReport> flight;
};

class HandTest : public FollowTest {
 protected:
  HandTest() {
    tesk_core::StationSample s;
    s.code = "kmoni:A";
    s.name = "八戸市";
    s.lat = 40.5;
    s.lon = 141.5;
    s.value = 4.6;
    snapshot.stations = {s};
  }
  void open_tab(tesk_core::ListKind kind) {
    tesk_core::FocusWriter::tab(snapshot, kind);
    tesk_core::FocusWriter::tab_by_hand(snapshot, true);
  }
  void pick_station() {
    ASSERT_TRUE(snapshot.select_list_item(tesk_core::ListKind::Station, 0));
    camera.manual = true;
  }
  // A volcano of the list, picked as the shell picks it: the map flies there
  // and is in the user's hand.
  void pick_volcano() {
    tesk_core::VolcanoNotice v;
    v.source = "pancakes-jma-atom";
    v.name = "桜島";
    v.title = "噴火警報";
    v.lat = 31.58;
    v.lon = 130.66;
    snapshot.volcanoes = {v};
    ASSERT_TRUE(snapshot.select_list_item(tesk_core::ListKind::Volcano, 0));
    camera.manual = true;
  }
  void run(CameraFollow& f, const std::vector<Step>& steps) {
    for (const Step& step : steps) {
      SCOPED_TRACE(step.what);
      if (step.act) step.act();
      std::vector<EewReport> live;
      for (const EewReport& e : snapshot.eews) {
        if (!ended.contains(e.event_id)) live.push_back(e);
      }
      frame(f, live, step.at);
      EXPECT_EQ(snapshot.focus_kind(), step.tab)
          << "the tab is " << tab_name(snapshot.focus_kind()) << " where it should be " << tab_name(step.tab);
      // An empty focus: no card outlined.
      const std::string shown = snapshot.focused() ? snapshot.focused()->event_id : std::string();
      EXPECT_EQ(shown, step.focused) << "the header shows " << (shown.empty() ? "no focus" : shown)
                                     << " where it should show "
                                     << (step.focused.empty() ? "none (no card outlined)" : step.focused);
      const std::vector<Flight> flights = camera.take();
      if (step.flight) {
        EXPECT_EQ(flights, std::vector<Flight>{eew_flight(*step.flight)});
      } else {
        EXPECT_TRUE(flights.empty());
      }
    }
  }
  std::set<std::string> ended;
};

TEST_F(HandTest, AStationAndATabTheUserPicksHoldWhileOneWarningIsLive) {
  using tesk_core::ListKind;
  CameraFollow f(kT0, kT0, false);
  const EewReport a = quake("a", 141.9, 40.9, kFollowNow - 20'000);
  const EewReport a2 = quake("a", 141.9, 40.9, kFollowNow - 20'000, 2);
  const EewReport b = quake("b", 130.0, 32.0, kFollowNow - 1'000);
  const auto upsert = [this](const EewReport& r) { return [this, r] { snapshot.upsert_eew(r); }; };
  run(f, {
             {"the warning arrives", 1s, upsert(a), ListKind::Eew, "a", a},
             {"the user opens the stations", 2s, [&] { open_tab(ListKind::Station); }, ListKind::Station, "a", {}},
             {"and picks one", 3s, [&] { pick_station(); }, ListKind::Station, "station:kmoni:A", {}},
             {"the next frame", 3100ms, {}, ListKind::Station, "station:kmoni:A", {}},
             {"a new report number", 4500ms, upsert(a2), ListKind::Station, "a", {}},
             {"past the rotation time", 15s, {}, ListKind::Station, "a", {}},
             {"a new event", 16s, upsert(b), ListKind::Eew, "b", b},
         });
  EXPECT_EQ(snapshot.selected_kind, ListKind::Station);
}

// A volcano the user picks while warnings are live leaves every warning's
// card without its outline, as a station does, while the map shows the
// volcano: until that warning's next report, which outlines it again without
// moving the map; a new event takes both back. With two warnings the turns
// wait too.
TEST_F(HandTest, AVolcanoTheUserPicksHoldsWhileWarningsAreLive) {
  using tesk_core::ListKind;
  const EewReport a = quake("a", 141.9, 40.9, kFollowNow - 20'000);
  const EewReport a2 = quake("a", 141.9, 40.9, kFollowNow - 20'000, 2);
  const EewReport b = quake("b", 130.0, 32.0, kFollowNow - 10'000);
  const EewReport c = quake("c", 125.0, 24.0, kFollowNow - 1'000);
  const auto upsert = [this](const EewReport& r) { return [this, r] { snapshot.upsert_eew(r); }; };
  {
    SCOPED_TRACE("one warning");
    CameraFollow f(kT0, kT0, false);
    run(f, {
               {"the warning arrives", 1s, upsert(a), ListKind::Eew, "a", a},
               {"the user picks a volcano", 3s, [&] { pick_volcano(); }, ListKind::Volcano, "", {}},
               {"the next frame", 3100ms, {}, ListKind::Volcano, "", {}},
               {"past the rotation time", 14s, {}, ListKind::Volcano, "", {}},
               {"a new report number", 15s, upsert(a2), ListKind::Volcano, "a", {}},
               {"a new event", 16s, upsert(b), ListKind::Eew, "b", b},
           });
  }
  start_over();
  {
    SCOPED_TRACE("two warnings");
    CameraFollow f(kT0, kT0, false);
    run(f, {
               {"two warnings arrive", 1s, [&] { snapshot.upsert_eew(a); snapshot.upsert_eew(b); }, ListKind::Eew,
                "b", b},
               {"the user picks a volcano", 3s, [&] { pick_volcano(); }, ListKind::Volcano, "", {}},
               {"the next frame", 3100ms, {}, ListKind::Volcano, "", {}},
               {"past the rotation time", 14s, {}, ListKind::Volcano, "", {}},
               {"a new event", 16s, upsert(c), ListKind::Eew, "c", c},
           });
  }
}

TEST_F(HandTest, ATabTheUserOpensStaysWhileTheSameWarningsRotateOrUpdate) {
  using tesk_core::ListKind;
  CameraFollow f(kT0, kT0, false);
  const EewReport a = quake("a", 142.0, 38.0, kFollowNow - 30'000);
  const EewReport b = quake("b", 130.0, 32.0, kFollowNow - 20'000);
  const EewReport b2 = quake("b", 130.0, 32.0, kFollowNow - 20'000, 2);
  const EewReport c = quake("c", 125.0, 24.0, kFollowNow - 10'000);
  const auto upsert = [this](const EewReport& r) { return [this, r] { snapshot.upsert_eew(r); }; };
  run(f, {
             // The later quake is flown to first.
             {"two warnings arrive", 1s, [&] { snapshot.upsert_eew(a); snapshot.upsert_eew(b); }, ListKind::Eew, "b",
              b},
             {"the user opens the reports", 2s, [&] { open_tab(ListKind::Record); }, ListKind::Record, "b", {}},
             {"rotation", 11s, {}, ListKind::Record, "a", a},
             // The report is shown; the rotation waits its period from here.
             {"a new report number", 12s, upsert(b2), ListKind::Record, "b", {}},
             {"rotation again", 22s, {}, ListKind::Record, "a", a},
             {"the user opens the volcanoes", 23s, [&] { open_tab(ListKind::Volcano); }, ListKind::Volcano, "a", {}},
             {"a new event", 24s, upsert(c), ListKind::Eew, "c", c},
             {"rotation, no tab chosen", 34s, {}, ListKind::Eew, "a", a},
             {"the user opens the stations", 35s, [&] { open_tab(ListKind::Station); }, ListKind::Station, "a", {}},
             {"a warning ends", 36s, [&] { ended.insert("c"); }, ListKind::Station, "a", {}},
             {"rotation among the rest", 46s, {}, ListKind::Station, "b", b2},
         });
}

// GlobalQuake sends a quake without an id; the feed names each revision by
// its solution, which moves. The store keeps the revisions as one event: the
// camera flies to it once, the header shows one card, and the tab the user
// opened stays.
TEST_F(HandTest, RevisionsOfAQuakeWithoutAnIdAreOneEvent) {
  using tesk_core::ListKind;
  CameraFollow f(kT0, kT0, false);
  const auto revision = [](std::uint32_t n, double lon, std::int64_t origin_ms) {
    EewReport r = quake(fmt::format("anon:{}:35.600:{:.3f}", origin_ms, lon), lon, 35.6, origin_ms, n);
    r.source = "gq";
    return r;
  };
  const EewReport r1 = revision(1, 141.20, kFollowNow - 20'000);
  const EewReport r2 = revision(2, 141.32, kFollowNow - 18'500);
  const EewReport r3 = revision(3, 141.45, kFollowNow - 19'000);
  const auto upsert = [this](const EewReport& r) { return [this, r] { snapshot.upsert_eew(r); }; };
  run(f, {
             {"the first revision", 1s, upsert(r1), ListKind::Eew, r1.event_id, r1},
             {"the user opens the reports", 2s, [&] { open_tab(ListKind::Record); }, ListKind::Record, r1.event_id,
              {}},
             {"the epicentre 11 km east", 3s, upsert(r2), ListKind::Record, r2.event_id, {}},
             {"and 12 km further", 4s, upsert(r3), ListKind::Record, r3.event_id, {}},
         });
  EXPECT_EQ(snapshot.eews.size(), 1u);
  EXPECT_EQ(tesk_ui::header_live_eews(snapshot, nullptr, clock.now_ms(), clock).size(), 1u);
  EXPECT_EQ(tesk_core::eew_sidebar_entries(snapshot.eews, clock).size(), 1u);
}

TEST_F(FollowTest, AnEventThatStopsBeingLiveKeepsTheCameraOnTheFocusedOne) {
  CameraFollow f(kT0, kT0, false);
  const EewReport a = quake("a", 142.0, 38.0, kFollowNow - 30'000);
  const EewReport b = quake("b", 130.0, 32.0, kFollowNow - 20'000);
  const EewReport c = quake("c", 125.0, 24.0, kFollowNow - 10'000);
  frame(f, {a, b, c}, 1s);
  EXPECT_EQ(camera.take(), std::vector<Flight>{eew_flight(c)});  // new: the newest of the new ones
  EXPECT_EQ(f.rotation_index(), 2u);
  frame(f, {a, b, c}, 11s);
  EXPECT_EQ(camera.take(), std::vector<Flight>{eew_flight(a)});
  frame(f, {a, b, c}, 21s);
  EXPECT_EQ(camera.take(), std::vector<Flight>{eew_flight(b)});
  // a's wave ends: b stays in view, at its new index.
  frame(f, {b, c}, 22s);
  EXPECT_TRUE(camera.take().empty());
  EXPECT_EQ(f.rotation_index(), 0u);
  EXPECT_EQ(snapshot.focused()->event_id, "b");
  // Every wave ends: the signature empties.
  frame(f, {}, 23s);
  EXPECT_TRUE(f.follow_signature().empty());
  // Auto-follow off: a new event is not flown to.
  frame(f, {c}, 24s, false);
  EXPECT_TRUE(camera.take().empty());
}

// A JMA report of a quake, a report of a later quake 3 s after it (an
// assumed epicentre or a forecast), then the first quake's next report as a
// warning. A warning keeps the map from the later quake's forecast or
// placeholder, or takes it back at once, not at the next rotation; a later
// warning takes the map and keeps it.
TEST_F(FollowTest, AWarningKeepsOrTakesTheMapFromALaterQuakesForecastOrPlaceholder) {
  struct Case {
    const char* name;
    bool first_warns;
    bool later_assumed;
    bool later_warns;
    bool later_flown;
    bool flown_back;
    bool first_shown_at_end;
  };
  for (const Case& c : {
           Case{"a warning, then a later placeholder", true, true, false, false, false, true},
           Case{"a warning, then a later forecast", true, false, false, false, false, true},
           Case{"a warning, then a later warning", true, false, true, true, false, false},
           Case{"a forecast, then a later placeholder", false, true, false, true, true, true},
           Case{"a forecast, then a later forecast", false, false, false, true, true, true},
           Case{"a forecast, then a later warning", false, false, true, true, false, false},
       }) {
    SCOPED_TRACE(c.name);
    start_over();
    CameraFollow f(kT0, kT0, false);
    const auto live = [&] { return std::vector<EewReport>(snapshot.eews.begin(), snapshot.eews.end()); };
    EewReport ibaraki = quake("20261214100000", 140.0, 36.0, kFollowNow - 10'000);
    ibaraki.is_warning = c.first_warns;
    EewReport niigata = quake("20261214100003", 138.8, 37.3, kFollowNow - 7'000);
    niigata.is_assumption = c.later_assumed;
    niigata.is_warning = c.later_warns;
    snapshot.upsert_eew(ibaraki);
    frame(f, live(), 5s);
    ASSERT_EQ(camera.take(), std::vector<Flight>{eew_flight(ibaraki)});
    snapshot.upsert_eew(niigata);
    frame(f, live(), 5100ms);
    const EewReport& shown_later = c.later_flown ? niigata : ibaraki;
    EXPECT_EQ(camera.take(), c.later_flown ? std::vector<Flight>{eew_flight(niigata)} : std::vector<Flight>{});
    ASSERT_TRUE(snapshot.focused());
    EXPECT_EQ(snapshot.focused()->event_id, shown_later.event_id);
    // The later quake has its card whoever has the map.
    EXPECT_EQ(tesk_ui::header_live_eews(snapshot, nullptr, clock.now_ms(), clock).size(), 2u);

    EewReport warning = ibaraki;
    warning.serial = 2;
    warning.is_warning = true;
    snapshot.upsert_eew(warning);
    frame(f, live(), 6s);
    ASSERT_TRUE(snapshot.focused());
    EXPECT_EQ(camera.take(), c.flown_back ? std::vector<Flight>{eew_flight(warning)} : std::vector<Flight>{});
    EXPECT_EQ(snapshot.focused()->event_id, c.first_shown_at_end ? ibaraki.event_id : niigata.event_id);
    // No flight back and forth: the next one is the rotation's.
    frame(f, live(), 7s);
    EXPECT_TRUE(camera.take().empty());
  }
}

// The quake counted at home, as the count step would write it.
tesk_core::CountedQuake counted_quake(const EewReport& r, tesk_core::CountedQuake::Phase phase, std::uint64_t start) {
  tesk_core::CountedQuake q;
  q.phase = phase;
  q.events = {r.event_ref};
  q.solution = r;
  q.start = start;
  return q;
}

// Home Tokyo: a warning is counted down there when a later quake's
// placeholder or forecast arrives 3 s after it. The map and the highlight
// stay on the counted warning through its count and the ten seconds after
// its 0; then the turns go on at once.
TEST_F(FollowTest, TheQuakeCountedDownAtHomeKeepsTheMapThroughTheRotation) {
  using Phase = tesk_core::CountedQuake::Phase;
  for (const bool later_assumed : {true, false}) {
    SCOPED_TRACE(later_assumed ? "placeholder" : "forecast");
    start_over();
    CameraFollow f(kT0, kT0, false);
    const auto live = [&] { return std::vector<EewReport>(snapshot.eews.begin(), snapshot.eews.end()); };
    EewReport ibaraki = quake("20261214100000", 140.0, 36.0, kFollowNow - 10'000);
    ibaraki.is_warning = true;
    EewReport niigata = quake("20261214100003", 138.8, 37.3, kFollowNow - 7'000);
    niigata.is_assumption = later_assumed;
    if (later_assumed) niigata.magnitude = 1.0;
    snapshot.upsert_eew(ibaraki);
    tesk_core::HomeCountWriter::home_quake(snapshot) = counted_quake(snapshot.eews.front(), Phase::Counting, 1);
    frame(f, live(), 5s);
    ASSERT_EQ(camera.take(), std::vector<Flight>{eew_flight(ibaraki)});
    snapshot.upsert_eew(niigata);
    // A turn would fall due at 15 s; the wave reaches home at 38 s.
    for (int t = 5; t < 48; ++t) {
      if (t == 38) tesk_core::HomeCountWriter::home_quake(snapshot)->phase = Phase::Arrived;
      if (t == 39) tesk_core::HomeCountWriter::home_quake(snapshot)->phase = Phase::After;
      frame(f, live(), std::chrono::seconds(t));
      EXPECT_TRUE(camera.take().empty()) << t;
      EXPECT_EQ(snapshot.focused()->event_id, ibaraki.event_id) << t;
    }
    tesk_core::HomeCountWriter::home_quake(snapshot).reset();
    frame(f, live(), 48s);
    EXPECT_EQ(camera.take(), std::vector<Flight>{eew_flight(niigata)});
    EXPECT_EQ(snapshot.focused()->event_id, niigata.event_id);
  }
}

// A Noto-shaped sequence with home at Kanazawa: the M5.5 foreshock, 4
// minutes old and still spreading by its magnitude, over at home beside the
// M5.9 counted down there. The rotation never takes the map to the
// foreshock while the count runs, nor after it while the M5.9 is not over at
// home; a quake whose count starts takes the map at once. With nothing over
// at home (no home) the foreshock takes its turn once the count ends.
TEST_F(FollowTest, AQuakeOverAtHomeNeverTakesTheMapFromALiveOne) {
  using Phase = tesk_core::CountedQuake::Phase;
  for (const bool home_known : {true, false}) {
    SCOPED_TRACE(home_known ? "home known" : "no home");
    start_over();
    CameraFollow f(kT0, kT0, false);
    const EewReport foreshock = quake("20240101160600", 137.2, 37.5, kFollowNow - 240'000, 9);
    const EewReport mainshock = quake("20240101161000", 137.3, 37.4, kFollowNow - 5'000);
    const EewReport aftershock = quake("20240101161200", 137.4, 37.3, kFollowNow - 1'000);
    const auto over = [&](std::initializer_list<const EewReport*> quakes) {
      tesk_core::HomeCountWriter::over_at_home(snapshot).clear();
      if (!home_known) return;
      for (const EewReport* r : quakes) tesk_core::HomeCountWriter::over_at_home(snapshot).push_back(r->event_ref);
    };
    const auto turn = [&](const std::vector<EewReport>& live, Clock::duration at) {
      std::vector<const EewReport*> ptrs;
      for (const auto& r : live) ptrs.push_back(&r);
      f.focus_and_follow(snapshot, camera, ptrs, true, kT0 + at);
      return camera.take();
    };
    over({&foreshock});
    EXPECT_EQ(turn({foreshock}, 1s), std::vector<Flight>{eew_flight(foreshock)});
    EXPECT_EQ(turn({mainshock, foreshock}, 2s), std::vector<Flight>{eew_flight(mainshock)});
    tesk_core::HomeCountWriter::home_quake(snapshot) = counted_quake(mainshock, Phase::Counting, 1);
    for (const auto at : {12s, 22s}) {
      EXPECT_TRUE(turn({mainshock, foreshock}, at).empty());
      EXPECT_EQ(snapshot.focused()->event_id, mainshock.event_id);
    }
    // The count and the ten seconds after its 0 end.
    tesk_core::HomeCountWriter::home_quake(snapshot).reset();
    over({&foreshock});
    const std::vector<Flight> after_count = turn({mainshock, foreshock}, 32s);
    if (!home_known) {
      EXPECT_EQ(after_count, std::vector<Flight>{eew_flight(foreshock)});
      continue;
    }
    EXPECT_TRUE(after_count.empty());
    EXPECT_TRUE(turn({mainshock, foreshock}, 42s).empty());
    EXPECT_EQ(snapshot.focused()->event_id, mainshock.event_id);

    // An aftershock: flown to as a new event; the turns go between it and
    // the mainshock, and when its count starts it takes the map at once.
    EXPECT_EQ(turn({aftershock, mainshock, foreshock}, 43s), std::vector<Flight>{eew_flight(aftershock)});
    EXPECT_EQ(turn({aftershock, mainshock, foreshock}, 53s), std::vector<Flight>{eew_flight(mainshock)});
    tesk_core::HomeCountWriter::home_quake(snapshot) = counted_quake(aftershock, Phase::Counting, 2);
    EXPECT_EQ(turn({aftershock, mainshock, foreshock}, 54s), std::vector<Flight>{eew_flight(aftershock)});
    EXPECT_TRUE(turn({aftershock, mainshock, foreshock}, 73s).empty());
    // Its count over, and the mainshock's wave long past home too: the turns
    // go between the two quakes not over at home.
    tesk_core::HomeCountWriter::home_quake(snapshot).reset();
    over({&foreshock});
    std::vector<Flight> turns;
    for (const auto at : {83s, 93s, 103s, 113s}) {
      for (const Flight& fl : turn({aftershock, mainshock, foreshock}, at)) turns.push_back(fl);
    }
    EXPECT_EQ(turns, (std::vector<Flight>{eew_flight(mainshock), eew_flight(aftershock), eew_flight(mainshock),
                                          eew_flight(aftershock)}));
  }
}

TEST_F(FollowTest, ReturnToTheLatestRecordOncePerRecordAndNeverEarlyOrWhileAWaveIsLive) {
  CameraFollow f(kT0, kT0, false);
  snapshot.records = {record("熊本県熊本地方", 130.8, 32.8, kFollowNow - 60'000)};
  snapshot.record_camera = tesk_core::CameraRequest{130.8, 32.8, 8.5};

  f.return_to_record(snapshot, camera, false, kT0 + 2400ms);
  EXPECT_TRUE(camera.take().empty());
  EXPECT_FALSE(snapshot.record_camera);  // dropped, not kept for later

  f.return_to_record(snapshot, camera, false, kT0 + 2500ms);
  EXPECT_EQ(camera.take(), (std::vector<Flight>{{130.8, 32.8, 8.5, 1.0, true}}));
  EXPECT_EQ(snapshot.focused()->event_id.substr(0, 7), "record:");
  f.return_to_record(snapshot, camera, false, kT0 + 3s);
  EXPECT_TRUE(camera.take().empty());

  // A live warning forgets the record; once it ends the camera comes back.
  f.return_to_record(snapshot, camera, true, kT0 + 4s);
  EXPECT_FALSE(f.last_record_key());
  f.return_to_record(snapshot, camera, false, kT0 + 5s);
  EXPECT_EQ(camera.take().size(), 1u);

  // A one-shot request at null island is not flown to; the user's hand stops
  // everything and leaves the request waiting.
  snapshot.record_camera = tesk_core::CameraRequest{0.005, -0.005, 8.5};
  f.return_to_record(snapshot, camera, false, kT0 + 6s);
  EXPECT_TRUE(camera.take().empty());
  camera.manual = true;
  snapshot.records.insert(snapshot.records.begin(), record("千葉県東方沖", 141.0, 35.6, kFollowNow - 1'000));
  snapshot.record_camera = tesk_core::CameraRequest{141.0, 35.6, 8.5};
  f.return_to_record(snapshot, camera, false, kT0 + 7s);
  EXPECT_TRUE(camera.take().empty());
  EXPECT_TRUE(snapshot.record_camera);
  camera.manual = false;
  f.return_to_record(snapshot, camera, false, kT0 + 8s);
  // The one-shot request first, then the new latest record (focused and flown to).
  EXPECT_EQ(camera.take(), (std::vector<Flight>{{141.0, 35.6, 8.5, 1.0, true}, {141.0, 35.6, 8.5, 1.0, true}}));
}

TEST_F(FollowTest, AStationFocusStaysWhileNothingIsLive) {
  CameraFollow f(kT0, kT0, false);
  EewReport station = quake("station:jma:1234", 139.0, 35.0, 0);
  tesk_core::FocusWriter::set(snapshot, station);
  f.return_to_record(snapshot, camera, false, kT0 + 5s);
  snapshot.records = {record("熊本県熊本地方", 130.8, 32.8, kFollowNow - 60'000)};
  f.return_to_record(snapshot, camera, false, kT0 + 6s);
  frame(f, {}, 6s);
  EXPECT_TRUE(camera.take().empty());
  EXPECT_EQ(snapshot.focused()->event_id, "station:jma:1234");
}

}  // namespace
}  // namespace quorvel
