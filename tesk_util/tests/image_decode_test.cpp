// The decoders' own limits, which hold even without the guards in front:
// sides beyond the maximum and scans beyond the cap stop the decode before
// the pixels are made. Pixel formats are tested through the callers.

#include "image_decode.hpp"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

namespace tesk_util::image {
namespace {

std::string fixture(const char* name) {
  std::ifstream in(std::string(TESK_TEST_DATA_DIR "/") + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(ImageDecode, JpegSideAndScanLimits) {
  // 64 × 48, ten scans.
  const std::string jpeg = fixture("progressive_64x48.jpg");
  ASSERT_FALSE(jpeg.empty());
  struct Case {
    const char* name;
    std::uint32_t max_side;
    std::size_t max_scans;
    bool image;
  };
  const Case cases[] = {
      {"within both", 64, 10, true},
      {"one scan too many", 64, 9, false},
      {"a side too long", 63, 10, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Layout layout : {Layout::Rgb, Layout::Rgba}) {
      const auto image = decode_jpeg(as_bytes(jpeg), c.max_side, c.max_scans, layout);
      ASSERT_EQ(image.has_value(), c.image);
      if (!image) continue;
      const std::uint32_t channels = layout == Layout::Rgba ? 4 : 3;
      EXPECT_EQ(image->width, 64u);
      EXPECT_EQ(image->height, 48u);
      EXPECT_EQ(image->channels, channels);
      EXPECT_EQ(image->samples.size(), std::size_t{64} * 48 * channels);
    }
  }
  EXPECT_FALSE(decode_jpeg({}, 64, 10, Layout::Rgba));
  EXPECT_FALSE(decode_png(as_bytes(jpeg), 64, Layout::Rgba));
  EXPECT_FALSE(decode_gif_frame(as_bytes(jpeg), 64));
}

}  // namespace
}  // namespace tesk_util::image
