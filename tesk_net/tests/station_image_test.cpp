// Decoding the station images: what the samplers read from GIF and PNG
// bodies, and that broken or hostile bodies are no image rather than a crash
// or a huge allocation.

#include <gtest/gtest.h>
#include <zlib.h>

#include <limits>

#include "support/images.hpp"
#include "tesk_net/sources/station_image.hpp"
#include "tesk_util/decoder.hpp"

namespace {

using tesk_test::bytes;
using tesk_test::GifPlan;
using tesk_test::Rgb;
namespace st = tesk_net::sources::stations;

constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kYellow{255, 255, 0};
constexpr Rgb kRed{255, 0, 0};
constexpr Rgb kBlue{0, 0, 255};
constexpr Rgb kWhite{255, 255, 255};

// A 12 × 10 picture whose index at (x, y) is (x + y) % 4.
GifPlan diagonal_gif() {
  GifPlan s;
  s.width = 12;
  s.height = 10;
  s.palette = {kYellow, kRed, kBlue, kWhite};
  for (int y = 0; y < s.height; ++y) {
    for (int x = 0; x < s.width; ++x) s.indices.push_back(static_cast<std::uint8_t>((x + y) % 4));
  }
  return s;
}

Rgb diagonal_colour(int x, int y) {
  const Rgb colours[] = {kYellow, kRed, kBlue, kWhite};
  return colours[(x + y) % 4];
}

TEST(StationImageTest, GifPixelsComeFromThePalette) {
  for (const bool interlace : {false, true}) {
    SCOPED_TRACE(interlace ? "interlaced" : "sequential");
    auto plan = diagonal_gif();
    plan.interlace = interlace;
    const auto image = st::decode_station_image(bytes(tesk_test::make_gif(plan)));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 12u);
    EXPECT_EQ(image->height(), 10u);
    for (int y = 0; y < 10; ++y) {
      for (int x = 0; x < 12; ++x) ASSERT_EQ(image->pixel(x, y), diagonal_colour(x, y)) << x << "," << y;
    }
    // Outside the picture: black.
    EXPECT_EQ(image->pixel(12, 0), kBlack);
    EXPECT_EQ(image->pixel(0, 10), kBlack);
    EXPECT_EQ(image->pixel(UINT32_MAX, UINT32_MAX), kBlack);
  }
}

TEST(StationImageTest, GifFrameLocalPaletteAndTransparency) {
  GifPlan s;
  s.width = 8;
  s.height = 8;
  s.left = 2;
  s.top = 3;
  s.frame_width = 4;
  s.frame_height = 2;
  s.palette = {kWhite, kWhite};
  s.local_palette = {kRed, kYellow, kBlue, kWhite};
  s.indices = {0, 1, 2, 3, 3, 2, 1, 0};
  s.transparent = 2;
  const auto image = st::decode_gif(bytes(tesk_test::make_gif(s)));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width(), 8u);
  EXPECT_EQ(image->pixel(2, 3), kRed);      // the local palette wins
  EXPECT_EQ(image->pixel(3, 3), kYellow);
  EXPECT_EQ(image->pixel(4, 3), kBlack);    // transparent index
  EXPECT_EQ(image->pixel(5, 4), kRed);
  EXPECT_EQ(image->pixel(1, 3), kBlack);    // left of the frame
  EXPECT_EQ(image->pixel(2, 5), kBlack);    // below it
  EXPECT_EQ(image->pixel(6, 3), kBlack);    // right of it
}

TEST(StationImageTest, PngIsReadAsRgbWithAlphaDropped) {
  // 3 × 2 RGBA: alpha 0 on a red pixel must still read red.
  const std::vector<std::uint8_t> px = {255, 0, 0, 0,   255, 255, 0, 255, 0, 0, 255, 128,
                                        10,  20, 30, 255, 0,   0,   0, 0,   1, 2, 3,   4};
  const auto image = st::decode_station_image(bytes(tesk_test::make_png(3, 2, 4, px)));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width(), 3u);
  EXPECT_EQ(image->height(), 2u);
  EXPECT_EQ(image->pixel(0, 0), kRed);
  EXPECT_EQ(image->pixel(1, 0), kYellow);
  EXPECT_EQ(image->pixel(2, 0), kBlue);
  EXPECT_EQ(image->pixel(0, 1), (Rgb{10, 20, 30}));
  EXPECT_EQ(image->pixel(2, 1), (Rgb{1, 2, 3}));
  EXPECT_EQ(image->pixel(3, 1), kBlack);
}

