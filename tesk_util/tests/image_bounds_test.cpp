// The JPEG scan count walks marker segments and entropy-coded data the way a
// decoder does, so that markers inside other segments or after the end of
// the picture are not counted and none that a decoder would read is missed.

#include "tesk_util/image_bounds.hpp"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace tesk_util::image {
namespace {

std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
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
