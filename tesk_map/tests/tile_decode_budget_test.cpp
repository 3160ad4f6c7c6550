// WebP tile bodies that make the library, not our code, ask for memory: a
// lossless stream whose entropy image names one prefix-code group per block
// of pixels (the library builds ~12 KB of tables for each before reading a
// pixel), as a still, as an animation's first frame and as a lossy still's
// alpha plane; and an animation whose first frame comes behind half a
// million empty chunks, each of which a demuxer keeps a record of. Each is
// refused, or decoded, within the decode budget and in a time measured
// against a plain tile's decode on the same thread.

#include "tesk_map/tile_cache.hpp"

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include "support/peak_memory.hpp"
#include "support/webp_bodies.hpp"
#include "tesk_util/alloc_budget.hpp"

namespace tesk_map::tile_cache {
namespace {

namespace wb = test::webp;
constexpr std::size_t kMiB = std::size_t{1} << 20;

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Processor time of this thread: what a decode costs, whatever else the
// machine runs meanwhile.
double thread_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Measured {
  std::optional<Image> image;
  std::size_t allocated_peak = 0;             // malloc and kin, this thread
  std::optional<std::size_t> resident_growth;  // the kernel's high-water mark
  double seconds = 0;
};

// One decode under a meter that allows anything, so only the decoder's own
// budget can refuse.
Measured measure(const std::string& body) {
  Measured m;
  tesk_util::alloc_budget::Budget meter(std::numeric_limits<std::size_t>::max());
  const double start = thread_seconds();
  m.resident_growth = test::peak_growth_bytes([&] { m.image = decode_tile(bytes_of(body)); });
  m.seconds = thread_seconds() - start;
  m.allocated_peak = meter.peak_bytes();
  return m;
}

// A 1024 × 1024 lossless still of a textured picture, as a tile server
// sends: the time every hostile body is measured against.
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

double plain_decode_seconds() {
  const std::string body = plain_lossless(1024);
  double best = std::numeric_limits<double>::infinity();
  for (int i = 0; i < 3; ++i) {
    const Measured m = measure(body);
    EXPECT_TRUE(m.image);
    best = std::min(best, m.seconds);
  }
  return best;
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
// decoded within the budget, at no more than twice the processor time of a
// plain lossless tile of 1024 × 1024.
TEST(TileDecodeBudget, ManyHuffmanGroupsAreRefusedWithinTheBudget) {
  const double plain_seconds = plain_decode_seconds();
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
      EXPECT_LE(m.allocated_peak, kDecodeBudgetBytes) << m.allocated_peak / kMiB << " MiB";
      if (m.resident_growth) {
        EXPECT_LE(*m.resident_growth, kDecodeBudgetBytes * test::kResidentGrowthFactor)
            << *m.resident_growth / kMiB << " MiB";
      }
      EXPECT_LE(m.seconds, 2 * plain_seconds) << m.seconds << " s against " << plain_seconds << " s";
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
// costs less than a plain tile.
TEST(TileDecodeBudget, ChunksBeforeTheFirstFrameCostNothing) {
  const double plain_seconds = plain_decode_seconds();
  const std::string frame = plain_lossless(1).substr(12);
  const std::size_t count = (kMaxBodyBytes - 256) / 8;
  const std::string body = wb::chunk_flood(count, 1, 1, frame);
  ASSERT_LE(body.size(), kMaxBodyBytes);
  ASSERT_GE(count, std::size_t{520000});
  const Measured m = measure(body);
  ASSERT_TRUE(m.image);
  EXPECT_EQ(m.image->width, 1);
  EXPECT_EQ(m.image->height, 1);
  EXPECT_LE(m.allocated_peak, kMiB) << m.allocated_peak / 1024 << " KiB";
  if (m.resident_growth) {
    EXPECT_LE(*m.resident_growth, kMiB * test::kResidentGrowthFactor) << *m.resident_growth / 1024 << " KiB";
  }
  EXPECT_LE(m.seconds, plain_seconds) << m.seconds << " s against " << plain_seconds << " s";
}

}  // namespace
}  // namespace tesk_map::tile_cache