// The samplers compare colours with the scale exactly, so the samples are
// the file's own: alpha dropped without compositing, 16 bits cut to their
// high byte, palette entries as stored, no gamma correction for a gAMA chunk.
TEST(StationImageTest, PngSamplesAreTheFilesOwn) {
  const auto be16 = [](unsigned v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v)}; };
  const std::string linear_gamma = tesk_test::png_chunk("gAMA", std::string("\x00\x01\x86\xa0", 4));  // 1.0
  struct Case {
    const char* name;
    int depth;
    int colour_type;
    std::string chunks;
    std::string pixels;  // the one row of 2 pixels after its filter byte
    Rgb first;
    Rgb second;
  };
  const Case cases[] = {
      {"rgb 8 with a linear gamma", 8, 2, linear_gamma, std::string("\xff\xff\x00\x80\x40\x20", 6), kYellow,
       {0x80, 0x40, 0x20}},
      {"rgba 16", 16, 6, "", be16(0xFF01) + be16(0x00FF) + be16(0x7F80) + be16(0) + be16(0x1234) + be16(0x5678) +
                                 be16(0x9ABC) + be16(0xFFFF),
       {0xFF, 0x00, 0x7F}, {0x12, 0x56, 0x9A}},
      {"palette with transparency", 8, 3,
       tesk_test::png_chunk("PLTE", std::string("\xff\x00\x00\x00\x00\xff", 6)) +
           tesk_test::png_chunk("tRNS", std::string("\x00", 1)),
       std::string("\x00\x01", 2), kRed, kBlue},
      {"grey and alpha", 8, 4, linear_gamma, std::string("\x14\x00\xff\x80", 4), {20, 20, 20}, kWhite},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string png = tesk_test::png_signature() + tesk_test::png_ihdr(2, 1, c.depth, c.colour_type) + c.chunks +
                            tesk_test::png_chunk("IDAT", tesk_test::deflate_bytes(std::string(1, '\0') + c.pixels)) +
                            tesk_test::png_chunk("IEND", "");
    const auto image = st::decode_station_image(bytes(png));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 2u);
    EXPECT_EQ(image->height(), 1u);
    EXPECT_EQ(image->pixel(0, 0), c.first);
    EXPECT_EQ(image->pixel(1, 0), c.second);
  }
}

// A changed byte in uncompressed data still inflates, to other colours and
// so to other intensities: only the chunk's checksum tells. Such a body is
// no image.
TEST(StationImageTest, PngDataNotMatchingItsChecksumIsNoImage) {
  // 2 × 1 RGB, the scan line in one stored (uncompressed) deflate block.
  const std::string raw = std::string("\x00\xff\x00\x00\x00\x00\xff", 7);
  const std::string stored = std::string("\x78\x01\x01\x07\x00\xf8\xff", 7) + raw + [&] {
    const auto adler = adler32(1, reinterpret_cast<const Bytef*>(raw.data()), static_cast<uInt>(raw.size()));
    return std::string{static_cast<char>(adler >> 24), static_cast<char>(adler >> 16), static_cast<char>(adler >> 8),
                       static_cast<char>(adler)};
  }();
  const std::string png = tesk_test::png_signature() + tesk_test::png_ihdr(2, 1, 8, 2) +
                          tesk_test::png_chunk("IDAT", stored) + tesk_test::png_chunk("IEND", "");
  const auto good = st::decode_png(bytes(png));
  ASSERT_TRUE(good);
  EXPECT_EQ(good->pixel(0, 0), kRed);
  EXPECT_EQ(good->pixel(1, 0), kBlue);
  // Red's green byte made 0xff: yellow, as far as the pixels go.
  std::string damaged = png;
  const std::size_t green = damaged.find("IDAT") + 4 + 7 + 2;
  ASSERT_EQ(damaged[green], '\0');
  damaged[green] = '\xff';
  EXPECT_FALSE(st::decode_png(bytes(damaged)));
}

