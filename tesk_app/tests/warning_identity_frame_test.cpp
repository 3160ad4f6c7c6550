// Frames of the application object with warnings that come close together:
// a new quake under a new number beside an earlier one, one quake under two
// feeds' numberings, reports sent again, and warnings too old to be live.
// What is heard must be what is shown and counted down. No window: a
// headless toolkit, the test's own event channel, wall clock and recording
// audio output.
#include "tesk_app/tesk_app.hpp"

#include "support/home_frames.hpp"
#include "support/travel_engines.hpp"
#include "tesk_audio/catalog.hpp"
#include "tesk_audio/router.hpp"
#include "tesk_core/eew_list.hpp"
#include "tesk_net/bus.hpp"
#include "tesk_ui/event_header.hpp"
#include "tesk_ui/live_waves.hpp"
#include "tesk_util/geo.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::warning_identity_test {
namespace {

using namespace std::chrono_literals;
using tesk_core::EewReport;

using testing::kStartMs;
using testing::spoken_numbers;
using testing::kStep;
using testing::kTokyoLat;
using testing::kTokyoLon;


using Tokyo = testing::HomeFrames;

// A JMA warning from the Wolfx feed, expecting 5弱 at its worst.
EewReport jma(std::string id, std::string place, double lat, double lon, double magnitude, std::int64_t origin_ms,
              std::uint32_t serial) {
  EewReport r;
  r.source = "wolfx-jma-eew";
  r.event_id = std::move(id);
  r.serial = serial;
  r.place = std::move(place);
  r.magnitude = magnitude;
  r.lat = lat;
  r.lon = lon;
  r.origin_ms = origin_ms;
  r.intensity_kind = tesk_core::IntensityKind::Jma;
  r.intensity_text = "5弱";
  r.level = 5;
  r.is_warning = true;
  return r;
}

EewReport with(EewReport r, void (*change)(EewReport&)) {
  change(r);
  return r;
}

// When the S wave of `r` reaches Tokyo, by the straight tables.
std::int64_t arrival_in_tokyo(const EewReport& r) {
  const double km = tesk_util::haversine_km(r.lon, r.lat, kTokyoLon, kTokyoLat);
  return r.origin_ms + static_cast<std::int64_t>(std::llround(km / 5.0 * 1000.0));
}

std::int32_t seconds_left(std::int64_t arrival, std::int64_t wall_ms) {
  return static_cast<std::int32_t>((std::max<std::int64_t>(arrival - wall_ms, 0) + 999) / 1000);
}

std::vector<std::string> event_cues(const std::vector<std::string>& played) {
  std::vector<std::string> out;
  for (const auto& p : played) {
    if (p.starts_with("kova/")) out.push_back(p.substr(5, p.size() - 5 - 4));
  }
  return out;
}


// [SECTION] warnings close together

// Home in Tokyo. Each case sends its reports at their times (ms after the
// start of the run) and names the event whose wave is counted down last.
struct Sent {
  std::int64_t at_ms;
  EewReport report;
};
struct Case {
  const char* name = "";
  std::vector<Sent> sent;
  std::set<std::string> stored;  // event ids in the store at the end
  std::string focused;           // the header's report at the end
  std::vector<std::string> cues;
  std::string counted;           // the event counted down from its first report to its arrival
  std::string spoken_place;      // spoken at least once, when not empty
};

std::vector<Case> close_together(std::int64_t t) {
  // 千葉県北西部, 33 km from Tokyo; 千葉県北東部, 25 km beyond it and 55 km from
  // Tokyo: close enough in time, place and size to pass for one quake.
  const auto northwest = [&](std::string id, double m, std::int64_t origin, std::uint32_t serial) {
    return jma(std::move(id), "千葉県北西部", 35.80, 140.10, m, origin, serial);
  };
  const auto northeast = [&](std::string id, double m, std::int64_t origin, std::uint32_t serial) {
    return jma(std::move(id), "千葉県北東部", 35.75, 140.35, m, origin, serial);
  };
  const std::int64_t o = t - 3'000;
  std::vector<Case> cases;

  {
    Case c;
    c.name = "an aftershock under a new number 42 s after a final warning";
    for (std::uint32_t s = 1; s <= 4; ++s) {
      EewReport r = northwest("20251214024000", 6.0, o, s);
      r.is_final = s == 4;
      c.sent.push_back({1'000LL * (s - 1), r});
    }
    c.sent.push_back({42'000, northeast("20251214024042", 5.5, o + 42'000 - 3'000, 1)});
    c.sent.push_back({44'000, northeast("20251214024042", 5.5, o + 42'000 - 3'000, 2)});
    c.stored = {"20251214024000", "20251214024042"};
    c.focused = "20251214024042";
    c.cues = {"issue", "warn", "update", "update", "final", "issue", "warn", "update"};
    c.counted = "20251214024042";
    c.spoken_place = "千葉県北東部";
    cases.push_back(std::move(c));
  }
  {
    Case c;
    c.name = "a warning issued again under a new number 6 s after a cancellation";
    c.sent.push_back({0, northwest("20251214025000", 5.8, o, 1)});
    c.sent.push_back({1'000, northwest("20251214025000", 5.8, o, 2)});
    c.sent.push_back({2'000, with(northwest("20251214025000", 5.8, o, 3), [](EewReport& r) { r.is_cancel = true; })});
    for (std::uint32_t s = 1; s <= 3; ++s) {
      c.sent.push_back({8'000 + 1'000LL * (s - 1), northwest("20251214025008", 5.8, o + 8'000, s)});
    }
    c.stored = {"20251214025000", "20251214025008"};
    c.focused = "20251214025008";
    c.cues = {"issue", "warn", "update", "cancel", "issue", "warn", "update", "update"};
    c.counted = "20251214025008";
    c.spoken_place = "千葉県北西部";
    cases.push_back(std::move(c));
  }
  {
    // The own service numbers the quake its own way and is the preferred
    // feed: its report takes the stored one's place at each number, and
    // each number is heard once, from whichever feed brings it first.
    Case c;
    c.name = "one quake under two feeds' numberings";
    const auto own = [&](std::uint32_t s) {
      EewReport r = northwest("jma:1765680037", 6.1, o, s);
      r.source = "jma-eew";
      return r;
    };
    c.sent.push_back({0, northwest("20251214024037", 6.0, o, 1)});
    c.sent.push_back({500, own(1)});
    c.sent.push_back({2'000, northwest("20251214024037", 6.0, o, 2)});
    c.sent.push_back({2'500, own(2)});
    c.stored = {"jma:1765680037"};
    c.focused = "jma:1765680037";
    c.cues = {"issue", "warn", "update"};
    c.counted = "jma:1765680037";
    cases.push_back(std::move(c));
  }
  {
    Case c;
    c.name = "a report sent again";
    c.sent.push_back({0, northwest("20251214024500", 6.0, o, 1)});
    c.sent.push_back({1'000, northwest("20251214024500", 6.0, o, 2)});
    c.sent.push_back({1'500, northwest("20251214024500", 6.0, o, 2)});
    c.stored = {"20251214024500"};
    c.focused = "20251214024500";
    c.cues = {"issue", "warn", "update"};
    c.counted = "20251214024500";
    c.spoken_place = "千葉県北西部";
    cases.push_back(std::move(c));
  }
  return cases;
}

// One case from start to end; a fatal failure ends only this case.
void run(const Case& c, std::int64_t t) {
  SCOPED_TRACE(c.name);
  Tokyo home(testing::straight_travel_engine());
  ASSERT_EQ(home.wall.now_ms(), t);

  // The counted event's first report, and when its wave reaches Tokyo.
  const auto first = std::ranges::find_if(c.sent, [&](const Sent& s) { return s.report.event_id == c.counted; });
  ASSERT_NE(first, c.sent.end());
  const std::int64_t counted_from = t + first->at_ms;
  const std::int64_t arrival = arrival_in_tokyo(first->report);
  std::size_t next = 0;
  std::size_t spoken_before = 0;
  std::size_t numbers_before = 0;
  // The first frame whose countdown is not the counted wave's, if any.
  std::optional<std::string> wrong_count;
  while (home.wall.now_ms() < std::max(arrival, t + c.sent.back().at_ms) + 3'000) {
    while (next < c.sent.size() && t + c.sent[next].at_ms <= home.wall.now_ms()) {
      if (c.sent[next].report.event_id == c.counted && t + c.sent[next].at_ms == counted_from) {
        spoken_before = home.spoken.size();
        numbers_before = home.played.size();
      }
      home.send(c.sent[next++].report);
    }
    const std::int64_t now = home.wall.now_ms();
    home.step();
    const auto& snap = home.app->snapshot();
    if (!wrong_count && now >= counted_from && now < arrival + 1'000 &&
        snap.countdown_secs != seconds_left(arrival, now)) {
      wrong_count = fmt::format("{} ms into the run the countdown read {} instead of {}", now - t,
                                snap.countdown_secs ? std::to_string(*snap.countdown_secs) : "nothing",
                                seconds_left(arrival, now));
    }
  }
  EXPECT_FALSE(wrong_count) << *wrong_count;

  const auto& snap = home.app->snapshot();
  std::set<std::string> stored;
  for (const auto& e : snap.eews) stored.insert(e.event_id);
  EXPECT_EQ(stored, c.stored);
  ASSERT_TRUE(snap.focused());
  EXPECT_EQ(snap.focused()->event_id, c.focused);
  EXPECT_EQ(snap.focus_kind(), tesk_core::ListKind::Eew);
  ASSERT_TRUE(home.app->follow().followed_event());
  EXPECT_EQ(home.followed_id(), c.focused);
  EXPECT_EQ(event_cues(home.played), c.cues);

  // The counted wave: every number from the first report's down to 0,
  // each once.
  const std::vector<int> numbers =
      spoken_numbers({home.played.begin() + static_cast<std::ptrdiff_t>(numbers_before), home.played.end()});
  EXPECT_FALSE(numbers.empty()) << "nothing counted down";
  if (!numbers.empty()) {
    EXPECT_EQ(numbers.back(), 0);
  }
  EXPECT_TRUE(std::ranges::adjacent_find(numbers, std::ranges::less_equal{}) == numbers.end())
      << "a number said twice or out of order";

  if (!c.spoken_place.empty()) {
    const bool said = std::any_of(home.spoken.begin() + static_cast<std::ptrdiff_t>(spoken_before),
                                  home.spoken.end(),
                                  [&](const std::string& s) { return s.find(c.spoken_place) != std::string::npos; });
    EXPECT_TRUE(said) << "the counted event was never spoken";
  }
}

TEST(WarningsCloseTogether, EveryEventHeardIsStoredShownSpokenAndCountedDown) {
  for (const Case& c : close_together(kStartMs)) run(c, kStartMs);
}

// [SECTION] warnings too old to be live

// 宮城県沖 M7.5, final, its origin 10 min 20 s back: the tables still carry
// its wave outward, but it is history.
EewReport ten_minutes_old(std::int64_t now_ms) {
  EewReport r = jma("20251214023000", "宮城県沖", 38.30, 142.40, 7.5, now_ms - 620'000, 6);
  r.is_final = true;
  r.intensity_text = "5強";
  r.level = 6;
  return r;
}

bool flying_to(TeskApp& app, const EewReport& r) {
  const auto& f = app.map().flight;
  return f && std::fabs(f->to_lon - r.lon) < 0.5 && std::fabs(f->to_lat - r.lat) < 0.5;
}

TEST(WarningsTooOldToBeLive, AloneItTakesNeitherTheHeaderTheCameraNorTheTab) {
  Tokyo home(testing::ray_travel_engine());
  // The reports tab shows a fresh JMA report.
  tesk_core::EqRecord record;
  record.source = "wolfx-jma";
  record.place = "茨城県沖";
  record.time_text = "2025-12-14 10:38";
  record.magnitude = 5.0;
  record.intensity_text = "3";
  record.level = 3;
  record.intensity_kind = tesk_core::IntensityKind::Jma;
  record.lat = 36.2;
  record.lon = 141.2;
  record.depth_km = 40;
  record.origin_ms = home.wall.now_ms() - 120'000;
  home.send(record);
  for (int i = 0; i < 10; ++i) home.step();
  ASSERT_EQ(home.app->snapshot().focus_kind(), tesk_core::ListKind::Record);

  const EewReport old = ten_minutes_old(home.wall.now_ms());
  home.send(old);
  for (int i = 0; i < 120; ++i) {
    home.step();
    const auto& snap = home.app->snapshot();
    ASSERT_EQ(snap.focus_kind(), tesk_core::ListKind::Record) << i * kStep.count() << " ms after it came";
    ASSERT_TRUE(snap.focused());
    ASSERT_NE(snap.focused()->event_id, old.event_id);
    ASSERT_FALSE(flying_to(*home.app, old));
    ASSERT_FALSE(snap.countdown_secs) << "a countdown for " << snap.focused()->event_id;
    ASSERT_TRUE(home.header_ids().empty());
  }
  EXPECT_EQ(home.app->snapshot().eews.size(), 1u);  // stored, listed, silent
  EXPECT_FALSE(home.app->follow().followed_event());
  EXPECT_TRUE(event_cues(home.played).empty());
}

TEST(WarningsTooOldToBeLive, BesideALiveWarningItNeverTakesItsPlace) {
  Tokyo home(testing::ray_travel_engine());
  const EewReport live = jma("20251214024100", "千葉県北西部", 35.80, 140.10, 6.0, home.wall.now_ms() - 2'000, 1);
  home.send(live);
  home.step();
  const EewReport old = ten_minutes_old(home.wall.now_ms());
  home.send(old);
  // Three rotation periods and more.
  for (int i = 0; i < 350; ++i) {
    home.step();
    const auto& snap = home.app->snapshot();
    ASSERT_TRUE(snap.focused());
    ASSERT_EQ(snap.focused()->event_id, live.event_id) << i * kStep.count() << " ms after it came";
    ASSERT_FALSE(flying_to(*home.app, old)) << i * kStep.count() << " ms after it came";
    ASSERT_EQ(home.header_ids(), std::vector<std::string>{live.event_id});
  }
  EXPECT_EQ(home.followed_id(), live.event_id);
  EXPECT_EQ(event_cues(home.played), (std::vector<std::string>{"issue", "warn"}));
}

// [SECTION] report-numbered provincial warnings

// A provincial network's warning as the Wolfx feed writes it: the report
// number at the end of the event id.
EewReport provincial(std::string source, std::string id, std::uint32_t serial, double lat, double lon,
                     std::int64_t origin_ms) {
  EewReport r;
  r.source = std::move(source);
  r.event_id = std::move(id);
  r.serial = serial;
  r.place = "四川雅安市芦山县";
  r.magnitude = 6.1;
  r.depth_km = 10;
  r.lat = lat;
  r.lon = lon;
  r.origin_ms = origin_ms;
  r.intensity_kind = tesk_core::IntensityKind::Cn;
  r.intensity_text = "Ⅷ";
  r.level = 8;
  r.is_warning = true;
  return r;
}

// Three reports of one quake 2.5 s apart, each moving the epicentre 5 km
// further from home as the solution settles: one event, one card, one
// marker, and its countdown runs down once, "0" said once.
TEST(ReportNumberedWarnings, OneQuakeIsOneEventCountedDownOnce) {
  struct Network {
    const char* name;
    double home_lat, home_lon;
    std::string source;
    std::string id_base;  // the ids are this, "_" and the report number
    double lat, lon;
    double lon_per_5_km;  // out from home
  };
  const Network networks[] = {
      {"Sichuan, home Chengdu", 30.66, 104.07, "wolfx-cea-pr:四川", "20241204235427.0001", 30.30, 102.90, -0.052},
      {"Fujian, home Xiamen", 24.48, 118.09, "wolfx-cea-pr:福建", "20241027182139", 24.00, 119.00, 0.049},
  };
  for (const Network& n : networks) {
    SCOPED_TRACE(n.name);
    Tokyo home(testing::straight_travel_engine(), n.home_lat, n.home_lon);
    const std::int64_t t = home.wall.now_ms();
    const std::int64_t origin = t - 3'000;
    std::vector<EewReport> reports;
    for (std::uint32_t i = 0; i < 3; ++i) {
      reports.push_back(provincial(n.source, fmt::format("{}_{}", n.id_base, i + 1), i + 1, n.lat,
                                   n.lon + n.lon_per_5_km * i, origin));
    }
    const double km = tesk_util::haversine_km(reports.back().lon, reports.back().lat, n.home_lon, n.home_lat);
    const std::int64_t arrival = origin + static_cast<std::int64_t>(std::ceil(km / 5.0 * 1000.0));
    std::size_t next = 0;
    while (home.wall.now_ms() < arrival + 3'000) {
      while (next < reports.size() && t + 2'500 * static_cast<std::int64_t>(next) <= home.wall.now_ms()) {
        home.send(reports[next++]);
      }
      home.step();
      const auto& snap = home.app->snapshot();
      ASSERT_EQ(snap.eews.size(), 1u) << home.wall.now_ms() - t << " ms in";
      ASSERT_LE(home.header_ids().size(), 1u) << home.wall.now_ms() - t << " ms in";
      ASSERT_LE(home.markers(), 1u) << home.wall.now_ms() - t << " ms in";
      ASSERT_EQ(home.row_ids().size(), 1u) << home.wall.now_ms() - t << " ms in";
    }
    EXPECT_EQ(home.app->snapshot().eews.front().event_id, reports.back().event_id);
    const std::vector<int> numbers = spoken_numbers(home.played);
    ASSERT_FALSE(numbers.empty());
    EXPECT_EQ(std::ranges::count(numbers, 0), 1);
    EXPECT_EQ(numbers.back(), 0);
    EXPECT_TRUE(std::ranges::adjacent_find(numbers, std::ranges::less_equal{}) == numbers.end())
        << "a number said twice or out of order";
  }
}

// [SECTION] two live quakes of one agency

// Home Tokyo. 青森県東方沖 M7.2 and, 20 s later, 岩手県内陸北部 M5.5, both
// JMA's, arriving in either order: each has its card and its row, the later
// quake first, and the later quake has the focus and the camera.
TEST(TwoLiveQuakesOfOneAgency, EachHasItsCardAndRowAndTheLaterKeepsTheFocus) {
  for (const bool earlier_first : {true, false}) {
    SCOPED_TRACE(earlier_first ? "the earlier quake first" : "the later quake first");
    Tokyo home(testing::ray_travel_engine());
    const std::int64_t t = home.wall.now_ms();
    EewReport aomori = jma("20251214023930", "青森県東方沖", 41.0, 142.5, 7.2, t - 30'000, 29);
    aomori.intensity_text = "6弱";
    aomori.level = 7;
    const EewReport iwate = jma("20251214023950", "岩手県内陸北部", 39.9, 141.1, 5.5, t - 10'000, 1);
    home.send(earlier_first ? aomori : iwate);
    for (int i = 0; i < 10; ++i) home.step();
    home.send(earlier_first ? iwate : aomori);
    for (int i = 0; i < 30; ++i) {
      home.step();
      const auto& snap = home.app->snapshot();
      ASSERT_TRUE(snap.focused());
      ASSERT_EQ(snap.focused()->event_id, iwate.event_id) << i * kStep.count() << " ms after the second";
      ASSERT_FALSE(flying_to(*home.app, aomori)) << i * kStep.count() << " ms after the second";
    }
    EXPECT_EQ(home.header_ids(), (std::vector<std::string>{iwate.event_id, aomori.event_id}));
    EXPECT_EQ(home.row_ids(), (std::vector<std::string>{iwate.event_id, aomori.event_id}));
    EXPECT_EQ(home.followed_id(), iwate.event_id);
  }
}

// Home Tokyo, at start-up: the Wolfx feed answers its opening query with a
// live warning (福島県中通り M6.4 5強, 20 s after its origin), and the own
// service's start lists bring the final warning of another quake five
// minutes old (宮城県沖 M6.0). The header shows the live warning first and
// focused, the camera stays on it, and its wave is counted down.
TEST(TwoLiveQuakesOfOneAgency, AStartListsOlderQuakeLeavesTheLiveWarningInFront) {
  const std::int64_t t = kStartMs;
  EewReport live = jma("20251214023940", "福島県中通り", 37.4, 140.4, 6.4, t - 20'000, 3);
  live.intensity_text = "5強";
  live.level = 6;
  EewReport old = jma("20251214023500", "宮城県沖", 38.3, 141.9, 6.0, t - 300'000, 7);
  old.source = "jma-eew";
  old.is_final = true;
  old.intensity_text = "4";
  old.level = 4;
  Tokyo home(testing::straight_travel_engine(), kTokyoLat, kTokyoLon, {live, old});
  const std::int64_t arrival = arrival_in_tokyo(live);
  for (int i = 0; i < 80; ++i) {
    const std::int64_t now = home.wall.now_ms();
    home.step();
    const auto& snap = home.app->snapshot();
    const std::string at = fmt::format("{} ms after the splash", i * kStep.count());
    ASSERT_FALSE(home.header_ids().empty()) << at;
    ASSERT_EQ(home.header_ids().front(), live.event_id) << at;
    ASSERT_TRUE(snap.focused()) << at;
    ASSERT_EQ(snap.focused()->event_id, live.event_id) << at;
    ASSERT_FALSE(flying_to(*home.app, old)) << at;
    ASSERT_EQ(snap.countdown_secs, seconds_left(arrival, now)) << at;
  }
  EXPECT_EQ(home.row_ids(), (std::vector<std::string>{live.event_id, old.event_id}));
}

// [SECTION] a second quake that another agency reports first

// Home Tokyo, the shipped tables. JMA's M7.0 off Fukushima is counted down
// to its "0"; GlobalQuake's M6.4 off Ibaraki, 40 s later and 120 km away,
// nearer home, reported 10 s after its origin, is another quake: counted
// down to its own "0", never shown arrived before its wave.
TEST(ASecondQuakeOfAnotherAgency, IsCountedDownToItsOwnZero) {
  auto travel = tesk_travel::TravelEngine::load_named(
      std::filesystem::path(TESK_BUILD_RESOURCE_ROOT) / "media" / "travel", "jma2001", "ak135", true);
  ASSERT_TRUE(travel.has_value());
  const tesk_travel::TravelEngine engine = *travel;
  Tokyo home(std::move(*travel));
  const std::int64_t t = home.wall.now_ms();
  EewReport fukushima = jma("20251214023955", "福島県沖", 37.30, 141.60, 7.0, t - 5'000, 1);
  fukushima.depth_km = 40;
  EewReport ibaraki = jma("3f1c2a9e-7b44-4d0a-9e51-0c2b8d7e6f11", "茨城県沖", 36.35, 140.95, 6.4,
                          fukushima.origin_ms + 40'000, 1);
  ibaraki.source = "gq";
  ibaraki.depth_km = 30;
  ibaraki.intensity_kind = tesk_core::IntensityKind::Cn;
  ibaraki.intensity_text = "Ⅶ";
  ibaraki.level = 7;
  const double apart = tesk_util::haversine_km(fukushima.lon, fukushima.lat, ibaraki.lon, ibaraki.lat);
  ASSERT_GT(apart, 110.0);
  ASSERT_LT(apart, 125.0);
  const auto arrival_of = [&](const EewReport& r) {
    const double eta = engine.eta_s_to_site(r.lon, r.lat, r.depth_km, kTokyoLon, kTokyoLat);
    return r.origin_ms + static_cast<std::int64_t>(std::llround(eta * 1000.0));
  };
  const std::int64_t first = arrival_of(fukushima);
  const std::int64_t second = arrival_of(ibaraki);
  // Within the 15 s that two agencies' arrivals of one quake may lie apart:
  // only time and place tell the quakes apart.
  ASSERT_GT(second, first + 2'000);
  ASSERT_LE(second - first, 15'000);

  home.send(fukushima);
  bool sent_second = false;
  while (home.wall.now_ms() < second + 3'000) {
    if (!sent_second && home.wall.now_ms() >= ibaraki.origin_ms + 10'000) {
      home.send(ibaraki);
      sent_second = true;
    }
    const std::int64_t now = home.wall.now_ms();
    home.step();
    const auto& snap = home.app->snapshot();
    if (sent_second && now > first + 1'500 && now < second - 1'000) {
      ASSERT_TRUE(snap.countdown_secs) << now - t << " ms in";
      ASSERT_GT(*snap.countdown_secs, 0) << "shown arrived " << now - t << " ms in";
    }
  }
  const std::vector<int> numbers = spoken_numbers(home.played);
  EXPECT_EQ(std::ranges::count(numbers, 0), 2);
  const auto first_zero = std::ranges::find(numbers, 0);
  ASSERT_NE(first_zero, numbers.end());
  EXPECT_TRUE(std::any_of(first_zero, numbers.end(), [](int n) { return n > 0; }))
      << "the second quake was never counted";
  EXPECT_EQ(numbers.back(), 0);
}

// [SECTION] a second quake near the first, one feed's numbering

// CENC's warning as the Wolfx feed writes it: CENC's number of the quake as
// its id, the report number beside it.
EewReport cenc(std::string id, std::string place, double lat, double lon, double magnitude, std::int64_t origin_ms,
               std::uint32_t serial) {
  EewReport r = provincial("wolfx-cea", std::move(id), serial, lat, lon, origin_ms);
  r.place = std::move(place);
  r.magnitude = magnitude;
  r.intensity_text = "Ⅵ";
  r.level = 6;
  r.is_warning = false;
  return r;
}

// Home Chengdu, CENC through Wolfx, the straight tables. Each sequence's
// second quake, near the first and minutes later, is stored, shown, spoken
// and counted down to its own "0"; while its wave is on its way the
// countdown reads its own seconds, never the first quake's arrival.
TEST(ASecondQuakeNearTheFirst, IsShownSpokenAndCountedDownToItsOwnZero) {
  constexpr double kChengduLat = 30.66;
  constexpr double kChengduLon = 104.07;
  struct Quake {
    std::string id;
    std::string place;
    double lat, lon, magnitude;
    std::int64_t origin_after_ms;  // after the first quake's origin
    std::uint32_t reports;
  };
  struct Sequence {
    const char* name;
    Quake first, second;
  };
  const Sequence sequences[] = {
      {"an aftershock 120 s later, 17 km away",
       {"202512141040.0001", "四川雅安市芦山县", 30.28, 102.96, 5.0, 0, 3},
       {"202512141042.0001", "四川雅安市宝兴县", 30.43, 102.93, 4.6, 120'000, 2}},
      {"a mainshock 90 s after its foreshock, 8 km away",
       {"202512141040.0001", "四川雅安市芦山县", 30.28, 102.96, 4.6, 0, 2},
       {"202512141041.0001", "四川雅安市天全县", 30.25, 103.04, 5.3, 90'000, 3}},
  };
  for (const Sequence& seq : sequences) {
    SCOPED_TRACE(seq.name);
    Tokyo home(testing::straight_travel_engine(), kChengduLat, kChengduLon);
    const std::int64_t t = home.wall.now_ms();
    const std::int64_t origin = t - 3'000;
    // Each report 2 s after the one before, the first 3 s after the origin.
    std::vector<Sent> sent;
    for (const Quake* q : {&seq.first, &seq.second}) {
      for (std::uint32_t n = 1; n <= q->reports; ++n) {
        EewReport r = cenc(q->id, q->place, q->lat, q->lon, q->magnitude, origin + q->origin_after_ms, n);
        r.is_final = n == q->reports;
        sent.push_back({q->origin_after_ms + 2'000LL * (n - 1), r});
      }
    }
    const Quake& second = seq.second;
    const std::int64_t second_from = t + second.origin_after_ms;
    const double km = tesk_util::haversine_km(second.lon, second.lat, kChengduLon, kChengduLat);
    const std::int64_t arrival = origin + second.origin_after_ms + static_cast<std::int64_t>(std::llround(km / 5.0 * 1000.0));
    std::size_t next = 0;
    std::size_t spoken_before = 0;
    std::size_t played_before = 0;
    std::optional<std::string> wrong_count;
    bool shown = false;
    while (home.wall.now_ms() < arrival + 3'000) {
      while (next < sent.size() && t + sent[next].at_ms <= home.wall.now_ms()) {
        if (t + sent[next].at_ms == second_from) {
          spoken_before = home.spoken.size();
          played_before = home.played.size();
        }
        home.send(sent[next++].report);
      }
      const std::int64_t now = home.wall.now_ms();
      home.step();
      if (now < second_from) continue;
      const auto& snap = home.app->snapshot();
      if (!wrong_count && now < arrival && snap.countdown_secs != seconds_left(arrival, now)) {
        wrong_count = fmt::format("{} ms after its first report the countdown read {} instead of {}",
                                  now - second_from, snap.countdown_secs ? std::to_string(*snap.countdown_secs) : "nothing",
                                  seconds_left(arrival, now));
      }
      const auto ids = home.header_ids();
      const auto rows = home.row_ids();
      shown = shown || (std::ranges::find(ids, second.id) != ids.end() && std::ranges::find(rows, second.id) != rows.end());
    }
    EXPECT_FALSE(wrong_count) << *wrong_count;
    EXPECT_TRUE(shown) << "no card and row of its own";

    const auto& snap = home.app->snapshot();
    ASSERT_EQ(snap.eews.size(), 2u);
    for (const Quake* q : {&seq.first, &seq.second}) {
      const auto stored = std::ranges::find(snap.eews, q->id, &EewReport::event_id);
      ASSERT_NE(stored, snap.eews.end()) << q->id;
      EXPECT_EQ(stored->serial, q->reports) << q->id;
    }
    ASSERT_TRUE(snap.focused());
    EXPECT_EQ(snap.focused()->event_id, second.id);

    // Its first report spoken, as its first.
    const bool said = std::any_of(home.spoken.begin() + static_cast<std::ptrdiff_t>(spoken_before), home.spoken.end(),
                                  [&](const std::string& text) {
                                    return text.find(second.place) != std::string::npos &&
                                           text.find("第1报") != std::string::npos;
                                  });
    EXPECT_TRUE(said) << "its first report was never spoken";
    const std::vector<int> numbers =
        spoken_numbers({home.played.begin() + static_cast<std::ptrdiff_t>(played_before), home.played.end()});
    ASSERT_FALSE(numbers.empty()) << "nothing counted down";
    EXPECT_EQ(std::ranges::count(numbers, 0), 1);
    EXPECT_EQ(numbers.back(), 0);
  }
}

// [SECTION] two quakes of one network in one minute

// Home Chengdu, the straight tables: 四川雅安市芦山县 M5.2, then
// 四川甘孜州泸定县 M5.0 25 s later and some 77 km away, in one clock minute,
// three reports each. The own service writes the network's number to the
// minute, one for both quakes; Wolfx Sichuan writes it to the second. Each
// quake has its card and row from its first report, is said from its first
// report, and is counted down to its own "0": the second, whose wave reaches
// home 38 s after its origin, from its first report to its arrival.
TEST(TwoQuakesOfOneNetworkInOneMinute, EachIsShownSaidAndCountedDownToItsOwnZero) {
  constexpr double kChengduLat = 30.66;
  constexpr double kChengduLon = 104.07;
  struct Quake {
    std::string place;
    double lat, lon, magnitude;
    std::int64_t origin_after_ms;  // after the first quake's origin
    std::string wolfx_id;          // "{}" for the report number
    std::uint32_t own_id;          // the own service's first message id
  };
  const Quake quakes[] = {
      {"四川雅安市芦山县", 30.28, 102.96, 5.2, 0, "20251214104003.0001_{}", 88101},
      {"四川甘孜州泸定县", 29.95, 102.25, 5.0, 25'000, "20251214104028.0001_{}", 88201},
  };
  enum Feed { Own, Wolfx };
  struct Relays {
    const char* name;
    std::vector<Feed> first, second;  // the feeds relaying each quake
  };
  const Relays cases[] = {
      {"the own service alone", {Own}, {Own}},
      {"the first through the own service, the second through Wolfx", {Own}, {Wolfx}},
      {"both relaying both", {Wolfx, Own}, {Own, Wolfx}},
  };
  for (const Relays& c : cases) {
    SCOPED_TRACE(c.name);
    Tokyo home(testing::straight_travel_engine(), kChengduLat, kChengduLon);
    const std::int64_t t = home.wall.now_ms();
    const std::int64_t origin = t - 3'000;
    // Each feed's reports 2 s apart, the first 3 s after the quake's origin,
    // the second feed's a second after the first's.
    std::vector<Sent> sent;
    for (int q = 0; q < 2; ++q) {
      const Quake& quake = quakes[q];
      const std::vector<Feed>& feeds = q == 0 ? c.first : c.second;
      for (std::size_t f = 0; f < feeds.size(); ++f) {
        for (std::uint32_t n = 1; n <= 3; ++n) {
          EewReport r = provincial(feeds[f] == Own ? "cea-pr:四川" : "wolfx-cea-pr:四川",
                                   feeds[f] == Own ? std::to_string(quake.own_id + n - 1)
                                                   : fmt::format(fmt::runtime(quake.wolfx_id), n),
                                   n, quake.lat, quake.lon, origin + quake.origin_after_ms);
          if (feeds[f] == Own) r.agency_event_id = "202512141040.0001";
          r.place = quake.place;
          r.magnitude = quake.magnitude;
          r.intensity_text = "Ⅵ";
          r.level = 6;
          r.is_warning = false;
          sent.push_back({quake.origin_after_ms + 2'000LL * (n - 1) + 1'000LL * static_cast<std::int64_t>(f), r});
        }
      }
    }
    std::ranges::stable_sort(sent, {}, &Sent::at_ms);
    const auto arrival = [&](const Quake& q) {
      const double km = tesk_util::haversine_km(q.lon, q.lat, kChengduLon, kChengduLat);
      return origin + q.origin_after_ms + static_cast<std::int64_t>(std::llround(km / 5.0 * 1000.0));
    };
    const std::int64_t second_from = t + quakes[1].origin_after_ms;
    const std::int64_t second_arrival = arrival(quakes[1]);
    ASSERT_GT(arrival(quakes[0]), t + 2'000);
    ASSERT_LT(arrival(quakes[0]), second_from);
    std::size_t next = 0;
    std::optional<std::string> wrong;
    while (home.wall.now_ms() < second_arrival + 3'000) {
      while (next < sent.size() && t + sent[next].at_ms <= home.wall.now_ms()) home.send(sent[next++].report);
      const std::int64_t now = home.wall.now_ms();
      home.step();
      const auto& snap = home.app->snapshot();
      if (wrong) continue;
      const std::string at = fmt::format("{} ms in", now - t);
      if (snap.eews.size() != (now < second_from ? 1u : 2u)) wrong = fmt::format("{}: {} quakes stored", at, snap.eews.size());
      for (std::size_t q = 0; q < (now < second_from ? 1u : 2u); ++q) {
        if (std::ranges::find(snap.eews, quakes[q].place, &EewReport::place) == snap.eews.end()) {
          wrong = fmt::format("{}: no card of {}", at, quakes[q].place);
        }
      }
      if (now >= second_from && now < second_arrival && snap.countdown_secs != seconds_left(second_arrival, now)) {
        wrong = fmt::format("{}: the countdown read {} instead of {}", at,
                            snap.countdown_secs ? std::to_string(*snap.countdown_secs) : "nothing",
                            seconds_left(second_arrival, now));
      }
      if (now >= second_from && (home.header_ids().size() != 2 || home.row_ids().size() != 2)) {
        wrong = fmt::format("{}: {} cards and {} rows", at, home.header_ids().size(), home.row_ids().size());
      }
    }
    EXPECT_FALSE(wrong) << *wrong;
    for (const Quake& q : quakes) {
      const bool said = std::any_of(home.spoken.begin(), home.spoken.end(), [&](const std::string& text) {
        return text.find(q.place) != std::string::npos && text.find("第1报") != std::string::npos;
      });
      EXPECT_TRUE(said) << q.place << "'s first report was never said: " << fmt::format("{}", fmt::join(home.spoken, " / "));
    }
    const std::vector<int> numbers = spoken_numbers(home.played);
    EXPECT_EQ(std::ranges::count(numbers, 0), 2) << fmt::format("{}", fmt::join(numbers, " "));
    ASSERT_FALSE(numbers.empty());
    EXPECT_EQ(numbers.back(), 0);
  }
}

// [SECTION] one quake through two feeds of one agency

// Sends each report at its time (ms after now) and runs the frames until
// 3 s past `arrival`: every frame one stored quake, one card, one row, at
// most one marker; at the end one count down to one "0", each number once.
void play_as_one_quake(Tokyo& home, const std::vector<Sent>& sent, std::int64_t arrival) {
  const std::int64_t t = home.wall.now_ms();
  std::size_t next = 0;
  while (home.wall.now_ms() < arrival + 3'000) {
    while (next < sent.size() && t + sent[next].at_ms <= home.wall.now_ms()) home.send(sent[next++].report);
    home.step();
    const std::string at = fmt::format("{} ms in", home.wall.now_ms() - t);
    ASSERT_EQ(home.app->snapshot().eews.size(), 1u) << at;
    ASSERT_EQ(home.header_ids().size(), 1u) << at;
    ASSERT_EQ(home.row_ids().size(), 1u) << at;
    ASSERT_LE(home.markers(), 1u) << at;
  }
  const std::vector<int> numbers = spoken_numbers(home.played);
  ASSERT_FALSE(numbers.empty()) << "nothing counted down";
  EXPECT_EQ(std::ranges::count(numbers, 0), 1);
  EXPECT_EQ(numbers.back(), 0);
  EXPECT_TRUE(std::ranges::adjacent_find(numbers, std::ranges::less_equal{}) == numbers.end())
      << "a number said twice or out of order";
}

// Home Chengdu, the straight tables. One quake at 四川雅安市芦山县 relayed
// by Wolfx and by the own service: each feed's report 1 puts the origin
// 12 s late and its report 2 corrects it; the second feed's report 1 comes
// a second after the first feed's report 2. Whatever the order, with or
// without the agency's number beside the own service's id: one card, one
// row, one marker, "第1报" spoken once, and one count down to one "0".
TEST(OneQuakeThroughTwoFeeds, IsOneCardSpokenOnceAndCountedDownToOneZero) {
  constexpr double kChengduLat = 30.66;
  constexpr double kChengduLon = 104.07;
  struct Feed {
    const char* name;
    std::string source;
    std::string id;      // "{}" for the report number where the feed writes one
    std::string number;  // the own service's `eventId`
  };
  struct Pair {
    const char* name;
    Feed wolfx, own;
  };
  const Pair pairs[] = {
      {"CENC, with eventId", {"Wolfx", "wolfx-cea", "202512141040.0001", ""},
       {"the own service", "cea", "8810{}", "202512141040.0001"}},
      {"CENC, without eventId", {"Wolfx", "wolfx-cea", "202512141040.0001", ""},
       {"the own service", "cea", "8810{}", ""}},
      // The network's number: Wolfx writes it to the second, the own
      // service to the minute.
      {"Sichuan, with eventId", {"Wolfx", "wolfx-cea-pr:四川", "20251214104003.0001_{}", ""},
       {"the own service", "cea-pr:四川", "8810{}", "202512141040.0001"}},
      {"Sichuan, without eventId", {"Wolfx", "wolfx-cea-pr:四川", "20251214104003.0001_{}", ""},
       {"the own service", "cea-pr:四川", "8810{}", ""}},
  };
  for (const Pair& p : pairs) {
    for (const bool wolfx_first : {true, false}) {
      const Feed& first = wolfx_first ? p.wolfx : p.own;
      const Feed& second = wolfx_first ? p.own : p.wolfx;
      SCOPED_TRACE(fmt::format("{}, {} first", p.name, first.name));
      Tokyo home(testing::straight_travel_engine(), kChengduLat, kChengduLon);
      const std::int64_t t = home.wall.now_ms();
      const std::int64_t origin = t - 3'000;
      const auto report = [&](const Feed& f, std::uint32_t n) {
        EewReport r = cenc(fmt::format(fmt::runtime(f.id), n), "四川雅安市芦山县", 30.28, 102.96, n == 1 ? 5.0 : 5.1,
                           n == 1 ? origin + 12'000 : origin, n);
        r.source = f.source;
        r.agency_event_id = f.number;
        return r;
      };
      const std::vector<Sent> sent = {
          {0, report(first, 1)}, {2'000, report(first, 2)}, {3'000, report(second, 1)}, {5'000, report(second, 2)}};
      const double km = tesk_util::haversine_km(102.96, 30.28, kChengduLon, kChengduLat);
      const std::int64_t arrival = origin + static_cast<std::int64_t>(std::llround(km / 5.0 * 1000.0));
      play_as_one_quake(home, sent, arrival);
      EXPECT_EQ(std::ranges::count_if(home.spoken,
                                      [](const std::string& text) { return text.find("第1报") != std::string::npos; }),
                1);
    }
  }
}

// Home Tokyo, GlobalQuake's revisions without an id off Fukushima, some
// 250 km away: revision 3 moves the origin 15 s earlier, and the epicentre
// with it or not. One card and row throughout, the camera on the latest
// revision, and the count never starts again.
TEST(OneQuakeThroughTwoFeeds, ARevisionMovingItsOriginEarlierIsOneCardAndOneCount) {
  struct Move {
    const char* name;
    double lat, lon;  // of revision 3
  };
  // 0.6° of longitude at 37.3°N is some 53 km.
  const Move moves[] = {{"the epicentre kept", 37.3, 141.6}, {"the epicentre 53 km east", 37.3, 142.2}};
  for (const Move& m : moves) {
    SCOPED_TRACE(m.name);
    Tokyo home(testing::straight_travel_engine());
    const std::int64_t t = home.wall.now_ms();
    const auto revision = [&](std::uint32_t n, std::int64_t origin_ms, double lat, double lon) {
      EewReport r = jma(fmt::format("anon:{}:{:.3f}:{:.3f}", origin_ms, lat, lon), "福島県沖", lat, lon, 6.2,
                        origin_ms, n);
      r.source = "gq";
      r.intensity_kind = tesk_core::IntensityKind::Cn;
      r.intensity_text = "Ⅶ";
      r.level = 7;
      return r;
    };
    const std::vector<Sent> sent = {{0, revision(1, t - 2'000, 37.3, 141.6)},
                                    {2'000, revision(2, t - 1'000, 37.3, 141.6)},
                                    {4'000, revision(3, t - 16'000, m.lat, m.lon)}};
    ASSERT_NEAR(tesk_util::haversine_km(141.6, 37.3, m.lon, m.lat), m.lon == 141.6 ? 0.0 : 53.0, 1.0);
    play_as_one_quake(home, sent, arrival_in_tokyo(sent.back().report));
    EXPECT_EQ(home.app->snapshot().eews.front().serial, 3u);
    EXPECT_EQ(home.followed_id(), sent.back().report.event_id);
  }
}

// [SECTION] a pruned quake's memories

// The frame's prune takes what was spoken of a quake with the quake, with
// no later warning needed: two JMA quakes spoken, then fifteen days on the
// older one leaves the list, and its memory with it.
TEST(APrunedQuake, LeavesNoSpeechMemory) {
  Tokyo home(testing::straight_travel_engine());
  const std::int64_t t = home.wall.now_ms();
  home.send(jma("20251214023930", "青森県東方沖", 41.0, 142.5, 7.2, t - 30'000, 1));
  home.send(jma("20251214023950", "岩手県内陸北部", 39.9, 141.1, 5.5, t - 10'000, 1));
  home.step();
  ASSERT_EQ(home.app->snapshot().eews.size(), 2u);
  ASSERT_EQ(home.app->intake_memory().spoken_texts.size(), 2u);
  home.wall.advance_ms(15LL * 86'400'000);
  home.step();
  home.step();
  ASSERT_EQ(home.app->snapshot().eews.size(), 1u);
  const tesk_core::EventRef kept = home.app->snapshot().eews.front().event_ref;
  EXPECT_EQ(home.app->intake_memory().spoken_texts.size(), 1u);
  EXPECT_TRUE(home.app->intake_memory().spoken_texts.contains(kept));
  EXPECT_EQ(home.app->intake_memory().spoken_reports.size(), 1u);
  EXPECT_TRUE(home.app->intake_memory().spoken_reports.contains(kept));
}

}  // namespace
}  // namespace quorvel::warning_identity_test
