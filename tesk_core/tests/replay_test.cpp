// A recorded sequence of feed events replayed into the store, checked at its
// marks against the lists, focus, link states and one-shot requests the shell
// would see.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/replay.hpp"
#include "tesk_core/eew_list.hpp"
#include "tesk_core/state.hpp"

namespace tesk_core {
namespace {

using testing::parse_replay;
using testing::read_replay_file;
using testing::replay;

// Plays a recorded feed file into one store and checks what the shell would see at named marks,
// then checks the error texts of the replay reader. The first test passes the same store and clock
// through successive replay calls. Each call returns the step index where the next one starts, so
// marks must be asked for in file order and every check builds on the state left by earlier ones.
// The test never moves the clock itself; the expected times, written as offsets from kOrigin,
// depend on replay doing it.
constexpr std::int64_t kOrigin = 1'700'000'000'000;

// Joins id and serial in list order, so one vector comparison checks which events are stored,
// their order and the report number each has reached.
std::vector<std::string> eew_ids(const AppSnapshot& s) {
  std::vector<std::string> out;
  for (const auto& r : s.eews) out.push_back(r.event_id + "#" + std::to_string(r.serial));
  return out;
}

std::vector<std::string> record_places(const AppSnapshot& s) {
  std::vector<std::string> out;
  for (const auto& r : s.records) out.push_back(r.source + ":" + r.place);
  return out;
}

TEST(Replay, OffshoreQuakeAcrossFeeds) {
  const auto steps = read_replay_file(TESK_TEST_DATA_DIR "/replay_offshore_quake.jsonl");
  ASSERT_TRUE(steps) << steps.error().display();
  tesk_util::ManualClock clock(0);
  AppSnapshot store = AppSnapshot::empty(clock);

  // Links come up; the strong-motion relay's failure does not hide the own
  // service's connection, and station links have no chip.
  auto at = replay(store, clock, *steps, 0, "cenc-arrived");
  ASSERT_TRUE(at) << at.error().display();
  using enum LinkState;
  EXPECT_EQ(store.health, (std::array{Connected, Connected, Connecting, Failed, Failed}));
  // The list runs from the latest origin down, and equal origins put the higher serial first.
  // Serial 1 ahead of serial 2 therefore means CENC-8812 has the later origin.
  EXPECT_EQ(eew_ids(store), (std::vector<std::string>{"CENC-8812#1", "20231114221320#2"}));
  EXPECT_EQ(store.eews[1].source, "jma");  // the P2PQuake repeat was the lower-priority feed
  EXPECT_EQ(store.focused()->event_id, "CENC-8812");

  at = replay(store, clock, *steps, *at, "final");
  ASSERT_TRUE(at) << at.error().display();
  ASSERT_EQ(eew_ids(store), (std::vector<std::string>{"CENC-8812#1", "20231114221320#4"}));
  // A reference into the store's vector: use it only before the next replay call, which may
  // re-sort or reallocate the list.
  const EewReport& jma = store.eews[1];
  EXPECT_TRUE(jma.is_final);
  EXPECT_EQ(jma.place, "福島県沖");
  // The store stamps this time from its own clock when the first final report arrives, so it also
  // pins the replay clock at that step.
  EXPECT_EQ(jma.final_seen_ms, kOrigin + 30'000);
  // Compares whole reports, so the header must carry the stamped time too. The focus has left
  // CENC-8812 although that event still sorts first.
  EXPECT_EQ(*store.focused(), jma);

  at = replay(store, clock, *steps, *at, "cancelled");
  ASSERT_TRUE(at) << at.error().display();
  EXPECT_EQ(eew_ids(store),
            (std::vector<std::string>{"CWA-114#2", "CENC-8812#1", "20231114221320#4"}));
  EXPECT_TRUE(store.focused()->is_cancel);
  const auto entries = eew_sidebar_entries(store.eews);
  ASSERT_EQ(entries.size(), 2u);
  // An entry's index is a position in store.eews, not in the sidebar: 1 and 2 mean that row 0,
  // CWA-114, has no entry.
  EXPECT_EQ(entries[0].index, 1u);
  EXPECT_EQ(entries[1].index, 2u);
  std::vector<const EewReport*> live;
  for (const auto& r : store.eews) {
    if (eew_wave_active_spread(r, clock.now_ms(), store.spread_points, clock)) live.push_back(&r);
  }
  // Compares pointers, so the result must refer to the store's own rows. The JMA report comes out
  // first although live was filled in list order.
  EXPECT_EQ(dedupe_same_eew_events(live),
            (std::vector<const EewReport*>{&store.eews[2], &store.eews[1]}));
  ASSERT_EQ(store.stations.size(), 3u);
  EXPECT_EQ(store.stations[0].code, "kmoni:MYG004");
  EXPECT_EQ(store.stations[2].code, "kmoni:IBR003");  // no reading: last
  EXPECT_EQ(store.station_clocks.at("kmoni"), kOrigin + 45'000);

  // Reports arrive while the S waves still spread: stored and queued for
  // speech, but the header keeps the warning and the camera stays.
  at = replay(store, clock, *steps, *at, "records");
  ASSERT_TRUE(at) << at.error().display();
  EXPECT_EQ(record_places(store), (std::vector<std::string>{"cenc:日本本州东岸近海",
                                                            "p2pquake:福島県沖"}));
  EXPECT_FALSE(store.records[0].is_automatic);
  EXPECT_EQ(store.records[0].magnitude, 5.9);
  // Fatal on purpose: back() on an empty vector is undefined.
  ASSERT_FALSE(store.pending_records.empty());
  EXPECT_EQ(store.pending_records.back().magnitude, 5.9);
  EXPECT_EQ(store.focus_kind(), ListKind::Eew);
  EXPECT_EQ(store.focused()->event_id, "CWA-114");
  EXPECT_FALSE(store.record_camera);
  EXPECT_FALSE(store.selected_kind);
  ASSERT_TRUE(store.tsunami);
  EXPECT_EQ(store.tsunami->grade, "Watch");

  // Half an hour later every wave is over: a fresh report takes the header
  // and asks the map to fly.
  at = replay(store, clock, *steps, *at, "quiet");
  ASSERT_TRUE(at) << at.error().display();
  EXPECT_EQ(store.records.size(), 3u);
  EXPECT_EQ(store.focus_kind(), ListKind::Record);
  EXPECT_EQ(store.selected_kind, ListKind::Record);
  EXPECT_EQ(store.selected_index, 0u);
  EXPECT_EQ(store.focused()->event_id, "record:Near east coast of Honshu");
  EXPECT_EQ(store.record_camera, (CameraRequest{142.0, 38.0, 7.2}));
  EXPECT_EQ(store.pending_records.back().source, "usgs");
  EXPECT_EQ(store.volcanoes.size(), 1u);
  ASSERT_EQ(store.typhoons.size(), 1u);
  EXPECT_EQ(store.typhoons[0].points.at(0).forecasts.at(0).points.at(0).power, 12);
  EXPECT_EQ(store.typhoon_camera, (TyphoonFocus{136.5, 22.0, 300.0}));
  // The first typhoon list after start-up frames the map but does not count as a change to
  // announce.
  EXPECT_FALSE(store.typhoons_changed);

  store.prune_finished_eews();
  EXPECT_EQ(store.eews.size(), 3u);
  EXPECT_FALSE(store.focus_latest_event());  // all stale
  // The index returned lies just past the mark, so equality with the size shows that no recorded
  // step was left unplayed.
  EXPECT_EQ(*at, steps->size());
}

TEST(Replay, ReaderRejectsBadLinesWithTheirNumber) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"{\"kind\":\"eew\",\"serail\":1}", "line 1: eew: unknown key \"serail\""},
      {"\n# note\n{\"kind\":\"quake\"}", "line 3: unknown kind \"quake\""},
      {"{\"kind\":\"eew\"", "line 1: not valid JSON"},
      {"[1]", "line 1: a line must be a JSON object"},
      {"{\"kind\":\"eew\",\"serial\":-1}", "line 1: eew.serial is out of range"},
      {"{\"kind\":\"eew\",\"lat\":\"35\"}", "line 1: eew.lat must be a number (or \"NaN\")"},
      {"{\"kind\":\"health\",\"state\":\"Up\"}",
       "line 1: health.state must be \"Connected\", \"Connecting\" or \"Failed\""},
      {"{\"kind\":\"stations\",\"samples\":[{\"code\":1}]}",
       "line 1: stations.samples[0].code must be a string"},
      {"{\"kind\":\"mark\"}", "line 1: mark needs a name"},
  };
  for (const auto& c : cases) {
    const auto steps = parse_replay(c.text);
    ASSERT_FALSE(steps) << c.text;
    EXPECT_EQ(steps.error().display(), c.message);
  }

  const auto missing = read_replay_file(TESK_TEST_DATA_DIR "/no-such-file.jsonl");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().display().find("cannot open"), std::string::npos);

  const auto ok = parse_replay("{\"kind\":\"mark\",\"name\":\"a\"}\n");
  ASSERT_TRUE(ok);
  tesk_util::ManualClock clock(0);
  AppSnapshot store = AppSnapshot::empty(clock);
  // A mark that is not in the steps is an error, so a misspelt name cannot pass as a replay run to
  // its end.
  EXPECT_FALSE(replay(store, clock, *ok, 0, "b"));
}

}  // namespace
}  // namespace tesk_core
