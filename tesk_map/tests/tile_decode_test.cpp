// Tile bodies from a hostile server: images whose compressed data inflates
// far beyond what their header announces are refused before the decoder
// allocates for them, and no decode peaks above a few times the image size;
// images that would keep the decoder busy for minutes are refused as well.
// Bodies cut short or corrupt are no image; good ones of every pixel format
// give the file's own samples as RGBA.

#include "tesk_map/tile_cache.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <stb_image_write.h>
#include <webp/encode.h>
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

// One decode of `body`: the image, or why there is none, and the most the
// decode held at once in the decoder process and how many allocations it
// made there.
struct MeasuredDecode {
  std::optional<Image> image;
  std::optional<std::size_t> peak;
  std::uint64_t allocations = 0;
  std::optional<tesk_util::decoder::Failure> failure;
};

MeasuredDecode measured_decode(const std::string& body) {
  MeasuredDecode out;
  tesk_util::decoder::Work work;
  auto px = tesk_util::decoder::lane_pool().decode_pixels(body_bytes(body), tesk_util::decoder::Output::Rgba,
                                                       kDecodeLimits, &work);
  out.peak = static_cast<std::size_t>(work.peak_bytes);
  out.allocations = work.allocations;
  if (!px) {
    out.failure = px.error();
    return out;
  }
  Image img;
  img.width = static_cast<int>(px->width);
  img.height = static_cast<int>(px->height);
  img.rgba = std::move(px->samples);
  out.image = std::move(img);
  return out;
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
    const auto [image, peak, allocations, failure] = measured_decode(c.body);
    EXPECT_EQ(image.has_value(), c.image);
    // Refused by reading the data, not stopped for taking too long.
    EXPECT_NE(failure, tesk_util::decoder::Failure::TimedOut);
    if (image) {
      EXPECT_EQ(image->rgba.size(), kImageBytes);
    }
    // The decoder's own copies of the image plus the result.
    if (peak) {
      EXPECT_LE(*peak, 5 * kImageBytes) << *peak / (1 << 20) << " MiB";
    }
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
  static_assert(kMaxJpegScans == 100);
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
      // A DC scan and the AC coefficients in 99 bands of one component each.
      {"as many scans as allowed", read_file(TESK_TEST_DATA_DIR "/progressive_100_scans_64x48.jpg"), true},
      {"one scan more", repeat_scan(small, kMaxJpegScans + 1), false},
      // Each scan a header and two bytes, yet decoded over the whole picture.
      {"1024 × 1024, 4,000 scans", repeat_scan(jpeg(1024, 1024), 4000, 2), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LE(c.body.size(), kMaxBodyBytes);
    const auto measured = measured_decode(c.body);
    EXPECT_EQ(measured.image.has_value(), c.image);
    // Refused for its scans, counted before the picture is decoded, not
    // stopped for taking too long.
    if (!c.image) {
      EXPECT_EQ(measured.failure, tesk_util::decoder::Failure::NotAnImage);
    }
  }
}

// A multi-scan JPEG holds the coefficients of the whole picture while it
// decodes, up to twice the picture's RGBA size; the largest tiles still fit
// the decoder's memory limit, three and four components alike.
TEST(TileDecode, LargestProgressiveJpegsFitTheMemoryLimit) {
  for (const char* name : {"progressive_1024.jpg", "progressive_cmyk_1024.jpg"}) {
    SCOPED_TRACE(name);
    const std::string body = read_file(std::string(TESK_TEST_DATA_DIR "/") + name);
    ASSERT_FALSE(body.empty());
    const auto image = decode_tile(body_bytes(body));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, kMaxTileSide);
    EXPECT_EQ(image->height, kMaxTileSide);
  }
}