// The inflate bound must fit every kind of PNG exactly: scan lines of zeros
// for each header, once at the announced size (an image) and once a byte
// longer (refused before the decoder sees it).
TEST(StationImageTest, InflateBoundFitsEveryPngKind) {
  struct Kind {
    int depth;
    int colour_type;
    bool interlace;
    std::size_t raw;  // filtered scan-line bytes of a 13 × 11 picture
  };
  // Adam7 passes of 13 × 11: 2×2, 2×2, 4×1, 3×3, 7×3, 6×6 and 13×5 pixels.
  const Kind kinds[] = {
      {8, 2, false, 11 * (1 + 13 * 3)},
      {8, 6, false, 11 * (1 + 13 * 4)},
      {16, 0, false, 11 * (1 + 13 * 2)},
      {1, 0, false, 11 * (1 + 2)},
      {8, 4, false, 11 * (1 + 13 * 2)},
      {16, 2, true, 2 * 13 + 2 * 13 + 1 * 25 + 3 * 19 + 3 * 43 + 6 * 37 + 5 * 79},
      {4, 3, true, 2 * 2 + 2 * 2 + 1 * 3 + 3 * 3 + 3 * 5 + 6 * 4 + 5 * 8},
  };
  for (const auto& k : kinds) {
    SCOPED_TRACE(testing::Message() << k.depth << "/" << k.colour_type << (k.interlace ? " interlaced" : ""));
    const std::string plte = k.colour_type == 3 ? tesk_test::png_chunk("PLTE", std::string("\xff\0\0\0\0\xff", 6)) : "";
    const auto png = [&](std::size_t raw) {
      return tesk_test::png_signature() + tesk_test::png_ihdr(13, 11, k.depth, k.colour_type, k.interlace) + plte +
             tesk_test::png_chunk("IDAT", tesk_test::deflate_bytes(std::string(raw, '\0'))) +
             tesk_test::png_chunk("IEND", "");
    };
    const auto image = st::decode_png(bytes(png(k.raw)));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 13u);
    EXPECT_EQ(image->height(), 11u);
    EXPECT_FALSE(st::decode_png(bytes(png(k.raw + 1))));
  }
}

