// Decoding one raster map tile body, as each fetch thread does. Each decode
// benchmark runs twice: /0 in this process (the decoder process's own entry,
// allocation cap included), /1 through the decoder process, round trip and
// all, as the program decodes.
//
//   BM_DecodeJpegTile   a 256 × 256 baseline JPEG (quality 85) to RGBA
//   BM_DecodePngTile    a 256 × 256 RGB PNG to RGBA
//   BM_DecodePngTileWithTextChunks
//                       the same picture behind 70 zTXt chunks that each
//                       inflate to just under 4 MiB of text (289 KB in all);
//                       peak_growth_mib is what one decode adds to the
//                       process's resident peak
//   BM_DecodeWebpTile/side/lossless
//                       a lossless (1) or lossy (0) WebP still of the same
//                       texture, side × side pixels, to RGBA
//   BM_DecoderRoundTrip a body the decoder process refuses at once: the
//                       round trip's own cost
//   BM_DecoderMemory/body
//                       peak resident memory of this process (program_rss_mib)
//                       and of the decoder process (decoder_rss_mib) after 16
//                       decodes of the 65,536-group lossless WebP body (0) or
//                       a plain 1024 × 1024 lossless WebP tile (1)
//   BM_ReadTileAddress  reading a tile address with an unencoded password
//                       and encoding it for libcurl, as each fetch does
//                       before it connects

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <stb/stb_image_write.h>
#include <webp/encode.h>
#include <zlib.h>

#include "decode_job.hpp"
#include "tesk_map/tile_cache.hpp"
#include "tesk_util/address.hpp"
#include "tesk_util/decoder.hpp"

#include "support/peak_memory.hpp"
#include "support/webp_bodies.hpp"

namespace {

namespace tc = tesk_map::tile_cache;

constexpr int kSide = 256;

// Smooth colour ramps with fine texture, like a rendered map: neither
// trivially compressible nor noise.
std::vector<std::uint8_t> tile_pixels(int side = kSide) {
  std::vector<std::uint8_t> px;
  px.reserve(std::size_t(side) * side * 3);
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      px.push_back(static_cast<std::uint8_t>(x + ((x * y) % 7)));
      px.push_back(static_cast<std::uint8_t>(y + ((x ^ y) % 5)));
      px.push_back(static_cast<std::uint8_t>((x + y) / 2 + ((x / 16 + y / 16) % 2) * 24));
    }
  }
  return px;
}

void sink(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

namespace dec = tesk_util::decoder;

// Mode 0: in this process; 1: through the decoder process.
void decode(benchmark::State& state, const std::string& body, std::int64_t mode) {
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
  if (!tc::decode_tile(bytes)) {
    state.SkipWithError("no image");
    return;
  }
  for (auto _ : state) {
    if (mode == 0) {
      auto r = dec::run_job(bytes, dec::Output::Rgba, tc::kDecodeLimits);
      benchmark::DoNotOptimize(r);
    } else {
      auto image = tc::decode_tile(bytes);
      benchmark::DoNotOptimize(image);
    }
  }
  state.counters["body_bytes"] = static_cast<double>(body.size());
}

void BM_DecodeJpegTile(benchmark::State& state) {
  std::string body;
  stbi_write_jpg_to_func(sink, &body, kSide, kSide, 3, tile_pixels().data(), 85);
  decode(state, body, state.range(0));
}
BENCHMARK(BM_DecodeJpegTile)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_DecodePngTile(benchmark::State& state) {
  std::string body;
  stbi_write_png_to_func(sink, &body, kSide, kSide, 3, tile_pixels().data(), kSide * 3);
  decode(state, body, state.range(0));
}
BENCHMARK(BM_DecodePngTile)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

std::string png_chunk(const std::string& type, const std::string& data) {
  const std::string typed = type + data;
  const auto crc = crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()));
  return be32(static_cast<std::uint32_t>(data.size())) + typed + be32(static_cast<std::uint32_t>(crc));
}

