// WebP tile bodies that make the library, not our code, ask for memory: a
// lossless stream whose entropy image names one prefix-code group per block
// of pixels (the library builds ~12 KB of tables for each before reading a
// pixel), as a still, as an animation's first frame and as a lossy still's
// alpha plane; and an animation whose first frame comes behind half a
// million empty chunks, each of which a demuxer keeps a record of. Each is
// refused, or decoded, within the decode budget, with no more allocations
// than a plain tile's decode takes: the work the decoder process reports.
// And a body that crashed the library under a refused allocation: there it
// ends the decoder process, a failed tile, and the next tile decodes.

#include "tesk_map/tile_cache.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <stb/stb_image_write.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include "support/webp_bodies.hpp"
#include "tesk_util/decoder.hpp"

namespace tesk_map::tile_cache {
namespace {

namespace wb = test::webp;
constexpr std::size_t kMiB = std::size_t{1} << 20;

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

struct Measured {
  std::optional<Image> image;
  tesk_util::decoder::Work work;  // what the decoder process counted
};

Measured measure(const std::string& body) {
  Measured m;
  m.image = decode_tile(bytes_of(body), tesk_util::decoder::lane_pool(), &m.work);
  return m;
}

// A 1024 × 1024 lossless still of a textured picture, as a tile server
// sends: the work every hostile body is measured against.
std::string plain_lossless(int side) {
  std::vector<std::uint8_t> px;
  px.reserve(std::size_t(side) * side * 3);
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      px.push_back(static_cast<std::uint8_t>(x + ((x * y) % 7)));
      px.push_back(static_cast<std::uint8_t>(y + ((x ^ y) % 5)));
      px.push_back(static_cast<std::uint8_t>((x + y) / 2));
    }
  }
  std::uint8_t* out = nullptr;
  const std::size_t size = WebPEncodeLosslessRGB(px.data(), side, side, side * 3, &out);
  std::string file(reinterpret_cast<const char*>(out), size);
  WebPFree(out);
  return file;
}

std::uint64_t plain_decode_allocations() {
  const Measured m = measure(plain_lossless(1024));
  EXPECT_TRUE(m.image);
  EXPECT_GT(m.work.allocations, 0u);
  return m.work.allocations;
}

// The "VP8 " chunk of a lossy side × side still of one colour.
std::string lossy_vp8_chunk(int side) {
  const std::vector<std::uint8_t> px(std::size_t(side) * side * 3, 0x80);
  std::uint8_t* out = nullptr;
  const std::size_t size = WebPEncodeRGB(px.data(), side, side, side * 3, 50.0f, &out);
  std::string file(reinterpret_cast<const char*>(out), size);
  WebPFree(out);
  return file.substr(12);  // after "RIFF", size, "WEBP"
}

// The writer's streams are pictures, not garbage a decoder refuses for its
// form: with few groups each block shows its group's colour (its green as
// alpha in an alpha plane).
TEST(TileDecodeBudget, FewHuffmanGroupsDecodeBlockByBlock) {
  constexpr int kSide = 16;
  constexpr int kBlockBits = 2;  // 4 × 4 pixels a group: 16 groups
  const auto colour_at = [](int x, int y) {
    return wb::group_colour(static_cast<std::uint32_t>((y >> kBlockBits) * (kSide >> kBlockBits) + (x >> kBlockBits)));
  };
  struct Case {
    const char* name;
    std::string body;
    bool alpha_plane;
  };
  const Case cases[] = {
      {"still", wb::huffman_group_still(kSide, kBlockBits), false},
      {"animation", wb::huffman_group_animation(kSide, kBlockBits), false},
      {"alpha", wb::huffman_group_alpha(kSide, lossy_vp8_chunk(kSide), kBlockBits), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto image = decode_tile(bytes_of(c.body));
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width, kSide);
    ASSERT_EQ(image->height, kSide);
    for (int y = 0; y < kSide; ++y) {
      for (int x = 0; x < kSide; ++x) {
        const std::uint8_t* px = image->rgba.data() + (std::size_t(y) * kSide + std::size_t(x)) * 4;
        const wb::GroupColour want = colour_at(x, y);
        if (c.alpha_plane) {
          ASSERT_EQ(px[3], want.green) << x << "," << y;
        } else {
          ASSERT_EQ((std::array<int, 4>{px[0], px[1], px[2], px[3]}),
                    (std::array<int, 4>{want.red, want.green, want.blue, want.alpha}))
              << x << "," << y;
        }
      }
    }
  }
}

