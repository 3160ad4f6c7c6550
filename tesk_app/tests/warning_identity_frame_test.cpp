// Frames of the application object with warnings that come close together:
// a new quake under a new number beside an earlier one, one quake under two
// feeds' numberings, reports sent again, and warnings too old to be live.
// What is heard must be what is shown and counted down. No window: a
// headless toolkit, the test's own event channel, wall clock and recording
// audio output.
#include "tesk_app/tesk_app.hpp"

#include "support/headless_window.hpp"
#include "support/recording_output.hpp"
#include "support/travel_engines.hpp"
#include "tesk_audio/catalog.hpp"
#include "tesk_audio/router.hpp"
#include "tesk_core/eew_list.hpp"
#include "tesk_net/bus.hpp"
#include "tesk_ui/event_header.hpp"
#include "tesk_util/geo.hpp"

#include <fmt/format.h>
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

constexpr double kTokyoLat = 35.68;
constexpr double kTokyoLon = 139.76;
constexpr std::chrono::milliseconds kStep{100};
constexpr std::int64_t kStartMs = 1'765'680'000'000;  // 2025-12-14 02:40 UTC


// The window's program in Tokyo, past its splash, fed through the test's
// channel, with speech on and every sound and spoken text recorded.
class Tokyo {
 public:
  explicit Tokyo(tesk_travel::TravelEngine travel) : travel_(travel), imgui_(ImGui::CreateContext()) {
    quorvel::testing::set_up_headless_window(ctx_);

    StartupState s;
    s.resource_root = "/nowhere";
    s.start_instant = std::chrono::steady_clock::now();
    s.snapshot = tesk_core::AppSnapshot::empty(wall);
    auto [sender, rx] = tesk_net::bus::channel();
    tx_ = std::move(sender);
    s.hub.emplace(std::vector<tesk_net::TaskHandle>{}, std::move(rx));
    s.hub_wanted = true;
    s.travel = std::move(travel);
    s.home_lat = kTokyoLat;
    s.home_lon = kTokyoLon;
    s.home_known = true;
    s.config.audio.tts_enabled = true;
    const std::filesystem::path sound = std::filesystem::path(TESK_BUILD_RESOURCE_ROOT) / "media" / "sound";
    auto catalog = tesk_audio::catalog::SoundCatalog::load(sound / "catalog.json");
    EXPECT_TRUE(catalog.has_value());
    if (catalog) {
      s.audio.emplace(std::move(*catalog), tesk_audio::router::Router(sound, "kova", "countdown"),
                      std::make_unique<testing::RecordingOutput>(&played), false, 0.8F, 1.0F);
    }
    t0_ = s.start_instant;
    app = std::make_unique<TeskApp>(
        std::move(s), t0_, [this](std::string text) { spoken.push_back(std::move(text)); }, wall);
    frame_at(0ms);
    frame_at(5000ms);
    frame_at(5600ms);
    EXPECT_TRUE(app->splash().done());
    since_ = 6000ms;
  }
  ~Tokyo() {
    app.reset();
    ImGui::DestroyContext(imgui_);
  }
  Tokyo(const Tokyo&) = delete;
  Tokyo& operator=(const Tokyo&) = delete;

  void send(const EewReport& r) { ASSERT_TRUE(tx_.send(tesk_net::bus::NetEvent::Eew{r})); }
  void send(const tesk_core::EqRecord& r) { ASSERT_TRUE(tx_.send(tesk_net::bus::NetEvent::Record{r})); }

  // One frame, then wall and monotonic time move on by one step.
  void step() {
    frame_at(since_);
    wall.advance_ms(kStep.count());
    since_ += kStep;
  }

  // The warnings the event header shows now, one card each.
  std::vector<std::string> header_ids() const {
    std::vector<std::string> out;
    for (const EewReport* r : tesk_ui::header_live_eews(app->snapshot(), &travel_, wall.now_ms(), wall)) {
      out.push_back(r->event_id);
    }
    return out;
  }

  tesk_util::ManualClock wall{kStartMs};
  std::vector<std::string> played;
  std::vector<std::string> spoken;
  std::unique_ptr<TeskApp> app;

 private:
  void frame_at(std::chrono::milliseconds since_start) {
    ImGui::NewFrame();
    ctx_.begin_frame(t0_ + since_start);
    app->update(ctx_);
    ImGui::Render();
  }

  tesk_travel::TravelEngine travel_;
  ImGuiContext* imgui_;
  tesk_ui::Context ctx_;
  tesk_net::bus::EventSender tx_;
  std::chrono::steady_clock::time_point t0_;
  std::chrono::milliseconds since_{0};
};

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

std::vector<int> spoken_numbers(const std::vector<std::string>& played) {
  std::vector<int> out;
  for (const auto& p : played) {
    int n = 0;
    if (std::sscanf(p.c_str(), "countdown/%ds.ogg", &n) == 1) out.push_back(n);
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
  ASSERT_TRUE(snap.focused);
  EXPECT_EQ(snap.focused->event_id, c.focused);
  EXPECT_EQ(snap.focus_kind, tesk_core::ListKind::Eew);
  ASSERT_TRUE(home.app->follow().followed_event());
  EXPECT_EQ(home.app->follow().followed_event()->event_id, c.focused);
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
  ASSERT_EQ(home.app->snapshot().focus_kind, tesk_core::ListKind::Record);

  const EewReport old = ten_minutes_old(home.wall.now_ms());
  home.send(old);
  for (int i = 0; i < 120; ++i) {
    home.step();
    const auto& snap = home.app->snapshot();
    ASSERT_EQ(snap.focus_kind, tesk_core::ListKind::Record) << i * kStep.count() << " ms after it came";
    ASSERT_TRUE(snap.focused);
    ASSERT_NE(snap.focused->event_id, old.event_id);
    ASSERT_FALSE(flying_to(*home.app, old));
    ASSERT_FALSE(snap.countdown_secs) << "a countdown for " << snap.focused->event_id;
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
    ASSERT_TRUE(snap.focused);
    ASSERT_EQ(snap.focused->event_id, live.event_id) << i * kStep.count() << " ms after it came";
    ASSERT_FALSE(flying_to(*home.app, old)) << i * kStep.count() << " ms after it came";
    ASSERT_EQ(home.header_ids(), std::vector<std::string>{live.event_id});
  }
  EXPECT_EQ(home.app->follow().followed_event()->event_id, live.event_id);
  EXPECT_EQ(event_cues(home.played), (std::vector<std::string>{"issue", "warn"}));
}

}  // namespace
}  // namespace quorvel::warning_identity_test
