// The station image samplers.
//
//   BM_SampleMonitorImage   1,000 stations read from a decoded 352 × 400
//                           monitor GIF (allocs: per image, not per point)
//   BM_SampleSnetCanvas     150 stations read from two joined 256 × 256 tiles
//   BM_DecodeMonitorGif     one monitor GIF body to its indexed picture
//   BM_DecodeTilePair       two PNG tile bodies to RGB
//   BM_SamplerMemory        resident memory while the NIED sampler (a new
//                           image every cycle) and the MSIL sampler (a new
//                           tile pair every cycle) run against a loopback
//                           server at 100× time (QUORVEL_BENCH_SECS real
//                           seconds, default 6: ten nominal minutes)

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <gif_lib.h>
#include <stb/stb_image_write.h>

#include "support/loopback.hpp"
#include "support/resident_memory.hpp"
#include "tesk_net/sources/stations.hpp"

namespace {
std::atomic<std::int64_t> g_allocations{0};
}  // namespace

// Replaces the global operator new for the whole program, so library code that uses new is counted
// too, and so is new[], which forwards here by default. Memory taken with malloc directly, or with
// over-aligned new, is not counted.
void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc may return null for 0 bytes, whereas operator new must return a pointer or throw, so a
  // zero request asks for one byte.
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
// Memory from the malloc-based operator new must go back through free, so the plain and the sized
// form are both replaced to match it.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

namespace st = tesk_net::sources::stations;
using Clock = std::chrono::steady_clock;

// Colours along the intensity ramp, so every sample goes through the hue
// polynomials rather than the early "no colour" exits.
const st::Rgb kRamp[] = {{0, 0, 255},   {0, 128, 255}, {0, 255, 255}, {0, 255, 128}, {0, 255, 0},
                         {128, 255, 0}, {255, 255, 0}, {255, 192, 0}, {255, 128, 0}, {255, 64, 0},
                         {255, 0, 0},   {192, 0, 0},   {128, 0, 0},   {64, 0, 0},   {128, 128, 128}};
constexpr int kRampSize = sizeof kRamp / sizeof kRamp[0];

// giflib passes its output here; UserData is the string given to EGifOpen. Returning n reports
// every byte as written, and a smaller number would count as a write error.
int write_gif(GifFileType* gif, const GifByteType* data, int n) {
  static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
  return n;
}

// A monitor-sized GIF whose colours run along the ramp; `shift` changes it.
std::string monitor_gif(int shift) {
  constexpr int kW = 352;
  constexpr int kH = 400;
  std::string out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, &write_gif, &error);
  // A GIF colour map needs a power of two entries, so the 15 ramp colours sit in a map of 16. The
  // last entry stays zero, and no pixel uses it, since the index is taken modulo 15.
  std::vector<GifColorType> colours(16);
  for (int i = 0; i < kRampSize; ++i) colours[i] = {kRamp[i].r, kRamp[i].g, kRamp[i].b};
  ColorMapObject* map = GifMakeMapObject(16, colours.data());
  // Has to come before EGifPutScreenDesc, which writes the version into the header.
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, kW, kH, 8, 0, map);
  EGifPutImageDesc(gif, 0, 0, kW, kH, false, nullptr);
  std::vector<GifPixelType> row(kW);
  for (int y = 0; y < kH; ++y) {
    // Blocks of 8 × 8 pixels share a colour: at x 20, y 9 with shift 1 the index is 2 + 1 + 1 = 4,
    // pure green. Raising the shift by one moves every pixel to the next ramp colour.
    for (int x = 0; x < kW; ++x) row[x] = static_cast<GifPixelType>((x / 8 + y / 8 + shift) % kRampSize);
    EGifPutLine(gif, row.data(), kW);
  }
  // Closing writes the end of the GIF into out, so the string is complete only after this. The map
  // is freed separately, because giflib works on its own copy.
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return out;
}

std::string tile_png(int shift) {
  constexpr int kSide = 256;
  std::vector<std::uint8_t> px;
  px.reserve(kSide * kSide * 3);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      const st::Rgb c = kRamp[(x / 16 + y / 16 + shift) % kRampSize];
      px.insert(px.end(), {c.r, c.g, c.b});
    }
  }
  std::string out;
  // Captures nothing, so that it converts to the C function pointer stb expects; the string comes
  // in through context instead.
  const auto sink = [](void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
  };
  stbi_write_png_to_func(sink, &out, kSide, kSide, 3, px.data(), kSide * 3);
  return out;
}