// One group per 4 × 4 block: 65,536 groups at 1024 pixels a side (some
// 770 MB of tables), 16,384 at 512, 4,096 at 256. Each body is refused or
// decoded within the budget, with no more than twice the allocations of a
// plain lossless tile of 1024 × 1024.
TEST(TileDecodeBudget, ManyHuffmanGroupsAreRefusedWithinTheBudget) {
  const std::uint64_t plain_allocations = plain_decode_allocations();
  for (const int side : {1024, 512, 256}) {
    const std::string vp8 = lossy_vp8_chunk(side);
    const struct {
      const char* name;
      std::string body;
    } cases[] = {
        {"still", wb::huffman_group_still(side)},
        {"animation", wb::huffman_group_animation(side)},
        {"alpha", wb::huffman_group_alpha(side, vp8)},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(side));
      ASSERT_LE(c.body.size(), kMaxBodyBytes);
      const Measured m = measure(c.body);
      if (m.image) {
        EXPECT_EQ(m.image->width, side);
        EXPECT_EQ(m.image->height, side);
      }
      EXPECT_GT(m.work.allocations, 0u);
      EXPECT_LE(m.work.peak_bytes, kDecodeBudgetBytes) << m.work.peak_bytes / kMiB << " MiB";
      EXPECT_LE(m.work.allocations, 2 * plain_allocations);
    }
  }
}

// The smallest of them is a valid picture that the library alone decodes
// (at the cost the budget spares the program): refusing it is the budget's
// doing, not its form.
TEST(TileDecodeBudget, ManyGroupsBodyIsAValidPicture) {
  const std::string body = wb::huffman_group_still(256);
  int w = 0;
  int h = 0;
  std::uint8_t* px = WebPDecodeRGBA(bytes_of(body).data(), body.size(), &w, &h);
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(w, 256);
  EXPECT_EQ(h, 256);
  WebPFree(px);
}

// Plain WebP tiles of the largest size, of each kind, still decode under the
// budget.
TEST(TileDecodeBudget, LargestPlainWebpTilesFitTheBudget) {
  constexpr int kSide = 1024;
  std::vector<std::uint8_t> rgba;
  rgba.reserve(std::size_t{kSide} * kSide * 4);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      rgba.insert(rgba.end(), {static_cast<std::uint8_t>(x * 3 + y), static_cast<std::uint8_t>(y + (x ^ y) % 9),
                               static_cast<std::uint8_t>((x + y) / 8), static_cast<std::uint8_t>(x + y * 5)});
    }
  }
  const auto encoded = [&](bool lossless) {
    std::uint8_t* out = nullptr;
    const std::size_t size = lossless ? WebPEncodeLosslessRGBA(rgba.data(), kSide, kSide, kSide * 4, &out)
                                      : WebPEncodeRGBA(rgba.data(), kSide, kSide, kSide * 4, 75.0f, &out);
    std::string file(reinterpret_cast<const char*>(out), size);
    WebPFree(out);
    return file;
  };
  const std::string lossless = encoded(true);
  const std::string lossy_alpha = encoded(false);  // extended: ALPH and VP8
  const struct {
    const char* name;
    std::string body;
  } cases[] = {
      {"lossless", lossless},
      {"lossy with alpha", lossy_alpha},
      {"lossless frame", wb::riff(wb::vp8x(wb::kAnimationFlag | wb::kAlphaFlag, kSide, kSide) + wb::anim() +
                                  wb::anmf(0, 0, kSide, kSide, lossless.substr(12)))},
      {"lossy frame with alpha", wb::riff(wb::vp8x(wb::kAnimationFlag | wb::kAlphaFlag, kSide, kSide) + wb::anim() +
                                          wb::anmf(0, 0, kSide, kSide, lossy_alpha.substr(30)))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Measured m = measure(c.body);
    ASSERT_TRUE(m.image);
    EXPECT_EQ(m.image->width, kSide);
    EXPECT_EQ(m.image->height, kSide);
    EXPECT_EQ(m.image->rgba[4 * 5 + 3], rgba[4 * 5 + 3]);  // alpha is kept exactly, lossy or not
  }
}

