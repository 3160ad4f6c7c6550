// Quakes of one minute as the record feeds bring them: P2PQuake's flash
// (the prefectures felt, no hypocentre), hypocentre report and final, each
// under its own issue time, and the JMA list's item under its EventID, to the
// second. Whatever the order the reports come in, however they are batched
// into frames and however often they come again, the list ends with the same
// rows, no quake once shown leaves it but by the limits the reports cannot
// tell past, and what is said last of every quake is its own.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "tesk_core/estimate.hpp"
#include "tesk_core/prefecture.hpp"
#include "tesk_core/state.hpp"
#include "tesk_core/tts.hpp"
#include "tesk_util/clock.hpp"
#include "support/print.hpp"

namespace tesk_core {
namespace minute_decided {
namespace {

// 2024-01-01 00:00 in Japan.
constexpr std::int64_t kDay = 1'703'998'800'000;
constexpr std::int64_t at(int h, int m, int s) { return kDay + ((h * 60 + m) * 60 + s) * 1000LL; }
constexpr std::int64_t to_minute(std::int64_t ms) { return ms / 60'000 * 60'000; }

std::vector<FeltPrefecture> felt(std::initializer_list<std::pair<const char*, int>> places) {
  std::vector<FeltPrefecture> out;
  for (const auto& [name, level] : places) out.push_back({prefecture::code_of(name), static_cast<std::uint8_t>(level)});
  std::sort(out.begin(), out.end(),
            [](const FeltPrefecture& a, const FeltPrefecture& b) { return a.prefecture < b.prefecture; });
  return out;
}

struct Quake {
  const char* place;
  double lat;
  double lon;
  double magnitude;
  double depth_km;
  std::int64_t origin_ms;  // to the second, as the JMA list gives it
  std::uint8_t level;
  const char* intensity;  // as P2PQuake writes it
  std::vector<FeltPrefecture> flash_felt;
  std::vector<FeltPrefecture> final_felt;
  const char* number;  // the JMA list's EventID
};

// Three quakes of a Noto-shaped minute, all felt most in 石川県.
const Quake kNotoA{"石川県能登地方", 37.50, 137.25, 5.3, 10, at(16, 18, 5), 5, "5弱",
                   felt({{"石川県", 5}, {"富山県", 3}}), felt({{"石川県", 5}, {"富山県", 3}, {"新潟県", 2}}),
                   "20240101161805"};
const Quake kNotoB{"石川県能登地方", 37.30, 136.90, 4.2, 10, at(16, 18, 25), 3, "3", felt({{"石川県", 3}}),
                   felt({{"石川県", 3}, {"富山県", 1}}), "20240101161825"};
const Quake kNotoC{"石川県能登地方", 37.40, 137.10, 4.5, 10, at(16, 18, 40), 4, "4", felt({{"石川県", 4}}),
                   felt({{"石川県", 4}, {"富山県", 2}}), "20240101161840"};
// A's final revises 富山県 from 3 to 4.
const Quake kNotoRevised{"石川県能登地方", 37.50, 137.25, 5.3, 10, at(16, 18, 5), 5, "5弱",
                         felt({{"石川県", 5}, {"富山県", 3}}), felt({{"石川県", 5}, {"富山県", 4}, {"新潟県", 2}}),
                         "20240101161805"};
// Two quakes whose flashes are alike: 北海道 4 both.
const Quake kUrakawa{"浦河沖", 41.9, 142.6, 4.9, 50, at(16, 18, 12), 4, "4", felt({{"北海道", 4}}),
                     felt({{"北海道", 4}, {"青森県", 1}}), "20240101161812"};
const Quake kIburi{"胆振地方中東部", 42.7, 142.0, 4.8, 30, at(16, 18, 48), 4, "4", felt({{"北海道", 4}}),
                   felt({{"北海道", 4}}), "20240101161848"};
// Quakes of one minute felt most in different prefectures.
const Quake kNotoStrong{"石川県能登地方", 37.5, 137.2, 5.5, 10, at(16, 18, 9), 6, "5强",
                        felt({{"石川県", 6}, {"富山県", 4}, {"新潟県", 3}}),
                        felt({{"石川県", 6}, {"富山県", 4}, {"新潟県", 3}, {"福井県", 2}, {"福島県", 1}}),
                        "20240101161809"};
const Quake kAizu{"福島県会津", 37.4, 139.8, 3.9, 10, at(16, 18, 31), 3, "3", felt({{"福島県", 3}}),
                  felt({{"福島県", 3}, {"新潟県", 1}, {"山形県", 1}}), "20240101161831"};
const Quake kFukushimaOffshore{"福島県沖", 37.3, 141.6, 5.0, 40, at(16, 18, 2), 4, "4",
                               felt({{"福島県", 4}, {"宮城県", 3}, {"茨城県", 3}}),
                               felt({{"福島県", 4}, {"宮城県", 3}, {"茨城県", 3}, {"栃木県", 2}}),
                               "20240101161802"};
const Quake kIbarakiNorth{"茨城県北部", 36.7, 140.6, 4.3, 10, at(16, 18, 50), 3, "3", felt({{"茨城県", 3}}),
                          felt({{"茨城県", 3}, {"福島県", 2}, {"栃木県", 1}}), "20240101161850"};

enum class Step { Flash, Destination, Final, List };

struct Item {
  const Quake* quake;
  Step step;
};

// JMA issues each quake's flash, hypocentre report and final in turn, and
// P2PQuake passes each on under its issue time.
std::int64_t issued(const Quake& q, Step step) {
  const std::int64_t step_ms = step == Step::Flash ? 90'000 : step == Step::Destination ? 180'000 : 300'000;
  return q.origin_ms + step_ms;
}

EqRecord located_row(const Quake& q, const char* source) {
  EqRecord r;
  r.source = source;
  r.place = q.place;
  r.lat = q.lat;
  r.lon = q.lon;
  r.magnitude = q.magnitude;
  r.depth_km = q.depth_km;
  r.intensity_kind = IntensityKind::Jma;
  r.intensity_text = q.intensity;
  r.level = q.level;
  r.origin_ms = to_minute(q.origin_ms);
  r.origin_to_minute = true;
  r.time_text = "2024-01-01 15:18";
  return r;
}

EqRecord estimated(EqRecord r) {
  const auto estimate = estimate::estimate_epicentral(IntensityKind::Jma, r.magnitude, r.depth_km);
  r.intensity_text = estimate.text;
  r.level = estimate.level;
  r.intensity_estimated = true;
  return r;
}

EqRecord report(const Item& item) {
  const Quake& q = *item.quake;
  switch (item.step) {
    case Step::Flash: {
      EqRecord r = located_row(q, "p2pquake");
      r.place = "调查中";
      r.lat = r.lon = r.depth_km = r.magnitude = 0;
      r.magnitude_unknown = r.hypocenter_unknown = true;
      r.felt = q.flash_felt;
      r.issued_ms = issued(q, Step::Flash);
      return r;
    }
    case Step::Destination: {
      EqRecord r = estimated(located_row(q, "p2pquake"));
      r.issued_ms = issued(q, Step::Destination);
      return r;
    }
    case Step::Final: {
      EqRecord r = located_row(q, "p2pquake");
      r.felt = q.final_felt;
      r.issued_ms = issued(q, Step::Final);
      return r;
    }
    case Step::List: {
      EqRecord r = located_row(q, "wolfx-jma");
      r.origin_ms = q.origin_ms;
      r.origin_to_minute = false;
      r.quake_number = q.number;
      return r;
    }
  }
  return {};
}

struct Case {
  const char* name;
  std::vector<Item> items;
};

// What the list must end with for the case: one row per quake, located
// where a report locates it, with its observed intensity and, where the
// list gave them, the seconds.
struct RowView {
  bool flash;
  std::string place;
  double magnitude;
  std::uint8_t level;
  bool estimated;
  std::int64_t origin_ms;
  friend bool operator==(const RowView&, const RowView&) = default;
  friend std::ostream& operator<<(std::ostream& os, const RowView& v) {
    return os << (v.flash ? "flash " : "") << v.place << " M" << v.magnitude << " level " << int(v.level)
              << (v.estimated ? " (estimated)" : "") << " at " << v.origin_ms;
  }
};

RowView view(const EqRecord& r) {
  return {r.hypocenter_unknown, r.place, r.magnitude, r.level, r.intensity_estimated, r.origin_ms};
}

// Rows of one minute whose seconds are not known have no order of their own.
void sort_rows(std::vector<RowView>& rows) {
  std::sort(rows.begin(), rows.end(), [](const RowView& a, const RowView& b) {
    if (a.origin_ms != b.origin_ms) return a.origin_ms > b.origin_ms;
    if (a.magnitude != b.magnitude) return a.magnitude > b.magnitude;
    return a.level > b.level;
  });
}

std::vector<const Quake*> quakes_of(const Case& c) {
  std::vector<const Quake*> out;
  for (const Item& i : c.items) {
    if (std::find(out.begin(), out.end(), i.quake) == out.end()) out.push_back(i.quake);
  }
  return out;
}

bool has_step(const Case& c, const Quake* q, Step step) {
  return std::any_of(c.items.begin(), c.items.end(), [&](const Item& i) { return i.quake == q && i.step == step; });
}

bool located(const Case& c, const Quake* q) {
  return has_step(c, q, Step::Destination) || has_step(c, q, Step::Final) || has_step(c, q, Step::List);
}

std::vector<RowView> expected_rows(const Case& c) {
  std::vector<RowView> rows;
  for (const Quake* q : quakes_of(c)) {
    const bool list = has_step(c, q, Step::List);
    if (!located(c, q)) {
      rows.push_back(view(report({q, Step::Flash})));
      continue;
    }
    rows.push_back({false, q->place, q->magnitude, q->level, false, list ? q->origin_ms : to_minute(q->origin_ms)});
  }
  sort_rows(rows);
  return rows;
}

// Everything a quake of the case may be said as: its flash, and its located
// rows with its estimate or its observed intensity, to the minute or to its
// own seconds. Nothing of another quake.
struct Texts {
  std::vector<std::string> observed;
  std::vector<std::string> other;
};

Texts texts_of(const Case& c, const Quake* q) {
  Texts t;
  if (has_step(c, q, Step::Flash)) t.other.push_back(tts::build_record_tts_script(report({q, Step::Flash})));
  for (const char* source : {"p2pquake", "wolfx-jma"}) {
    for (bool seconds : {false, true}) {
      EqRecord r = located_row(*q, source);
      if (seconds) {
        r.origin_ms = q->origin_ms;
        r.origin_to_minute = false;
      }
      t.observed.push_back(tts::build_record_tts_script(r));
      t.other.push_back(tts::build_record_tts_script(estimated(r)));
    }
  }
  return t;
}

// Feeds a case's reports frame by frame and says what the store sets aside
// for speech, as the shell does.
struct MinuteRun {
  tesk_util::ManualClock clock{at(16, 24, 0)};
  AppSnapshot store = AppSnapshot::empty(clock);
  std::vector<std::string> said;
  std::vector<EqRecord> said_rows;