// A view, not a copy: the string must live as long as the span is used. A temporary, as in
// bytes(monitor_gif(0)), lasts until the end of the full expression and thus through the decoding
// call.
std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Codes and names as long as the real ones ("IBRH10", a kanji place name).
std::vector<st::NiedPoint> nied_points(std::size_t n) {
  // The factors 37 and 53 scatter the stations, and the remainders keep them inside the 352 × 400
  // picture: station 10 is at x 18, y 130. Codes repeat after 90 stations, and one in 50 is marked
  // excluded, 20 of 1000.
  std::vector<st::NiedPoint> points;
  for (std::size_t i = 0; i < n; ++i) {
    points.push_back(st::NiedPoint{"IBRH" + std::to_string(10 + i % 90), "日立", 36.6, 140.6,
                                   static_cast<std::uint32_t>(i * 37 % 352), static_cast<std::uint32_t>(i * 53 % 400),
                                   i % 50 == 0});
  }
  return points;
}

std::vector<st::SnetPoint> snet_points(std::size_t n) {
  // The y range of 512 spans both tiles, one above the other: station 5 has y 265, which is in the
  // lower tile, and station 10 has y 18, in the upper.
  std::vector<st::SnetPoint> points;
  for (std::size_t i = 0; i < n; ++i) {
    points.push_back(st::SnetPoint{"N.S1N" + std::to_string(10 + i % 90), 40.1, 143.0,
                                   static_cast<std::uint32_t>(i * 37 % 256), static_cast<std::uint32_t>(i * 53 % 512)});
  }
  return points;
}

// kAvgIterations divides by the iterations: 20000 allocations in 10 iterations over 1000 points
// give allocs 2000 and allocs_per_point 2.
void count_allocations(benchmark::State& state, std::int64_t before, std::size_t points) {
  const auto taken = static_cast<double>(g_allocations.load() - before);
  state.counters["allocs"] = benchmark::Counter(taken, benchmark::Counter::kAvgIterations);
  state.counters["allocs_per_point"] =
      benchmark::Counter(taken / static_cast<double>(points), benchmark::Counter::kAvgIterations);
}

void BM_SampleMonitorImage(benchmark::State& state) {
  const auto image = st::decode_gif(bytes(monitor_gif(0)));
  if (!image) {
    state.SkipWithError("gif");
    return;
  }
  const auto points = nied_points(1000);
  // Read after the image and the points are built, so that their allocations are left out.
  const auto before = g_allocations.load();
  for (auto _ : state) {
    auto samples = st::sample_nied_image(*image, points);
    benchmark::DoNotOptimize(samples.data());
  }
  count_allocations(state, before, points.size());
}
BENCHMARK(BM_SampleMonitorImage)->Unit(benchmark::kMicrosecond);

void BM_SampleSnetCanvas(benchmark::State& state) {
  const auto upper = st::decode_png(bytes(tile_png(0)));
  const auto lower = st::decode_png(bytes(tile_png(3)));
  if (!upper || !lower) {
    state.SkipWithError("png");
    return;
  }
  const auto points = snet_points(150);
  const auto before = g_allocations.load();
  for (auto _ : state) {
    auto samples = st::sample_snet_canvas(*upper, *lower, points);
    benchmark::DoNotOptimize(samples.data());
  }
  count_allocations(state, before, points.size());
}
BENCHMARK(BM_SampleSnetCanvas)->Unit(benchmark::kMicrosecond);

void BM_DecodeMonitorGif(benchmark::State& state) {
  // The body is encoded once, ahead of the loop, so only the decoding is timed.
  const std::string body = monitor_gif(0);
  for (auto _ : state) {
    auto image = st::decode_station_image(bytes(body));
    benchmark::DoNotOptimize(image);
  }
  state.counters["body_bytes"] = static_cast<double>(body.size());
}
BENCHMARK(BM_DecodeMonitorGif)->Unit(benchmark::kMicrosecond);

void BM_DecodeTilePair(benchmark::State& state) {
  const std::string a = tile_png(0);
  const std::string b = tile_png(5);
  for (auto _ : state) {
    auto upper = st::decode_station_image(bytes(a));
    auto lower = st::decode_station_image(bytes(b));
    benchmark::DoNotOptimize(upper);
    benchmark::DoNotOptimize(lower);
  }
  state.counters["body_bytes"] = static_cast<double>(a.size() + b.size());
}
BENCHMARK(BM_DecodeTilePair)->Unit(benchmark::kMicrosecond);

// [SECTION] memory over a long run

