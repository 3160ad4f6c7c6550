// Decoder costs on the paths a warning takes: a Wolfx JMA warning frame, an
// own-service "all" frame of 20 items, a station relay frame of 1,000
// stations, one place-name lookup that hits the grid, and tsunami notices of
// many areas (the time should grow in proportion to the areas).
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "tesk_net/adapter/stations.hpp"
#include "tesk_net/adapter/tesk.hpp"
#include "tesk_net/adapter/tsunami.hpp"
#include "tesk_net/adapter/wolfx.hpp"
#include "tesk_net/bus.hpp"
#include "tesk_net/place.hpp"

namespace {

// The same text goes in on every iteration, with one EventID and Serial, so the benchmark times
// the repeated decoding of an identical report, not a series of updates.
const char* kJmaFrame = R"({"type":"jma_eew","Title":"緊急地震速報（予報）","CodeType":"Ｍ、最大予測震度及び主要動到達予測時刻の緊急地震速報","Issue":{"Source":"東京","Status":"通常"},"EventID":"20240101161010","Serial":5,"AnnouncedTime":"2024/01/01 16:10:52","OriginTime":"2024/01/01 16:10:09","Hypocenter":"石川県能登地方","Latitude":37.5,"Longitude":137.2,"Magunitude":7.4,"Depth":10,"MaxIntensity":"6強","Accuracy":{"Epicenter":"IPFで決定","Depth":"IPFで決定","Magnitude":"防災科研システム"},"MaxIntOriginal":"6+","isSea":false,"isTraining":false,"isAssumption":false,"isWarn":true,"isFinal":false,"isCancel":false,"OriginalText":"37 04 00 240101161052 C11 240101161009 ND20240101161010 NCN005 JD////////////// JN/// 390 N375 E1372 010 74 6+ RK66324 RT01/// RC0//// EBI 390 S6+6- ////// 11390 391 S6+6- ////// 11391 9999="})";

// Discards events until try_recv returns an alternative other than NetEvent. The timed loops call
// it after each frame so that events do not pile up in the channel between iterations; its cost is
// therefore part of the reported time.
void drain(tesk_net::bus::EventReceiver& rx) {
  while (std::holds_alternative<tesk_net::bus::NetEvent>(rx.try_recv())) {
  }
}

void load_places() {
  // The library may call a benchmark function several times while it settles the iteration count.
  // A function-local static runs its initialiser once per process, so the place files are read
  // once and, as callers load before their loop, outside the timing.
  static const bool loaded = [] {
    tesk_net::place::load_from_dir(std::filesystem::path(TESK_SOURCE_DIR) / "resources" / "media" / "place");
    return true;
  }();
  (void)loaded;
}

void BM_WolfxJmaWarningFrame(benchmark::State& state) {
  load_places();
  auto [tx, rx] = tesk_net::bus::channel();
  tesk_config::WolfxSourceConfig config;
  for (auto _ : state) {
    tesk_net::adapter::ingest_wolfx_frame(tx, kJmaFrame, config);
    drain(rx);
  }
}
BENCHMARK(BM_WolfxJmaWarningFrame)->Unit(benchmark::kMicrosecond);

void BM_TeskAllFrame20(benchmark::State& state) {
  load_places();
  // Left open without a trailing comma: each item below brings its own leading comma, and the last
  // brace is added after the loop.
  std::string frame = R"({"type":"all")";
  for (int i = 0; i < 20; ++i) {
    // Even items are usgs and odd ones jma-eew, ten of each. The index is also part of the key and
    // id, so no two collide: i = 3 gives "source:jma-eew3" with id ev3, magnitude 4.3 and serial
    // 4.
    const char* kind = i % 2 == 0 ? "usgs" : "jma-eew";
    frame += fmt::format(
        R"(,"source:{}{}":{{"Data":{{"id":"ev{}","placeName":"Off the coast","magnitude":{},"depth":"10km",)"
        R"("latitude":{},"longitude":{},"originTime":"2024-01-01 08:00:00","intensity":"4","serial":{}}}}})",
        kind, i, i, 4.0 + i * 0.1, 35.0 + i * 0.2, 139.0 + i * 0.3, i + 1);
  }
  frame += "}";
  auto [tx, rx] = tesk_net::bus::channel();
  tesk_config::TeskSourceConfig settings;
  for (auto _ : state) {
    tesk_net::adapter::ingest_tesk_frame(tx, frame, &settings);
    drain(rx);
  }
}
BENCHMARK(BM_TeskAllFrame20)->Unit(benchmark::kMicrosecond);

void BM_KmoniFrame1000(benchmark::State& state) {
  std::string stations = R"({"type":"kmoni","stations":[)";
  std::string values = R"({"type":"kmoni","int":[)";
  for (int i = 0; i < 1000; ++i) {
    stations += fmt::format(R"({}{{"code":"ST{:04}","name":"Station {}","lat":{},"lon":{}}})", i ? "," : "", i, i,
                            30.0 + i * 0.01, 130.0 + i * 0.01);
    // Values climb from -2.0 in steps of 0.1 to 6.9 at i = 89, then start again at i = 90.
    values += fmt::format("{}{}", i ? "," : "", -2.0 + (i % 90) * 0.1);
  }
  stations += "]}";
  values += "]}";
  auto [tx, rx] = tesk_net::bus::channel();
  std::vector<tesk_net::adapter::KmoniMeta> meta;
  // The list must go in before the values: the value frame carries no codes or coordinates, and
  // meta is the state both calls share. Draining here keeps the list's events out of the first
  // timed pass.
  tesk_net::adapter::ingest_kmoni_frame(meta, tx, stations);
  drain(rx);
  for (auto _ : state) {
    tesk_net::adapter::ingest_kmoni_frame(meta, tx, values);
    drain(rx);
  }
}
BENCHMARK(BM_KmoniFrame1000)->Unit(benchmark::kMicrosecond);

// The heaviest station frame: a new list of 1,000 stations with their values.
void BM_KmoniListAndValuesFrame1000(benchmark::State& state) {
  std::string frame = R"({"type":"kmoni","stations":[)";
  // Starts by closing the stations array, so appending it to frame yields one object holding both
  // arrays.
  std::string values = R"(],"int":[)";
  for (int i = 0; i < 1000; ++i) {
    frame += fmt::format(R"({}{{"code":"ST{:04}","name":"Station {}","lat":{},"lon":{}}})", i ? "," : "", i, i,
                         30.0 + i * 0.01, 130.0 + i * 0.01);
    values += fmt::format("{}{}", i ? "," : "", -2.0 + (i % 90) * 0.1);
  }
  frame += values + "]}";
  auto [tx, rx] = tesk_net::bus::channel();
  // Declared outside the loop, so only the first pass starts with an empty meta; later ones get
  // the same list again.
  std::vector<tesk_net::adapter::KmoniMeta> meta;
  for (auto _ : state) {
    tesk_net::adapter::ingest_kmoni_frame(meta, tx, frame);
    drain(rx);
  }
}
BENCHMARK(BM_KmoniListAndValuesFrame1000)->Unit(benchmark::kMicrosecond);

void BM_SnetRepeatFrame1000(benchmark::State& state) {
  std::string stations = R"({"type":"s-net","stations":[)";
  // The time text and the timestamp name the same instant, 08:00 at UTC+8 being 00:00 UTC.
  std::string values = R"({"type":"s-net","time":"2024-01-01 08:00:00","timestamp":1704067200000,"int":[)";
  for (int i = 0; i < 1000; ++i) {
    stations += fmt::format(R"({}{{"code":"N{}","lat":40,"lon":144}})", i ? "," : "", i);
    values += fmt::format("{}{}", i ? "," : "", (i % 50) * 0.1);
  }
  stations += "]}";
  values += "]}";
  auto [tx, rx] = tesk_net::bus::channel();
  tesk_net::adapter::SnetFrameState snet;
  tesk_net::adapter::ingest_snet_frame(snet, tx, stations);
  // Sent once untimed, so that even the first timed frame repeats a time and values that snet has
  // already been given.
  tesk_net::adapter::ingest_snet_frame(snet, tx, values);
  drain(rx);
  for (auto _ : state) {
    tesk_net::adapter::ingest_snet_frame(snet, tx, values);
    drain(rx);
  }
}
BENCHMARK(BM_SnetRepeatFrame1000)->Unit(benchmark::kMicrosecond);

void BM_FixPlaceGridHit(benchmark::State& state) {
  // The lookup depends on the place data, so this has to come before the loop.
  load_places();
  double lat = 35.6;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tesk_net::place::fix_place("gq", "Near Tokyo", lat, 139.7));
  }
}
BENCHMARK(BM_FixPlaceGridHit)->Unit(benchmark::kNanosecond);