// Found by the fuzzer: a progressive JPEG on which a decoder made for
// trusted files read through an uninitialised pointer and crashed the
// program at every start. Whatever the decoder makes of it, the answer is
// no image or a whole one.
TEST(TileDecode, HostileProgressiveJpegIsNoImageOrAWholeOne) {
  const std::string body = read_file(TESK_TEST_DATA_DIR "/tile-progressive.jpg");
  ASSERT_EQ(body.size(), 533u);
  for (int round = 0; round < 3; ++round) {
    const auto image = decode_tile(body_bytes(body));
    if (!image) continue;
    EXPECT_EQ(image->width, 16);
    EXPECT_EQ(image->height, 16);
    EXPECT_EQ(image->rgba.size(), 16u * 16u * 4u);
  }
}

// Raw scan lines (filter byte 0) of a `width` × `height` picture whose
// pixel (x, y) has the samples `px(x, y)` at `depth` bits each, packed as
// PNG packs them; Adam7 passes one after another when `interlace`.
std::string scan_lines(int width, int height, int depth, bool interlace,
                       const std::function<std::vector<unsigned>(int, int)>& px) {
  struct Pass {
    int x0, y0, dx, dy;
  };
  const std::vector<Pass> passes = interlace ? std::vector<Pass>{{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                                                 {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}
                                             : std::vector<Pass>{{0, 0, 1, 1}};
  std::string out;
  for (const Pass& p : passes) {
    if (p.x0 >= width || p.y0 >= height) continue;
    for (int y = p.y0; y < height; y += p.dy) {
      out += '\0';
      unsigned acc = 0;
      int bits = 0;
      for (int x = p.x0; x < width; x += p.dx) {
        for (const unsigned v : px(x, y)) {
          if (depth == 16) {
            out += static_cast<char>(v >> 8);
            out += static_cast<char>(v);
          } else if (depth == 8) {
            out += static_cast<char>(v);
          } else {
            acc = (acc << depth) | v;
            bits += depth;
            if (bits == 8) {
              out += static_cast<char>(acc);
              acc = 0;
              bits = 0;
            }
          }
        }
      }
      if (bits > 0) out += static_cast<char>(acc << (8 - bits));
    }
  }
  return out;
}

std::string zlib_of(const std::string& raw) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string z(size, '\0');
  compress2(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
            static_cast<uLong>(raw.size()), 9);
  z.resize(size);
  return z;
}

// Text a PNG may carry besides its picture: 70 zTXt chunks, each of which
// inflates to just under 4 MiB of text (a letter, not NULs), behind a plain
// 256 × 256 picture. The body is under 300 KB; a decoder that inflates and
// keeps the text holds some 280 MB until it is done. The picture is shown,
// the text costs nothing.
TEST(TileDecode, TextChunksCostNothing) {
  constexpr std::uint32_t kSide = 256;
  const std::string text((std::size_t{4} << 20) - 4096, 'q');
  // Keyword, NUL, compression method 0, then the zlib stream of the text.
  const std::string ztxt = std::string("Comment\0\0", 9) + zlib_of(text);
  std::string rows(std::size_t{kSide} * (1 + kSide * 3), '\0');
  for (std::size_t y = 0; y < kSide; ++y) {
    for (std::size_t x = 0; x < kSide; ++x) rows[y * (1 + kSide * 3) + 1 + x * 3] = static_cast<char>(x);
  }
  std::string body = std::string("\x89PNG\r\n\x1a\n", 8) +
                     chunk("IHDR", be32(kSide) + be32(kSide) + std::string("\x08\x02\x00\x00\x00", 5));
  const std::string bare = body + chunk("IDAT", zlib_of(rows)) + chunk("IEND", "");
  for (int i = 0; i < 70; ++i) body += chunk("zTXt", ztxt);
  body += chunk("IDAT", zlib_of(rows)) + chunk("IEND", "");
  ASSERT_LT(body.size(), std::size_t{300} << 10);

  const auto without_text = measured_decode(bare);
  ASSERT_TRUE(without_text.image);
  const auto [image, peak, allocations, failure] = measured_decode(body);
  ASSERT_TRUE(image);
  ASSERT_EQ(image->width, static_cast<int>(kSide));
  ASSERT_EQ(image->height, static_cast<int>(kSide));
  EXPECT_EQ(image->rgba[(std::size_t{7} * kSide + 200) * 4], 200);
  EXPECT_EQ(image->rgba[(std::size_t{7} * kSide + 200) * 4 + 3], 255);
  // The picture, the decoder's rows and a fixed allowance for the library.
  constexpr std::size_t kPictureBytes = std::size_t{kSide} * kSide * 4;
  if (peak) {
    EXPECT_LE(*peak, 4 * kPictureBytes + (std::size_t{4} << 20)) << *peak / (1 << 20) << " MiB";
  }
  // The text is skipped unread: not one allocation more than the bare picture.
  EXPECT_EQ(allocations, without_text.allocations);
}

// Every colour type and depth a tile server may send decodes to the samples
// of the file: 16 bits keep their high byte, small depths of grey scale up,
// transparency entries become alpha, and a gamma chunk changes nothing.
TEST(TileDecode, PngSamplesOfEveryKindAsRgba) {
  using Samples = std::vector<unsigned>;
  using Rgba = std::array<std::uint8_t, 4>;
  struct Case {
    const char* name;
    int colour_type;
    int depth;
    bool interlace;
    std::string chunks;  // between the header and the data
    std::function<Samples(int, int)> px;
    std::function<Rgba(int, int)> want;
  };
  const auto u8 = [](unsigned v) { return static_cast<std::uint8_t>(v); };
  const std::string palette = std::string("\xff\x00\x00\x00\x80\xff\x10\x20\x30", 9);
  const Case cases[] = {
      {"grey 8", 0, 8, false, "", [](int x, int y) { return Samples{unsigned(x * 16 + y)}; },
       [&](int x, int y) { return Rgba{u8(x * 16 + y), u8(x * 16 + y), u8(x * 16 + y), 255}; }},
      {"grey 1", 0, 1, false, "", [](int x, int y) { return Samples{unsigned((x + y) % 2)}; },
       [](int x, int y) { const auto v = static_cast<std::uint8_t>((x + y) % 2 ? 255 : 0); return Rgba{v, v, v, 255}; }},
      {"grey 16 with a transparent value", 0, 16, false, chunk("tRNS", std::string("\x12\x34", 2)),
       [](int x, int) { return Samples{x == 3 ? 0x1234u : 0xABCDu}; },
       [](int x, int) { return x == 3 ? Rgba{0x12, 0x12, 0x12, 0} : Rgba{0xAB, 0xAB, 0xAB, 255}; }},
      {"grey and alpha 8", 4, 8, false, "", [](int x, int y) { return Samples{unsigned(x * 10), unsigned(y * 20)}; },
       [&](int x, int y) { return Rgba{u8(x * 10), u8(x * 10), u8(x * 10), u8(y * 20)}; }},
      {"rgb 8 with a linear gamma", 2, 8, false, chunk("gAMA", be32(100000)),
       [](int x, int y) { return Samples{unsigned(x * 20), unsigned(y * 30), 77}; },
       [&](int x, int y) { return Rgba{u8(x * 20), u8(y * 30), 77, 255}; }},
      {"rgb 16 interlaced", 2, 16, true, "",
       [](int x, int y) { return Samples{unsigned(x * 0x1111), unsigned(y * 0x0F0F), 0xFFFFu}; },
       [&](int x, int y) { return Rgba{u8((x * 0x1111) >> 8), u8((y * 0x0F0F) >> 8), 255, 255}; }},
      {"rgba 16", 6, 16, false, "",
       [](int x, int y) { return Samples{0x80FFu, unsigned(x * 0x1000), unsigned(y * 0x0800), 0x00FFu}; },
       [&](int x, int y) { return Rgba{0x80, u8((x * 0x1000) >> 8), u8((y * 0x0800) >> 8), 0}; }},
      {"palette 4 with transparency", 3, 4, false, chunk("PLTE", palette) + chunk("tRNS", std::string("\x00\x80", 2)),
       [](int x, int y) { return Samples{unsigned((x + y) % 3)}; },
       [](int x, int y) {
         const Rgba colours[] = {{0xff, 0, 0, 0}, {0, 0x80, 0xff, 0x80}, {0x10, 0x20, 0x30, 255}};
         return colours[(x + y) % 3];
       }},
      {"palette 8 interlaced", 3, 8, true, chunk("PLTE", palette), [](int x, int) { return Samples{unsigned(x % 3)}; },
       [](int x, int) {
         const Rgba colours[] = {{0xff, 0, 0, 255}, {0, 0x80, 0xff, 255}, {0x10, 0x20, 0x30, 255}};
         return colours[x % 3];
       }},
  };
  constexpr int kWidth = 13;
  constexpr int kHeight = 11;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string ihdr = be32(kWidth) + be32(kHeight) +
                             std::string{static_cast<char>(c.depth), static_cast<char>(c.colour_type), 0, 0,
                                         static_cast<char>(c.interlace ? 1 : 0)};
    const std::string body = std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + c.chunks +
                             chunk("IDAT", zlib_of(scan_lines(kWidth, kHeight, c.depth, c.interlace, c.px))) +
                             chunk("IEND", "");
    const auto image = decode_tile(body_bytes(body));
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width, kWidth);
    ASSERT_EQ(image->height, kHeight);
    ASSERT_EQ(image->rgba.size(), std::size_t{kWidth} * kHeight * 4);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const std::uint8_t* got = image->rgba.data() + (std::size_t(y) * kWidth + x) * 4;
        ASSERT_EQ((Rgba{got[0], got[1], got[2], got[3]}), c.want(x, y)) << x << "," << y;
      }
    }
  }
}