// Plays both services on 127.0.0.1, one request per connection: every time
// request names a new time, so each cycle fetches and decodes fresh images.
class StationServer {
 public:
  // http_ is already constructed when this body starts, as members are initialised first. base()
  // can be asked for only afterwards, so the pictures are in place before a client is given the
  // address.
  StationServer() {
    for (int i = 0; i < 4; ++i) {
      gifs_.push_back(monitor_gif(i));
      tiles_.push_back(tile_png(i));
    }
  }
  std::string base() const { return http_.url(""); }
  int requests() const { return next_.load(); }

 private:
  tesk_bench::HttpAnswer answer(const std::string& target) {
    const int n = next_.fetch_add(1);
    if (target == "/webservice/server/pros/latest.json") {
      // Request 75 gives second 15 and minute 10 + 1 = 11. The offset of 10 keeps the minute at
      // two digits, from 10 to 59, and the times repeat after 3000 requests.
      const int sec = n % 60;
      return {200, R"({"latest_time":"2024/01/01 09:)" + std::to_string(10 + n / 60 % 50) + ":" +
                       (sec < 10 ? "0" : "") + std::to_string(sec) + R"("})"};
    }
    if (target == "/data/tiles/smoni/targetTimes.json") {
      // Adding 100000 keeps the last part at six digits: request 42 gives 100042.
      return {200, R"([{"validtime":"2024010109)" + std::to_string(100000 + n) + R"("}])"};
    }
    if (target.ends_with(".gif")) return {200, gifs_[static_cast<std::size_t>(n) % gifs_.size()]};
    return {200, tiles_[static_cast<std::size_t>(n) % tiles_.size()]};
  }

  std::atomic<int> next_{0};
  std::vector<std::string> gifs_;
  std::vector<std::string> tiles_;
  // Last: its thread answers from the members above.
  tesk_bench::HttpServer http_{[this](const std::string& target) { return answer(target); }};
};

void BM_SamplerMemory(benchmark::State& state) {
  const char* env = std::getenv("QUORVEL_BENCH_SECS");
  const int secs = env != nullptr ? std::max(1, std::atoi(env)) : 6;
  StationServer server;
  const auto dir = std::filesystem::temp_directory_path() / "quorvel_bench_stations";
  std::filesystem::create_directories(dir);
  {
    // The block closes both files before the samplers are spawned, so that they find them fully
    // written.
    std::ofstream nied(dir / "nied_point.csv");
    nied << "Type,Code,Excluded,Name,Region,Lat,Lon,X,Y\n";
    for (const auto& p : nied_points(1000)) {
      nied << "K," << p.code << "," << (p.excluded ? "true" : "false") << "," << p.name << ",r,36.6,140.6," << p.x
           << "," << p.y << "\n";
    }
    std::ofstream pixels(dir / "pixels.csv");
    pixels << "x,y,z,code,lon,lat\n";
    for (const auto& p : snet_points(150)) pixels << p.x << "," << p.y << ",," << p.code << ",143.0,40.1\n";
  }
  tesk_net::Runtime rt(tesk_net::RuntimeOptions{.time_scale = 0.01});
  auto [tx, rx] = tesk_net::bus::channel();
  tesk_config::StationsConfig config;
  config.jma_enabled = config.snet_enabled = true;
  config.kma_enabled = false;
  config.jma_source = "kmoni";
  config.snet_source = "original";
  auto tasks = st::spawn(rt, tx, config, dir, {server.base(), server.base()});
  std::size_t nied_batches = 0;
  std::size_t snet_batches = 0;
  const auto drain = [&] {
    for (;;) {
      auto got = rx.try_recv();
      auto* ev = std::get_if<tesk_net::bus::NetEvent>(&got);
      if (ev == nullptr) return;
      // Events other than station batches are taken out and not counted. With only two sources
      // enabled, a batch that is not from "kmoni" counts as S-net.
      if (const auto* b = ev->get_if<tesk_net::bus::NetEvent::Stations>()) {
        (b->source == "kmoni" ? nied_batches : snet_batches) += 1;
      }
    }
  };
  std::vector<double> samples;
  for (auto _ : state) {
    const auto start = Clock::now();
    const auto end = start + std::chrono::seconds(secs);
    auto next_sample = start + std::chrono::milliseconds(secs * 100);
    while (Clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      drain();
      if (Clock::now() >= next_sample) {
        samples.push_back(tesk_bench::resident_mib());
        next_sample += std::chrono::milliseconds(secs * 100);
      }
    }
  }
  for (auto& t : tasks) t.abort();
  drain();
  std::filesystem::remove_all(dir);
  state.counters["nied_batches"] = static_cast<double>(nied_batches);
  state.counters["snet_batches"] = static_cast<double>(snet_batches);
  state.counters["requests"] = server.requests();
  tesk_bench::report_resident(state, samples);
}
BENCHMARK(BM_SamplerMemory)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
