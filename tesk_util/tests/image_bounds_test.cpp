// The guards of outside image bodies. The PNG guard's bound on inflated data
// is exercised with every pixel format by the decoders' own tests; here its
// chunk walk. The JPEG scan count walks marker segments and entropy-coded
// data the way a decoder does, so that markers inside other segments or after
// the end of the picture are not counted and none that a decoder would read
// is missed.

#include "image_bounds.hpp"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace tesk_util::image {
namespace {

std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// A chunk with a CRC of zeros: the guard leaves CRCs to the decoder.
std::string chunk(const std::string& type, const std::string& data) {
  return be32(static_cast<std::uint32_t>(data.size())) + type + data + be32(0);
}

// zlib data of `n` zero bytes in one stored block (n below 65536).
std::string stored_zeros(std::uint16_t n) {
  const auto le16 = [](std::uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; };
  return std::string("\x78\x01\x01", 3) + le16(n) + le16(static_cast<std::uint16_t>(~n)) + std::string(n, '\0') +
         be32((std::uint32_t{n} % 65521) << 16 | 1);
}

// The head of a 5 × 5 PNG of 8-bit grey: 5 rows of a filter byte and 5
// pixels, 30 bytes of scan lines.
std::string grey_head(std::uint32_t width = 5) {
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", be32(width) + be32(5) + std::string("\x08\0\0\0\0", 5));
}

TEST(PngGuard, ChunksAndScanLines) {
  const std::string idat = chunk("IDAT", stored_zeros(30));
  const std::string iend = chunk("IEND", "");
  struct Case {
    const char* name;
    std::string body;
    bool within;
  };
  const Case cases[] = {
      {"exact", grey_head() + idat + iend, true},
      {"split over two chunks", grey_head() + chunk("IDAT", stored_zeros(30).substr(0, 9)) +
                                    chunk("IDAT", stored_zeros(30).substr(9)) + iend,
       true},
      {"bytes after the end chunk", grey_head() + idat + iend + "\xff\xff\xff\xffIDAT", true},
      {"a byte of surplus", grey_head() + chunk("IDAT", stored_zeros(31)) + iend, false},
      {"wider than allowed", grey_head(6) + idat + iend, false},
      // A decoder reserves room for a chunk by its length before reading it.
      {"last chunk claims more than follows", grey_head() + idat + be32(0x54450000) + "IDAT\xae,", false},
      {"last chunk header cut", grey_head() + idat + std::string(3, '\0'), false},
      {"chunk runs past the end", grey_head() + idat.substr(0, idat.size() - 1), false},
      {"no scan lines at all", grey_head() + iend, true},
      {"no header chunk", std::string("\x89PNG\r\n\x1a\n", 8) + idat + iend, false},
      {"not a PNG", "GIF89a", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(png_inflates_within_header(bytes(c.body), 5), c.within);
  }
}

const std::string kSoi("\xff\xd8", 2);
const std::string kEoi("\xff\xd9", 2);
// A start-of-scan segment (one component) and a few bytes of scan data,
// with a stuffed 0xFF and a restart marker inside.
const std::string kScan = std::string("\xff\xda\x00\x08\x01\x01\x00\x00\x3f\x00", 10) +
                          std::string("\x12\xff\x00\x34\xff\xd0\x56", 7);
// An application segment whose payload holds what looks like a scan.
const std::string kApp = std::string("\xff\xe1\x00\x08", 4) + std::string("\xff\xda\xff\xda\xff\xda", 6);

std::string scans(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += kScan;
  return s;
}

TEST(JpegScans, CountedAsADecoderReadsThem) {
  struct Case {
    const char* name;
    std::string body;
    bool within;  // at most 3 scans
  };
  const Case cases[] = {
      {"three scans", kSoi + scans(3) + kEoi, true},
      {"four scans", kSoi + scans(4) + kEoi, false},
      {"scan-like bytes in a segment", kSoi + kApp + kApp + scans(3) + kEoi, true},
      {"scans after the end of the picture", kSoi + scans(3) + kEoi + scans(5), true},
      {"fill bytes and stray bytes between segments",
       kSoi + std::string("\xff\xff\xff", 3) + kScan + std::string("\x00\x07", 2) + scans(3) + kEoi, false},
      {"cut inside the third scan", kSoi + scans(2) + kScan.substr(0, 12), true},
      {"cut inside the fourth scan header", kSoi + scans(3) + kScan.substr(0, 5), false},
      {"cut inside a segment length", kSoi + scans(4).substr(0, kScan.size() * 3 + 3), true},
      {"no end marker", kSoi + scans(4), false},
      {"not a JPEG", std::string("\x89PNG", 4) + scans(1), false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(jpeg_scans_within(bytes(c.body), 3), c.within);
  }
}

}  // namespace
}  // namespace tesk_util::image