// Half a million empty chunks of an unknown kind between the animation
// header and a 1 × 1 frame, 4 MB in all: only the frame and the headers in
// front of it reach the demuxer, so the decode holds well under a MiB and
// makes no more allocations than the same animation without them.
TEST(TileDecodeBudget, ChunksBeforeTheFirstFrameCostNothing) {
  const std::string frame = plain_lossless(1).substr(12);
  const Measured bare = measure(wb::chunk_flood(0, 1, 1, frame));
  ASSERT_TRUE(bare.image);
  const std::size_t count = (kMaxBodyBytes - 256) / 8;
  const std::string body = wb::chunk_flood(count, 1, 1, frame);
  ASSERT_LE(body.size(), kMaxBodyBytes);
  ASSERT_GE(count, std::size_t{520000});
  const Measured m = measure(body);
  ASSERT_TRUE(m.image);
  EXPECT_EQ(m.image->width, 1);
  EXPECT_EQ(m.image->height, 1);
  EXPECT_GT(m.work.allocations, 0u);
  EXPECT_LE(m.work.peak_bytes, kMiB) << m.work.peak_bytes / 1024 << " KiB";
  EXPECT_EQ(m.work.allocations, bare.work.allocations);
}

// A 1016 × 36 lossless still naming 700 prefix-code groups (blocks of 4 × 4
// pixels take groups 0..699 in turn), the first group's green code an
// ordinary one read through a code-length code, the others one symbol each.
// Refused a small allocation while reading those tables, libwebp 1.2.4 walks
// a pointer it never set (the sweep below reaches that point). Under the
// tile budget its tables are refused earlier, whole.
std::string crash_body() {
  constexpr int kWidth = 1016;
  constexpr int kHeight = 36;
  constexpr std::uint32_t kGroups = 700;
  wb::BitWriter w;
  w.put(0x2f, 8);
  w.put(kWidth - 1, 14);
  w.put(kHeight - 1, 14);
  w.put(1, 1);  // alpha used
  w.put(0, 3);  // version
  w.put(0, 1);  // no transform
  w.put(0, 1);  // no colour cache
  w.put(1, 1);  // an entropy image
  w.put(0, 3);  // blocks of 4 × 4
  const std::uint32_t blocks = ((kWidth + 3) / 4) * ((kHeight + 3) / 4);
  w.put(0, 1);  // the entropy image has no colour cache
  wb::flat_byte_code(w);
  wb::flat_byte_code(w);
  wb::one_symbol_code(w, 0);
  wb::one_symbol_code(w, 0);
  wb::one_symbol_code(w, 0);
  for (std::uint32_t i = 0; i < blocks; ++i) {
    const std::uint32_t g = i % kGroups;
    w.put_code(g & 0xffu, 8);
    w.put_code(g >> 8, 8);
  }
  for (std::uint32_t g = 0; g < kGroups; ++g) {
    if (g == 0) {
      wb::flat_byte_code(w);
    } else {
      wb::one_symbol_code(w, static_cast<std::uint8_t>(g));
    }
    wb::one_symbol_code(w, 1);
    wb::one_symbol_code(w, 2);
    wb::one_symbol_code(w, 255);
    wb::one_symbol_code(w, 0);
  }
  return wb::riff(wb::chunk("VP8L", w.bytes()));
}

