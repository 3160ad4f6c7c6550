// Frames of the application object choosing the quake counted at home with
// the real countdown: one quake from several agencies, two quakes close
// together, a quake counted beside warnings that are over at home or far
// away. What is counted is what the map, the highlighted card and the HUD
// show. No window: a headless toolkit, the test's own event channel, wall
// clock and recording audio output, the straight travel tables (S at 5 km/s).
#include "support/home_frames.hpp"
#include "support/travel_engines.hpp"
#include "tesk_util/geo.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::counted_quake_test {
namespace {

using tesk_core::EewReport;
using testing::HomeFrames;
using testing::kStep;

constexpr double kTaipeiLat = 25.04;
constexpr double kTaipeiLon = 121.56;
constexpr double kKanazawaLat = 36.56;
constexpr double kKanazawaLon = 136.65;
constexpr double kChengduLat = 30.66;
constexpr double kChengduLon = 104.07;

// A report of `source` on its agency's intensity scale, at the surface.
EewReport report(std::string source, std::string id, double lat, double lon, double magnitude, std::int64_t origin_ms,
                 bool warning = true, std::uint32_t serial = 1) {
  EewReport r;
  const bool jma = source.starts_with("wolfx-jma");
  r.source = std::move(source);
  r.event_id = std::move(id);
  r.serial = serial;
  r.place = "—";
  r.magnitude = magnitude;
  r.lat = lat;
  r.lon = lon;
  r.origin_ms = origin_ms;
  r.intensity_kind = jma ? tesk_core::IntensityKind::Jma : tesk_core::IntensityKind::Cn;
  r.intensity_text = jma ? "5弱" : "Ⅶ";
  r.level = jma ? 5 : 7;
  r.is_warning = warning;
  return r;
}

// When `r`'s S wave reaches (lat, lon), rounded up to the millisecond.
std::int64_t arrival(const EewReport& r, double lat, double lon) {
  return r.origin_ms + static_cast<std::int64_t>(std::ceil(tesk_util::haversine_km(r.lon, r.lat, lon, lat) / 5.0 * 1000.0));
}

// A report the feeds deliver `at_ms` after the run starts.
struct Sent {
  std::int64_t at_ms;
  EewReport report;
};

// One frame: the count and the report it reads, the header's report, the
// event the camera follows and where a flight started in this frame goes,
// and the numbers said.
struct Frame {
  std::int64_t wall_ms = 0;
  std::optional<std::int32_t> secs;
  std::string counted;
  tesk_core::IntensityKind kind = tesk_core::IntensityKind::Cn;
  std::string focused;
  std::string followed;
  std::optional<std::array<double, 2>> flight;
  std::vector<int> said;
  // The live quakes as the count grouped them, by their reports' ids
  // (sorted, each quake's too).
  std::vector<std::vector<std::string>> quakes;
};

bool near(const std::optional<std::array<double, 2>>& at, const EewReport& r) {
  return at && std::fabs((*at)[0] - r.lon) < 1.0 && std::fabs((*at)[1] - r.lat) < 1.0;
}

// Frames 100 ms apart from now until `until_ms` after now, each report sent
// before the first frame at or after its time.
std::vector<Frame> play(HomeFrames& home, std::vector<Sent> sent, std::int64_t until_ms) {
  std::ranges::stable_sort(sent, {}, &Sent::at_ms);
  const std::int64_t t = home.wall.now_ms();
  std::size_t next = 0;
  std::vector<Frame> frames;
  // A flight started before these frames is not one of theirs.
  std::optional<tesk_map::MonoTime> last_flight;
  if (const auto& flight = home.app->map().flight) last_flight = flight->start;
  while (home.wall.now_ms() < t + until_ms) {
    while (next < sent.size() && t + sent[next].at_ms <= home.wall.now_ms()) home.send(sent[next++].report);
    Frame f;
    f.wall_ms = home.wall.now_ms();
    const std::size_t played = home.played.size();
    home.step();
    const auto& snap = home.app->snapshot();
    f.secs = snap.countdown_secs;
    if (snap.countdown_secs && snap.countdown_report) {
      f.counted = snap.countdown_report->event_id;
      f.kind = snap.local_intensity_kind;
    }
    f.focused = snap.focused() ? snap.focused()->event_id : "";
    f.followed = home.followed_id();
    if (const auto& flight = home.app->map().flight; flight && flight->start != last_flight) {
      f.flight = std::array{flight->to_lon, flight->to_lat};
      last_flight = flight->start;
    }
    for (const auto& quake : snap.live_quakes()) {
      std::vector<std::string> ids;
      for (const tesk_core::EventRef ref : quake) {
        const auto it = std::ranges::find(snap.eews, ref, &EewReport::event_ref);
        ids.push_back(it == snap.eews.end() ? "?" : it->event_id);
      }
      std::ranges::sort(ids);
      f.quakes.push_back(std::move(ids));
    }
    std::ranges::sort(f.quakes);
    for (std::size_t i = played; i < home.played.size(); ++i) {
      int n = 0;
      if (std::sscanf(home.played[i].c_str(), "countdown/%ds.ogg", &n) == 1) f.said.push_back(n);
    }
    frames.push_back(std::move(f));
  }
  return frames;
}

std::vector<int> said(const std::vector<Frame>& frames) {
  std::vector<int> out;
  for (const Frame& f : frames) out.insert(out.end(), f.said.begin(), f.said.end());
  return out;
}

// The wall times at which "0" was said.
std::vector<std::int64_t> zeros(const std::vector<Frame>& frames) {
  std::vector<std::int64_t> out;
  for (const Frame& f : frames) {
    if (std::ranges::find(f.said, 0) != f.said.end()) out.push_back(f.wall_ms);
  }
  return out;
}

// What is wrong, frame by frame: reported once, by the number of frames and
// the first, so that a count gone wrong reads as one story, not a line a
// frame.
struct FrameFaults {
  std::vector<std::string> found;
  void operator()(bool wrong, const std::string& what) {
    if (wrong) found.push_back(what);
  }
  // Success where no frame was `what`; else how many were and the first.
  ::testing::AssertionResult none(std::string_view what) const {
    if (found.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << found.size() << " frames " << what << ", the first " << found.front();
  }
};

// The count shown never steps up between two "0"s.
void expect_never_steps_up(const std::vector<Frame>& frames) {
  std::optional<std::int32_t> before;
  FrameFaults up;
  for (const Frame& f : frames) {
    up(f.secs && before && *before > 0 && *f.secs > *before, fmt::format("at {}: {} after {}", f.wall_ms,
                                                                        f.secs.value_or(0), before.value_or(0)));
    before = f.secs;
  }
  EXPECT_TRUE(up.none("step the count up"));
}

// [SECTION] one quake from several agencies

// Home Taipei. CENC and CWA report a quake near Yonaguni about 100 km away,
// and JMA's forecast places it some 50 km farther out, in every order, a few
// seconds apart. Counted down to the earliest of CENC's and CWA's arrivals
// once both are in, never stepping up, "0" said once at that arrival.
TEST(CountedQuake, TaipeiCountsTheEarliestOfCencAndCwaWhateverJmaSends) {
  const std::int64_t o = testing::kStartMs - 3'000;
  const EewReport cenc = report("wolfx-cea", "cenc-1", 24.45, 122.40, 6.3, o + 1'000, false);
  const EewReport cwa = report("wolfx-cwa-eew", "1150101", 24.50, 122.32, 6.4, o);
  const EewReport jma = report("wolfx-jma-eew", "20251214023957", 24.12, 122.78, 6.6, o, false);
  const std::int64_t first = std::min(arrival(cenc, kTaipeiLat, kTaipeiLon), arrival(cwa, kTaipeiLat, kTaipeiLon));
  ASSERT_GT(arrival(jma, kTaipeiLat, kTaipeiLon), first + 8'000);
  std::array<const EewReport*, 3> order{&cenc, &cwa, &jma};
  std::ranges::sort(order);
  do {
    const std::string name = fmt::format("{}, {}, {}", order[0]->event_id, order[1]->event_id, order[2]->event_id);
    SCOPED_TRACE(name);
    HomeFrames home(testing::straight_travel_engine(), kTaipeiLat, kTaipeiLon);
    const std::vector<Sent> sent{{1'000, *order[0]}, {3'000, *order[1]}, {6'000, *order[2]}};
    const auto frames = play(home, sent, first - home.wall.now_ms() + 5'000);
    EXPECT_EQ(zeros(frames).size(), 1u) << fmt::format("{}", said(frames));
    ASSERT_FALSE(zeros(frames).empty());
    EXPECT_GE(zeros(frames).front(), first);
    EXPECT_LT(zeros(frames).front(), first + kStep.count()) << "\"0\" after the earliest arrival";
    expect_never_steps_up(frames);
    FrameFaults on_jma;
    for (const Frame& f : frames) {
      on_jma(f.wall_ms >= testing::kStartMs + 6'000 && f.wall_ms < first && f.counted == jma.event_id,
             fmt::format("{} ms after the origin", f.wall_ms - o));
    }
    EXPECT_TRUE(on_jma.none("show the HUD on JMA's forecast"));
  } while (std::ranges::next_permutation(order).found);
}

// Home Tokyo. JMA's warning 150 km north, GlobalQuake's solutions of the
// quake 14 km nearer and 20 km farther, before and after JMA's. GlobalQuake
// is counted only until JMA reports; the count never steps up and "0" comes
// with JMA's arrival, the HUD on JMA's scale from its report on.
TEST(CountedQuake, GlobalQuakeCountsOnlyUntilJmaReports) {
  const std::int64_t o = testing::kStartMs;
  const double north = 1.0 / (6371.0 * std::numbers::pi / 180.0);
  const auto at = [&](std::string source, std::string id, double km, std::int64_t origin, double m) {
    return report(std::move(source), std::move(id), testing::kTokyoLat + km * north, testing::kTokyoLon, m, origin);
  };
  const EewReport jma = at("wolfx-jma-eew", "20251214024000", 150, o, 6.5);
  const EewReport nearer = at("gq", "8f0c6a4e-1b2d-4c3e-9f10-2a3b4c5d6e7f", 136, o + 1'000, 6.1);
  EewReport farther = at("gq", "8f0c6a4e-1b2d-4c3e-9f10-2a3b4c5d6e7f", 170, o, 6.3);
  farther.serial = 2;
  const std::int64_t jma_arrival = arrival(jma, testing::kTokyoLat, testing::kTokyoLon);
  struct Case {
    const char* name;
    std::vector<Sent> sent;
    std::int64_t jma_at;
  };
  const std::vector<Case> cases = {
      {"JMA, then GlobalQuake nearer", {{1'000, jma}, {5'000, nearer}}, 1'000},
      {"GlobalQuake nearer, then JMA", {{2'000, nearer}, {5'000, jma}}, 5'000},
      {"GlobalQuake farther, then JMA", {{2'000, farther}, {5'000, jma}}, 5'000},
      {"GlobalQuake nearer, then JMA at its 3", {{2'000, nearer}, {25'500, jma}}, 25'500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HomeFrames home(testing::straight_travel_engine());
    const auto frames = play(home, c.sent, jma_arrival - o + 5'000);
    ASSERT_EQ(zeros(frames).size(), 1u) << fmt::format("{}", said(frames));
    EXPECT_GE(zeros(frames).front(), jma_arrival);
    EXPECT_LT(zeros(frames).front(), jma_arrival + kStep.count());
    expect_never_steps_up(frames);
    FrameFaults not_jma;
    for (const Frame& f : frames) {
      not_jma(f.wall_ms >= o + c.jma_at + kStep.count() && f.secs &&
                  (f.counted != jma.event_id || f.kind != tesk_core::IntensityKind::Jma),
              fmt::format("{} ms after the origin, counting {}", f.wall_ms - o, f.counted));
    }
    EXPECT_TRUE(not_jma.none("count another than JMA's report after it"));
  }
}

// Home Taipei. CENC's solution is counted (CWA places the quake 10 km
// farther out, its wave 2 s later); CENC cancels in the middle of a second.
// CWA's solution carries the same count to "0", never stepping up, every
// number said once.
TEST(CountedQuake, TheOtherAgencyCarriesTheCountWhenTheCountedOneCancels) {
  const std::int64_t o = testing::kStartMs - 2'000;
  const EewReport cenc = report("wolfx-cea", "cenc-2", 24.40, 122.60, 6.5, o);
  const EewReport cwa = report("wolfx-cwa-eew", "1150102", 24.33, 122.66, 6.5, o);
  EewReport cancel = cenc;
  cancel.serial = 2;
  cancel.is_cancel = true;
  const std::int64_t cwa_arrival = arrival(cwa, kTaipeiLat, kTaipeiLon);
  ASSERT_GT(cwa_arrival, arrival(cenc, kTaipeiLat, kTaipeiLon) + 1'500);
  HomeFrames home(testing::straight_travel_engine(), kTaipeiLat, kTaipeiLon);
  const auto frames = play(home, {{0, cenc}, {500, cwa}, {8'300, cancel}}, cwa_arrival - testing::kStartMs + 3'000);
  const std::vector<int> numbers = said(frames);
  ASSERT_EQ(zeros(frames).size(), 1u) << fmt::format("{}", numbers);
  EXPECT_GE(zeros(frames).front(), cwa_arrival);
  EXPECT_LT(zeros(frames).front(), cwa_arrival + kStep.count());
  expect_never_steps_up(frames);
  EXPECT_TRUE(std::ranges::adjacent_find(numbers, std::ranges::less_equal{}) == numbers.end()) << fmt::format("{}", numbers);
  for (std::size_t i = 1; i < numbers.size(); ++i) {
    if (numbers[i - 1] <= 10) {
      EXPECT_EQ(numbers[i], numbers[i - 1] - 1) << fmt::format("{}", numbers);
    }
  }
}

// Home Tokyo. GlobalQuake's M4.5 solution 150 km north, and JMA's report of
// the same quake that gives no arrival at home: a forecast 250 km north
// whose M2.0 wave does not reach that far, or a warning on an assumed
// epicentre. GlobalQuake's solution is counted as if JMA had not reported
// the quake, through the turns of the two cards: every number said, one
// "0" at its arrival, the HUD on it throughout.
TEST(CountedQuake, GlobalQuakeCountsWhereNoWarningAgencysSolutionGivesAnArrivalAtHome) {
  const std::int64_t o = testing::kStartMs - 1'000;
  const double north = 1.0 / (6371.0 * std::numbers::pi / 180.0);
  const EewReport gq = report("gq", "3c1d9e2a-7b4f-4e61-a0c5-1d2e3f405162", testing::kTokyoLat + 150 * north,
                              testing::kTokyoLon, 4.5, o);
  const EewReport beyond_reach = report("wolfx-jma-eew", "20251214023959", testing::kTokyoLat + 250 * north,
                                        testing::kTokyoLon, 2.0, o, false);
  EewReport assumed = report("wolfx-jma-eew", "20251214023959", testing::kTokyoLat + 140 * north,
                             testing::kTokyoLon, 7.0, o);
  assumed.is_assumption = true;
  const std::int64_t gq_arrival = arrival(gq, testing::kTokyoLat, testing::kTokyoLon);
  struct Case {
    const char* name;
    std::vector<Sent> sent;
  };
  const std::vector<Case> cases = {
      {"JMA's forecast beyond its reach 4 s after GlobalQuake", {{0, gq}, {4'000, beyond_reach}}},
      {"JMA's forecast beyond its reach before GlobalQuake", {{0, beyond_reach}, {500, gq}}},
      {"JMA's warning on an assumed epicentre 4 s after GlobalQuake", {{0, gq}, {4'000, assumed}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HomeFrames home(testing::straight_travel_engine());
    const auto frames = play(home, c.sent, gq_arrival - testing::kStartMs + 3'000);
    EXPECT_EQ(said(frames), (std::vector<int>{20, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
    ASSERT_EQ(zeros(frames).size(), 1u);
    EXPECT_GE(zeros(frames).front(), gq_arrival);
    EXPECT_LT(zeros(frames).front(), gq_arrival + kStep.count());
    for (const Frame& f : frames) {
      if (f.wall_ms < testing::kStartMs + 1'000 || f.wall_ms >= gq_arrival) continue;
      ASSERT_TRUE(f.secs) << "no count " << f.wall_ms - o << " ms after the origin";
      EXPECT_EQ(f.counted, gq.event_id) << f.wall_ms - o;
    }
  }
}

// Home Tokyo. JMA's forecast 30 km away is counted to "0"; 0.25 s later its
// revision moves the quake 27 km farther, its arrival 5.4 s later. The quake
// has arrived: no number after the "0", no new count; the header, the tab
// and the map the user then drags stay, and so does the hold after the "0".
TEST(CountedQuake, ARevisionInTheZeroSecondCountsNothingAgain) {
  const std::int64_t o = testing::kStartMs - 1'000;
  const double north = 1.0 / (6371.0 * std::numbers::pi / 180.0);
  const auto at = [&](double km, std::uint32_t serial) {
    return report("wolfx-jma-eew", "20251214023959", testing::kTokyoLat + km * north, testing::kTokyoLon, 4.8, o,
                  false, serial);
  };
  const EewReport first = at(30, 1);
  const EewReport moved = at(57, 2);
  const std::int64_t a = arrival(first, testing::kTokyoLat, testing::kTokyoLon);
  HomeFrames home(testing::straight_travel_engine());
  const auto counting = play(home, {{0, first}}, a - testing::kStartMs + 250);
  ASSERT_EQ(zeros(counting).size(), 1u) << fmt::format("{}", said(counting));
  ASSERT_TRUE(home.app->snapshot().home_quake());
  const std::uint64_t start = home.app->snapshot().home_quake()->start;
  home.app->map().user_moved = true;  // the user drags the map away
  const auto after = play(home, {{0, moved}}, 12'000);
  EXPECT_EQ(said(after), std::vector<int>{}) << "counted again after its \"0\"";
  FrameFaults wrong;
  for (const Frame& f : after) {
    const std::string at_ms = fmt::format("{} ms after the arrival", f.wall_ms - a);
    wrong(f.flight.has_value(), "a flight " + at_ms);
    wrong(f.focused != first.event_id, fmt::format("the header on {} {}", f.focused, at_ms));
    wrong(f.secs && *f.secs != 0, fmt::format("{} shown {}", f.secs.value_or(0), at_ms));
    if (f.wall_ms < a + 10'000) {
      wrong(!f.secs, "the 0:00 gone " + at_ms);
      wrong(f.followed != first.event_id, fmt::format("the map on {} {}", f.followed, at_ms));
    }
  }
  EXPECT_TRUE(wrong.none("wrong"));
  EXPECT_TRUE(home.app->map().user_moved) << "the map taken from the user";
  EXPECT_EQ(home.app->snapshot().focus_kind(), tesk_core::ListKind::Eew);
  EXPECT_FALSE(home.app->snapshot().home_quake() && home.app->snapshot().home_quake()->start != start)
      << "a new count started";
}

// [SECTION] two quakes close together

// Home Kanazawa. An M5.9 and, 13 s later, an M7.6 on the Noto peninsula,
// each reported by JMA, CENC and GlobalQuake (its solution of the M5.9
// after those of the M7.6). Each agency's solution joins
// its own quake: the M5.9 is counted to its arrival, then the M7.6 to its
// own; while each is counted the HUD reads a solution of it and the
// highlighted card is of it; one "0" each.
TEST(CountedQuake, InADoubletEachSolutionJoinsItsOwnQuake) {
  const std::int64_t o = testing::kStartMs - 3'000;
  const auto quake = [&](std::string tag, double lat, double lon, double m, std::int64_t origin) {
    return std::vector<EewReport>{
        report("wolfx-jma-eew", "jma-" + tag, lat, lon, m, origin),
        report("wolfx-cea", "cenc-" + tag, lat + 0.03, lon + 0.05, m - 0.2, origin + 1'000, false),
        report("gq", "gq-" + tag, lat - 0.08, lon - 0.1, m - 0.3, origin + 2'000),
    };
  };
  const auto first = quake("5.9", 37.50, 137.23, 5.9, o);
  const auto second = quake("7.6", 37.49, 137.27, 7.6, o + 13'000);
  std::vector<Sent> sent;
  for (std::size_t i = 0; i < 3; ++i) {
    sent.push_back({2'000 + 1'500 * static_cast<std::int64_t>(i), first[i]});
    sent.push_back({15'000 + 1'500 * static_cast<std::int64_t>(i), second[i]});
  }
  sent[4].at_ms = 20'000;  // GlobalQuake's first solution of the M5.9 comes late
  const auto arrival_of = [&](const std::vector<EewReport>& q) {
    return std::min(arrival(q[0], kKanazawaLat, kKanazawaLon), arrival(q[1], kKanazawaLat, kKanazawaLon));
  };
  const std::int64_t a1 = arrival_of(first);
  const std::int64_t a2 = arrival_of(second);
  ASSERT_GT(a2, a1 + 5'000);
  HomeFrames home(testing::straight_travel_engine(), kKanazawaLat, kKanazawaLon);
  const auto frames = play(home, sent, a2 - testing::kStartMs + 3'000);
  const auto of = [](const std::vector<EewReport>& q, const std::string& id) {
    return std::ranges::any_of(q, [&](const EewReport& r) { return r.event_id == id; });
  };
  FrameFaults other_quake;
  for (const Frame& f : frames) {
    if (!f.secs || f.wall_ms < testing::kStartMs + 2'000) continue;
    const auto& counted = f.wall_ms < a1 + 1'000 ? first : second;
    other_quake(!of(counted, f.counted) || !of(counted, f.focused),
                fmt::format("{} ms after the first origin, counting {} with {} highlighted", f.wall_ms - o, f.counted,
                            f.focused));
  }
  EXPECT_TRUE(other_quake.none("count or highlight the other quake"));
  // In every frame each solution is grouped with its own quake's, also while
  // GlobalQuake's solution of the M7.6 is in and that of the M5.9 is not:
  // then it fits the M5.9's solutions too, but the M7.6's better.
  const auto tag = [](const std::string& id) { return id.substr(id.find('-') + 1); };
  std::vector<std::string> mixed;
  for (const Frame& f : frames) {
    for (const auto& q : f.quakes) {
      if (!std::ranges::all_of(q, [&](const std::string& id) { return tag(id) == tag(q.front()); })) {
        mixed.push_back(fmt::format("{} at {} ms after the first origin", q, f.wall_ms - o));
      }
    }
  }
  EXPECT_TRUE(mixed.empty()) << mixed.size() << " frames group two quakes' solutions, the first " << mixed.front();
  const std::vector<std::vector<std::string>> joined = {{"cenc-5.9", "gq-5.9", "jma-5.9"},
                                                        {"cenc-7.6", "gq-7.6", "jma-7.6"}};
  EXPECT_EQ(frames.back().quakes, joined);
  const auto z = zeros(frames);
  ASSERT_EQ(z.size(), 2u) << fmt::format("{}", said(frames));
  EXPECT_LT(z[0] - a1, kStep.count());
  EXPECT_LT(z[1] - a2, kStep.count());
}

// Home Tokyo. Two quakes (two JMA events), 100 km north and 100 km west,
// their waves reaching home 1.5 s apart; 5 s in, the nearer's revision puts
// its arrival 3 s later than the other's, and 7 s in a second revision keeps
// it there. The count never steps up: the number shown waits for the other
// quake's count to come down to it, which then takes the count and the map
// once; each quake gets its "0".
TEST(CountedQuake, TwoQuakesWhoseArrivalsSwapOrderNeverCountUp) {
  const std::int64_t o = testing::kStartMs - 8'000;
  const double deg = 1.0 / (6371.0 * std::numbers::pi / 180.0);
  const double west = deg / std::cos(testing::kTokyoLat * std::numbers::pi / 180.0);
  EewReport a = report("wolfx-jma-eew", "20251214023952", testing::kTokyoLat + 100 * deg, testing::kTokyoLon, 6.0, o);
  const EewReport b = report("wolfx-jma-eew", "20251214023955", testing::kTokyoLat, testing::kTokyoLon - 100 * west,
                             6.0, o + 1'500);
  EewReport a_later = a;
  a_later.serial = 2;
  a_later.lat = testing::kTokyoLat + 122.5 * deg;  // 4.5 s later: 3 s after b
  EewReport a_later_still = a_later;
  a_later_still.serial = 3;
  a_later_still.lat = testing::kTokyoLat + 125 * deg;
  const std::int64_t a_first = arrival(a, testing::kTokyoLat, testing::kTokyoLon);
  const std::int64_t b_arrival = arrival(b, testing::kTokyoLat, testing::kTokyoLon);
  const std::int64_t a_last = arrival(a_later_still, testing::kTokyoLat, testing::kTokyoLon);
  ASSERT_LT(a_first, b_arrival);
  ASSERT_GT(a_last, b_arrival + 2'000);
  HomeFrames home(testing::straight_travel_engine());
  const auto frames =
      play(home, {{0, a}, {0, b}, {5'000, a_later}, {7'000, a_later_still}}, a_last - testing::kStartMs + 2'000);
  expect_never_steps_up(frames);
  std::vector<std::string> counted_in_turn;
  FrameFaults map_elsewhere;
  for (const Frame& f : frames) {
    if (f.secs && f.wall_ms < b_arrival && (counted_in_turn.empty() || counted_in_turn.back() != f.counted)) {
      counted_in_turn.push_back(f.counted);
    }
    map_elsewhere(f.secs && f.wall_ms < b_arrival && f.followed != f.counted,
                  fmt::format("{} ms in: the map on {}, counting {}", f.wall_ms - testing::kStartMs, f.followed,
                              f.counted));
  }
  EXPECT_TRUE(map_elsewhere.none("show on the map another quake than the one counted"));
  EXPECT_EQ(counted_in_turn, (std::vector<std::string>{a.event_id, b.event_id}));
  const auto z = zeros(frames);
  ASSERT_EQ(z.size(), 2u) << fmt::format("{}", said(frames));
  EXPECT_LT(z[0] - b_arrival, kStep.count());
  EXPECT_GE(z[0], b_arrival);
  EXPECT_LT(z[1] - a_last, kStep.count());
}

// Home Tokyo. Two quakes (two JMA events) whose waves reach home 0.5 s
// apart: a "0" for each, at its arrival.
TEST(CountedQuake, TwoArrivalsHalfASecondApartGetTwoZeros) {
  const std::int64_t o = testing::kStartMs - 8'000;
  const double deg = 1.0 / (6371.0 * std::numbers::pi / 180.0);
  const double west = deg / std::cos(testing::kTokyoLat * std::numbers::pi / 180.0);
  const EewReport a = report("wolfx-jma-eew", "20251214023952", testing::kTokyoLat + 100 * deg, testing::kTokyoLon, 6.0, o);
  const EewReport b =
      report("wolfx-jma-eew", "20251214023953", testing::kTokyoLat, testing::kTokyoLon - 100 * west, 6.0, o + 500);
  const std::int64_t a1 = arrival(a, testing::kTokyoLat, testing::kTokyoLon);
  const std::int64_t a2 = arrival(b, testing::kTokyoLat, testing::kTokyoLon);
  ASSERT_EQ(a2 - a1, 500);
  HomeFrames home(testing::straight_travel_engine());
  const auto frames = play(home, {{0, a}, {0, b}}, a2 - testing::kStartMs + 3'000);
  const auto z = zeros(frames);
  ASSERT_EQ(z.size(), 2u) << fmt::format("{}", said(frames));
  EXPECT_LT(z[0] - a1, kStep.count());
  EXPECT_LT(z[1] - a2, kStep.count());
  EXPECT_GE(z[1], a2);
}

// Home Tokyo. Forecast A is counted and cancelled, every solution of it,
// while it shows "2"; forecast B, another quake, is due 12 s after A. B is
// counted from its own time as a new count: every number it shows is its
// own, and the numbers said after the cancel are B's from 10 down to one "0".
TEST(CountedQuake, AfterTheCountedQuakeIsCancelledTheNextIsCountedFromItsOwnTime) {
  const std::int64_t o = testing::kStartMs - 2'000;
  const double deg = 1.0 / (6371.0 * std::numbers::pi / 180.0);
  const double west = deg / std::cos(testing::kTokyoLat * std::numbers::pi / 180.0);
  const EewReport a = report("wolfx-jma-eew", "20251214023958", testing::kTokyoLat + 60 * deg, testing::kTokyoLon, 5.5,
                             o, false);
  const EewReport b = report("wolfx-jma-eew", "20251214024003", testing::kTokyoLat, testing::kTokyoLon - 95 * west, 5.5,
                             o + 5'000, false);
  EewReport cancel = a;
  cancel.serial = 2;
  cancel.is_cancel = true;
  const std::int64_t a_arrival = arrival(a, testing::kTokyoLat, testing::kTokyoLon);
  const std::int64_t b_arrival = arrival(b, testing::kTokyoLat, testing::kTokyoLon);
  ASSERT_EQ(b_arrival - a_arrival, 12'000);
  // A shows "2" from 2 s before its arrival.
  const std::int64_t cancel_at = a_arrival - 1'500 - testing::kStartMs;
  HomeFrames home(testing::straight_travel_engine());
  const auto frames = play(home, {{0, a}, {1'000, b}, {cancel_at, cancel}}, b_arrival - testing::kStartMs + 2'000);
  const auto cancelled = std::ranges::find_if(frames, [&](const Frame& f) { return f.wall_ms >= testing::kStartMs + cancel_at; });
  ASSERT_NE(cancelled, frames.end());
  ASSERT_NE(cancelled, frames.begin());
  EXPECT_EQ(std::prev(cancelled)->secs, 2) << "A did not show 2 when cancelled";
  const double b_km = tesk_util::haversine_km(b.lon, b.lat, testing::kTokyoLon, testing::kTokyoLat);
  FrameFaults not_own;
  std::vector<int> said_after;
  for (auto f = cancelled; f != frames.end(); ++f) {
    said_after.insert(said_after.end(), f->said.begin(), f->said.end());
    if (f->wall_ms >= b_arrival) continue;
    const double remaining = b_km / 5.0 - static_cast<double>(f->wall_ms - b.origin_ms) / 1000.0;
    const auto own = static_cast<std::int32_t>(std::ceil(remaining));
    not_own(f->secs != own || f->counted != b.event_id,
            fmt::format("{} ms after the cancel: {} of {}, B's own {}", f->wall_ms - cancelled->wall_ms,
                        f->secs ? fmt::format("{}", *f->secs) : "no count", f->counted, own));
  }
  EXPECT_TRUE(not_own.none("do not count B from its own time"));
  EXPECT_EQ(said_after, (std::vector<int>{10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
  ASSERT_EQ(zeros(frames).size(), 1u) << fmt::format("{}", said(frames));
  EXPECT_GE(zeros(frames).front(), b_arrival);
  EXPECT_LT(zeros(frames).front(), b_arrival + kStep.count());
}

// Home Tokyo. Two quakes (two JMA events) whose waves reach home 0.4 s
// apart; five revisions of the nearer one swap their order, moving its
// arrival 0.8 s later and back. The count, the map and the header change
// quake at most once, and each quake's "0" is said at its arrival.
TEST(CountedQuake, RevisionsSwappingTwoArrivalsWithinASecondChangeTheCountedQuakeAtMostOnce) {
  const std::int64_t o = testing::kStartMs - 4'000;
  const double deg = 1.0 / (6371.0 * std::numbers::pi / 180.0);
  const double west = deg / std::cos(testing::kTokyoLat * std::numbers::pi / 180.0);
  const auto a_at = [&](double km, std::uint32_t serial) {
    return report("wolfx-jma-eew", "20251214023956", testing::kTokyoLat + km * deg, testing::kTokyoLon, 6.0, o, true,
                  serial);
  };
  const EewReport a = a_at(100, 1);
  const EewReport b = report("wolfx-jma-eew", "20251214023957", testing::kTokyoLat, testing::kTokyoLon - 100 * west,
                             6.0, o + 400);
  std::vector<Sent> sent{{0, a}, {0, b}};
  for (std::uint32_t i = 0; i < 5; ++i) {
    sent.push_back({1'500 + 1'500 * static_cast<std::int64_t>(i), a_at(i % 2 == 0 ? 104 : 100, i + 2)});
  }
  const EewReport& last = sent.back().report;
  const std::int64_t b_arrival = arrival(b, testing::kTokyoLat, testing::kTokyoLon);
  const std::int64_t a_arrival = arrival(last, testing::kTokyoLat, testing::kTokyoLon);
  ASSERT_NEAR(b_arrival - arrival(a, testing::kTokyoLat, testing::kTokyoLon), 400, 1);
  ASSERT_NEAR(a_arrival - b_arrival, 400, 1);
  ASSERT_LT(sent.back().at_ms + testing::kStartMs, b_arrival - 2'000);
  HomeFrames home(testing::straight_travel_engine());
  const auto frames = play(home, sent, a_arrival - testing::kStartMs + 3'000);
  std::vector<std::string> counted_in_turn;
  std::size_t flights = 0;
  for (const Frame& f : frames) {
    if (f.secs && !f.counted.empty() && (counted_in_turn.empty() || counted_in_turn.back() != f.counted)) {
      counted_in_turn.push_back(f.counted);
    }
    if (f.flight) ++flights;
  }
  EXPECT_LE(counted_in_turn.size(), 2u) << fmt::format("{}", counted_in_turn);
  EXPECT_LE(flights, 2u) << "the map flew to and fro";
  const auto z = zeros(frames);
  ASSERT_EQ(z.size(), 2u) << fmt::format("{}", said(frames));
  EXPECT_GE(z[0], b_arrival);
  EXPECT_LT(z[0], b_arrival + kStep.count());
  EXPECT_GE(z[1], a_arrival);
  EXPECT_LT(z[1], a_arrival + kStep.count());
}

// Home Tokyo. JMA's warning is counted and GlobalQuake's solution of the
// same quake joins it during the count, or comes first after the ten seconds
// that follow the "0". From then on the header, the HUD and the map stay on
// JMA's warning: the solution is that quake, never news, and the map never
// flies to it. With two far quakes live too (in Taiwan and Sichuan, not
// counted at home), the turns go on between them after the solution comes,
// never to the solution.
TEST(CountedQuake, ASolutionOfAWarnedQuakeIsThatQuakeAfterItsHoldWhenEverItJoins) {
  const std::int64_t o = testing::kStartMs - 2'000;
  const double deg = 1.0 / (6371.0 * std::numbers::pi / 180.0);
  const EewReport jma = report("wolfx-jma-eew", "20251214023958", testing::kTokyoLat + 100 * deg, testing::kTokyoLon,
                               6.5, o);
  // GlobalQuake's solutions are never warnings.
  const EewReport gq = report("gq", "9d2e4f60-3a1b-4c5d-8e7f-0a1b2c3d4e5f", testing::kTokyoLat + 108 * deg,
                              testing::kTokyoLon + 0.1, 6.2, o + 1'000, false);
  // Forecasts, which keep no focus from a later quake's solution.
  const EewReport taiwan = report("wolfx-cwa-eew", "1150104", 23.90, 121.60, 5.8, o, false);
  const EewReport sichuan = report("wolfx-cea", "202512141040.0003", 30.30, 103.00, 5.6, o - 4'000, false);
  const std::int64_t a = arrival(jma, testing::kTokyoLat, testing::kTokyoLon);
  const std::int64_t hold_ends = a + 10'000;
  const std::int64_t after_hold = hold_ends + 5'000 - testing::kStartMs;
  struct Case {
    const char* name;
    std::vector<Sent> sent;
    std::int64_t gq_at;
  };
  const std::vector<Case> cases = {
      {"joining during the count", {{0, jma}, {5'000, gq}}, 5'000},
      {"joining during the count, far quakes live too", {{0, jma}, {0, taiwan}, {0, sichuan}, {5'000, gq}}, 5'000},
      {"first after the hold", {{0, jma}, {after_hold, gq}}, after_hold},
      {"first after the hold, far quakes live too", {{0, jma}, {0, taiwan}, {0, sichuan}, {after_hold, gq}}, after_hold},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HomeFrames home(testing::straight_travel_engine());
    const auto frames = play(home, c.sent, hold_ends - testing::kStartMs + 40'000);
    ASSERT_EQ(zeros(frames).size(), 1u) << fmt::format("{}", said(frames));
    const bool far = c.sent.size() > 2;
    // The camera's stops once the solution is in, each stop once.
    std::vector<std::string> stops;
    FrameFaults wrong;
    for (const Frame& f : frames) {
      if (f.wall_ms < testing::kStartMs + c.gq_at + kStep.count()) continue;
      const std::string at = fmt::format("{} ms after the hold", f.wall_ms - hold_ends);
      wrong(f.focused == gq.event_id || f.followed == gq.event_id, "on GlobalQuake's solution " + at);
      wrong(f.secs && f.counted != jma.event_id, fmt::format("the HUD on {} {}", f.counted, at));
      wrong(f.secs && f.kind != tesk_core::IntensityKind::Jma, "the HUD on another scale " + at);
      wrong(f.wall_ms < hold_ends && (f.focused != jma.event_id || f.followed != jma.event_id),
            "left JMA's warning during its count or hold " + at);
      wrong(!far && (f.focused != jma.event_id || f.followed != jma.event_id || f.flight),
            "left JMA's warning " + at);
      if (f.wall_ms >= hold_ends && (stops.empty() || stops.back() != f.followed)) stops.push_back(f.followed);
    }
    EXPECT_TRUE(wrong.none("wrong"));
    if (far) {
      // Every ten seconds from the hold's end, never to the solution.
      EXPECT_GE(stops.size(), 3u) << "the turns stopped: " << fmt::format("{}", stops);
      for (const std::string& id : {taiwan.event_id, sichuan.event_id}) {
        EXPECT_NE(std::ranges::find(stops, id), stops.end()) << "never turned to " << id << ": " << fmt::format("{}", stops);
      }
    }
  }
}

// Home Tokyo. JMA's warning is counted; other agencies' cards of other
// quakes come before it in the list and one goes again (cancelled). The map flies to the quake
// counted when its count starts and not again until its "0".
TEST(CountedQuake, OtherCardsComingAndGoingFlyNowhereMidCount) {
  const std::int64_t o = testing::kStartMs - 2'000;
  const double deg = 1.0 / (6371.0 * std::numbers::pi / 180.0);
  const EewReport jma = report("wolfx-jma-eew", "20251214023958", testing::kTokyoLat + 120 * deg, testing::kTokyoLon, 6.5, o);
  // Earlier origins than JMA's: their cards come before its card in the list.
  const EewReport cwa = report("wolfx-cwa-eew", "1150103", 23.90, 121.60, 5.8, o - 3'000);
  const EewReport cenc = report("wolfx-cea", "202512141040.0002", 30.30, 103.00, 5.6, o - 5'000, false);
  EewReport cwa_update = cwa;
  cwa_update.serial = 2;
  cwa_update.is_cancel = true;
  const std::int64_t a = arrival(jma, testing::kTokyoLat, testing::kTokyoLon);
  HomeFrames home(testing::straight_travel_engine());
  const auto frames =
      play(home, {{0, jma}, {4'000, cwa}, {7'000, cenc}, {10'000, cwa_update}}, a - testing::kStartMs + 500);
  const auto start = std::ranges::find(frames, jma.event_id, &Frame::counted);
  ASSERT_NE(start, frames.end());
  EXPECT_TRUE(near(start->flight, jma));
  FrameFaults wrong;
  for (auto f = std::next(start); f != frames.end() && f->wall_ms < a; ++f) {
    wrong(f->flight.has_value(), fmt::format("a flight {} ms into the count", f->wall_ms - start->wall_ms));
    wrong(f->counted != jma.event_id,
          fmt::format("{} counted {} ms into the count", f->counted, f->wall_ms - start->wall_ms));
  }
  EXPECT_TRUE(wrong.none("wrong"));
}

// [SECTION] the map on the quake counted

// Runs `sent` and checks the frame in which the count of `counted` starts:
// its report is in the header, highlighted, and the map flies to it.
void expect_on_the_map_when_its_count_starts(HomeFrames& home, const std::vector<Sent>& sent, const EewReport& counted,
                                             std::int64_t until_ms) {
  const auto frames = play(home, sent, until_ms);
  const auto start = std::ranges::find(frames, counted.event_id, &Frame::counted);
  ASSERT_NE(start, frames.end()) << "never counted";
  EXPECT_EQ(start->focused, counted.event_id);
  EXPECT_TRUE(near(start->flight, counted)) << "no flight to it in the frame its count starts";
  for (auto f = start; f != frames.end() && f->counted == counted.event_id; ++f) {
    ASSERT_EQ(f->focused, counted.event_id) << f->wall_ms - start->wall_ms << " ms into its count";
    ASSERT_EQ(f->followed, counted.event_id) << f->wall_ms - start->wall_ms << " ms into its count";
  }
}

// Home Kanazawa. The M7.6's final warning is 90 s old, its wave long past
// home; an M5.0 aftershock's forecast is counted from 20 s.
TEST(CountedQuake, AnAftershockAfterAFinalMainshockWarningTakesTheMap) {
  const std::int64_t t = testing::kStartMs;
  EewReport mainshock = report("wolfx-jma-eew", "20240101161010", 37.49, 137.27, 7.6, t - 90'000, true, 12);
  mainshock.is_final = true;
  const EewReport aftershock = report("wolfx-jma-eew", "20240101161140", 37.30, 137.00, 5.0, t - 5'000, false);
  HomeFrames home(testing::straight_travel_engine(), kKanazawaLat, kKanazawaLon);
  play(home, {{0, mainshock}}, 3'000);
  expect_on_the_map_when_its_count_starts(home, {{0, aftershock}}, aftershock, 25'000);
}

// Home Chengdu. A JMA warning off Miyagi, not counted at home; then CENC's
// report of an M5.8 in Sichuan, counted from 17 s.
TEST(CountedQuake, ASichuanQuakeTakesTheMapFromAFarWarning) {
  const std::int64_t t = testing::kStartMs;
  const EewReport miyagi = report("wolfx-jma-eew", "20251214023930", 38.30, 142.40, 7.2, t - 20'000);
  const EewReport sichuan = report("wolfx-cea", "202512141040.0001", 30.30, 103.00, 5.8, t - 4'000, false);
  HomeFrames home(testing::straight_travel_engine(), kChengduLat, kChengduLon);
  play(home, {{0, miyagi}}, 3'000);
  expect_on_the_map_when_its_count_starts(home, {{0, sichuan}}, sichuan, 20'000);
}

// Home Tokyo. A Fukushima 5強 warning is counted; a Niigata forecast whose
// wave reaches home first takes the count, the map and the highlight; at
// its "0" the warning's count starts again at once, with the map.
TEST(CountedQuake, TheMapPassesOverWithTheCount) {
  const std::int64_t o = testing::kStartMs - 2'000;
  const EewReport fukushima = report("wolfx-jma-eew", "20251214023958", 37.70, 142.00, 7.0, o);
  const EewReport niigata = report("wolfx-jma-eew", "20251214024003", 37.30, 138.80, 5.5, o + 5'000, false);
  const std::int64_t a1 = arrival(niigata, testing::kTokyoLat, testing::kTokyoLon);
  const std::int64_t a2 = arrival(fukushima, testing::kTokyoLat, testing::kTokyoLon);
  ASSERT_GT(a2, a1 + 10'000);
  HomeFrames home(testing::straight_travel_engine());
  const auto frames = play(home, {{0, fukushima}, {6'000, niigata}}, a2 - testing::kStartMs + 3'000);
  const auto niigata_start = std::ranges::find(frames, niigata.event_id, &Frame::counted);
  ASSERT_NE(niigata_start, frames.end()) << "Niigata never counted";
  EXPECT_EQ(niigata_start->focused, niigata.event_id);
  EXPECT_TRUE(near(niigata_start->flight, niigata)) << "no flight to Niigata when its count starts";
  const auto again = std::ranges::find(niigata_start, frames.end(), fukushima.event_id, &Frame::counted);
  ASSERT_NE(again, frames.end()) << "Fukushima not counted after Niigata's 0";
  EXPECT_LT(again->wall_ms, a1 + 1'000 + kStep.count());
  EXPECT_TRUE(near(again->flight, fukushima)) << "no flight back when its count starts again";
  FrameFaults elsewhere;
  for (const Frame& f : frames) {
    elsewhere(f.secs && !f.counted.empty() && (f.focused != f.counted || f.followed != f.counted),
              fmt::format("{} ms after Fukushima's origin: counting {}, {} highlighted, the map on {}", f.wall_ms - o,
                          f.counted, f.focused, f.followed));
  }
  EXPECT_TRUE(elsewhere.none("highlight or show another quake than the one counted"));
  const auto z = zeros(frames);
  ASSERT_EQ(z.size(), 2u) << fmt::format("{}", said(frames));
}

// [SECTION] quakes over at home

// Home Kanazawa. GlobalQuake's solution of a foreshock, nearly 5 minutes
// old, and JMA's final mainshock warning, their waves long past home, beside
// a far live quake in Sichuan: the turns never take the map to the
// foreshock.
TEST(CountedQuake, TheTurnsSkipAQuakeWhoseWavePassedHomeLongAgo) {
  const std::int64_t t = testing::kStartMs;
  const EewReport foreshock = report("gq", "5b7e0c1a-2d3f-4a5b-8c6d-7e8f9a0b1c2d", 37.50, 137.20, 6.2, t - 290'000);
  EewReport mainshock = report("wolfx-jma-eew", "20240101161010", 37.49, 137.27, 7.6, t - 60'000, true, 12);
  mainshock.is_final = true;
  const EewReport sichuan = report("wolfx-cea", "202512141040.0001", 30.30, 103.00, 5.0, t - 20'000, false);
  HomeFrames home(testing::straight_travel_engine(), kKanazawaLat, kKanazawaLon);
  const auto frames = play(home, {{0, foreshock}, {0, mainshock}, {0, sichuan}}, 45'000);
  for (const Frame& f : frames) {
    ASSERT_FALSE(near(f.flight, foreshock)) << "flew to the foreshock at " << f.wall_ms - t;
    ASSERT_NE(f.followed, foreshock.event_id) << f.wall_ms - t;
  }
}

}  // namespace
}  // namespace quorvel::counted_quake_test