  void frame(const std::vector<EqRecord>& reports) {
    for (const EqRecord& r : reports) store.upsert_record(r);
    std::vector<EqRecord> pending = std::move(store.pending_records);
    store.pending_records.clear();
    for (const EqRecord& r : pending) {
      said.push_back(tts::build_record_tts_script(r));
      said_rows.push_back(r);
    }
  }
};

// Whose row it is, as the test knows: a located row's magnitude is its
// quake's, a flash row keeps its flash's issue time.
const Quake* quake_of_row(const Case& c, const EqRecord& r) {
  for (const Item& i : c.items) {
    const Quake* q = i.quake;
    if (r.hypocenter_unknown ? r.issued_ms == issued(*q, Step::Flash) : r.magnitude == q->magnitude) return q;
  }
  return nullptr;
}

const Case kCases[] = {
    {"two quakes a minute felt most in 石川県",
     {{&kNotoA, Step::Flash}, {&kNotoC, Step::Flash}, {&kNotoA, Step::Destination}, {&kNotoC, Step::Destination},
      {&kNotoA, Step::Final}, {&kNotoC, Step::Final}}},
    {"three quakes a minute felt most in 石川県, with the list",
     {{&kNotoA, Step::Flash}, {&kNotoB, Step::Flash}, {&kNotoC, Step::Flash}, {&kNotoA, Step::Final},
      {&kNotoB, Step::Final}, {&kNotoC, Step::Final}, {&kNotoA, Step::List}, {&kNotoB, Step::List},
      {&kNotoC, Step::List}}},
    {"three quakes with the list's seconds",
     {{&kNotoA, Step::List}, {&kNotoB, Step::List}, {&kNotoC, Step::List}, {&kNotoA, Step::Final},
      {&kNotoB, Step::Final}, {&kNotoC, Step::Final}}},
    {"identical flashes",
     {{&kUrakawa, Step::Flash}, {&kIburi, Step::Flash}, {&kUrakawa, Step::Final}, {&kIburi, Step::Final}}},
    {"a final that revises one prefecture, beside a quake located without intensities",
     {{&kNotoRevised, Step::Flash}, {&kNotoC, Step::Flash}, {&kNotoRevised, Step::Final},
      {&kNotoC, Step::Destination}}},
    {"a flash-only quake beside a located one",
     {{&kNotoA, Step::Flash}, {&kNotoB, Step::Flash}, {&kNotoA, Step::Destination}, {&kNotoA, Step::Final}}},
    {"能登 and 会津",
     {{&kNotoStrong, Step::Flash}, {&kAizu, Step::Flash}, {&kNotoStrong, Step::Destination},
      {&kAizu, Step::Destination}, {&kNotoStrong, Step::Final}, {&kAizu, Step::Final}}},
    {"福島県沖 and 茨城県北部",
     {{&kFukushimaOffshore, Step::Flash}, {&kIbarakiNorth, Step::Flash}, {&kFukushimaOffshore, Step::Destination},
      {&kIbarakiNorth, Step::Destination}, {&kFukushimaOffshore, Step::Final}, {&kIbarakiNorth, Step::Final}}},
};

// Every order of up to 7 reports; 200 seeded ones above.
std::vector<std::vector<std::size_t>> orders_of(std::size_t n) {
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::vector<std::vector<std::size_t>> out;
  if (n <= 7) {
    do out.push_back(order);
    while (std::next_permutation(order.begin(), order.end()));
    return out;
  }
  std::mt19937 random(83);
  for (int i = 0; i < 200; ++i) {
    std::shuffle(order.begin(), order.end(), random);
    out.push_back(order);
  }
  return out;
}

enum class Delivery { OneAFrame, EachTwice, Batches };

std::string describe(const Case& c, const std::vector<std::size_t>& order, Delivery delivery) {
  std::string out = c.name;
  out += delivery == Delivery::OneAFrame ? ", one a frame:" : delivery == Delivery::EachTwice ? ", each twice:" : ", in batches:";
  for (std::size_t i : order) {
    const Item& item = c.items[i];
    static const char* const kStep[] = {"flash", "hypocentre", "final", "list"};
    char magnitude[8];
    std::snprintf(magnitude, sizeof magnitude, "%.1f", item.quake->magnitude);
    out += std::string(" M") + magnitude + " " + kStep[static_cast<int>(item.step)] + ";";
  }
  return out;
}

TEST(RecordMinute, AnyOrderBatchingOrRepeatGivesTheSameRowsKeepsEveryQuakeAndSaysItsOwnValuesLast) {
  for (const Case& c : kCases) {
    const auto quakes = quakes_of(c);
    const auto rows = expected_rows(c);
    std::map<const Quake*, Texts> texts;
    for (const Quake* q : quakes) texts[q] = texts_of(c, q);
    std::size_t failures = 0;
    const auto orders = orders_of(c.items.size());
    for (std::size_t o = 0; o < orders.size(); ++o) {
      const auto& order = orders[o];
      // Each order comes one way: the orders next to each other (which
      // differ by a swap) come each of the three ways.
      {
        const Delivery delivery = static_cast<Delivery>(o % 3);
        if (failures >= 3) break;  // the first few orders that fail say enough
        SCOPED_TRACE(describe(c, order, delivery));
        const int failed_before = ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
        MinuteRun run;
        std::mt19937 random(static_cast<unsigned>(order.front() * 31 + order.back()));
        std::vector<EqRecord> batch;
        // A quake once shown keeps a row until the end. The exceptions are
        // the limits the rule cannot see past: its flash, shown as its own
        // row, taken by another quake's located report that came before
        // that quake's own flash, until that flash comes; and its located
        // report, known to the minute, taken for a quake of that minute
        // within the bounds of one quake, until its seconds come.
        std::vector<const Quake*> shown_quakes;
        const auto rows_kept = [&](std::size_t delivered) {
          const auto came = [&](const Quake* q, Step step) {
            for (std::size_t n = 0; n < delivered; ++n) {
              if (c.items[order[n]].quake == q && c.items[order[n]].step == step) return true;
            }
            return false;
          };
          // Flashes alike are one another's: a flash row stands for any
          // quake of that flash not shown otherwise.
          std::vector<const Quake*> now;
          for (const EqRecord& r : run.store.records) {
            if (!r.hypocenter_unknown) now.push_back(quake_of_row(c, r));
          }
          for (const EqRecord& r : run.store.records) {
            if (!r.hypocenter_unknown) continue;
            const Quake* own = quake_of_row(c, r);
            const Quake* stands_for = std::find(now.begin(), now.end(), own) == now.end() ? own : nullptr;
            for (const Quake* q : quakes) {
              if (stands_for == nullptr && q->flash_felt == r.felt && q->level == r.level &&
                  std::find(now.begin(), now.end(), q) == now.end()) {
                stands_for = q;
              }
            }
            now.push_back(stands_for);
          }
          for (const Quake* q : shown_quakes) {
            if (std::find(now.begin(), now.end(), q) != now.end()) continue;
            const bool taken_by_another = std::any_of(now.begin(), now.end(), [&](const Quake* other) {
              if (other == nullptr || other == q) return false;
              if (came(q, Step::Flash) && located(c, other) && !came(other, Step::Flash)) return true;
              return !came(q, Step::List) && std::abs(other->lat - q->lat) <= 0.35 &&
                     std::abs(other->lon - q->lon) <= 0.35 && std::abs(other->magnitude - q->magnitude) <= 0.6;
            });
            EXPECT_TRUE(taken_by_another) << q->place << " M" << q->magnitude << " lost after " << delivered
                                          << " reports";
          }
          for (const Quake* q : now) {
            if (q != nullptr && std::find(shown_quakes.begin(), shown_quakes.end(), q) == shown_quakes.end()) {
              shown_quakes.push_back(q);
            }
          }
        };
        for (std::size_t n = 0; n < order.size(); ++n) {
          const EqRecord r = report(c.items[order[n]]);
          switch (delivery) {
            case Delivery::OneAFrame:
              run.frame({r});
              rows_kept(n + 1);
              break;
            case Delivery::EachTwice:
              run.frame({r, r});
              rows_kept(n + 1);
              run.frame({r});
              rows_kept(n + 1);
              break;
            case Delivery::Batches:
              batch.push_back(r);
              if (n + 1 == order.size() || random() % 3 == 0) {
                run.frame(batch);
                batch.clear();
                rows_kept(n + 1);
              }
              break;
          }
        }
        // The feeds send everything again, newest first: nothing new.
        const std::size_t said_before = run.said.size();
        const std::vector<EqRecord> shown = run.store.records;
        std::vector<EqRecord> again;
        for (auto it = order.rbegin(); it != order.rend(); ++it) again.push_back(report(c.items[*it]));
        run.frame(again);
        EXPECT_EQ(run.said.size(), said_before) << "said again: " << run.said.back();
        EXPECT_EQ(run.store.records, shown);

        std::vector<RowView> got;
        for (const EqRecord& r : run.store.records) got.push_back(view(r));
        EXPECT_TRUE(std::is_sorted(run.store.records.begin(), run.store.records.end(),
                                   [](const EqRecord& a, const EqRecord& b) { return a.origin_ms > b.origin_ms; }));
        sort_rows(got);
        EXPECT_EQ(got, rows);

        // Each text said is one quake's own, and is said again only after
        // its quake was said otherwise. Where a quake's located report came
        // before its own flash, the
        // only flash of the minute could be another quake's that the rule
        // cannot tell from its own: JMA issues a quake's flash first, and a
        // history cut short after a start is shown, not said.
        const bool flashes_first = std::all_of(quakes.begin(), quakes.end(), [&](const Quake* q) {
          const auto position = [&](Step step) -> std::size_t {
            for (std::size_t n = 0; n < order.size(); ++n) {
              if (c.items[order[n]].quake == q && c.items[order[n]].step == step) return n;
            }
            return order.size();
          };
          const std::size_t flash_at = position(Step::Flash);
          return flash_at == order.size() ||
                 (flash_at < position(Step::Destination) && flash_at < position(Step::Final));
        });
        for (const std::string& text : run.said) {
          std::size_t owners = 0;
          for (const Quake* q : quakes) {
            const Texts& t = texts[q];
            if (std::find(t.observed.begin(), t.observed.end(), text) != t.observed.end() ||
                std::find(t.other.begin(), t.other.end(), text) != t.other.end()) {
              ++owners;
            }
          }
          if (flashes_first) {
            EXPECT_GE(owners, 1u) << "no quake's own text: " << text;
          }
          // Said again only where its quake was said otherwise in between
          // (another quake's flash, or an estimate while the fit was
          // unsure): at most twice.
          const auto times = static_cast<std::size_t>(std::count(run.said.begin(), run.said.end(), text));
          EXPECT_LE(times, 2 * std::max<std::size_t>(owners, 1)) << "said " << times << " times: " << text;
        }
        // What was said of each quake last is its own observed intensity
        // (or its own flash): a located quake's intensity taken early from
        // another quake's flash, or estimated while the fit was unsure, is
        // said again with its own once the reports tell.
        for (const Quake* q : quakes) {
          if (!located(c, q)) continue;
          const auto last = std::find_if(run.said_rows.rbegin(), run.said_rows.rend(),
                                         [&](const EqRecord& r) { return quake_of_row(c, r) == q; });
          ASSERT_NE(last, run.said_rows.rend()) << q->place << " M" << q->magnitude << " never said";
          const std::string text = tts::build_record_tts_script(*last);
          const Texts& t = texts[q];
          const bool own_flash = last->hypocenter_unknown && text == tts::build_record_tts_script(report({q, Step::Flash}));
          EXPECT_TRUE(own_flash || std::find(t.observed.begin(), t.observed.end(), text) != t.observed.end())
              << q->place << " M" << q->magnitude << " last said as: " << text;
        }
        for (const Quake* q : quakes) {
          const Texts& t = texts[q];
          const auto observed = std::count_if(run.said.begin(), run.said.end(), [&](const std::string& s) {
            return std::find(t.observed.begin(), t.observed.end(), s) != t.observed.end();
          });
          if (located(c, q)) {
            EXPECT_GE(observed, 1) << q->place << " M" << q->magnitude;
            EXPECT_LE(observed, 2) << q->place << " M" << q->magnitude;
          } else {
            const std::string flash_text = tts::build_record_tts_script(report({q, Step::Flash}));
            EXPECT_GE(std::count(run.said.begin(), run.said.end(), flash_text), 1) << "flash-only quake not said";
          }
        }
        if (::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() != failed_before) {
          ++failures;
        }
      }
    }
  }
}

// A long sequence: the list keeps its newest rows, and the reports kept,
// from which their minutes are decided, go with the rows that fall off.
TEST(RecordMinute, TheReportsKeptAreBoundedWithTheList) {
  tesk_util::ManualClock clock(at(23, 0, 0));
  AppSnapshot store = AppSnapshot::empty(clock);
  const auto quake = [](int n) {
    Quake q = kNotoA;
    q.origin_ms = at(10, 0, 0) + n * 60'000LL;
    q.magnitude = 4.0 + (n % 10) * 0.1;
    return q;
  };
  std::vector<Quake> quakes;
  for (int n = 0; n < 3 * static_cast<int>(kMaxRecords); ++n) quakes.push_back(quake(n));
  for (const Quake& q : quakes) {
    for (Step step : {Step::Flash, Step::Destination, Step::Final}) store.upsert_record(report({&q, step}));
  }
  ASSERT_EQ(store.records.size(), kMaxRecords);
  EXPECT_EQ(store.records.back().origin_ms, to_minute(quakes[quakes.size() - kMaxRecords].origin_ms));
  EXPECT_EQ(store.records.front().origin_ms, to_minute(quakes.back().origin_ms));
  EXPECT_TRUE(std::all_of(store.records.begin(), store.records.end(),
                          [](const EqRecord& r) { return !r.hypocenter_unknown && !r.intensity_estimated; }));
  EXPECT_EQ(store.record_reports().size(), 3 * kMaxRecords);
}

}  // namespace
}  // namespace minute_decided
}  // namespace tesk_core