// JPEG colour spaces: the picture's colour within what the lossy coding
// keeps, opaque.
TEST(TileDecode, JpegColourSpacesAsRgba) {
  struct Case {
    const char* name;
    std::string body;
    int width, height;
    std::array<int, 3> colour;
  };
  const Case cases[] = {
      {"baseline ycbcr", jpeg(64, 48), 64, 48, {90, 90, 90}},
      {"greyscale", read_file(TESK_TEST_DATA_DIR "/grey_16x8.jpg"), 16, 8, {90, 90, 90}},
      // Adobe's inverted CMYK, as image editors save it.
      {"adobe cmyk", read_file(TESK_TEST_DATA_DIR "/cmyk_16x8.jpg"), 16, 8, {200, 61, 29}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto image = decode_tile(body_bytes(c.body));
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width, c.width);
    ASSERT_EQ(image->height, c.height);
    ASSERT_EQ(image->rgba.size(), std::size_t(c.width) * c.height * 4);
    for (std::size_t at = 0; at < image->rgba.size(); at += 4) {
      for (int k = 0; k < 3; ++k) ASSERT_NEAR(image->rgba[at + k], c.colour[k], 3) << at / 4 << " " << k;
      ASSERT_EQ(image->rgba[at + 3], 255);
    }
  }
}