TEST(StationImageTest, BrokenAndHostileBodiesAreNoImage) {
  const std::string gif = tesk_test::make_gif(diagonal_gif());
  const std::string png = tesk_test::solid_png(16, 16, kRed);
  // A GIF whose header claims a picture far beyond the limit.
  std::string wide_gif = gif;
  wide_gif[6] = static_cast<char>(0x10);  // width 0x2710 = 10000
  wide_gif[7] = static_cast<char>(0x27);
  // A frame that reaches past the picture's edge.
  std::string outside_gif;
  {
    GifPlan s = diagonal_gif();
    s.width = 8;  // the 12-wide frame no longer fits
    s.frame_width = 12;
    s.frame_height = 10;
    outside_gif = tesk_test::make_gif(s);
  }
  // A PNG header announcing 20000 × 1 pixels.
  const std::string wide_png = tesk_test::png_signature() + tesk_test::png_ihdr(20000, 1, 8, 2) +
                               tesk_test::png_chunk("IDAT", tesk_test::deflate_bytes(std::string(60001, '\0'))) +
                               tesk_test::png_chunk("IEND", "");
  // 16 × 16 RGB needs 16 × 49 bytes of scan lines; these inflate to 8 MiB.
  // Interlaced, so the decoder itself would accept the surplus after the passes.
  const std::string bomb_png = tesk_test::png_signature() + tesk_test::png_ihdr(16, 16, 8, 2, true) +
                               tesk_test::png_chunk("IDAT", tesk_test::deflate_bytes(std::string(8u << 20, '\0'))) +
                               tesk_test::png_chunk("IEND", "");
  const struct {
    const char* name;
    std::string body;
  } cases[] = {
      {"empty", ""},
      {"html error page", "<html><body>503 Service Unavailable</body></html>"},
      {"jpeg", std::string("\xFF\xD8\xFF\xE0", 4) + std::string(100, 'x')},
      {"gif magic only", "GIF89a"},
      {"gif cut in the header", gif.substr(0, 10)},
      {"gif cut in the pixels", gif.substr(0, gif.size() - 8)},
      {"gif too wide", wide_gif},
      {"gif frame outside", outside_gif},
      {"gif without palette", [&] {
         // The encoder insists on a palette: drop the global one afterwards.
         std::string g = gif;
         const std::size_t table = std::size_t{3} << ((g[10] & 7) + 1);
         g[10] = static_cast<char>(g[10] & 0x7F);
         g.erase(13, table);
         return g;
       }()},
      {"png cut", png.substr(0, png.size() / 2)},
      {"png bad crc and data", png.substr(0, 40) + std::string(40, '\x7f')},
      {"png too wide", wide_png},
      {"png inflating past its header", bomb_png},
      {"png over the body limit", png + std::string(st::kMaxImageBytes, '\0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(st::decode_station_image(bytes(c.body)));
  }
  // The two paths refuse each other's format.
  EXPECT_FALSE(st::decode_gif(bytes(png)));
  EXPECT_FALSE(st::decode_png(bytes(gif)));
}

// Each decode runs under the decode budget, which holds inside giflib and
// libpng too: the largest pictures of each kind still fit it, and a decode
// given less room than its picture needs is no image rather than a crash.
TEST(StationImageTest, LargestImagesDecodeWithinTheBudget) {
  constexpr int kSide = static_cast<int>(st::kMaxImageSide);
  GifPlan gif;
  gif.width = kSide;
  gif.height = kSide;
  gif.palette = {kYellow, kRed, kBlue, kWhite};
  gif.indices.resize(std::size_t{kSide} * kSide);
  for (std::size_t i = 0; i < gif.indices.size(); ++i) gif.indices[i] = static_cast<std::uint8_t>((i / 7) % 4);
  std::vector<std::uint8_t> rgba(std::size_t{kSide} * kSide * 4);
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i * 13 / 5);
  const struct {
    const char* name;
    std::string body;
  } cases[] = {
      {"gif", tesk_test::make_gif(gif)},
      {"png", tesk_test::make_png(kSide, kSide, 4, rgba)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LE(c.body.size(), st::kMaxImageBytes);
    // What the decoder process counted for the decode: within the budget.
    namespace dec = tesk_util::decoder;
    const dec::Limits limits{st::kMaxImageSide, st::kDecodeBudgetBytes, 0};
    const bool is_gif = std::string(c.name) == "gif";
    dec::Work work;
    if (is_gif) {
      EXPECT_TRUE(dec::lane_pool().decode_gif_frame(bytes(c.body), limits, &work));
    } else {
      EXPECT_TRUE(dec::lane_pool().decode_pixels(bytes(c.body), dec::Output::Rgb, limits, &work));
    }
    EXPECT_GT(work.peak_bytes, 0u);
    EXPECT_LE(work.peak_bytes, st::kDecodeBudgetBytes);
    const auto image = st::decode_station_image(bytes(c.body));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), st::kMaxImageSide);
    EXPECT_EQ(image->height(), st::kMaxImageSide);
    // With 4 KiB of budget, the libraries' own first allocations (the
    // decompressors' tables) fail: no image, refused for its budget.
    const dec::Limits tight{st::kMaxImageSide, 4096, 0};
    const auto refused = is_gif ? dec::lane_pool().decode_gif_frame(bytes(c.body), tight).error()
                             : dec::lane_pool().decode_pixels(bytes(c.body), dec::Output::Rgb, tight).error();
    EXPECT_EQ(refused, dec::Failure::OverBudget);
  }
}

}  // namespace