void BM_DecodePngTileWithTextChunks(benchmark::State& state) {
  std::string plain;
  stbi_write_png_to_func(sink, &plain, kSide, kSide, 3, tile_pixels().data(), kSide * 3);
  const std::string text((std::size_t{4} << 20) - 4096, 'q');
  uLongf size = compressBound(static_cast<uLong>(text.size()));
  std::string zlib(size, '\0');
  compress2(reinterpret_cast<Bytef*>(zlib.data()), &size, reinterpret_cast<const Bytef*>(text.data()),
            static_cast<uLong>(text.size()), 9);
  zlib.resize(size);
  // The text chunks go between the header (signature and IHDR: 33 bytes)
  // and the rest of stb's file.
  std::string body = plain.substr(0, 33);
  for (int i = 0; i < 70; ++i) body += png_chunk("zTXt", std::string("Comment\0\0", 9) + zlib);
  body += plain.substr(33);
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
  const auto peak = tesk_map::test::peak_growth_bytes([&] { benchmark::DoNotOptimize(tc::decode_tile(bytes)); });
  decode(state, body, state.range(0));
  if (peak) state.counters["peak_growth_mib"] = static_cast<double>(*peak) / (1 << 20);
}
BENCHMARK(BM_DecodePngTileWithTextChunks)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_DecodeWebpTile(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  const std::vector<std::uint8_t> px = tile_pixels(side);
  std::uint8_t* out = nullptr;
  const std::size_t size = state.range(1) != 0 ? WebPEncodeLosslessRGB(px.data(), side, side, side * 3, &out)
                                               : WebPEncodeRGB(px.data(), side, side, side * 3, 80.0f, &out);
  const std::string body(reinterpret_cast<const char*>(out), size);
  WebPFree(out);
  decode(state, body, state.range(2));
}
BENCHMARK(BM_DecodeWebpTile)->ArgsProduct({{256, 1024}, {0, 1}, {0, 1}})->Unit(benchmark::kMicrosecond);

// The round trip alone: a body the decoder process turns down at once.
void BM_DecoderRoundTrip(benchmark::State& state) {
  const std::uint8_t body[] = {'x'};
  for (auto _ : state) {
    auto image = tesk_util::decoder::lane_pool().decode_pixels(body, tesk_util::decoder::Output::Rgba, tc::kDecodeLimits);
    benchmark::DoNotOptimize(image);
  }
}
BENCHMARK(BM_DecoderRoundTrip)->Unit(benchmark::kMicrosecond);

// Peak resident memory ("VmHWM") of a process, in MiB.
double peak_rss_mib(const std::string& status_path) {
  std::ifstream in(status_path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

void BM_DecoderMemory(benchmark::State& state) {
  std::string body;
  if (state.range(0) == 0) {
    body = tesk_map::test::webp::huffman_group_still(1024);
  } else {
    const std::vector<std::uint8_t> px = tile_pixels(1024);
    std::uint8_t* out = nullptr;
    const std::size_t size = WebPEncodeLosslessRGB(px.data(), 1024, 1024, 1024 * 3, &out);
    body.assign(reinterpret_cast<const char*>(out), size);
    WebPFree(out);
  }
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
  dec::Pool pool(dec::Options{{}, 1, std::chrono::seconds(30)});
  bool decoded = false;
  for (auto _ : state) {
    for (int i = 0; i < 16; ++i) decoded = tc::decode_tile(bytes, pool).has_value();
  }
  const auto pids = pool.idle_pids();
  state.counters["decoded"] = decoded ? 1 : 0;
  state.counters["body_kib"] = static_cast<double>(body.size()) / 1024.0;
  state.counters["program_rss_mib"] = peak_rss_mib("/proc/self/status");
  state.counters["decoder_rss_mib"] = pids.empty() ? 0 : peak_rss_mib("/proc/" + std::to_string(pids[0]) + "/status");
}
BENCHMARK(BM_DecoderMemory)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ReadTileAddress(benchmark::State& state) {
  const std::string url = "https://tileuser:pa/ss word#1@tiles.example.net:8443/arcwob/12/3638/1612";
  for (auto _ : state) {
    auto parts = tesk_util::address::split(url);
    std::string encoded = parts ? tesk_util::address::encoded(*parts) : std::string();
    benchmark::DoNotOptimize(encoded);
  }
}
BENCHMARK(BM_ReadTileAddress)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