// A GIF tile is its first frame on a clear picture; its transparent index
// is clear as well.
TEST(TileDecode, GifFirstFrameOnAClearPicture) {
  // 4 × 3 picture, a 2 × 2 frame at (1, 1) of indices 0 1 / 2 1, index 1
  // transparent.
  const std::string gif = std::string("GIF89a\x04\x00\x03\x00\x81\x00\x00", 13) +
                          std::string("\xff\x00\x00\x00\xff\x00\x00\x00\xff\xff\xff\xff", 12) +
                          std::string("\x21\xf9\x04\x01\x00\x00\x01\x00", 8) +
                          std::string("\x2c\x01\x00\x01\x00\x02\x00\x02\x00\x00", 10) +
                          // LZW of minimum code size 2: clear, 0, 1, 2, 1, end.
                          std::string("\x02\x03\x44\x14\x05\x00", 6) + ";";
  const auto image = decode_tile(body_bytes(gif));
  ASSERT_TRUE(image);
  ASSERT_EQ(image->width, 4);
  ASSERT_EQ(image->height, 3);
  const auto at = [&](int x, int y) {
    const std::uint8_t* p = image->rgba.data() + (std::size_t(y) * 4 + x) * 4;
    return std::array<int, 4>{p[0], p[1], p[2], p[3]};
  };
  const std::array<int, 4> clear{0, 0, 0, 0};
  EXPECT_EQ(at(0, 0), clear);
  EXPECT_EQ(at(1, 1), (std::array<int, 4>{255, 0, 0, 255}));
  EXPECT_EQ(at(2, 1), clear);  // transparent
  EXPECT_EQ(at(1, 2), (std::array<int, 4>{0, 0, 255, 255}));
  EXPECT_EQ(at(2, 2), clear);
  EXPECT_EQ(at(3, 2), clear);
}

