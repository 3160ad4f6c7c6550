// The quake counted at home, in the store: which quake is counted, and where
// the store's focus goes while it is.
#include "tesk_core/home_count.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numbers>
#include <string>

#include "support/builders.hpp"

namespace tesk_core {
namespace {

using testing::kNow;
using testing::straight_tables;

constexpr HomePlace kHome{.lat = 36.0, .lon = 140.0};


// A JMA warning `km` north of home at the surface, its origin at kNow.
EewReport north_of_home(std::string id, double km, std::uint32_t serial = 1) {
  EewReport r = testing::make_eew("wolfx-jma-eew", std::move(id), serial, kNow);
  r.magnitude = 6.5;
  r.depth_km = 0;
  r.lon = kHome.lon;
  r.lat = kHome.lat + km / (6371.0 * std::numbers::pi / 180.0);
  r.is_warning = true;
  return r;
}

std::size_t row_of(const AppSnapshot& s, const std::string& id) {
  return static_cast<std::size_t>(std::ranges::find(s.eews, id, &EewReport::event_id) - s.eews.begin());
}

// A count that starts takes the focus; the user's pick wins over it, also
// against the counted quake's next report, until the next quake's count
// starts. Another quake's warning never takes the focus from the count.
TEST(HomeCount, TheCountHoldsTheFocusUntilTheUserPicksAnotherUntilTheNextCount) {
  tesk_util::ManualClock clock(kNow + 5'000);
  const tesk_travel::TravelEngine tables = straight_tables();
  AppSnapshot s = AppSnapshot::empty(clock);
  s.use_travel(&tables);
  HomeCount count;
  s.upsert_eew(north_of_home("near", 100));  // arrives at 20 s
  s.upsert_eew(north_of_home("next", 200));  // at 40 s
  s.upsert_eew(north_of_home("far", 2500));  // never counted
  ASSERT_TRUE(count.step(s, kHome, 0).counted);
  ASSERT_TRUE(s.home_quake());
  const std::uint64_t first = s.home_quake()->start;
  EXPECT_EQ(s.home_quake()->solution.event_id, "near");
  EXPECT_EQ(s.focused()->event_id, "near");
  EXPECT_EQ(s.countdown_secs, 15);

  // A later quake's warning: the store keeps the focus on the count.
  EewReport later = north_of_home("later", 300);
  later.origin_ms = kNow + 4'000;
  s.upsert_eew(later);
  EXPECT_EQ(s.focused()->event_id, "near");

  // The user picks the far warning's row: it stays through the counted
  // quake's next report and the count's frames.
  s.select_list_item(ListKind::Eew, row_of(s, "far"));
  s.upsert_eew(north_of_home("near", 100, 2));
  clock.set_ms(kNow + 6'000);
  count.step(s, kHome, 0);
  EXPECT_EQ(s.focused()->event_id, "far");
  EXPECT_EQ(s.home_quake()->start, first);

  // "near" arrives and shows 0 for a second; then the next quake's count
  // starts and takes the focus back.
  clock.set_ms(kNow + 20'000);
  count.step(s, kHome, 0);
  EXPECT_EQ(s.countdown_secs, 0);
  EXPECT_EQ(s.focused()->event_id, "far");
  clock.set_ms(kNow + 21'100);
  ASSERT_TRUE(count.step(s, kHome, 0).counted);
  EXPECT_EQ(s.home_quake()->solution.event_id, "next");
  EXPECT_GT(s.home_quake()->start, first);
  EXPECT_EQ(s.focused()->event_id, "next");
  EXPECT_FALSE(s.hand_focus());
  EXPECT_EQ(s.countdown_secs, 19);
  EXPECT_EQ(count.arrived_count(), 1u);
}

// A revision in the second of a quake's 0 puts its arrival 5 s later: the
// quake has arrived, so no count starts again; the user's pick, the tab
// and the hold after the 0 stay.
TEST(HomeCount, ARevisionInTheZeroSecondKeepsThePickAndTheHold) {
  tesk_util::ManualClock clock(kNow + 5'000);
  const tesk_travel::TravelEngine tables = straight_tables();
  AppSnapshot s = AppSnapshot::empty(clock);
  s.use_travel(&tables);
  HomeCount count;
  s.upsert_eew(north_of_home("near", 30));  // arrives at 6 s
  s.upsert_eew(north_of_home("far", 2500));
  ASSERT_TRUE(count.step(s, kHome, 0).counted);
  const std::uint64_t start = s.home_quake()->start;
  s.select_list_item(ListKind::Eew, row_of(s, "far"));
  clock.set_ms(kNow + 6'050);
  count.step(s, kHome, 0);
  ASSERT_EQ(s.countdown_secs, 0);
  s.upsert_eew(north_of_home("near", 55, 2));  // arrives at 11 s
  for (const std::int64_t at : {6'250, 7'150, 9'000, 15'900}) {
    clock.set_ms(kNow + at);
    EXPECT_EQ(count.step(s, kHome, 0).counted, at < 7'050) << at;  // its 0, then the hold
    EXPECT_EQ(s.countdown_secs.value_or(-1), 0) << at;
    ASSERT_TRUE(s.home_quake()) << at;
    EXPECT_EQ(s.home_quake()->start, start) << at;
    EXPECT_EQ(s.focused()->event_id, "far") << at;
    EXPECT_TRUE(s.hand_focus()) << at;
    EXPECT_TRUE(s.tab_by_hand()) << at;
  }
  clock.set_ms(kNow + 16'200);
  count.step(s, kHome, 0);
  EXPECT_FALSE(s.home_quake());
}

// Whether a quake has arrived at home is one answer, in the store, that the
// countdown and the camera read: a quake whose wave passed home before it was
// ever counted, the quake counted from its 0 on (also where a revision in
// that second puts its arrival later), another agency's report of it, and
// none still to come. Over at home is the arrived quake ten seconds on by
// every live solution.
TEST(HomeCount, WhetherAQuakeHasArrivedAtHomeIsOneAnswer) {
  tesk_util::ManualClock clock(kNow + 5'000);
  const tesk_travel::TravelEngine tables = straight_tables();
  AppSnapshot s = AppSnapshot::empty(clock);
  s.use_travel(&tables);
  HomeCount count;
  EewReport old = north_of_home("old", 30);  // passed home at 6 s, before the first frame at 8 s
  old.origin_ms = kNow - 2'000;
  s.upsert_eew(old);
  s.upsert_eew(north_of_home("near", 100));  // at 20 s
  s.upsert_eew(north_of_home("next", 200));  // at 40 s
  const auto arrived = [&](const char* id) {
    const auto it = std::ranges::find(s.eews, id, &EewReport::event_id);
    return it != s.eews.end() && s.arrived_at_home(*it);
  };
  const auto over = [&](const char* id) {
    const auto it = std::ranges::find(s.eews, id, &EewReport::event_id);
    return it != s.eews.end() && std::ranges::find(s.over_at_home(), it->event_ref) != s.over_at_home().end();
  };
  struct Step {
    std::int64_t at_ms;
    std::optional<EewReport> report;  // sent before the frame
    bool old_arrived, near_arrived, next_arrived, old_over, near_over;
  };
  EewReport cenc = north_of_home("cenc-near", 110);  // CENC's solution of "near", its wave 2 s later
  cenc.source = "wolfx-cea";
  cenc.is_warning = false;
  const Step steps[] = {
      {8'000, std::nullopt, true, false, false, false, false},
      {15'000, std::nullopt, true, false, false, true, false},
      {18'000, cenc, true, false, false, true, false},
      {20'050, std::nullopt, true, true, false, true, false},
      // A revision in the 0 second puts the arrival 5 s later: still arrived.
      {20'300, north_of_home("near", 125, 2), true, true, false, true, false},
      {23'000, std::nullopt, true, true, false, true, false},
      {36'000, std::nullopt, true, true, false, true, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.at_ms);
    if (step.report) s.upsert_eew(*step.report);
    clock.set_ms(kNow + step.at_ms);
    count.step(s, kHome, 0);
    EXPECT_EQ(arrived("old"), step.old_arrived);
    EXPECT_EQ(arrived("near"), step.near_arrived);
    EXPECT_EQ(arrived("cenc-near"), step.near_arrived) << "another agency's report of the quake";
    EXPECT_EQ(arrived("next"), step.next_arrived);
    EXPECT_EQ(over("old"), step.old_over);
    EXPECT_EQ(over("near"), step.near_over);
  }
}

}  // namespace
}  // namespace tesk_core
