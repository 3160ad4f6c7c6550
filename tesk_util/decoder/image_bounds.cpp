#include "image_bounds.hpp"

#include <cstring>
#include <memory>

#include <zlib.h>

namespace tesk_util::image {

namespace {

constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Bytes of filtered scan lines (filter byte included) that a PNG of this
// header inflates to; 0 for a header that is not valid.
std::uint64_t png_raw_size(std::uint32_t width, std::uint32_t height, unsigned depth, unsigned colour_type,
                           bool interlaced) {
  unsigned channels = 0;
  switch (colour_type) {
    case 0: channels = 1; break;
    case 2: channels = 3; break;
    case 3: channels = 1; break;
    case 4: channels = 2; break;
    case 6: channels = 4; break;
    default: return 0;
  }
  if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16) return 0;
  const std::uint64_t bits = std::uint64_t{channels} * depth;
  const auto lines = [bits](std::uint64_t w, std::uint64_t h) -> std::uint64_t {
    if (w == 0 || h == 0) return 0;
    return h * (1 + (w * bits + 7) / 8);
  };
  if (!interlaced) return lines(width, height);
  // Adam7: origin and step of each pass.
  static constexpr std::uint32_t kX0[] = {0, 4, 0, 2, 0, 1, 0};
  static constexpr std::uint32_t kY0[] = {0, 0, 4, 0, 2, 0, 1};
  static constexpr std::uint32_t kDx[] = {8, 8, 4, 4, 2, 2, 1};
  static constexpr std::uint32_t kDy[] = {8, 8, 8, 4, 4, 2, 2};
  std::uint64_t total = 0;
  for (int p = 0; p < 7; ++p) {
    const std::uint64_t w = width > kX0[p] ? (width - kX0[p] + kDx[p] - 1) / kDx[p] : 0;
    const std::uint64_t h = height > kY0[p] ? (height - kY0[p] + kDy[p] - 1) / kDy[p] : 0;
    total += lines(w, h);
  }
  return total;
}

}  // namespace

bool png_inflates_within_header(std::span<const std::uint8_t> bytes, std::uint32_t max_side) {
  if (bytes.size() < sizeof kPngSignature || std::memcmp(bytes.data(), kPngSignature, sizeof kPngSignature) != 0) {
    return false;
  }
  const auto side_ok = [max_side](std::uint32_t side) { return side > 0 && side <= max_side; };
  std::size_t pos = sizeof kPngSignature;
  std::uint64_t limit = 0;
  bool header_seen = false;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  const std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&z, inflateEnd);
  std::uint8_t scratch[16384];
  std::uint64_t produced = 0;
  bool ended = false;
  while (pos + 12 <= bytes.size()) {
    const std::uint32_t length = be32(bytes.data() + pos);
    const std::uint8_t* type = bytes.data() + pos + 4;
    if (length > bytes.size() - pos - 12) return false;
    const std::uint8_t* data = bytes.data() + pos + 8;
    pos += 12 + std::size_t{length};
    if (!header_seen) {
      if (std::memcmp(type, "IHDR", 4) != 0 || length < 13) return false;
      const std::uint32_t w = be32(data);
      const std::uint32_t h = be32(data + 4);
      if (!side_ok(w) || !side_ok(h)) return false;
      limit = png_raw_size(w, h, data[8], data[9], data[12] != 0);
      if (limit == 0) return false;
      header_seen = true;
      continue;
    }
    // Apple's variant carries raw deflate data and is no PNG of ours.
    if (std::memcmp(type, "CgBI", 4) == 0) return false;
    if (std::memcmp(type, "IEND", 4) == 0) return header_seen;
    if (std::memcmp(type, "IDAT", 4) != 0 || ended) continue;
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = length;
    while (z.avail_in > 0 && !ended) {
      z.next_out = scratch;
      z.avail_out = sizeof scratch;
      const int rc = inflate(&z, Z_NO_FLUSH);
      produced += sizeof scratch - z.avail_out;
      if (produced > limit) return false;
      if (rc == Z_STREAM_END) {
        ended = true;
      } else if (rc != Z_OK) {
        return false;
      }
    }
  }
  // A chunk cut short at the end: its length, past what follows, would be
  // what the decoder reserves room for.
  if (pos != bytes.size()) return false;
  return header_seen;
}

bool jpeg_scans_within(std::span<const std::uint8_t> bytes, std::size_t max_scans) {
  const std::size_t n = bytes.size();
  if (n < 2 || bytes[0] != 0xFF || bytes[1] != 0xD8) return false;
  const auto restart = [](std::uint8_t m) { return m >= 0xD0 && m <= 0xD7; };
  std::size_t scans = 0;
  std::size_t pos = 2;
  while (pos + 1 < n) {
    // Decoders pass over stray bytes and fill bytes to the next marker.
    if (bytes[pos] != 0xFF || bytes[pos + 1] == 0xFF) {
      ++pos;
      continue;
    }
    const std::uint8_t marker = bytes[pos + 1];
    pos += 2;
    if (marker == 0xD9) break;  // end of image: the rest is never read
    if (marker == 0x00 || marker == 0x01 || restart(marker)) continue;  // no length follows
    if (pos + 2 > n) break;
    pos += (std::size_t{bytes[pos]} << 8) | bytes[pos + 1];
    if (marker != 0xDA) continue;
    if (++scans > max_scans) return false;
    // Entropy-coded data ends at the first marker that is neither a stuffed
    // zero nor a restart.
    while (pos + 1 < n && !(bytes[pos] == 0xFF && bytes[pos + 1] != 0x00 && !restart(bytes[pos + 1]))) ++pos;
  }
  return true;
}

}  // namespace tesk_util::image