std::string le24(std::uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16)};
}

std::string le32(std::uint32_t v) { return le24(v) + static_cast<char>(v >> 24); }

std::string riff_chunk(const std::string& fourcc, const std::string& data) {
  std::string out = fourcc + le32(static_cast<std::uint32_t>(data.size())) + data;
  if (data.size() % 2 != 0) out += '\0';
  return out;
}

// A lossless WebP file of one colour, from libwebp's own encoder.
std::string webp_still(int width, int height, std::array<std::uint8_t, 4> rgba) {
  std::vector<std::uint8_t> px;
  for (int i = 0; i < width * height; ++i) px.insert(px.end(), rgba.begin(), rgba.end());
  std::uint8_t* out = nullptr;
  const std::size_t size = WebPEncodeLosslessRGBA(px.data(), width, height, width * 4, &out);
  std::string file(reinterpret_cast<const char*>(out), size);
  WebPFree(out);
  return file;
}

struct WebpFrame {
  int left, top, width, height;
  std::array<std::uint8_t, 4> rgba;
};

// An animated WebP: the extended header, the animation chunk and one frame
// chunk per entry of `frames`, each holding the bitstream of a still file.
std::string webp_animation(int width, int height, const std::vector<WebpFrame>& frames) {
  std::string body = riff_chunk("VP8X", std::string("\x12\0\0\0", 4) + le24(width - 1) + le24(height - 1)) +
                     riff_chunk("ANIM", std::string("\xff\xff\xff\xff\0\0", 6));
  std::map<std::tuple<int, int, std::array<std::uint8_t, 4>>, std::string> encoded;
  for (const WebpFrame& f : frames) {
    std::string& bitstream = encoded[{f.width, f.height, f.rgba}];
    if (bitstream.empty()) bitstream = webp_still(f.width, f.height, f.rgba).substr(12);
    body += riff_chunk("ANMF", le24(f.left / 2) + le24(f.top / 2) + le24(f.width - 1) + le24(f.height - 1) +
                                   le24(100) + std::string(1, '\0') + bitstream);
  }
  return "RIFF" + le32(static_cast<std::uint32_t>(body.size() + 4)) + "WEBP" + body;
}

