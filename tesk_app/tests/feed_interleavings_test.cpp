// Every order in which the feeds' streams may reach the program: each feed
// keeps its own order, and the feeds interleave as they will. Whatever the
// interleaving, the program ends with the same quakes, says each report of
// a quake once, and counts each quake down once to one "0". Frames of the
// application object at a home, with the straight tables; no window.
#include "support/home_frames.hpp"
#include "support/travel_engines.hpp"

#include "tesk_core/estimate.hpp"
#include "tesk_core/tts.hpp"
#include "tesk_util/geo.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::feed_interleavings_test {
namespace {

using tesk_core::EewReport;
using tesk_core::IntensityKind;
using testing::kStartMs;
using testing::spoken_numbers;

constexpr double kChengduLat = 30.66;
constexpr double kChengduLon = 104.07;
constexpr double kTaipeiLat = 25.03;
constexpr double kTaipeiLon = 121.56;

// One report of a feed's stream: the quake it is of (an index into the
// scenario's quakes) and the report as the feed's adapter builds it.
struct Labelled {
  int quake = 0;
  EewReport report;
};

struct Quake {
  std::vector<std::string> places;  // the places its reports name
  std::int64_t origin_ms = 0;        // the earliest origin any report gives
};

struct Scenario {
  std::string name;
  double home_lat = kChengduLat;
  double home_lon = kChengduLon;
  std::vector<Quake> quakes;
  std::vector<std::vector<Labelled>> streams;  // one per feed, in the feed's order
};

// [SECTION] the feeds' forms

// Reports of a Chinese network: the place, the solution, and the
// intensity the bureau states on its own scale.
EewReport chinese(std::string source, std::string id, std::uint32_t count, std::string place, double lat, double lon,
                  double magnitude, std::int64_t origin_ms) {
  EewReport r;
  r.source = std::move(source);
  r.event_id = std::move(id);
  r.serial = count;
  r.place = std::move(place);
  r.magnitude = magnitude;
  r.depth_km = 10;
  r.lat = lat;
  r.lon = lon;
  r.origin_ms = origin_ms;
  r.intensity_kind = IntensityKind::Cn;
  const auto filled = tesk_core::estimate::fill_intensity(IntensityKind::Cn, "7", magnitude, 10);
  r.intensity_text = filled.text;
  r.level = filled.level;
  return r;
}

// The own service's CENC warning: a new id with each message, CENC's number
// to the minute as `eventId`, the report count as `updates`.
EewReport own_cenc(std::uint32_t id, std::string number, std::uint32_t count, std::string place, double lat,
                   double lon, double magnitude, std::int64_t origin_ms) {
  EewReport r = chinese("cea", std::to_string(id), count, std::move(place), lat, lon, magnitude, origin_ms);
  r.agency_event_id = std::move(number);
  return r;
}

// Wolfx's CENC warning: CENC's number to the minute as its id, the count as
// `ReportNum`.
EewReport wolfx_cenc(std::string number, std::uint32_t count, std::string place, double lat, double lon,
                     double magnitude, std::int64_t origin_ms) {
  return chinese("wolfx-cea", std::move(number), count, std::move(place), lat, lon, magnitude, origin_ms);
}

// The own service's Sichuan warning: its own id per message, the network's
// number to the minute as `eventId`.
EewReport own_sichuan(std::uint32_t id, std::string number, std::uint32_t count, std::string place, double lat,
                      double lon, double magnitude, std::int64_t origin_ms) {
  EewReport r = chinese("cea-pr:四川", std::to_string(id), count, std::move(place), lat, lon, magnitude, origin_ms);
  r.agency_event_id = std::move(number);
  return r;
}

// Wolfx Sichuan: the network's number to the second, "_" and the count.
EewReport wolfx_sichuan(std::string number, std::uint32_t count, std::string place, double lat, double lon,
                        double magnitude, std::int64_t origin_ms) {
  return chinese("wolfx-cea-pr:四川", fmt::format("{}_{}", number, count), count, std::move(place), lat, lon,
                 magnitude, origin_ms);
}

// CWA's warning 1140584 off Hualien: Wolfx CWA states CWA's intensity, the
// own service relays it without one (the program's estimate stands in).
EewReport cwa(bool own, std::uint32_t count, double magnitude, std::string intensity, std::uint8_t level,
              std::int64_t origin_ms) {
  EewReport r;
  r.source = own ? "cwa-eew" : "wolfx-cwa-eew";
  r.event_id = "1140584";
  r.serial = count;
  r.place = "花莲县海域";
  r.magnitude = magnitude;
  r.depth_km = 20;
  r.lat = 23.9;
  r.lon = 121.7;
  r.origin_ms = origin_ms;
  r.intensity_kind = IntensityKind::Jma;
  if (own) {
    const auto filled = tesk_core::estimate::fill_intensity(IntensityKind::Jma, std::nullopt, magnitude, 20);
    r.intensity_text = filled.text;
    r.level = filled.level;
    r.intensity_estimated = true;
  } else {
    r.intensity_text = std::move(intensity);
    r.level = level;
  }
  r.is_warning = r.level >= 5;
  return r;
}

// GlobalQuake's revision without an id.
EewReport gq_anon(std::uint32_t count, std::string place, double lat, double lon, std::int64_t origin_ms) {
  EewReport r;
  r.source = "gq";
  r.event_id = fmt::format("anon:{}:{:.3f}:{:.3f}", origin_ms, lat, lon);
  r.serial = count;
  r.place = std::move(place);
  r.magnitude = 5.4;
  r.depth_km = 10;
  r.lat = lat;
  r.lon = lon;
  r.origin_ms = origin_ms;
  r.intensity_kind = IntensityKind::Cn;
  r.intensity_text = "Ⅶ";
  r.level = 7;
  return r;
}

// [SECTION] scenarios

std::vector<Scenario> scenarios(std::int64_t t) {
  const std::int64_t o = t - 3'000;
  std::vector<Scenario> out;

  // 四川雅安市芦山县 M5.2; report 2 moves the epicentre 80 km north
  // (四川阿坝州汶川县) and the origin 10 s later, as a quake's first
  // solutions can.
  {
    const std::string number = "202512141040.0001";
    const auto solution = [&](std::uint32_t n) {
      struct S {
        std::string place;
        double lat, lon, m;
        std::int64_t origin;
      };
      return n == 1 ? S{"四川雅安市芦山县", 30.28, 102.96, 5.2, o} : S{"四川阿坝州汶川县", 31.00, 102.96, 5.4, o + 10'000};
    };
    std::vector<Labelled> own;
    std::vector<Labelled> wolfx;
    for (std::uint32_t n = 1; n <= 2; ++n) {
      const auto s = solution(n);
      own.push_back({0, own_cenc(88100 + n, number, n, s.place, s.lat, s.lon, s.m, s.origin)});
      wolfx.push_back({0, wolfx_cenc(number, n, s.place, s.lat, s.lon, s.m, s.origin)});
    }
    // Sent again: the own service's report 1 under its id, Wolfx's latest.
    own.push_back(own.front());
    wolfx.push_back(wolfx.back());
    const Quake quake{{"四川雅安市芦山县", "四川阿坝州汶川县"}, o};
    out.push_back({"one CENC quake whose revision moves 80 km and 10 s later, the own service alone", kChengduLat,
                   kChengduLon, {quake}, {own}});
    out.push_back({"one CENC quake whose revision moves 80 km and 10 s later, with Wolfx CENC", kChengduLat,
                   kChengduLon, {quake}, {own, wolfx}});
  }

  // 四川雅安市芦山县 M5.2, then 四川甘孜州泸定县 M5.0 25 s later and some
  // 77 km away, in one clock minute: the own service writes one number to
  // the minute for both, Wolfx Sichuan each to the second.
  {
    struct Q {
      std::string place;
      double lat, lon, m;
      std::int64_t origin;
      std::string wolfx_number;
      std::uint32_t own_id;
    };
    const Q qs[] = {{"四川雅安市芦山县", 30.28, 102.96, 5.2, o, "20251214104003.0001", 88101},
                    {"四川甘孜州泸定县", 29.95, 102.25, 5.0, o + 25'000, "20251214104028.0001", 88201}};
    const auto own = [&](int q, std::uint32_t n) {
      const Q& x = qs[q];
      return Labelled{q, own_sichuan(x.own_id + n - 1, "202512141040.0001", n, x.place, x.lat, x.lon, x.m, x.origin)};
    };
    const auto wolfx = [&](int q, std::uint32_t n) {
      const Q& x = qs[q];
      return Labelled{q, wolfx_sichuan(x.wolfx_number, n, x.place, x.lat, x.lon, x.m, x.origin)};
    };
    const std::vector<Quake> quakes = {{{qs[0].place}, qs[0].origin}, {{qs[1].place}, qs[1].origin}};
    out.push_back({"two Sichuan quakes in one minute, the own service alone", kChengduLat, kChengduLon, quakes,
                   {{own(0, 1), own(0, 2), own(1, 1), own(1, 2), own(0, 1)}}});
    out.push_back({"two Sichuan quakes in one minute, the first through the own service, the second through Wolfx",
                   kChengduLat, kChengduLon, quakes, {{own(0, 1), own(0, 2), own(0, 2)}, {wolfx(1, 1), wolfx(1, 2), wolfx(1, 1)}}});
    out.push_back({"two Sichuan quakes in one minute, both feeds relaying both", kChengduLat, kChengduLon, quakes,
                   {{own(0, 1), own(0, 2), own(1, 1), own(1, 2)}, {wolfx(0, 1), wolfx(1, 1), wolfx(0, 2), wolfx(1, 2)}}});
  }

  // Three quakes of the Sichuan network in two minutes: two in 10:40 (one
  // number to the minute from the own service), one in 10:41.
  {
    struct Q {
      std::string place;
      double lat, lon, m;
      std::int64_t origin;
      std::string wolfx_number, own_number;
      std::uint32_t own_id;
    };
    const Q qs[] = {
        {"四川雅安市芦山县", 30.28, 102.96, 5.2, o, "20251214104003.0001", "202512141040.0001", 88101},
        {"四川甘孜州泸定县", 29.95, 102.25, 5.0, o + 25'000, "20251214104028.0001", "202512141040.0001", 88201},
        {"四川雅安市宝兴县", 30.40, 102.80, 4.8, o + 67'000, "20251214104110.0001", "202512141041.0001", 88301},
    };
    const auto own = [&](int q, std::uint32_t n) {
      const Q& x = qs[q];
      return Labelled{q, own_sichuan(x.own_id + n - 1, x.own_number, n, x.place, x.lat, x.lon, x.m, x.origin)};
    };
    const auto wolfx = [&](int q, std::uint32_t n) {
      const Q& x = qs[q];
      return Labelled{q, wolfx_sichuan(x.wolfx_number, n, x.place, x.lat, x.lon, x.m, x.origin)};
    };
    out.push_back({"three Sichuan quakes in two minutes", kChengduLat, kChengduLon,
                   {{{qs[0].place}, qs[0].origin}, {{qs[1].place}, qs[1].origin}, {{qs[2].place}, qs[2].origin}},
                   {{own(0, 1), own(1, 1), own(0, 2), own(1, 2), own(2, 1), own(2, 2)}, {wolfx(1, 1), wolfx(2, 1)}}});
  }

  // CWA's warning rising from 4 to 6強 over three reports; the own service
  // relays each without its intensity.
  {
    struct R {
      double m;
      const char* intensity;
      std::uint8_t level;
    };
    const R rs[] = {{6.0, "4", 4}, {6.4, "5強", 6}, {6.8, "6強", 8}};
    std::vector<Labelled> own;
    std::vector<Labelled> wolfx;
    for (std::uint32_t n = 1; n <= 3; ++n) {
      const R& x = rs[n - 1];
      own.push_back({0, cwa(true, n, x.m, x.intensity, x.level, o)});
      wolfx.push_back({0, cwa(false, n, x.m, x.intensity, x.level, o)});
    }
    out.push_back({"a CWA warning rising from 4 to 6強 through two feeds", kTaipeiLat, kTaipeiLon,
                   {{{"花莲县海域"}, o}}, {own, wolfx}});
  }

  // Two quakes GlobalQuake revises without ids, 20 s and some 90 km
  // apart, their revisions interleaved, each moving a few km; the first
  // revision of each sent again.
  {
    const auto revision = [&](int q, std::uint32_t n) {
      const std::int64_t origin = (q == 0 ? o : o + 20'000) - 1'000 * (n - 1);
      const double lon = (q == 0 ? 102.96 : 103.90) + 0.03 * (n - 1);
      return Labelled{q, gq_anon(n, q == 0 ? "四川雅安市芦山县" : "四川眉山市洪雅县", 30.28, lon, origin)};
    };
    out.push_back({"revisions without ids of two quakes", kChengduLat, kChengduLon,
                   {{{"四川雅安市芦山县"}, o - 2'000}, {{"四川眉山市洪雅县"}, o + 18'000}},
                   {{revision(0, 1), revision(1, 1), revision(0, 2), revision(1, 2), revision(0, 3), revision(1, 3),
                     revision(0, 1)}}});
  }
  return out;
}

// [SECTION] interleavings

// Every merge of the streams that keeps each stream's order, as the
// stream index of each step.
void interleavings(std::vector<std::size_t>& left, std::vector<std::size_t>& order,
                   const std::function<void(const std::vector<std::size_t>&)>& each) {
  bool any = false;
  for (std::size_t s = 0; s < left.size(); ++s) {
    if (left[s] == 0) continue;
    any = true;
    --left[s];
    order.push_back(s);
    interleavings(left, order, each);
    order.pop_back();
    ++left[s];
  }
  if (!any) each(order);
}


// The texts that may say report `n` of a quake: any feed's copy of it as it
// came, or with the intensity another feed's copy of that number states.
std::set<std::string> sayable(const Scenario& sc, int quake, std::uint32_t n) {
  std::vector<const EewReport*> copies;
  for (const auto& stream : sc.streams) {
    for (const Labelled& l : stream) {
      if (l.quake == quake && l.report.serial == n) copies.push_back(&l.report);
    }
  }
  std::set<std::string> out;
  for (const EewReport* a : copies) {
    out.insert(tesk_core::tts::build_eew_tts_script(*a));
    for (const EewReport* b : copies) {
      if (b->intensity_estimated) continue;
      EewReport stated = *a;
      stated.intensity_text = b->intensity_text;
      stated.level = b->level;
      out.insert(tesk_core::tts::build_eew_tts_script(stated));
    }
  }
  return out;
}

// The frames' step: the countdown says each second once whatever the step
// below a second.
constexpr std::chrono::milliseconds kFrame{250};

// One interleaving from start to end. Each report goes out in turn, 300 ms
// after the one before and no sooner than 2 s after its own origin; the
// frames run until every quake's wave has passed home.
std::optional<std::string> play(const Scenario& sc, const std::vector<std::size_t>& order) {
  testing::HomeFrames home(testing::straight_travel_engine(), sc.home_lat, sc.home_lon);
  const std::int64_t t = home.wall.now_ms();
  const auto arrival = [&](const EewReport& r) {
    const double km = tesk_util::haversine_km(r.lon, r.lat, sc.home_lon, sc.home_lat);
    return r.origin_ms + static_cast<std::int64_t>(km / 5.0 * 1000.0);
  };
  std::vector<std::pair<std::int64_t, const Labelled*>> sent;
  std::vector<std::size_t> next(sc.streams.size(), 0);
  std::int64_t at = t;
  std::int64_t last_arrival = t;
  // A quake is counted down when its first report comes well before its
  // wave reaches home, and not when it comes after.
  std::map<int, bool> counted;
  std::size_t must_count = 0;
  std::size_t may_count = 0;
  for (const std::size_t s : order) {
    const Labelled& l = sc.streams[s][next[s]++];
    at = std::max(at + 300, l.report.origin_ms + 2'000);
    sent.emplace_back(at, &l);
    last_arrival = std::max(last_arrival, arrival(l.report));
    if (!counted.contains(l.quake)) {
      counted[l.quake] = true;
      if (at < arrival(l.report) - 2'000) ++must_count;
      if (at < arrival(l.report) + 1'000) ++may_count;
    }
  }
  std::size_t i = 0;
  std::set<int> begun;
  while (home.wall.now_ms() < std::max(last_arrival, at) + 3'000) {
    while (i < sent.size() && sent[i].first <= home.wall.now_ms()) {
      begun.insert(sent[i].second->quake);
      home.send(sent[i++].second->report);
    }
    home.step(kFrame);
    if (home.app->snapshot().eews.size() > begun.size()) {
      return fmt::format("{} ms in: {} quakes stored, {} begun", home.wall.now_ms() - t,
                         home.app->snapshot().eews.size(), begun.size());
    }
  }

  // The same quakes: one stored report each, of its latest count.
  const auto& eews = home.app->snapshot().eews;
  if (eews.size() != sc.quakes.size()) return fmt::format("{} quakes stored", eews.size());
  for (std::size_t q = 0; q < sc.quakes.size(); ++q) {
    std::uint32_t top = 0;
    for (const auto& stream : sc.streams) {
      for (const Labelled& l : stream) {
        if (l.quake == static_cast<int>(q)) top = std::max(top, l.report.serial);
      }
    }
    const auto& places = sc.quakes[q].places;
    const auto stored = std::ranges::count_if(eews, [&](const EewReport& e) {
      return std::ranges::find(places, e.place) != places.end() && e.serial == top;
    });
    if (stored != 1) return fmt::format("quake {} stored {} times at its report {}", q, stored, top);
  }

  // Each report said once, with what a copy of that number says.
  for (std::size_t q = 0; q < sc.quakes.size(); ++q) {
    std::set<std::uint32_t> counts;
    for (const auto& stream : sc.streams) {
      for (const Labelled& l : stream) {
        if (l.quake == static_cast<int>(q)) counts.insert(l.report.serial);
      }
    }
    for (const std::uint32_t n : counts) {
      const std::set<std::string> allowed = sayable(sc, static_cast<int>(q), n);
      const std::string mark = fmt::format("第{}报", n);
      std::vector<std::string> said;
      for (const std::string& text : home.spoken) {
        const bool of_quake = std::ranges::any_of(
            sc.quakes[q].places, [&](const std::string& p) { return text.find(p) != std::string::npos; });
        if (of_quake && text.find(mark) != std::string::npos) said.push_back(text);
      }
      if (said.size() != 1) {
        return fmt::format("quake {} report {} said {} times: {}", q, n, said.size(), fmt::join(home.spoken, " / "));
      }
      if (!allowed.contains(said.front())) return fmt::format("quake {} report {} said as \"{}\"", q, n, said.front());
    }
  }

  // Each quake counted down once to one "0".
  const std::vector<int> numbers = spoken_numbers(home.played);
  const auto zeros = static_cast<std::size_t>(std::ranges::count(numbers, 0));
  if (zeros < must_count || zeros > may_count) {
    return fmt::format("counted {} for {} quakes", fmt::join(numbers, " "), must_count);
  }
  return std::nullopt;
}

class FeedInterleavings : public ::testing::TestWithParam<std::size_t> {};

TEST_P(FeedInterleavings, EveryOrderEndsWithTheSameQuakesEachReportSaidOnceEachQuakeCountedToOneZero) {
  const Scenario sc = scenarios(kStartMs).at(GetParam());
  SCOPED_TRACE(sc.name);
  std::vector<std::size_t> left;
  for (const auto& s : sc.streams) left.push_back(s.size());
  std::vector<std::size_t> order;
  std::size_t runs = 0;
  std::size_t failed = 0;
  std::string first_failure;
  interleavings(left, order, [&](const std::vector<std::size_t>& o) {
    ++runs;
    if (const auto wrong = play(sc, o)) {
      if (failed++ == 0) first_failure = fmt::format("feeds in the order {}: {}", fmt::join(o, ""), *wrong);
    }
  });
  EXPECT_EQ(failed, 0u) << failed << " of " << runs << " orders went wrong; the first, " << first_failure;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, FeedInterleavings, ::testing::Range<std::size_t>(0, scenarios(kStartMs).size()),
                         [](const ::testing::TestParamInfo<std::size_t>& param) {
                           const std::string text = scenarios(kStartMs).at(param.param).name;
                           std::string name;
                           for (const char c : text) {
                             const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
                             if (word) name += c;
                             else if (!name.empty() && name.back() != '_') name += '_';
                           }
                           while (!name.empty() && name.back() == '_') name.pop_back();
                           return name;
                         });

}  // namespace
}  // namespace quorvel::feed_interleavings_test
