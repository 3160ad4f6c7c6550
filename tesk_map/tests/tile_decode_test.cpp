// Tile bodies from a hostile server: images whose compressed data inflates
// far beyond what their header announces are refused before the decoder
// allocates for them, and no decode peaks above a few times the image size;
// images that would keep the decoder busy for minutes are refused as well.

#include "tesk_map/tile_cache.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <stb_image_write.h>
#include <zlib.h>

#include "support/peak_memory.hpp"

namespace tesk_map::tile_cache {
namespace {

std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

std::string chunk(const std::string& type, const std::string& data) {
  const std::string typed = type + data;
  const auto crc = crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()));
  return be32(static_cast<std::uint32_t>(data.size())) + typed + be32(static_cast<std::uint32_t>(crc));
}

// zlib data of `mib` MiB of zero bytes, made without ever holding them: one
// MiB compressed and flushed so that it stands alone, then repeated.
std::string zeros_zlib(std::size_t mib) {
  const std::string zeros(1u << 20, '\0');
  z_stream z{};
  deflateInit(&z, 9);
  std::string block(compressBound(static_cast<uLong>(zeros.size())) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
  z.avail_in = static_cast<uInt>(zeros.size());
  z.next_out = reinterpret_cast<Bytef*>(block.data());
  z.avail_out = static_cast<uInt>(block.size());
  deflate(&z, Z_FULL_FLUSH);
  block.resize(block.size() - z.avail_out);
  deflateEnd(&z);
  // The first two bytes are the zlib header; what follows is self-contained.
  const std::string header = block.substr(0, 2);
  const std::string body = block.substr(2);
  std::string out = header;
  out.reserve(2 + body.size() * mib + 8);
  for (std::size_t i = 0; i < mib; ++i) out += body;
  out += std::string("\x03\x00", 2);  // a final empty block
  const std::uint64_t n = std::uint64_t{mib} << 20;
  return out + be32(static_cast<std::uint32_t>(((n % 65521) << 16) | 1));  // Adler-32 of zeros
}

// A PNG of `width` × `height` whose IDAT chunks (of at most `chunk_bytes`)
// carry `zlib`.
std::string png_with(std::uint32_t width, std::uint32_t height, int colour_type, const std::string& zlib,
                     std::size_t chunk_bytes) {
  const std::string ihdr =
      be32(width) + be32(height) + std::string{8, static_cast<char>(colour_type), 0, 0, 0};
  std::string out = std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr);
  for (std::size_t at = 0; at < zlib.size(); at += chunk_bytes) out += chunk("IDAT", zlib.substr(at, chunk_bytes));
  return out + chunk("IEND", "");
}

std::span<const std::uint8_t> body_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(TileDecode, InflationBombsAreRefusedWithinBoundedMemory) {
  constexpr std::uint32_t kSide = 1024;
  // Scan lines of 1024 × 1024 RGBA: 4 MiB and one filter byte per row.
  constexpr std::size_t kRgbaMib = 5;
  struct Case {
    const char* name;
    std::string body;
    bool image;
  };
  const Case cases[] = {
      // Inflates to 2 GiB: the decoder would grow its buffer that far.
      {"2 GiB behind a 1024 × 1024 header", png_with(kSide, kSide, 6, zeros_zlib(2048), 65536), false},
      // A whole image and then 637 MiB more: the decoder would take it.
      {"637 MiB behind a whole image", png_with(kSide, kSide, 2, zeros_zlib(637), 1u << 30), false},
      // One MiB of surplus behind an image of 4 MiB.
      {"small surplus", png_with(kSide, kSide, 6, zeros_zlib(kRgbaMib), 8192), false},
      // Exactly its scan lines (4 MiB of zeros need 4 MiB + 1024 bytes).
      {"exact", [] {
         std::string pixels(std::size_t{kSide} * (1 + kSide * 4), '\0');
         uLongf size = compressBound(static_cast<uLong>(pixels.size()));
         std::string z(size, '\0');
         compress2(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(pixels.data()),
                   static_cast<uLong>(pixels.size()), 9);
         z.resize(size);
         return png_with(kSide, kSide, 6, z, 8192);
       }(), true},
  };
  constexpr std::size_t kImageBytes = std::size_t{kSide} * kSide * 4;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LE(c.body.size(), kMaxBodyBytes);
    std::optional<Image> image;
    const auto start = std::chrono::steady_clock::now();
    const auto peak = test::peak_growth_bytes([&] { image = decode_tile(body_bytes(c.body)); });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(image.has_value(), c.image);
    if (image) {
      EXPECT_EQ(image->rgba.size(), kImageBytes);
    }
    // The decoder's own copies of the image plus the result.
    if (peak) {
      EXPECT_LE(*peak, 5 * kImageBytes * test::kResidentGrowthFactor) << *peak / (1 << 20) << " MiB";
    }
    EXPECT_LT(seconds, 10.0);
  }
}

// A baseline JPEG of one colour from stb's writer: one scan.
std::string jpeg(int width, int height) {
  const std::vector<std::uint8_t> px(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3, 90);
  std::string out;
  stbi_write_jpg_to_func(
      [](void* ctx, void* data, int size) {
        static_cast<std::string*>(ctx)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
      },
      &out, width, height, 3, px.data(), 80);
  return out;
}

// `body` with its one scan given `times` times over: the start-of-scan
// segment and up to `data` bytes of its entropy-coded data.
std::string repeat_scan(const std::string& body, std::size_t times, std::size_t data = std::string::npos) {
  const std::size_t sos = body.find("\xff\xda");
  const std::size_t eoi = body.rfind("\xff\xd9");
  const std::size_t header = 2 + (static_cast<std::uint8_t>(body[sos + 2]) << 8) + static_cast<std::uint8_t>(body[sos + 3]);
  const std::string scan = body.substr(sos, header + std::min(data, eoi - sos - header));
  std::string out = body.substr(0, sos);
  for (std::size_t i = 0; i < times; ++i) out += scan;
  return out + body.substr(eoi);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Every scan is decoded over the whole picture however few bytes it holds.
TEST(TileDecode, JpegsOfManyScansAreRefused) {
  const std::string small = jpeg(64, 48);
  ASSERT_EQ(small.find("\xff\xda"), small.rfind("\xff\xda"));
  struct Case {
    const char* name;
    std::string body;
    bool image;
  };
  const Case cases[] = {
      {"one scan", small, true},
      {"progressive, ten scans", read_file(TESK_TEST_DATA_DIR "/progressive_64x48.jpg"), true},
      {"as many scans as allowed", repeat_scan(small, kMaxJpegScans), true},
      {"one scan more", repeat_scan(small, kMaxJpegScans + 1), false},
      // Each scan a header and two bytes, yet decoded over the whole picture.
      {"1024 × 1024, 4,000 scans", repeat_scan(jpeg(1024, 1024), 4000, 2), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LE(c.body.size(), kMaxBodyBytes);
    const auto start = std::chrono::steady_clock::now();
    const auto image = decode_tile(body_bytes(c.body));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(image.has_value(), c.image);
    EXPECT_LT(seconds, 10.0);
  }
}

}  // namespace
}  // namespace tesk_map::tile_cache
