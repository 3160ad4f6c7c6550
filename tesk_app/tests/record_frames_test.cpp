// P2PQuake's history as the program polls it, frame by frame: two quakes of
// one minute felt most in 石川県 and a third known only by its flash, the
// history newest first every 1.5 s, a gap in the polls after which one
// answer brings the minute's flashes and a located report at once, and a
// restart. Each quake keeps one row; each is said with its own intensity
// and time, once; no flash is said again; a restart says nothing.

#include <gtest/gtest.h>
#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tesk_app/intake.hpp"
#include "tesk_core/estimate.hpp"
#include "tesk_core/state.hpp"
#include "tesk_core/tts.hpp"
#include "tesk_net/adapter/p2pquake.hpp"
#include "tesk_net/bus.hpp"
#include "tesk_util/clock.hpp"

namespace quorvel {
namespace record_frames {
namespace {

using tesk_core::EqRecord;
using tesk_net::bus::NetEvent;

constexpr std::int64_t k1600Jst = 1'704'092'400'000;  // 2024-01-01 16:00 in Japan
constexpr std::int64_t jst(int m, int s, int ms = 0) { return k1600Jst + (m * 60 + s) * 1000LL + ms; }

struct Item {
  std::int64_t received_ms;  // when P2PQuake listed it
  std::string json;
};

std::string clock_text(std::int64_t ms, bool with_ms) {
  const std::int64_t in_hour = ms - k1600Jst;
  const auto m = in_hour / 60'000;
  const auto s = in_hour % 60'000 / 1000;
  if (!with_ms) return fmt::format("2024/01/01 16:{:02}:{:02}", m, s);
  return fmt::format("2024/01/01 16:{:02}:{:02}.{:03}", m, s, in_hour % 1000);
}

const char* const kNoHypocentre = R"({"name": "", "latitude": -200, "longitude": -200, "depth": -1, "magnitude": -1})";

Item item(std::int64_t received_ms, const char* type, int max_scale, const std::string& hypocentre,
          const std::string& points, const char* origin = "2024/01/01 16:18:00") {
  return {received_ms,
          fmt::format(R"({{"code": 551, "time": "{}", "issue": {{"type": "{}", "time": "{}"}},)"
                      R"( "earthquake": {{"time": "{}", "maxScale": {}, "hypocenter": {}}}, "points": [{}]}})",
                      clock_text(received_ms, true), type, clock_text(received_ms / 60'000 * 60'000, false), origin,
                      max_scale, hypocentre, points)};
}

std::string hypocentre(double lat, double lon, double magnitude) {
  return fmt::format(R"({{"name": "石川県能登地方", "latitude": {}, "longitude": {}, "depth": 10, "magnitude": {}}})",
                     lat, lon, magnitude);
}

std::string point(const char* pref, const char* addr, bool area, int scale) {
  return fmt::format(R"({{"pref": "{}", "addr": "{}", "isArea": {}, "scale": {}}})", pref, addr, area, scale);
}

// A: M5.3, 5弱; C: M4.5, 4; B: flashed at 3, never located. All at 16:18,
// all felt most in 石川県. A quake at 16:12 was said before the start.
const std::vector<Item> kHistory = {
    item(jst(15, 31, 400), "DetailScale", 30, hypocentre(37.2, 136.7, 4.1),
         point("石川県", "志賀町", false, 30), "2024/01/01 16:12:00"),
    item(jst(19, 31, 120), "ScalePrompt", 45, kNoHypocentre,
         point("石川県", "石川県能登", true, 45) + ", " + point("富山県", "富山県東部", true, 30)),
    item(jst(19, 48, 250), "ScalePrompt", 40, kNoHypocentre, point("石川県", "石川県能登", true, 40)),
    item(jst(20, 5, 310), "ScalePrompt", 30, kNoHypocentre, point("石川県", "石川県加賀", true, 30)),
    item(jst(21, 10, 301), "Destination", -1, hypocentre(37.5, 137.25, 5.3), ""),
    item(jst(21, 41, 772), "Destination", -1, hypocentre(37.3, 136.9, 4.5), ""),
    item(jst(23, 20, 15), "DetailScale", 45, hypocentre(37.5, 137.25, 5.3),
         point("石川県", "輪島市", false, 45) + ", " + point("富山県", "氷見市", false, 30) + ", " +
             point("新潟県", "上越市", false, 20)),
    item(jst(24, 2, 500), "DetailScale", 40, hypocentre(37.3, 136.9, 4.5),
         point("石川県", "穴水町", false, 40) + ", " + point("富山県", "高岡市", false, 20)),
};

// The history at `now_ms`, newest first, at most 20 items.
std::string history_at(std::int64_t now_ms) {
  std::vector<std::string> listed;
  for (auto it = kHistory.rbegin(); it != kHistory.rend() && listed.size() < 20; ++it) {
    if (it->received_ms <= now_ms) listed.push_back(it->json);
  }
  return fmt::format("[{}]", fmt::join(listed, ", "));
}

struct Said {
  std::int64_t at_ms;
  EqRecord row;
  std::string text;
};

// The program's frame as far as the records go: the poll's events (its
// link state before the first request and after each answer, the items of
// the answer) taken into the store, then what the store set aside said.
struct Program {
  explicit Program(std::int64_t start_ms) : clock(start_ms), snapshot(tesk_core::AppSnapshot::empty(clock)) {
    audio.tts_enabled = true;
    auto [tx, rx] = tesk_net::bus::channel();
    sender = std::move(tx);
    receiver = std::move(rx);
    tesk_net::bus::emit_health(sender, "p2pquake", tesk_core::LinkState::Connecting);
  }