// The crash body, a decoder that crashes, spins, maps past its limit or is
// killed mid-decode: each a failed tile, and the next tiles decode.
TEST(TileDecodeBudget, ABodyThatBreaksTheDecoderIsOneFailedTile) {
  const std::string plain = plain_lossless(256);
  tesk_util::decoder::Pool real;
  tesk_util::decoder::Pool hooked(tesk_util::decoder::Options{TESK_TEST_DECODER, 2, std::chrono::seconds(2)});
  const struct {
    const char* name;
    tesk_util::decoder::Pool& pool;
    std::string body;
  } cases[] = {
      {"700 groups", real, crash_body()},
      {"crash", hooked, "tesk-test:crash"},
      {"spin", hooked, "tesk-test:spin"},
      {"map past the limit", hooked, "tesk-test:map-past-limit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LE(c.body.size(), std::size_t{12} << 10);
    EXPECT_FALSE(decode_tile(bytes_of(c.body), c.pool));
    for (int i = 0; i < 3; ++i) {
      const auto next = decode_tile(bytes_of(plain), c.pool);
      ASSERT_TRUE(next);
      EXPECT_EQ(next->width, 256);
    }
  }
}

// The texture above as a PNG (RGB) or a baseline JPEG, from stb's writer.
std::string stb_body(int side, bool png) {
  std::vector<std::uint8_t> px;
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      px.insert(px.end(), {static_cast<std::uint8_t>(x * 3), static_cast<std::uint8_t>(y * 5),
                           static_cast<std::uint8_t>(x ^ y)});
    }
  }
  std::string out;
  const auto sink = [](void* ctx, void* data, int size) {
    static_cast<std::string*>(ctx)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
  };
  if (png) {
    stbi_write_png_to_func(sink, &out, side, side, 3, px.data(), side * 3);
  } else {
    stbi_write_jpg_to_func(sink, &out, side, side, 3, px.data(), 85);
  }
  return out;
}

// Memory running out at each allocation of a decode in turn (the N-th and
// every later one refused, in the test build of the decoder): the libraries'
// least tested paths, where libwebp 1.2.4 crashes on each WebP body here.
// Every point is a failed tile, never a picture made of a refused decode, the
// program lives on, and a plain tile decodes after.
TEST(TileDecodeBudget, MemoryRunningOutAtAnyPointIsOneFailedTile) {
  namespace dec = tesk_util::decoder;
  const std::string plain = plain_lossless(64);
  const struct {
    const char* name;
    std::string body;
  } cases[] = {
      {"700 groups", crash_body()},
      {"lossless", plain},
      {"groups as a still", wb::huffman_group_still(64, 3)},
      {"groups as an animation", wb::huffman_group_animation(64, 3)},
      {"groups as an alpha plane", wb::huffman_group_alpha(64, lossy_vp8_chunk(64), 3)},
      {"PNG", stb_body(64, true)},
      {"JPEG", stb_body(64, false)},
      // A 4 × 3 picture with a 2 × 2 frame and a transparent index.
      {"GIF", std::string("GIF89a\x04\x00\x03\x00\x81\x00\x00", 13) +
                  std::string("\xff\x00\x00\x00\xff\x00\x00\x00\xff\xff\xff\xff", 12) +
                  std::string("\x21\xf9\x04\x01\x00\x00\x01\x00", 8) +
                  std::string("\x2c\x01\x00\x01\x00\x02\x00\x02\x00\x00", 10) +
                  std::string("\x02\x03\x44\x14\x05\x00", 6) + ";"},
  };
  dec::Pool pool(dec::Options{TESK_TEST_DECODER, 1, std::chrono::seconds(30)});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dec::Work whole;
    ASSERT_TRUE(pool.decode_pixels(bytes_of(c.body), dec::Output::Rgba, kDecodeLimits, &whole) ||
                std::string_view(c.name) == "700 groups");
    ASSERT_GT(whole.allocations, 0u);
    int crashed = 0;
    for (std::uint64_t n = 1; n <= whole.allocations; ++n) {
      const std::string refused = "tesk-test:refuse-from:" + std::to_string(n) + ":" + c.body;
      const auto got = pool.decode_pixels(bytes_of(refused), dec::Output::Rgba, kDecodeLimits);
      ASSERT_FALSE(got) << "allocation " << n;
      EXPECT_TRUE(got.error() == dec::Failure::OverBudget || got.error() == dec::Failure::Crashed)
          << "allocation " << n << ": " << static_cast<int>(got.error());
      if (got.error() == dec::Failure::Crashed) ++crashed;
    }
    EXPECT_TRUE(pool.busy_pids().empty());
    EXPECT_LE(pool.idle_pids().size(), 1u);
    const auto next = decode_tile(bytes_of(plain), pool);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->width, 64);
    RecordProperty(std::string(c.name) + " crashed", crashed);
  }
}

}  // namespace
}  // namespace tesk_map::tile_cache