// A WebP tile is its picture; an animated one its first frame on a clear
// picture of the canvas's size, as a GIF tile shows, however many frames
// follow. A canvas beyond the tile limits is no image.
TEST(TileDecode, WebpStillAndFirstFrameOfAnAnimation) {
  using Rgba = std::array<int, 4>;
  const Rgba clear{0, 0, 0, 0};
  const Rgba red{250, 10, 20, 128};
  const Rgba blue{0, 0, 255, 255};
  std::vector<WebpFrame> many{{2, 4, 3, 2, {250, 10, 20, 128}}};
  many.insert(many.end(), 20000, WebpFrame{0, 0, 8, 6, {0, 0, 255, 255}});
  const auto one_frame = measured_decode(webp_animation(8, 6, {{2, 4, 3, 2, {250, 10, 20, 128}}}));
  ASSERT_TRUE(one_frame.image);
  struct Case {
    const char* name;
    std::string body;
    int width, height;
    std::vector<std::pair<std::array<int, 2>, Rgba>> pixels;
  };
  const Case cases[] = {
      {"still", webp_still(5, 3, {0, 0, 255, 255}), 5, 3, {{{0, 0}, blue}, {{4, 2}, blue}}},
      {"two frames", webp_animation(8, 6, {{2, 4, 3, 2, {250, 10, 20, 128}}, {0, 0, 8, 6, {0, 0, 255, 255}}}), 8, 6,
       {{{0, 0}, clear}, {{1, 4}, clear}, {{2, 4}, red}, {{4, 5}, red}, {{5, 5}, clear}, {{7, 3}, clear}}},
      {"20,001 frames", webp_animation(8, 6, many), 8, 6, {{{0, 0}, clear}, {{3, 5}, red}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LE(c.body.size(), kMaxBodyBytes);
    const auto [image, peak, allocations, failure] = measured_decode(c.body);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width, c.width);
    ASSERT_EQ(image->height, c.height);
    ASSERT_EQ(image->rgba.size(), std::size_t(c.width) * c.height * 4);
    for (const auto& [at, want] : c.pixels) {
      const std::uint8_t* got = image->rgba.data() + (std::size_t(at[1]) * c.width + at[0]) * 4;
      EXPECT_EQ((Rgba{got[0], got[1], got[2], got[3]}), want) << at[0] << "," << at[1];
    }
    // Only the first frame is read, whatever follows it.
    if (peak) {
      EXPECT_LE(*peak, std::size_t{1} << 20) << *peak / 1024 << " KiB";
    }
    // As many allocations as a one-frame animation of that canvas.
    if (std::string(c.name) != "still") {
      EXPECT_LE(allocations, one_frame.allocations);
    }
  }
  EXPECT_FALSE(decode_tile(body_bytes(webp_animation(1025, 6, {{0, 0, 8, 6, {0, 0, 255, 255}}}))));
  EXPECT_FALSE(decode_tile(body_bytes(webp_still(1025, 1, {0, 0, 255, 255}))));
  // A frame reaching past the canvas.
  EXPECT_FALSE(decode_tile(body_bytes(webp_animation(8, 6, {{6, 0, 3, 2, {0, 0, 255, 255}}}))));
}

// Data cut short or damaged gives no image, never the part that was read
// with the rest made up.
TEST(TileDecode, CutOrCorruptBodiesAreNoImage) {
  const std::string baseline = jpeg(64, 48);
  const std::string progressive = read_file(TESK_TEST_DATA_DIR "/progressive_64x48.jpg");
  const std::string png = [] {
    std::string rgb(std::size_t{16} * (1 + 16 * 3), '\x40');
    for (std::size_t row = 0; row < 16; ++row) rgb[row * (1 + 16 * 3)] = '\0';
    return std::string("\x89PNG\r\n\x1a\n", 8) +
           chunk("IHDR", be32(16) + be32(16) + std::string("\x08\x02\x00\x00\x00", 5)) +
           chunk("IDAT", zlib_of(rgb)) + chunk("IEND", "");
  }();
  ASSERT_TRUE(decode_tile(body_bytes(png)));
  const std::size_t idat = png.find("IDAT");
  std::string png_bad_crc = png;
  png_bad_crc[idat + 4 + 5] ^= 0x01;  // inside the compressed data, CRC unchanged
  const struct {
    const char* name;
    std::string body;
  } cases[] = {
      {"baseline jpeg cut in its data", baseline.substr(0, baseline.size() * 2 / 3)},
      {"progressive jpeg cut in a scan", progressive.substr(0, progressive.size() * 2 / 3)},
      {"png cut in its data", png.substr(0, idat + 20)},
      {"png data not matching its checksum", png_bad_crc},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(decode_tile(body_bytes(c.body)));
  }
}

}  // namespace
}  // namespace tesk_map::tile_cache
