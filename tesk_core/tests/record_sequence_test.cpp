// An aftershock sequence as the record feeds bring it: every quake reported by
// P2PQuake (origin to the minute) and by the JMA list (origin to the second),
// the mainshock's intensity flash (no hypocentre) ahead of them, in the orders
// the feeds deliver. Each quake keeps its own row and is announced once.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <string>
#include <vector>

#include "tesk_core/estimate.hpp"
#include "tesk_core/intensity.hpp"
#include "tesk_core/prefecture.hpp"
#include "tesk_core/state.hpp"
#include "tesk_core/tts.hpp"
#include "tesk_util/clock.hpp"
#include "support/print.hpp"

namespace tesk_core {
namespace {

// 2024-01-01 00:00 in Japan.
constexpr std::int64_t kDayJst = 1'703'998'800'000;
constexpr std::int64_t jst(int h, int m, int s) { return kDayJst + ((h * 60 + m) * 60 + s) * 1000LL; }

struct SequenceQuake {
  const char* name;
  std::int64_t origin_ms;
  double magnitude;
  double lon;
  std::uint8_t level;  // JMA scale: 5 = 5弱, 6 = 5強, 9 = 7
  const char* intensity;
};

// A Noto-shaped run: a foreshock 99 s before the mainshock, a second quake
// 13 s after it in the same minute, and two aftershocks 117 s apart, close
// together and within 0.2 of each other's magnitude.
const SequenceQuake kForeshock{"foreshock", jst(16, 8, 30), 5.5, 137.23, 6, "5強"};
const SequenceQuake kMainshock{"mainshock", jst(16, 10, 9), 7.6, 137.27, 9, "7"};
const SequenceQuake kDoublet{"doublet", jst(16, 10, 22), 5.8, 137.30, 6, "5強"};
const SequenceQuake kAftershock1{"aftershock 1", jst(16, 12, 1), 5.9, 137.25, 5, "5弱"};
const SequenceQuake kAftershock2{"aftershock 2", jst(16, 13, 58), 5.7, 137.22, 5, "5弱"};
const SequenceQuake* const kQuakes[] = {&kForeshock, &kMainshock, &kDoublet, &kAftershock1, &kAftershock2};

EqRecord located(const SequenceQuake& q, const char* source, bool to_minute) {
  EqRecord r;
  r.source = source;
  r.place = "石川県能登地方";
  r.magnitude = q.magnitude;
  r.intensity_text = q.intensity;
  r.level = q.level;
  r.lat = 37.5;
  r.lon = q.lon;
  r.depth_km = 10;
  r.origin_ms = to_minute ? q.origin_ms / 60'000 * 60'000 : q.origin_ms;
  r.origin_to_minute = to_minute;
  r.time_text = "2024-01-01 15:10";  // as the list shows it: to the minute for both feeds
  r.intensity_kind = IntensityKind::Jma;
  return r;
}

EqRecord p2p(const SequenceQuake& q) { return located(q, "p2pquake", true); }
EqRecord jma_list(const SequenceQuake& q) { return located(q, "wolfx-jma", false); }

// The flash: the intensity and the minute, nothing else yet.
EqRecord flash(const SequenceQuake& q, const char* source) {
  EqRecord r = located(q, source, true);
  r.place = "调查中";
  r.magnitude = 0;
  r.magnitude_unknown = true;
  r.hypocenter_unknown = true;
  r.lat = r.lon = r.depth_km = 0;
  return r;
}

// P2PQuake's hypocentre report (JMA's Destination): located, to the minute,
// without intensities, so the intensity is estimated from the hypocentre.
EqRecord destination(const SequenceQuake& q) {
  EqRecord r = p2p(q);
  const auto estimate = estimate::estimate_epicentral(IntensityKind::Jma, r.magnitude, r.depth_km);
  r.intensity_text = estimate.text;
  r.level = estimate.level;
  r.intensity_estimated = true;
  return r;
}

// The quake a stored or spoken record tells of.
const SequenceQuake* quake_of(const EqRecord& r) {
  if (r.hypocenter_unknown) return r.level == kMainshock.level ? &kMainshock : nullptr;
  for (const SequenceQuake* q : kQuakes) {
    if (q->magnitude == r.magnitude) return q;
  }
  return nullptr;
}

// The records the store set aside for speech, as the shell says them: each
// once, oldest origin first.
std::vector<EqRecord> take_said(AppSnapshot& store) {
  std::vector<EqRecord> said = std::move(store.pending_records);
  store.pending_records.clear();
  std::stable_sort(said.begin(), said.end(),
                   [](const EqRecord& a, const EqRecord& b) { return a.origin_ms < b.origin_ms; });
  return said;
}

struct Spoken {
  const SequenceQuake* quake;
  bool flash;
  std::string text;
};

// Feeds the records in, speaking each pending record as the frame does.
struct SequenceRun {
  tesk_util::ManualClock clock{jst(16, 15, 0)};
  AppSnapshot store = AppSnapshot::empty(clock);
  std::vector<Spoken> spoken;

