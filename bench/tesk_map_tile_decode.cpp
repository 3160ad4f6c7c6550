// Decoding one raster map tile body, as each fetch thread does.
//
//   BM_DecodeJpegTile   a 256 × 256 baseline JPEG (quality 85) to RGBA
//   BM_DecodePngTile    a 256 × 256 RGB PNG to RGBA

#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <stb/stb_image_write.h>

#include "tesk_map/tile_cache.hpp"

namespace {

namespace tc = tesk_map::tile_cache;

constexpr int kSide = 256;

// Smooth colour ramps with fine texture, like a rendered map: neither
// trivially compressible nor noise.
std::vector<std::uint8_t> tile_pixels() {
  std::vector<std::uint8_t> px;
  px.reserve(std::size_t{kSide} * kSide * 3);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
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

void decode(benchmark::State& state, const std::string& body) {
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
  if (!tc::decode_tile(bytes)) {
    state.SkipWithError("no image");
    return;
  }
  for (auto _ : state) {
    auto image = tc::decode_tile(bytes);
    benchmark::DoNotOptimize(image);
  }
  state.counters["body_bytes"] = static_cast<double>(body.size());
}

void BM_DecodeJpegTile(benchmark::State& state) {
  std::string body;
  stbi_write_jpg_to_func(sink, &body, kSide, kSide, 3, tile_pixels().data(), 85);
  decode(state, body);
}
BENCHMARK(BM_DecodeJpegTile)->Unit(benchmark::kMicrosecond);

void BM_DecodePngTile(benchmark::State& state) {
  std::string body;
  stbi_write_png_to_func(sink, &body, kSide, kSide, 3, tile_pixels().data(), kSide * 3);
  decode(state, body);
}
BENCHMARK(BM_DecodePngTile)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