// A relayed tsunami notice of `range(0)` areas, as a text (range(1) == 0) or
// as a list of area records.
void BM_TsunamiNoticeOfManyAreas(benchmark::State& state) {
  const auto areas = static_cast<int>(state.range(0));
  std::string text;
  tesk_net::adapter::Json list = {{"area", tesk_net::adapter::Json::array()}};
  for (int i = 0; i < areas; ++i) {
    // Numbered names keep the areas distinct, so the notice really holds as many different areas
    // as asked for.
    const std::string name = "区域" + std::to_string(i);
    text += name + " 津波注意報\n";
    list["area"].push_back({{"name", name}, {"kind", "津波注意報"}});
  }
  // Both forms are built before timing starts, and only the chosen one is parsed.
  const tesk_net::adapter::Json notice = state.range(1) == 0 ? tesk_net::adapter::Json{{"area", text}} : list;
  for (auto _ : state) {
    auto info = tesk_net::adapter::parse_tesk_tsunami(notice);
    benchmark::DoNotOptimize(info);
  }
  state.SetComplexityN(areas);
}
// Four runs: each size as text (list:0) and as records (list:1). With linear parsing, 100,000
// areas should take about four times as long as 25,000; a quadratic step would push that towards
// sixteen.
BENCHMARK(BM_TsunamiNoticeOfManyAreas)
    ->ArgsProduct({{25'000, 100'000}, {0, 1}})
    ->ArgNames({"areas", "list"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