  void feed(const EqRecord& r) {
    store.upsert_record(r);
    for (const EqRecord& said : take_said(store)) {
      spoken.push_back({quake_of(said), said.hypocenter_unknown, tts::build_record_tts_script(said)});
    }
  }
  bool shows_flash() const {
    return std::any_of(store.records.begin(), store.records.end(), [](const EqRecord& r) {
      return r.hypocenter_unknown && r.level == kMainshock.level;
    });
  }
};

std::vector<EqRecord> in_list_order(std::vector<EqRecord> items) {
  // A list push carries the newest quake first.
  std::reverse(items.begin(), items.end());
  return items;
}

TEST(RecordSequence, EveryQuakeKeepsItsRowAndIsAnnouncedOnce) {
  // As the quakes came: each one's two reports, the mainshock's flashes
  // from both feeds between the foreshock's reports and its own.
  const auto both = [](bool list_first) {
    std::vector<EqRecord> out;
    for (const SequenceQuake* q : kQuakes) {
      if (q == &kMainshock) {
        out.push_back(flash(kMainshock, list_first ? "wolfx-jma" : "p2pquake"));
        out.push_back(flash(kMainshock, list_first ? "p2pquake" : "wolfx-jma"));
        out.push_back(destination(kMainshock));
      }
      out.push_back(list_first ? jma_list(*q) : p2p(*q));
      out.push_back(list_first ? p2p(*q) : jma_list(*q));
    }
    return out;
  };
  std::vector<EqRecord> p2p_history{flash(kMainshock, "p2pquake")};
  std::vector<EqRecord> list_push{flash(kMainshock, "wolfx-jma")};
  for (const SequenceQuake* q : kQuakes) {
    if (q == &kMainshock) p2p_history.push_back(destination(*q));
    p2p_history.push_back(p2p(*q));
    list_push.push_back(jma_list(*q));
  }
  std::vector<EqRecord> p2p_then_list = p2p_history;
  for (const auto& r : in_list_order(list_push)) p2p_then_list.push_back(r);
  std::vector<EqRecord> list_then_p2p = in_list_order(list_push);
  for (const auto& r : p2p_history) list_then_p2p.push_back(r);
  // The feeds send their lists again: the flashes come back after the
  // mainshock's located reports.
  std::vector<EqRecord> resent = both(false);
  for (const auto& r : in_list_order(p2p_history)) resent.push_back(r);
  for (const auto& r : in_list_order(list_push)) resent.push_back(r);

  struct Case {
    const char* name;
    std::vector<EqRecord> records;
  };
  const Case cases[] = {
      {"chronological, P2PQuake first", both(false)},
      {"chronological, JMA list first", both(true)},
      {"P2PQuake history, then the list", p2p_then_list},
      {"the list, then P2PQuake history", list_then_p2p},
      {"every list sent again", resent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SequenceRun run;
    bool flash_seen = false;
    for (const EqRecord& r : c.records) {
      run.feed(r);
      // Before its located reports the mainshock's flash is its only word.
      const bool mainshock_located = std::any_of(run.store.records.begin(), run.store.records.end(),
                                                 [](const EqRecord& s) { return s.magnitude == 7.6; });
      if (r.hypocenter_unknown && !mainshock_located) {
        EXPECT_TRUE(run.shows_flash());
        flash_seen = true;
      }
    }

    // One row per quake, each with its own values, newest first.
    ASSERT_EQ(run.store.records.size(), std::size(kQuakes));
    for (std::size_t i = 0; i < std::size(kQuakes); ++i) {
      const SequenceQuake& q = *kQuakes[std::size(kQuakes) - 1 - i];
      SCOPED_TRACE(q.name);
      const EqRecord& row = run.store.records[i];
      EXPECT_FALSE(row.hypocenter_unknown);
      EXPECT_EQ(row.magnitude, q.magnitude);
      EXPECT_EQ(row.level, q.level);
      // The JMA list gave the seconds, whichever feed came first.
      EXPECT_EQ(row.origin_ms, q.origin_ms);
      EXPECT_FALSE(row.origin_to_minute);
    }

    // Each quake spoken once, with its intensity as observed; the
    // mainshock's flash too, when it came first.
    for (const SequenceQuake* q : kQuakes) {
      SCOPED_TRACE(q->name);
      const auto said = std::count_if(run.spoken.begin(), run.spoken.end(),
                                      [&](const Spoken& s) { return s.quake == q && !s.flash; });
      EXPECT_EQ(said, 1);
      const std::string observed =
          tts::intensity_phrase(false, intensity::jma_level_text(q->level), q->level);
      for (const Spoken& s : run.spoken) {
        if (s.quake == q) {
          EXPECT_TRUE(s.text.ends_with(observed)) << s.text;
        }
      }
    }
    const auto flashes_said =
        std::count_if(run.spoken.begin(), run.spoken.end(), [](const Spoken& s) { return s.flash; });
    EXPECT_EQ(flashes_said, flash_seen ? 1 : 0);
    EXPECT_TRUE(std::none_of(run.spoken.begin(), run.spoken.end(), [](const Spoken& s) { return !s.quake; }));
  }
}

// The mainshock's flash after a foreshock of the same minute that shook less:
// a stronger flash is never the weaker quake's copy, and a flash that names a
// located quake's intensity is that quake's.
TEST(RecordSequence, FlashJoinsOnlyAQuakeThatShookAsStrongly) {
  const SequenceQuake early{"foreshock of the same minute", jst(16, 10, 1), 5.5, 137.23, 6, "5強"};
  SequenceRun run;
  run.feed(jma_list(early));
  run.feed(flash(kMainshock, "p2pquake"));
  ASSERT_EQ(run.store.records.size(), 2u);
  EXPECT_TRUE(run.shows_flash());
  ASSERT_EQ(run.spoken.size(), 2u);
  EXPECT_TRUE(run.spoken[1].flash);
  EXPECT_NE(run.spoken[1].text.find("推定最大震度7"), std::string::npos) << run.spoken[1].text;

  // The mainshock's located report takes the flash's row, not the foreshock's.
  run.feed(jma_list(kMainshock));
  ASSERT_EQ(run.store.records.size(), 2u);
  EXPECT_EQ(run.store.records[0].magnitude, 7.6);
  EXPECT_EQ(run.store.records[1].magnitude, 5.5);

  // A flash of the foreshock's intensity in that minute is the foreshock's
  // (the closer intensity), sent again: nothing new.
  run.spoken.clear();
  EqRecord weak = flash(kMainshock, "wolfx-jma");
  weak.level = 6;
  weak.intensity_text = "5強";
  run.feed(weak);
  EXPECT_EQ(run.store.records.size(), 2u);
  EXPECT_TRUE(run.spoken.empty());
}

// P2PQuake's 16:10 says only that the quake came within that minute.
TEST(RecordSequence, ATimeKnownToTheMinuteMatchesOnlyWithinIt) {
  constexpr std::int64_t kMinute = jst(16, 10, 0);
  struct Case {
    const char* name;
    std::int64_t list_origin_ms;
    std::size_t rows;
  };
  const Case cases[] = {
      {"the minute's first second", kMinute, 1},
      {"its last millisecond", kMinute + 59'999, 1},
      {"the next minute", kMinute + 60'000, 2},
      {"a second before it", kMinute - 1'000, 2},
  };
  for (const Case& c : cases) {
    for (bool minute_first : {true, false}) {
      SCOPED_TRACE(::testing::Message() << c.name << (minute_first ? ", minute first" : ", seconds first"));
      EqRecord seconds = jma_list(kMainshock);
      seconds.origin_ms = c.list_origin_ms;
      SequenceRun run;
      run.feed(minute_first ? p2p(kMainshock) : seconds);
      run.feed(minute_first ? seconds : p2p(kMainshock));
      EXPECT_EQ(run.store.records.size(), c.rows);
      EXPECT_EQ(run.spoken.size(), c.rows);
    }
  }
}

// A flash stays beside a located report of its minute that observed less
// (it may be a foreshock's); once that report is revised to the flash's
// intensity, the flash goes, and the pick on it moves to its quake's row.
TEST(RecordSequence, AFlashGoesOnceItsQuakeReportsItsIntensity) {
  SequenceRun run;
  run.feed(flash(kMainshock, "p2pquake"));
  EqRecord weaker = jma_list(kMainshock);
  weaker.level = 8;
  weaker.intensity_text = "6強";
  run.feed(weaker);
  ASSERT_EQ(run.store.records.size(), 2u);
  EXPECT_TRUE(run.shows_flash());

  const auto flash_row = std::find_if(run.store.records.begin(), run.store.records.end(),
                                      [](const EqRecord& r) { return r.hypocenter_unknown; });
  run.store.select_list_item(ListKind::Record, static_cast<std::size_t>(flash_row - run.store.records.begin()));
  run.feed(jma_list(kMainshock));
  ASSERT_EQ(run.store.records.size(), 1u);
  EXPECT_EQ(run.store.records[0].level, kMainshock.level);
  EXPECT_EQ(run.store.selected_kind, ListKind::Record);
  EXPECT_EQ(run.store.selected_index, 0u);
}

// The seconds of a quake known to the minute move its row; the row picked
// and the header's report stay on that quake.
TEST(RecordSequence, TheSecondsMoveTheRowAndThePickFollows) {
  SequenceRun run;
  run.feed(p2p(kDoublet));           // 16:10, known to the minute
  run.feed(jma_list(kMainshock));    // 16:10:09, above it
  run.store.select_list_item(ListKind::Record, 1);
  ASSERT_EQ(run.store.records[1].magnitude, kDoublet.magnitude);
  run.spoken.clear();

  run.feed(jma_list(kDoublet));      // 16:10:22: now the newest
  ASSERT_EQ(run.store.records.size(), 2u);
  EXPECT_EQ(run.store.records[0].magnitude, kDoublet.magnitude);
  EXPECT_EQ(run.store.records[0].origin_ms, kDoublet.origin_ms);
  EXPECT_EQ(run.store.selected_index, 0u);
  ASSERT_TRUE(run.store.focused());
  EXPECT_EQ(*run.store.focused(), run.store.records[0].as_header_report());
  EXPECT_FALSE(run.store.focused()->origin_to_minute);
  EXPECT_TRUE(run.spoken.empty());
}

// JMA reports a quake felt at 3 or more in three steps, and P2PQuake passes
// each on under its issue time: the intensity flash (ScalePrompt), the
// hypocentre without intensities (Destination, intensity estimated here),
// then hypocentre and intensities (DetailScale). The JMA list gives the
// quake once, to the second, as it writes intensities.
struct SteppedQuake {
  const char* name;
  std::int64_t origin_ms;
  double magnitude;
  double lat;
  double lon;
  const char* place;
  std::uint8_t level;
  const char* p2p_intensity;
  const char* list_intensity;
  const char* said;
};
const SteppedQuake kShindo4{"震度4", jst(16, 18, 40), 4.6, 37.3, 136.8, "石川県能登地方", 4, "4", "4",
                            "推定最大震度4"};
const SteppedQuake kShindo6Strong{"震度6強", jst(16, 22, 5), 6.0, 37.4, 137.1, "能登半島沖", 8, "6强", "6+",
                                  "推定最大震度6强"};

enum class JmaStep { Flash, Destination, Final, List };

EqRecord stepped(const SteppedQuake& q, JmaStep step) {
  EqRecord r;
  r.source = step == JmaStep::List ? "wolfx-jma" : "p2pquake";
  r.place = q.place;
  r.magnitude = q.magnitude;
  r.lat = q.lat;
  r.lon = q.lon;
  r.depth_km = 10;
  r.intensity_kind = IntensityKind::Jma;
  r.intensity_text = step == JmaStep::List ? q.list_intensity : q.p2p_intensity;
  r.level = q.level;
  r.origin_to_minute = step != JmaStep::List;
  r.origin_ms = r.origin_to_minute ? q.origin_ms / 60'000 * 60'000 : q.origin_ms;
  r.time_text = "2024-01-01 15:18";
  switch (step) {
    case JmaStep::Flash:
      r.place = "调查中";
      r.magnitude = r.lat = r.lon = r.depth_km = 0;
      r.magnitude_unknown = r.hypocenter_unknown = true;
      r.issued_ms = q.origin_ms + 90'000;
      break;
    case JmaStep::Destination: {
      const auto estimate = estimate::estimate_epicentral(IntensityKind::Jma, r.magnitude, r.depth_km);
      r.intensity_text = estimate.text;
      r.level = estimate.level;
      r.intensity_estimated = true;
      r.issued_ms = q.origin_ms + 180'000;
      break;
    }
    case JmaStep::Final:
      r.issued_ms = q.origin_ms + 300'000;
      break;
    case JmaStep::List:
      break;
  }
  return r;
}

// One frame: every report the feeds delivered since the last, then the
// record set aside for speech, spoken once.
struct SteppedRun {
  tesk_util::ManualClock clock{jst(16, 25, 0)};
  AppSnapshot store = AppSnapshot::empty(clock);
  std::vector<std::string> spoken;

  void frame(const SteppedQuake& q, const std::vector<JmaStep>& steps) {
    for (JmaStep step : steps) store.upsert_record(stepped(q, step));
    for (const EqRecord& said : take_said(store)) spoken.push_back(tts::build_record_tts_script(said));
  }
};

TEST(RecordSequence, EachStepOfAQuakesReportIsItsOneRowWithTheIntensityObserved) {
  using enum JmaStep;
  struct Case {
    const char* name;
    std::vector<std::vector<JmaStep>> frames;
  };
  const Case cases[] = {
      {"P2PQuake alone, each report as issued", {{Flash}, {Destination}, {Final}}},
      {"the JMA list first", {{List}, {Flash}, {Destination}, {Final}}},
      {"the JMA list after the flash", {{Flash}, {List}, {Destination}, {Final}}},
      {"the JMA list after the hypocentre", {{Flash}, {Destination}, {List}, {Final}}},
      {"the JMA list last", {{Flash}, {Destination}, {Final}, {List}}},
      // Started mid-sequence: the history lists the newest report first.
      {"P2PQuake's history at start-up, then polled again",
       {{Destination, Flash}, {Final, Destination, Flash}, {Final, Destination, Flash}, {List}}},
      {"every list sent again",
       {{Flash}, {Destination}, {Final}, {Final, Destination, Flash}, {List}, {Final, Destination, Flash}, {List}}},
  };
  for (const SteppedQuake* q : {&kShindo4, &kShindo6Strong}) {
    const EqRecord estimated = stepped(*q, Destination);
    ASSERT_LT(estimated.level, q->level) << q->name << ": the estimate must read lower to tell";
    const std::string estimate_said = tts::intensity_phrase(false, estimated.intensity_text, estimated.level);
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << q->name << ", " << c.name);
      SteppedRun run;
      for (std::size_t i = 0; i < c.frames.size(); ++i) {
        run.frame(*q, c.frames[i]);
        // One row from the first report on, showing what was observed.
        ASSERT_EQ(run.store.records.size(), 1u) << "frame " << i;
        const EqRecord& row = run.store.records[0];
        EXPECT_EQ(row.level, q->level) << "frame " << i;
        EXPECT_FALSE(row.intensity_estimated) << "frame " << i;
        ASSERT_TRUE(run.store.focused()) << "frame " << i;
        EXPECT_EQ(run.store.focused()->level, q->level) << "frame " << i;
      }
      const EqRecord& row = run.store.records[0];
      EXPECT_FALSE(row.hypocenter_unknown);
      EXPECT_EQ(row.magnitude, q->magnitude);
      EXPECT_EQ(row.place, q->place);

      // The located report said once, with the intensity observed; a flash
      // before it at most once; never the estimate.
      const auto located = std::count_if(run.spoken.begin(), run.spoken.end(), [&](const std::string& t) {
        return t.find(q->place) != std::string::npos;
      });
      EXPECT_EQ(located, 1);
      EXPECT_LE(run.spoken.size(), 2u);
      for (const std::string& text : run.spoken) {
        EXPECT_TRUE(text.ends_with(q->said)) << text;
        EXPECT_FALSE(text.ends_with(estimate_said)) << text;
      }
    }
  }
}

// JMA revised the mainshock from M7.4 to M7.6 under the same number, and the
// JMA list passed the revision on. A program started during the sequence
// gets the list first, as the service sends it on connecting, and P2PQuake's
// history newest first: the revision is taken there as well.
TEST(RecordSequence, TheJmaListsRevisionIsTakenAlsoAfterARestart) {
  const auto list_item = [](double magnitude) {
    EqRecord r = jma_list(kMainshock);
    r.magnitude = magnitude;
    r.quake_number = "20240101161009";
    return r;
  };
  const auto p2p_report = [](JmaStep step) {
    const SteppedQuake q{"mainshock", kMainshock.origin_ms, 7.4, 37.5, kMainshock.lon, "石川県能登地方", 9, "7",
                         "7", "推定最大震度7"};
    return stepped(q, step);
  };
  struct Case {
    const char* name;
    std::vector<std::vector<EqRecord>> frames;
  };
  const Case cases[] = {
      {"running through the sequence",
       {{p2p_report(JmaStep::Flash)}, {p2p_report(JmaStep::Destination)}, {list_item(7.4)}, {p2p_report(JmaStep::Final)}}},
      {"restarted: the list on connecting, then P2PQuake's history",
       {{list_item(7.4)}, {p2p_report(JmaStep::Final), p2p_report(JmaStep::Destination), p2p_report(JmaStep::Flash)}}},
      {"restarted: P2PQuake's history, then the list",
       {{p2p_report(JmaStep::Final), p2p_report(JmaStep::Destination), p2p_report(JmaStep::Flash)}, {list_item(7.4)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SequenceRun run;
    for (const auto& frame : c.frames) {
      for (const EqRecord& r : frame) run.feed(r);
    }
    ASSERT_EQ(run.store.records.size(), 1u);
    run.spoken.clear();

    run.feed(list_item(7.6));
    ASSERT_EQ(run.store.records.size(), 1u);
    EXPECT_EQ(run.store.records[0].magnitude, 7.6);
    ASSERT_EQ(run.spoken.size(), 1u);
    EXPECT_NE(run.spoken[0].text.find("7.6级"), std::string::npos) << run.spoken[0].text;

    // Sent again on reconnecting, and P2PQuake's history polled again: the
    // revision stays.
    run.feed(list_item(7.6));
    for (JmaStep step : {JmaStep::Final, JmaStep::Destination, JmaStep::Flash}) run.feed(p2p_report(step));
    ASSERT_EQ(run.store.records.size(), 1u);
    EXPECT_EQ(run.store.records[0].magnitude, 7.6);
    EXPECT_EQ(run.spoken.size(), 1u);
  }
}

TEST(RecordSequence, NumbersComeBeforeCloseness) {
  struct Case {
    const char* name;
    const char* stored_number;
    const char* new_number;
    std::int64_t new_origin_ms;
    std::size_t rows;
  };
  // Two close, similar quakes 10 s apart: only their numbers tell them apart.
  const Case cases[] = {
      {"numbered otherwise", "20240101161009", "20240101161019", kMainshock.origin_ms + 10'000, 2},
      {"numbered alike, origin revised by a minute", "20240101161009", "20240101161009",
       kMainshock.origin_ms + 60'000, 1},
      {"one without a number", "20240101161009", "", kMainshock.origin_ms + 10'000, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SequenceRun run;
    EqRecord first = jma_list(kMainshock);
    first.quake_number = c.stored_number;
    EqRecord second = first;
    second.quake_number = c.new_number;
    second.origin_ms = c.new_origin_ms;
    second.magnitude = 7.4;
    run.feed(first);
    run.feed(second);
    EXPECT_EQ(run.store.records.size(), c.rows);
  }
}

}  // namespace
}  // namespace tesk_core

namespace tesk_core {
namespace {

// Quakes flashed in one minute, as P2PQuake passes JMA's reports on: the
// flash gives the minute, the maximum intensity and the prefectures felt at
// 3 or more (its areas' `points`), the hypocentre report its place and
// epicentre without intensities, the final both with every prefecture felt.
struct FeltQuake {
  const char* place;
  double lat;
  double lon;
  double magnitude;
  double depth_km;
  std::uint8_t level;
  const char* intensity;                  // as P2PQuake writes it
  std::vector<FeltPrefecture> flash_felt;  // the flash's areas, at 3 or more
  std::vector<FeltPrefecture> final_felt;  // the final's stations, from 1 on
};

std::vector<FeltPrefecture> felt_in(std::initializer_list<std::pair<const char*, int>> places) {
  std::vector<FeltPrefecture> out;
  for (const auto& [name, level] : places) {
    out.push_back({prefecture::code_of(name), static_cast<std::uint8_t>(level)});
  }
  std::sort(out.begin(), out.end(), [](const FeltPrefecture& a, const FeltPrefecture& b) {
    return a.prefecture < b.prefecture;
  });
  return out;
}

const FeltQuake kNoto{"石川県能登地方", 37.5, 137.2, 5.5, 10, 6, "5强",
                      felt_in({{"石川県", 6}, {"富山県", 4}, {"新潟県", 3}}),
                      felt_in({{"石川県", 6}, {"富山県", 4}, {"新潟県", 3}, {"福井県", 2}, {"福島県", 1}})};
const FeltQuake kAizu{"福島県会津", 37.4, 139.8, 3.9, 10, 3, "3", felt_in({{"福島県", 3}}),
                      felt_in({{"福島県", 3}, {"新潟県", 1}, {"山形県", 1}})};
const FeltQuake kFukushimaOffshore{"福島県沖", 37.3, 141.6, 5.0, 40, 4, "4",
                                   felt_in({{"福島県", 4}, {"宮城県", 3}, {"茨城県", 3}}),
                                   felt_in({{"福島県", 4}, {"宮城県", 3}, {"茨城県", 3}, {"栃木県", 2}})};
const FeltQuake kIbarakiNorth{"茨城県北部", 36.7, 140.6, 4.3, 10, 3, "3", felt_in({{"茨城県", 3}}),
                              felt_in({{"茨城県", 3}, {"福島県", 2}, {"栃木県", 1}})};
// Offshore: their places name no prefecture.
const FeltQuake kHyuganada{"日向灘", 32.0, 132.0, 5.1, 30, 4, "4", felt_in({{"宮崎県", 4}, {"大分県", 3}}),
                           felt_in({{"宮崎県", 4}, {"大分県", 3}, {"熊本県", 2}, {"高知県", 1}})};
const FeltQuake kUrakawaOffshore{"浦河沖", 41.9, 142.6, 4.6, 50, 3, "3", felt_in({{"北海道", 3}}),
                                 felt_in({{"北海道", 3}, {"青森県", 1}})};
// Two quakes that shook one prefecture most: their flashes cannot be told
// apart by a located report without intensities.
const FeltQuake kNotoAgain{"石川県能登地方", 37.3, 136.9, 4.4, 10, 4, "4", felt_in({{"石川県", 4}}),
                           felt_in({{"石川県", 4}, {"富山県", 2}})};

constexpr std::int64_t kFlashMinute = jst(16, 18, 0);

enum class ReportStep { Flash, Destination, Final };

EqRecord p2p_step(const FeltQuake& q, ReportStep step, int order) {
  EqRecord r;
  r.source = "p2pquake";
  r.time_text = "2024-01-01 15:18";
  r.origin_ms = kFlashMinute;
  r.origin_to_minute = true;
  r.intensity_kind = IntensityKind::Jma;
  // JMA issues each step of every quake in turn: the issue times follow
  // the order of the sequence.
  r.issued_ms = kFlashMinute + 60'000 + order * 20'000;
  switch (step) {
    case ReportStep::Flash:
      r.place = "调查中";
      r.magnitude_unknown = r.hypocenter_unknown = true;
      r.intensity_text = q.intensity;
      r.level = q.level;
      r.felt = q.flash_felt;
      break;
    case ReportStep::Destination: {
      r.place = q.place;
      r.lat = q.lat;
      r.lon = q.lon;
      r.depth_km = q.depth_km;
      r.magnitude = q.magnitude;
      const auto estimate = estimate::estimate_epicentral(IntensityKind::Jma, r.magnitude, r.depth_km);
      r.intensity_text = estimate.text;
      r.level = estimate.level;
      r.intensity_estimated = true;
      break;
    }
    case ReportStep::Final:
      r = p2p_step(q, ReportStep::Destination, order);
      r.intensity_text = q.intensity;
      r.level = q.level;
      r.intensity_estimated = false;
      r.felt = q.final_felt;
      break;
  }
  return r;
}

struct SequenceStep {
  const FeltQuake* quake;
  ReportStep step;
};

// Whether the located row or spoken text of `q` shows the intensity of
// another quake of the run: the fault the rows must never show.
const FeltQuake* row_quake(const EqRecord& r, const std::vector<const FeltQuake*>& quakes) {
  for (const FeltQuake* q : quakes) {
    if (r.hypocenter_unknown ? r.felt == q->flash_felt : (r.place == q->place && r.magnitude == q->magnitude)) {
      return q;
    }
  }
  return nullptr;
}

std::string said_intensity(const FeltQuake& q) { return tts::intensity_phrase(false, q.intensity, q.level); }

TEST(RecordSequence, QuakesFlashedInOneMinuteKeepTheirOwnIntensities) {
  using enum ReportStep;
  struct Case {
    const char* name;
    std::vector<const FeltQuake*> quakes;
    std::vector<SequenceStep> steps;
    // The flashes cannot be told apart by place: the hypocentre reports
    // stay estimated until their finals.
    bool undecidable = false;
  };
  const Case cases[] = {
      {"能登 and 会津, in JMA's order",
       {&kNoto, &kAizu},
       {{&kNoto, Flash}, {&kAizu, Flash}, {&kNoto, Destination}, {&kAizu, Destination}, {&kNoto, Final},
        {&kAizu, Final}}},
      {"the weaker quake located first",
       {&kNoto, &kAizu},
       {{&kNoto, Flash}, {&kAizu, Flash}, {&kAizu, Destination}, {&kNoto, Destination}, {&kAizu, Final},
        {&kNoto, Final}}},
      {"福島県沖 and 茨城県北部, felt in one prefecture both",
       {&kFukushimaOffshore, &kIbarakiNorth},
       {{&kIbarakiNorth, Flash}, {&kFukushimaOffshore, Flash}, {&kFukushimaOffshore, Destination},
        {&kIbarakiNorth, Destination}, {&kIbarakiNorth, Final}, {&kFukushimaOffshore, Final}}},
      {"offshore, no prefecture named",
       {&kHyuganada, &kUrakawaOffshore},
       {{&kUrakawaOffshore, Flash}, {&kHyuganada, Flash}, {&kHyuganada, Destination},
        {&kUrakawaOffshore, Destination}, {&kHyuganada, Final}, {&kUrakawaOffshore, Final}}},
      {"a located report between the flashes",
       {&kNoto, &kAizu},
       {{&kAizu, Flash}, {&kNoto, Destination}, {&kNoto, Flash}, {&kAizu, Destination}, {&kAizu, Final},
        {&kNoto, Final}}},
      {"three quakes",
       {&kNoto, &kAizu, &kHyuganada},
       {{&kNoto, Flash}, {&kHyuganada, Flash}, {&kAizu, Flash}, {&kHyuganada, Destination},
        {&kNoto, Destination}, {&kAizu, Destination}, {&kNoto, Final}, {&kAizu, Final}, {&kHyuganada, Final}}},
      {"two quakes of one prefecture",
       {&kNoto, &kNotoAgain},
       {{&kNoto, Flash}, {&kNotoAgain, Flash}, {&kNoto, Destination}, {&kNotoAgain, Destination},
        {&kNotoAgain, Final}, {&kNoto, Final}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SequenceRun run;
    std::vector<std::string> spoken;
    std::vector<const FeltQuake*> flashed;
    int order = 0;
    for (const SequenceStep& s : c.steps) {
      SCOPED_TRACE(::testing::Message() << "after " << s.quake->place << " step " << static_cast<int>(s.step));
      run.store.upsert_record(p2p_step(*s.quake, s.step, order++));
      if (s.step == Flash) flashed.push_back(s.quake);
      for (const EqRecord& said : take_said(run.store)) spoken.push_back(tts::build_record_tts_script(said));

      // Every row is one quake's, and a located row shows its own quake's
      // intensity or its estimate, never another quake's.
      for (const EqRecord& row : run.store.records) {
        const FeltQuake* q = row_quake(row, c.quakes);
        ASSERT_NE(q, nullptr) << row.place << " " << row.intensity_text;
        if (row.hypocenter_unknown) continue;
        if (row.intensity_estimated) {
          const bool flash_came = std::find(flashed.begin(), flashed.end(), q) != flashed.end();
          EXPECT_TRUE(c.undecidable || !flash_came) << row.place << " took neither flash";
        } else {
          EXPECT_EQ(row.level, q->level) << row.place;
        }
      }
      // Each quake has one row: its flash until a report locates it.
      for (const FeltQuake* q : c.quakes) {
        const auto rows = std::count_if(run.store.records.begin(), run.store.records.end(), [&](const EqRecord& r) {
          return row_quake(r, c.quakes) == q;
        });
        EXPECT_LE(rows, c.undecidable ? 2 : 1) << q->place;
      }
    }
    ASSERT_EQ(run.store.records.size(), c.quakes.size());
    for (const FeltQuake* q : c.quakes) {
      const auto row = std::find_if(run.store.records.begin(), run.store.records.end(),
                                    [&](const EqRecord& r) { return row_quake(r, c.quakes) == q; });
      ASSERT_NE(row, run.store.records.end()) << q->place;
      EXPECT_FALSE(row->hypocenter_unknown);
      EXPECT_FALSE(row->intensity_estimated);
      EXPECT_EQ(row->level, q->level) << q->place;
    }

    // What was said of a located quake is its own intensity (or, where the
    // flashes could not be told apart, its estimate until its final); each
    // quake is said with its observed intensity exactly once.
    for (const FeltQuake* q : c.quakes) {
      SCOPED_TRACE(q->place);
      const auto estimate = estimate::estimate_epicentral(IntensityKind::Jma, q->magnitude, q->depth_km);
      const std::string estimate_said = tts::intensity_phrase(false, estimate.text, estimate.level);
      char magnitude_text[16];
      std::snprintf(magnitude_text, sizeof magnitude_text, "%.1f", q->magnitude);
      const std::string magnitude = q->place + std::string("发生") + magnitude_text;
      int observed = 0;
      for (const std::string& text : spoken) {
        if (text.find(magnitude) == std::string::npos) continue;
        if (text.ends_with(said_intensity(*q))) {
          ++observed;
          continue;
        }
        // Said before its flash came, or where the flashes cannot be told
        // apart: the estimate, never another quake's intensity.
        EXPECT_TRUE(text.ends_with(estimate_said)) << text;
      }
      EXPECT_EQ(observed, 1);
    }
  }
}

// JMA lowered the flash's 5弱 to 4 in its final report: the final is the
// quake's one row, while running and when the history comes again newest
// first after a restart.
TEST(RecordSequence, AFinalLowerThanItsFlashReplacesIt) {
  const FeltQuake nagano{"長野県中部", 36.2, 137.9, 5.1, 10, 4, "4", felt_in({{"長野県", 5}}),
                         felt_in({{"長野県", 4}, {"岐阜県", 2}, {"山梨県", 1}})};
  using enum ReportStep;
  struct Case {
    const char* name;
    std::vector<std::vector<ReportStep>> polls;
  };
  const Case cases[] = {
      {"running", {{Flash}, {Destination}, {Final}}},
      {"no hypocentre report between", {{Flash}, {Final}}},
      {"restarted after the final", {{Final, Destination, Flash}, {Final, Destination, Flash}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SequenceRun run;
    std::vector<std::string> spoken;
    for (const auto& poll : c.polls) {
      for (ReportStep step : poll) {
        const int order = step == Flash ? 0 : step == Destination ? 1 : 2;
        EqRecord r = p2p_step(nagano, step, order);
        if (step == Flash) r.level = 5, r.intensity_text = "5弱";
        run.store.upsert_record(r);
      }
      for (const EqRecord& said : take_said(run.store)) spoken.push_back(tts::build_record_tts_script(said));
    }
    ASSERT_EQ(run.store.records.size(), 1u);
    EXPECT_EQ(run.store.records[0].place, nagano.place);
    EXPECT_EQ(run.store.records[0].level, 4);
    ASSERT_FALSE(spoken.empty());
    EXPECT_TRUE(spoken.back().ends_with(said_intensity(nagano))) << spoken.back();
  }
}

// The list gave 千葉県東方沖 M4.9, then revised it under the same EventID to
// M5.1 with the origin 8 s earlier; P2PQuake's final agrees with the
// revision.
TEST(RecordSequence, TheListsRevisionUnderItsNumberIsTakenHoweverFarItMovesTheOrigin) {
  const auto list_item = [](double magnitude, std::int64_t origin_ms) {
    EqRecord r;
    r.source = "wolfx-jma";
    r.place = "千葉県東方沖";
    r.time_text = "2024-01-01 15:18";
    r.magnitude = magnitude;
    r.intensity_text = "4";
    r.level = 4;
    r.lat = 35.7;
    r.lon = 140.7;
    r.depth_km = 40;
    r.origin_ms = origin_ms;
    r.intensity_kind = IntensityKind::Jma;
    r.quake_number = "20240101161812";
    return r;
  };
  SequenceRun run;
  run.feed(list_item(4.9, jst(16, 18, 12)));
  run.feed(list_item(5.1, jst(16, 18, 4)));
  ASSERT_EQ(run.store.records.size(), 1u);
  EXPECT_EQ(run.store.records[0].magnitude, 5.1);
  EXPECT_EQ(run.store.records[0].origin_ms, jst(16, 18, 4));
  ASSERT_EQ(run.spoken.size(), 2u);
  EXPECT_NE(run.spoken[1].text.find("5.1级"), std::string::npos) << run.spoken[1].text;

  // P2PQuake's final of the revised quake: the same row, nothing new said.
  EqRecord p2p_final = list_item(5.1, jst(16, 18, 0));
  p2p_final.source = "p2pquake";
  p2p_final.origin_to_minute = true;
  p2p_final.quake_number.clear();
  p2p_final.issued_ms = jst(16, 23, 0);
  run.feed(p2p_final);
  ASSERT_EQ(run.store.records.size(), 1u);
  EXPECT_EQ(run.store.records[0].magnitude, 5.1);
  EXPECT_EQ(run.spoken.size(), 2u);
}

// A history or list brings several new quakes in one poll, newest first:
// each is said once, oldest first; one older than the store takes for news
// (said before a restart) is not said again.
TEST(RecordSequence, EveryNewRecordOfOnePollIsSaidOnceInTheOrderOfTheOrigins) {
  SequenceRun run;
  EqRecord stale = p2p_step(kAizu, ReportStep::Final, 0);
  stale.origin_ms = jst(15, 40, 0);
  stale.issued_ms = jst(15, 45, 0);
  const std::vector<EqRecord> poll{p2p_step(kHyuganada, ReportStep::Final, 5), p2p_step(kNoto, ReportStep::Final, 4),
                                   p2p_step(kNoto, ReportStep::Destination, 2), p2p_step(kNoto, ReportStep::Flash, 0), stale};
  std::vector<EqRecord> newest_first = poll;
  newest_first[0].origin_ms = jst(16, 19, 0);  // Hyuganada a minute later
  for (const EqRecord& r : newest_first) run.store.upsert_record(r);
  const auto said = take_said(run.store);
  ASSERT_EQ(said.size(), 2u);
  EXPECT_EQ(said[0].place, kNoto.place);
  EXPECT_EQ(said[0].level, kNoto.level);
  EXPECT_EQ(said[1].place, kHyuganada.place);
  EXPECT_EQ(run.store.records.size(), 3u);

  // The same history at the next poll: nothing new to say.
  for (const EqRecord& r : newest_first) run.store.upsert_record(r);
  EXPECT_TRUE(take_said(run.store).empty());
}

}  // namespace
}  // namespace tesk_core