  void poll(bool answered) {
    if (answered) tesk_net::adapter::ingest_p2p_items(sender, history_at(clock.now_ms()));
    tesk_net::bus::emit_health(sender, "p2pquake",
                               answered ? tesk_core::LinkState::Connected : tesk_core::LinkState::Failed);
    const IntakeContext ctx{.audio = nullptr,
                            .audio_config = &audio,
                            .filters = &filters,
                            .splash_over = true,
                            .speak = [](std::string) {},
                            .clock = &clock};
    for (;;) {
      auto next = receiver.try_recv();
      auto* event = std::get_if<NetEvent>(&next);
      if (event == nullptr) break;
      take_event(snapshot, std::move(*event), ctx, memory);
    }
    for (const EqRecord& r : snapshot.pending_records) {
      said.push_back({clock.now_ms(), r, tesk_core::tts::build_record_tts_script(r)});
    }
    take_pending_records(snapshot, ctx);
  }

  tesk_util::ManualClock clock;
  tesk_core::AppSnapshot snapshot;
  tesk_net::bus::EventSender sender;
  tesk_net::bus::EventReceiver receiver;
  tesk_config::AudioConfig audio;
  tesk_config::FiltersConfig filters;
  IntakeMemory memory;
  std::vector<Said> said;
};

enum class Quake { Older, A, B, C, None };

Quake quake_of(const EqRecord& r) {
  if (r.hypocenter_unknown) {
    return r.level == 5 ? Quake::A : r.level == 4 ? Quake::C : r.level == 3 ? Quake::B : Quake::None;
  }
  if (r.magnitude == 5.3) return Quake::A;
  if (r.magnitude == 4.5) return Quake::C;
  if (r.magnitude == 4.1) return Quake::Older;
  return Quake::None;
}

TEST(RecordFrames, AMinutesQuakesThroughP2PQuakesHistoryKeepTheirRowsAndAreEachSaidOnce) {
  // Started at 16:19:40; the polls fail from 16:19:44 to 16:21:15, and the
  // answer after the gap brings flash C, flash B and A's hypocentre at once.
  Program program(jst(19, 40));
  std::int64_t finals_taken_ms = 0;
  for (; program.clock.now_ms() <= jst(24, 30); program.clock.advance_ms(1'500)) {
    const std::int64_t now = program.clock.now_ms();
    const bool answered = now < jst(19, 44) || now > jst(21, 15);
    program.poll(answered);
    if (finals_taken_ms == 0 && answered && now >= kHistory.back().received_ms) finals_taken_ms = now;

    // One row per quake from its final on; until then at most its flash
    // beside its located report, which keeps its estimate while three
    // flashes felt most in 石川県 cannot tell which of two quakes each is.
    // B's row, once shown, stays.
    const auto& rows = program.snapshot.records;
    for (Quake q : {Quake::Older, Quake::A, Quake::B, Quake::C}) {
      const auto count = [&](bool flash) {
        return std::count_if(rows.begin(), rows.end(),
                             [&](const EqRecord& r) { return quake_of(r) == q && r.hypocenter_unknown == flash; });
      };
      EXPECT_LE(count(true), 1) << "at " << now << " quake " << static_cast<int>(q);
      EXPECT_LE(count(false), 1) << "at " << now << " quake " << static_cast<int>(q);
      if (finals_taken_ms != 0) {
        EXPECT_EQ(count(true) + count(false), 1) << "at " << now << " quake " << static_cast<int>(q);
      }
      if (q == Quake::B && now > jst(21, 15)) {
        EXPECT_EQ(count(true), 1) << "at " << now;
      }
    }
    EXPECT_TRUE(std::none_of(rows.begin(), rows.end(), [](const EqRecord& r) { return quake_of(r) == Quake::None; }));
  }

  const auto& rows = program.snapshot.records;
  ASSERT_EQ(rows.size(), 4u);
  const auto row = [&](Quake q) {
    return *std::find_if(rows.begin(), rows.end(), [&](const EqRecord& r) { return quake_of(r) == q; });
  };
  EXPECT_EQ(row(Quake::A).intensity_text, "5弱");
  EXPECT_FALSE(row(Quake::A).hypocenter_unknown);
  EXPECT_EQ(row(Quake::C).intensity_text, "4");
  EXPECT_FALSE(row(Quake::C).hypocenter_unknown);
  EXPECT_TRUE(row(Quake::B).hypocenter_unknown);
  EXPECT_EQ(row(Quake::B).intensity_text, "3");

  // Said: each quake's text with its own values and its own time, each text
  // once; the older quake (the first answer) never; no flash after the
  // finals; A and C each with their observed intensity exactly once.
  const std::string a_estimate = tesk_core::estimate::estimate_epicentral(tesk_core::IntensityKind::Jma, 5.3, 10).text;
  const std::string c_estimate = tesk_core::estimate::estimate_epicentral(tesk_core::IntensityKind::Jma, 4.5, 10).text;
  int a_observed = 0;
  int c_observed = 0;
  for (const Said& s : program.said) {
    SCOPED_TRACE(s.text);
    EXPECT_EQ(std::count_if(program.said.begin(), program.said.end(), [&](const Said& o) { return o.text == s.text; }),
              1);
    EXPECT_NE(s.text.find("15时18分"), std::string::npos);
    const auto ends = [&](const std::string& intensity) { return s.text.ends_with("推定最大震度" + intensity); };
    switch (quake_of(s.row)) {
      case Quake::A:
        if (s.row.hypocenter_unknown) {
          EXPECT_TRUE(ends("5弱"));
        } else {
          EXPECT_NE(s.text.find("5.3级"), std::string::npos);
          EXPECT_TRUE(ends("5弱") || ends(a_estimate));
          a_observed += ends("5弱") ? 1 : 0;
        }
        break;
      case Quake::C:
        if (s.row.hypocenter_unknown) {
          EXPECT_TRUE(ends("4"));
        } else {
          EXPECT_NE(s.text.find("4.5级"), std::string::npos);
          EXPECT_TRUE(ends("4") || ends(c_estimate));
          c_observed += ends("4") && !s.row.intensity_estimated ? 1 : 0;
        }
        break;
      case Quake::B:
        EXPECT_TRUE(ends("3"));
        break;
      case Quake::Older:
      case Quake::None:
        ADD_FAILURE() << "not this run's news";
        break;
    }
    if (s.row.hypocenter_unknown) {
      EXPECT_LT(s.at_ms, finals_taken_ms) << "a flash said after the finals";
    }
  }
  EXPECT_EQ(a_observed, 1);
  EXPECT_EQ(c_observed, 1);

  // Restarted at 16:25: the first answer comes late, after the splash. It
  // is shown as it was, and nothing is said, also at the polls after it.
  Program restarted(jst(25, 0));
  for (int i = 0; i < 4; ++i, restarted.clock.advance_ms(1'500)) restarted.poll(i > 0);
  EXPECT_TRUE(restarted.said.empty()) << restarted.said.front().text;
  std::vector<EqRecord> before = rows;
  std::vector<EqRecord> after = restarted.snapshot.records;
  const auto by_quake = [](const EqRecord& a, const EqRecord& b) { return quake_of(a) < quake_of(b); };
  std::sort(before.begin(), before.end(), by_quake);
  std::sort(after.begin(), after.end(), by_quake);
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(tesk_core::tts::build_record_tts_script(after[i]), tesk_core::tts::build_record_tts_script(before[i]));
  }
}

}  // namespace
}  // namespace record_frames
}  // namespace quorvel
